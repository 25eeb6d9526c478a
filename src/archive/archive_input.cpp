// SPDX-License-Identifier: MIT
#include "archive/archive_input.h"

#include "common/bytes.h"
#include "common/content_quote.h"
#include "common/file_error.h"
#include "common/refusal.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "formats/ips.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <variant>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quibo {
namespace {

constexpr char NOT_A_README[] = " is too large to be a readme.";
constexpr char NO_README[] = " holds no readme (readme, .txt, .nfo or .diz).";
constexpr char OVER_ITS_ARCHIVE[] =
    ": written over it, the archive would lose every other file in it. Choose another name for what is written.";

// The most an IPS patch can use: every position it reaches written once, each
// by a record of its own (an offset, a length and the byte), then the end mark
// and a length to cut to. A larger one only writes bytes again.
constexpr std::uint64_t MOST_USEFUL_IPS = 5 + IPS_REACH * 6 + 3 + 3;
// What an EBP patch adds to that: its metadata, a JSON object of a few fields.
constexpr std::uint64_t MOST_EBP_METADATA = std::uint64_t{16} << 20;

std::string UnreadableArchive(const std::string& path, const FileError& error) {
    return QuotedPath(path) + " cannot be read: " + error.Reason() + ".";
}

// The member the user named: its full name, or else a file name that only one member has.
const ArchiveMember* FindMember(const std::vector<ArchiveMember>& members, const std::string& wanted) {
    for (const ArchiveMember& member : members) {
        if (member.name == wanted) return &member;
    }
    const ArchiveMember* found = nullptr;
    for (const ArchiveMember& member : members) {
        if (MemberFileName(member.name) == wanted) {
            if (found != nullptr) return nullptr;
            found = &member;
        }
    }
    return found;
}

std::string Listed(const std::vector<ArchiveMember>& members) {
    std::string text;
    for (const std::string& line : MemberLines(members)) text += "\n  " + line;
    return text;
}

ResolvedInput Resolve(const std::string& path, const std::string& member, bool patch) {
    ResolvedInput input;
    ArchivePath where{path, member};
    if (member.empty()) {
        if (auto split = SplitArchivePath(path)) where = *split;
    }
    if (where.member.empty() && !IsArchivePath(where.archive)) {
        if (!member.empty()) {
            input.problem = QuotedPath(path) + " is not an archive, so it has no member " + QuotedPath(member) + ".";
        }
        return input;
    }
    input.fromArchive = true;
    input.archivePath = where.archive;
    const ArchiveListing listing = ListArchiveFile(where.archive);
    if (!listing.problem.empty()) {
        input.problem = listing.problem;
        return input;
    }
    const ArchiveMember* chosen = nullptr;
    if (!where.member.empty()) {
        chosen = FindMember(listing.members, where.member);
        if (chosen == nullptr) {
            input.problem = QuotedPath(where.archive) + " holds no file named " + QuotedPath(where.member) +
                            "; it holds:" + Listed(listing.members) + "\n";
            return input;
        }
    } else {
        std::vector<ArchiveMember> candidates;
        for (const ArchiveMember& m : listing.members) {
            if (patch ? m.IsPatch() : IsImageMember(m)) candidates.push_back(m);
        }
        const char* what = patch ? "patch" : "file to patch";
        const char* several = patch ? "patches" : "files to patch";
        if (candidates.size() != 1) {
            input.noChoice = true;
            input.problem = QuotedPath(where.archive) +
                            (candidates.empty() ? std::string(" holds no ") + what + " Quibo knows; it holds:"
                                                : " holds " + std::to_string(candidates.size()) + " " + several +
                                                      ": name the one to use as " +
                                                      QuotedPath(where.archive + ARCHIVE_MEMBER_SEPARATOR + "MEMBER") +
                                                      ":") +
                            Listed(candidates.empty() ? listing.members : candidates) + "\n";
            return input;
        }
        chosen = &*std::find_if(listing.members.begin(), listing.members.end(),
                                [&](const ArchiveMember& m) { return m.name == candidates[0].name; });
    }
    if (chosen->row != nullptr && chosen->row->sort == KindSort::Archive) {
        input.problem = QuotedPath(where.archive + ARCHIVE_MEMBER_SEPARATOR + chosen->name) +
                        " is itself an archive: take it out of " + QuotedPath(where.archive) + " first.";
        return input;
    }
    input.memberName = chosen->name;
    input.displayName = where.archive + ARCHIVE_MEMBER_SEPARATOR + chosen->name;
    input.file = std::make_shared<MemberFile>(where.archive, chosen->name, input.displayName,
                                              patch ? PatchMemberLimit(*chosen) : MAX_IMAGE_MEMBER_SIZE);
    input.problem = input.file->Problem();
    if (!input.problem.empty()) input.file.reset();
    return input;
}

// The temporary folder members are unpacked into: the system's (TMPDIR).
std::string TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

}  // namespace

std::optional<ArchivePath> SplitArchivePath(const std::string& path) {
    for (std::size_t at = path.find(ARCHIVE_MEMBER_SEPARATOR); at != std::string::npos;
         at = path.find(ARCHIVE_MEMBER_SEPARATOR, at + 1)) {
        const std::string archive = path.substr(0, at);
        if (!archive.empty() && FileExists(archive)) {
            return ArchivePath{archive, path.substr(at + std::strlen(ARCHIVE_MEMBER_SEPARATOR))};
        }
    }
    return std::nullopt;
}

bool IsImageMember(const ArchiveMember& member) {
    return (member.row == nullptr || member.row->sort == KindSort::DiscImage) && !member.text;
}

bool IsArchivePath(const std::string& path) {
    try {
        return IsArchiveFile(ReadFirstBytes(path, PATCH_KIND_BYTES), FileNameOf(path));
    } catch (const FileError&) {
        return false;
    }
}

ResolvedInput ResolvePatchInput(const std::string& path, const std::string& member) {
    return Resolve(path, member, true);
}

ResolvedInput ResolveImageInput(const std::string& path, const std::string& member) {
    return Resolve(path, member, false);
}

std::uint64_t PatchMemberLimit(const ArchiveMember& member) {
    if (member.row == nullptr) return MAX_PATCH_MEMBER_SIZE;
    if (member.row->kind == PatchKind::Ips) return MOST_USEFUL_IPS;
    if (member.row->kind == PatchKind::Ebp) return MOST_USEFUL_IPS + MOST_EBP_METADATA;
    return MAX_PATCH_MEMBER_SIZE;
}

std::vector<std::string> MemberLines(const std::vector<ArchiveMember>& members) {
    std::vector<std::string> lines;
    for (const ArchiveMember& member : members) {
        lines.push_back(member.name + '\t' + member.KindText() + '\t' +
                        GroupedNumber(static_cast<std::int64_t>(member.size)) + " bytes");
    }
    return lines;
}

ArchiveListing ListArchiveFile(const std::string& path) {
    try {
        const ArchiveFileSource source(path);
        return ListArchive(source, path);
    } catch (const FileError& error) {
        return ArchiveListing{{}, UnreadableArchive(path, error)};
    }
}

ArchiveRead ReadArchiveFileMember(const std::string& path, const std::string& member, std::uint64_t limit) {
    try {
        const ArchiveFileSource source(path);
        return ReadArchiveMember(source, path, member, limit);
    } catch (const FileError& error) {
        return ArchiveRead{{}, UnreadableArchive(path, error)};
    }
}

std::string ArchiveImageOutput(const std::string& archivePath, const std::string& memberName) {
    const std::filesystem::path folder = std::filesystem::path(archivePath).parent_path();
    return (folder / MemberFileName(memberName)).string();
}

std::optional<std::string> RefuseArchiveOutput(const std::string& outputPath, const std::string& patchArchive,
                                               const std::string& imageArchive) {
    const struct {
        const std::string& archive;
        const char* what;
    } archives[] = {{imageArchive, " is the archive the file to patch comes out of"},
                    {patchArchive, " is the archive the patch comes out of"}};
    for (const auto& a : archives) {
        if (!a.archive.empty() && (a.archive == outputPath || IsSameFile(a.archive, outputPath))) {
            return QuotedPath(outputPath) + a.what + OVER_ITS_ARCHIVE;
        }
    }
    return std::nullopt;
}

MemberFile::MemberFile(const std::string& archivePath, const std::string& memberName, std::string displayName,
                       std::uint64_t limit)
    : displayName_(std::move(displayName)) {
#ifdef __linux__
    const std::string folder = TemporaryFolder();
    // Unnamed from the start, and never to be given a name: no kill leaves it behind.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system that makes no unnamed file: a named one, its name gone at once.
        std::string name = folder + "/.quibo-member-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
        problem_ = QuotedPath(displayName_) + " cannot be unpacked: no temporary file can be made in " +
                   QuotedPath(folder) + " (" + std::strerror(errno) + ").";
        return;
    }
    try {
        const ArchiveFileSource source(archivePath);
        problem_ = StreamArchiveMember(source, archivePath, memberName, limit, [&](std::string_view piece) {
            while (!piece.empty()) {
                const ssize_t wrote = ::write(fd_, piece.data(), piece.size());
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) {
                    throw std::runtime_error(QuotedPath(displayName_) + " cannot be unpacked into a temporary file in " +
                                             QuotedPath(folder) + " (" + std::strerror(wrote < 0 ? errno : ENOSPC) +
                                             ").");
                }
                piece.remove_prefix(static_cast<std::size_t>(wrote));
                size_ += static_cast<std::uint64_t>(wrote);
            }
        });
    } catch (const FileError& error) {
        problem_ = UnreadableArchive(archivePath, error);
    }
    if (!problem_.empty()) {
        ::close(fd_);
        fd_ = -1;
        size_ = 0;
        return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
#else
    (void)archivePath;
    (void)memberName;
    (void)limit;
    problem_ = QuotedPath(displayName_) + NO_MEMBER_FILE_TEXT;
#endif
}

MemberFile::~MemberFile() {
#ifdef __linux__
    if (fd_ >= 0) ::close(fd_);
#endif
}

std::string MemberFile::Named(std::string text) const {
    if (path_.empty()) return text;
    const std::string shown = EscapedText(displayName_);
    for (std::size_t at = 0; (at = text.find(path_, at)) != std::string::npos; at += shown.size()) {
        text.replace(at, path_.size(), shown);
    }
    return text;
}

ImageToRead OpenImageToRead(const std::string& path) {
    ImageToRead image{path, path, {}, nullptr, {}, false, path};
    ResolvedInput input = ResolveImageInput(path);
    if (!input.fromArchive) return image;
    image.displayName = input.displayName.empty() ? path : input.displayName;
    image.onDisk = input.archivePath;
    image.problem = std::move(input.problem);
    image.noChoice = input.noChoice;
    if (!image.problem.empty()) return image;
    image.memberName = input.memberName;
    image.member = std::move(input.file);
    image.path = image.member->Path();
    return image;
}

ArchiveShow ShowArchiveInput(const std::string& path, const std::string& member, bool readme) {
    ArchiveShow shown;
    ArchivePath where{path, member};
    if (member.empty()) {
        if (auto split = SplitArchivePath(path)) where = *split;
    }
    if (where.member.empty() && !IsArchivePath(where.archive)) {
        if (!readme) return shown;
        // A loose readme is shown the same way.
        shown.handled = true;
        try {
            if (static_cast<std::uint64_t>(FileLength(path)) > MAX_README_SIZE) {
                shown.problem = QuotedPath(path) + NOT_A_README;
            } else {
                shown.lines.push_back(ReadmeText(ReadWholeFile(path)));
            }
        } catch (const FileError& error) {
            shown.problem = QuotedPath(path) + " cannot be read: " + error.Reason() + ".";
        }
        return shown;
    }
    shown.handled = true;
    if (readme) {
        const ArchiveListing listing = ListArchiveFile(where.archive);
        // A refusal of the archive reads as every refusal does; a readme it lacks is only a notice.
        if (!listing.problem.empty()) shown.problem = ClosedWords(listing.problem);
        for (const ArchiveMember& m : listing.members) {
            if (!m.text || (!where.member.empty() && m.name != where.member)) continue;
            const ArchiveRead read = ReadArchiveFileMember(where.archive, m.name, MAX_README_SIZE);
            if (!read.problem.empty()) {
                shown.problem = ClosedWords(read.problem);
                shown.lines.clear();
                return shown;
            }
            shown.lines.push_back("==> " + m.name + " <==");
            std::string text = ReadmeText(read.bytes);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            shown.lines.push_back(std::move(text));
        }
        if (shown.problem.empty() && shown.lines.empty()) shown.problem = QuotedPath(where.archive) + NO_README;
        return shown;
    }
    if (where.member.empty()) {
        const ArchiveListing listing = ListArchiveFile(where.archive);
        if (!listing.problem.empty()) {
            shown.problem = ClosedWords(listing.problem);
            return shown;
        }
        std::string head;
        try {
            head = ReadFirstBytes(where.archive, PATCH_KIND_BYTES);
        } catch (const FileError&) {
        }
        const FormatRow* row = RecogniseFormat(head, head);
        if (row == nullptr || row->sort != KindSort::Archive) row = FormatRowOfName(where.archive);
        shown.lines.push_back("Format: " + std::string(row != nullptr ? row->name : "unknown") + " archive");
        shown.lines.push_back("Members: " + GroupedNumber(static_cast<std::int64_t>(listing.members.size())));
        for (std::string& line : MemberLines(listing.members)) shown.lines.push_back(std::move(line));
        return shown;
    }
    ResolvedInput patch = ResolvePatchInput(where.archive, where.member);
    if (!patch.problem.empty()) {
        shown.problem = ClosedWords(patch.problem);
        return shown;
    }
    shown.member = std::move(patch.file);
    return shown;
}

}  // namespace quibo
