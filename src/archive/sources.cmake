# SPDX-License-Identifier: MIT
# Patches and images inside archives, read through libarchive without unpacking.
target_sources(quibo_core PRIVATE
  archive/archive_reader.cpp
  archive/libarchive_loader.cpp
)
