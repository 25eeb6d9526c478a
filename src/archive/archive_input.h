// SPDX-License-Identifier: MIT
// Where a patch or a file to patch is named, the name may be an archive or
// "ARCHIVE//MEMBER": this finds the member (the archive's one patch, its one
// file to patch, or the one named), unpacks it into an unnamed temporary file
// under the limits, and gives the path to read it by with the name messages
// call it by, or the refusal.
#pragma once

#include "archive/archive_reader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibo {

// The separator between an archive's path and a member's name: "dl.zip//hack.ips".
inline constexpr char ARCHIVE_MEMBER_SEPARATOR[] = "//";

struct ArchivePath {
    std::string archive;  // the archive's own path
    std::string member;   // the member asked for; empty: none named
};

// Splits "ARCHIVE//MEMBER" at the first "//" before which an existing file
// stands; nothing for a path without one.
std::optional<ArchivePath> SplitArchivePath(const std::string& path);

// Whether the file at `path` is an archive Quibo opens (by its first bytes,
// or a compressed tar by its name). False for a file that cannot be read.
bool IsArchivePath(const std::string& path);

// Whether `member` may be the file to patch: neither a patch, a readme nor an archive.
bool IsImageMember(const ArchiveMember& member);

// What follows a member's name when the system gives no temporary file to unpack it into.
inline constexpr char NO_MEMBER_FILE_TEXT[] = " cannot be read out of its archive on this system: take it out first.";

// A member unpacked where the path-based fronts can read it, without its
// reaching a file of any name: an unnamed temporary file (O_TMPFILE) in the
// system's temporary folder, gone when this ends. Memory holds no more of it
// than one piece at a time.
class MemberFile {
public:
    // Unpacks the member `memberName` of the archive at `archivePath`, at most
    // `limit` bytes; `displayName` is what messages call it.
    MemberFile(const std::string& archivePath, const std::string& memberName, std::string displayName,
               std::uint64_t limit);
    ~MemberFile();
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;

    // The path to read it by; empty when it could not be unpacked (Problem() says why).
    const std::string& Path() const { return path_; }
    const std::string& Problem() const { return problem_; }
    std::uint64_t Size() const { return size_; }
    // `text` with every mention of Path() replaced by the member's display name.
    std::string Named(std::string text) const;

private:
    int fd_ = -1;
    std::string path_, displayName_, problem_;
    std::uint64_t size_ = 0;
};

// What a patch or a file to patch turned out to be.
struct ResolvedInput {
    bool fromArchive = false;  // false: a plain file, to be read as before (nothing was read)
    std::string archivePath;
    std::string memberName;    // the member's name inside the archive
    std::string displayName;   // "dl.zip//hack.ips", as messages name it
    std::shared_ptr<MemberFile> file;  // the member, unpacked, when there is no problem
    std::string problem;       // the refusal, naming the archive and the member
    // The problem is only which member to take (the archive holds none that
    // fits, or several): the archive itself was read and is sound.
    bool noChoice = false;
};

// A patch: `path` (an archive, or ARCHIVE//MEMBER) or the member `member`
// (--member) of it. With no member named, the archive's only patch; an
// archive of several is refused with their list.
ResolvedInput ResolvePatchInput(const std::string& path, const std::string& member = {});

// A file to patch: the same, for the archive's only member that is neither
// a patch, a readme nor an archive.
ResolvedInput ResolveImageInput(const std::string& path, const std::string& member = {});

// One line per member, "NAME<TAB>KIND<TAB>SIZE bytes", for `show` and refusals.
std::vector<std::string> MemberLines(const std::vector<ArchiveMember>& members);

// The most bytes a patch member may unpack to: a patch is read whole, so no
// more than a patch of its kind can use.
std::uint64_t PatchMemberLimit(const ArchiveMember& member);

// Lists the archive at `path`; the listing's problem names it.
ArchiveListing ListArchiveFile(const std::string& path);

// Reads the member `member` of the archive at `path` into memory, at most
// `limit` bytes: for small members (readmes, a patch to describe).
ArchiveRead ReadArchiveFileMember(const std::string& path, const std::string& member, std::uint64_t limit);

// Where the patched copy of an image read out of an archive goes unless the
// user says otherwise: beside the archive, under the member's own file name
// (never into the archive).
std::string ArchiveImageOutput(const std::string& archivePath, const std::string& memberName);

// The refusal of `outputPath` as where an apply (or a convert) writes, when it is (by device
// and inode, through any link) the archive the patch came out of or the one
// the file to patch did: written over, the archive would lose every other
// file in it. Either archive path may be empty.
std::optional<std::string> RefuseArchiveOutput(const std::string& outputPath, const std::string& patchArchive,
                                               const std::string& imageArchive);

// An image to be read only, by a viewer or an info verb: a plain file where it
// stands, or the one image an archive holds (or ARCHIVE//MEMBER), unpacked
// into a temporary file; an archive of several, or of none, is the refusal
// that lists them.
struct ImageToRead {
    std::string path;         // the path to read it by
    std::string displayName;  // as messages name it: the path, or "ARCHIVE//MEMBER"
    std::string memberName;   // the member's name inside its archive; empty: a plain file
    std::shared_ptr<MemberFile> member;  // holds a member while it is read
    std::string problem;
    bool noChoice = false;    // as ResolvedInput::noChoice
    std::string onDisk;       // the file it stands for on disk: the path, or the archive holding it

    // `text` naming the member by its display name rather than by its temporary file.
    std::string Named(std::string text) const { return member ? member->Named(std::move(text)) : text; }
};
ImageToRead OpenImageToRead(const std::string& path);

// What `show` makes of a path that is an archive or names a member of one.
struct ArchiveShow {
    bool handled = false;  // false: not an archive; show it as before
    std::vector<std::string> lines;  // the listing, or the readmes' text
    std::string problem;
    // A patch member to show as a patch: read it by member->Path().
    std::shared_ptr<MemberFile> member;
};
// `readme`: the text of every readme member (readme*, .txt, .nfo, .diz),
// each after a line "==> NAME <==". Otherwise an archive with no member named
// is listed, "Format: KIND archive", "Members: N", then MemberLines.
ArchiveShow ShowArchiveInput(const std::string& path, const std::string& member, bool readme);

}  // namespace quibo
