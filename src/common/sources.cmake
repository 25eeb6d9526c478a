# SPDX-License-Identifier: MIT
target_sources(quibo_core PRIVATE
  common/byte_at.cpp
  common/byte_ranges.cpp
  common/bytes.cpp
  common/checksums.cpp
  common/content_quote.cpp
  common/crc16.cpp
  common/crc32.cpp
  common/file_error.cpp
  common/file_io.cpp
  common/file_paths.cpp
  common/image_buffer.cpp
  common/number_text.cpp
  common/parallel.cpp
  common/refusal.cpp
  common/temp_cleanup.cpp
  common/undo_journal.cpp
  common/win1252.cpp
)
