# SPDX-License-Identifier: MIT
# The byte-level patch formats, one file pair each, and the table that lists them.
target_sources(quibo_core PRIVATE
  formats/byte_stream.cpp
  formats/file_streams.cpp
  formats/format_table.cpp
  formats/patch_format.cpp
  formats/qpt_format.cpp
  formats/binary_patch.cpp
  formats/varint.cpp
  formats/ips.cpp
  formats/ips_ranges.cpp
  formats/ups.cpp
  formats/bps.cpp
  formats/bps_delta.cpp
  formats/bps_make.cpp
  formats/bps_window.cpp
  formats/record_overlay.cpp
  formats/ppf.cpp
  formats/ebp.cpp
  formats/n64_order.cpp
  formats/aps_n64.cpp
  formats/aps_gba.cpp
  formats/rup.cpp
  formats/pmsr.cpp
  formats/dps.cpp
  formats/bdf.cpp
  formats/bdf_make.cpp
  formats/adler32.cpp
  formats/vcdiff.cpp
  formats/delta_matcher.cpp
  formats/vcdiff_make.cpp
  formats/vcdiff_secondary.cpp
)
