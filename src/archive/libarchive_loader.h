// SPDX-License-Identifier: MIT
// libarchive, loaded the first time an archive is opened rather than when the
// program starts: it brings a handful of libraries of its own (XML, crypto,
// compressors), and a patch applied from a plain file should not pay for
// loading them.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace quibo {

// Every libarchive function the reader calls.
#define QUIBO_LIBARCHIVE_FUNCTIONS(X)                                                                          \
    X(archive_read_new) X(archive_read_free) X(archive_read_open1) X(archive_read_next_header)                 \
    X(archive_read_data) X(archive_read_set_callback_data) X(archive_read_set_read_callback)                   \
    X(archive_read_set_seek_callback) X(archive_read_set_skip_callback) X(archive_read_support_format_7zip)     \
    X(archive_read_support_format_gnutar) X(archive_read_support_format_rar)                                   \
    X(archive_read_support_format_rar5) X(archive_read_support_format_raw) X(archive_read_support_format_tar)   \
    X(archive_read_support_format_zip) X(archive_read_support_filter_gzip) X(archive_read_support_filter_bzip2) \
    X(archive_read_support_filter_xz) X(archive_read_support_filter_lzma) X(archive_read_support_filter_lzip)   \
    X(archive_read_support_filter_zstd) X(archive_read_support_filter_compress) X(archive_error_string)         \
    X(archive_set_error) X(archive_filter_count) X(archive_format) X(archive_entry_filetype)                   \
    X(archive_entry_is_encrypted) X(archive_entry_pathname) X(archive_entry_pathname_utf8)                     \
    X(archive_entry_size) X(archive_entry_size_is_set)

struct LibArchive {
#define QUIBO_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
    QUIBO_LIBARCHIVE_FUNCTIONS(QUIBO_LIBARCHIVE_POINTER)
#undef QUIBO_LIBARCHIVE_POINTER
};

// The library this build was made against, by its file name.
inline constexpr char LIBARCHIVE_FILE[] = "libarchive.so." QUIBO_LIBARCHIVE_SOVERSION;

// The library loaded from `file` (once per name; every later call returns
// the same functions), or nullptr with `why` set to the loader's reason.
const LibArchive* LoadLibArchive(const char* file, std::string& why);

}  // namespace quibo
