# SPDX-License-Identifier: MIT
target_sources(quibo_core PRIVATE
  common/bytes.cpp
  common/checksums.cpp
  common/crc32.cpp
  common/file_error.cpp
  common/file_io.cpp
  common/win1252.cpp
)
