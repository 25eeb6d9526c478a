// SPDX-License-Identifier: MIT
// Archives made in memory with libarchive's own writer, for the tests of
// reading patches and images out of them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quibo::test {

enum class ArchiveType { Zip, SevenZip, TarGz, Gzip };

struct Member {
    std::string name;  // ignored for Gzip, which holds one file
    std::string bytes;
};

// The archive of `members`, in order.
inline std::string ArchiveOf(ArchiveType type, const std::vector<Member>& members) {
    std::string out;
    struct archive* writer = archive_write_new();
    switch (type) {
        case ArchiveType::Zip: archive_write_set_format_zip(writer); break;
        case ArchiveType::SevenZip: archive_write_set_format_7zip(writer); break;
        case ArchiveType::TarGz:
            archive_write_set_format_pax_restricted(writer);
            archive_write_add_filter_gzip(writer);
            break;
        case ArchiveType::Gzip:
            archive_write_set_format_raw(writer);
            archive_write_add_filter_gzip(writer);
            break;
    }
    archive_write_set_bytes_in_last_block(writer, 1);
    const auto write = [](struct archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    EXPECT_EQ(archive_write_open(writer, &out, nullptr, write, nullptr), ARCHIVE_OK) << archive_error_string(writer);
    for (const Member& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.empty() ? "data" : member.name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        EXPECT_EQ(archive_write_data(writer, member.bytes.data(), member.bytes.size()),
                  static_cast<la_ssize_t>(member.bytes.size()));
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace quibo::test
