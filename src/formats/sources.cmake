# SPDX-License-Identifier: MIT
# The byte-level patch formats, one file pair each, and the table that lists them.
target_sources(quibo_core PRIVATE
  formats/byte_stream.cpp
  formats/format_table.cpp
  formats/patch_kind.cpp
  formats/qpt_format.cpp
  formats/binary_patch.cpp
  formats/varint.cpp
  formats/ips.cpp
  formats/ups.cpp
  formats/bps.cpp
  formats/bps_delta.cpp
  formats/bps_make.cpp
  formats/adler32.cpp
  formats/vcdiff.cpp
  formats/vcdiff_make.cpp
  formats/vcdiff_secondary.cpp
)
