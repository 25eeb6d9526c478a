// SPDX-License-Identifier: MIT
// Patches and images inside zip, 7z, RAR, tar and gzip files (and xz, bzip2,
// zstd or lzip, of a tar or of one file), read straight out of the archive
// through a byte source, a piece at a time: the members listed with their
// kinds, one member handed on in pieces under a size limit, and every archive
// that could climb out of its folder, hide its bytes, lie about them or blow
// up refused.
#pragma once

#include "formats/byte_stream.h"
#include "formats/format_table.h"
#include "formats/patch_limits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// The most entries (files and folders) an archive may hold: a hack's
// download holds a few, a zipped ROM a single one.
inline constexpr std::size_t MAX_ARCHIVE_ENTRIES = 1024;
// The most bytes one member may unpack to: the largest patch any format may
// declare is also the largest file to patch Quibo reads.
inline constexpr std::uint64_t MAX_PATCH_MEMBER_SIZE = MAX_DECLARED_SIZE;
inline constexpr std::uint64_t MAX_IMAGE_MEMBER_SIZE = MAX_DECLARED_SIZE;
// The most of a readme that is shown: a text file larger than this is no readme.
inline constexpr std::uint64_t MAX_README_SIZE = std::uint64_t{16} << 20;

// One file inside an archive.
struct ArchiveMember {
    std::string name;        // its path inside the archive, with "/" between folders, escaped as EscapedText does
    std::uint64_t size = 0;  // unpacked, as the archive declares it (counted where it declares none)
    const FormatRow* row = nullptr;  // its kind by its first bytes (a patch, an archive); nothing: another file
    bool text = false;               // a readme by its name: readme*, .txt, .nfo, .diz

    bool IsPatch() const { return row != nullptr && row->sort == KindSort::Patch; }
    // What `show` and the member lists call it: "BPS patch", "ZIP archive", "text", "file".
    std::string KindText() const;
};

// The last part of a member's name, after its folders: the name a file
// taken out of the archive is given. (The backslashes of a member's name
// are those of its escapes, never folders.)
std::string MemberFileName(const std::string& memberName);

struct ArchiveLimits {
    std::size_t maxEntries = MAX_ARCHIVE_ENTRIES;
    std::uint64_t maxMemberSize = MAX_IMAGE_MEMBER_SIZE;
};

// Whether a file whose first bytes are `head` (PATCH_KIND_BYTES of them) and
// whose name is `name` is an archive Quibo opens: by its bytes, or for a
// tar of the oldest kind, which writes no "ustar", by its name.
bool IsArchiveFile(std::string_view head, std::string_view name);

// The archive at `path` as a byte source, read through one open handle.
// Throws FileError when it cannot be opened or read.
class ArchiveFileSource final : public ByteSource {
public:
    explicit ArchiveFileSource(const std::string& path);
    ~ArchiveFileSource() override;
    std::uint64_t Size() const override;
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;

private:
    struct Open;
    std::unique_ptr<Open> open_;
    mutable std::string view_;
};

// Every file the archive holds, in its order (folders are not listed), or
// why it is refused: the user's words, naming the archive by `archiveName`
// and the member.
struct ArchiveListing {
    std::vector<ArchiveMember> members;
    std::string problem;
};
ArchiveListing ListArchive(const ByteSource& archive, const std::string& archiveName, const ArchiveLimits& limits = {});

// Hands the bytes of the member named `memberName` (as ListArchive names it)
// to `take` a piece at a time, never past `limit` bytes nor past the size the
// member declares (a member that holds more is damaged), and checks what its
// archive checks (a CRC32, a gzip trailer) to the end. Returns why it could
// not be read, or nothing; `take` may throw, and what it says is the answer.
std::string StreamArchiveMember(const ByteSource& archive, const std::string& archiveName,
                                const std::string& memberName, std::uint64_t limit,
                                const std::function<void(std::string_view)>& take, const ArchiveLimits& limits = {});

// The same, read whole into memory: for the small members (readmes, patches
// to describe).
struct ArchiveRead {
    std::string bytes;
    std::string problem;
};
ArchiveRead ReadArchiveMember(const ByteSource& archive, const std::string& archiveName, const std::string& memberName,
                              std::uint64_t limit, const ArchiveLimits& limits = {});

// A text member's bytes as UTF-8: as they stand when they are UTF-8 already,
// else read as Windows-1252. Line ends become "\n"; other control characters
// (but tabs) are escaped as EscapedText does, so that a readme cannot steer a terminal.
std::string ReadmeText(std::string_view bytes);

}  // namespace quibo
