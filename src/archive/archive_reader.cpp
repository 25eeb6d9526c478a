// SPDX-License-Identifier: MIT
// libarchive reads through callbacks over the byte source, so an archive is
// never read whole and never unpacked to disk; each member is read a piece at
// a time and counted, so a member that lies about its size, or inflates
// without end, stops at the limit.
#include "archive/archive_reader.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "common/win1252.h"
#include "formats/qpt_format.h"

#include "archive/libarchive_loader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quibo {
namespace {

// How much of the archive one read hands libarchive.
constexpr std::size_t READ_PIECE = std::size_t{1} << 20;
// How much of a member one data read takes.
constexpr std::size_t DATA_PIECE = std::size_t{256} << 10;

constexpr char NO_SUCH_MEMBER[] = " holds no file named ";
constexpr char ENCRYPTED[] = " is encrypted: Quibo reads no encrypted archive.";
constexpr char CLIMBS_OUT[] = " would lie outside the archive's folder: Quibo reads no such archive.";

std::string Quoted(const std::string& text) { return QuotedPath(text); }

std::string InArchive(const std::string& archiveName, const std::string& member) {
    return Quoted(archiveName) + ": the member " + Quoted(member);
}

std::string Bytes(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)) + " bytes"; }

std::string TooLargeMessage(const std::string& archiveName, const std::string& member, std::uint64_t limit) {
    return InArchive(archiveName, member) + " unpacks to more than " + Bytes(limit) +
           ", the most Quibo reads from an archive." + NOTHING_WRITTEN_TEXT;
}

// Why no archive can be read: the library did not load.
std::string CannotLoadText(const std::string& archiveName, const std::string& why) {
    return Quoted(archiveName) + " cannot be read: Quibo reads archives through " + LIBARCHIVE_FILE +
           ", which could not be loaded (" + why + ")." + NOTHING_WRITTEN_TEXT;
}

// The callbacks libarchive reads the source through.
class Feed {
public:
    Feed(const LibArchive* lib, const ByteSource& source) : lib_(lib), source_(source) {}

    static la_ssize_t Read(struct archive* archive, void* data, const void** buffer) {
        auto* feed = static_cast<Feed*>(data);
        try {
            if (feed->at_ >= feed->source_.Size()) return 0;
            const std::string_view piece = feed->source_.View(feed->at_, READ_PIECE);
            feed->at_ += piece.size();
            *buffer = piece.data();
            return static_cast<la_ssize_t>(piece.size());
        } catch (const std::exception& error) {
            feed->failure_ = error.what();
            feed->lib_->archive_set_error(archive, EIO, "%s", error.what());
            return -1;
        }
    }

    static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
        auto* feed = static_cast<Feed*>(data);
        const std::uint64_t left = feed->source_.Size() - std::min(feed->at_, feed->source_.Size());
        const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), left);
        feed->at_ += step;
        return static_cast<la_int64_t>(step);
    }

    static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
        auto* feed = static_cast<Feed*>(data);
        const auto size = static_cast<la_int64_t>(feed->source_.Size());
        la_int64_t to = offset;
        if (whence == SEEK_CUR) to += static_cast<la_int64_t>(feed->at_);
        if (whence == SEEK_END) to += size;
        if (to < 0) return ARCHIVE_FATAL;
        feed->at_ = static_cast<std::uint64_t>(std::min(to, size));
        return static_cast<la_int64_t>(feed->at_);
    }

    const std::string& Failure() const { return failure_; }

private:
    const LibArchive* lib_;
    const ByteSource& source_;
    std::uint64_t at_ = 0;
    std::string failure_;
};

// The compressions libarchive decodes itself. One it would hand to an
// outside program (when it was built without the library) is left out: an
// archive from a stranger never makes Quibo run a program.
const std::vector<int (*)(struct archive*)>& NativeFilters(const LibArchive& lib) {
    static const std::vector<int (*)(struct archive*)> natives = [&lib] {
        std::vector<int (*)(struct archive*)> found;
        for (int (*filter)(struct archive*) :
             {lib.archive_read_support_filter_gzip, lib.archive_read_support_filter_bzip2,
              lib.archive_read_support_filter_xz, lib.archive_read_support_filter_lzma,
              lib.archive_read_support_filter_lzip, lib.archive_read_support_filter_zstd,
              lib.archive_read_support_filter_compress}) {
            struct archive* probe = lib.archive_read_new();
            if (probe != nullptr && filter(probe) == ARCHIVE_OK) found.push_back(filter);
            if (probe != nullptr) lib.archive_read_free(probe);
        }
        return found;
    }();
    return natives;
}

// One pass through an archive, entry by entry.
class Pass {
public:
    Pass(const ByteSource& source, const std::string& archiveName)
        : lib_(LoadLibArchive(LIBARCHIVE_FILE, loadFailure_)), feed_(lib_, source), archiveName_(archiveName) {
        if (lib_ != nullptr) archive_ = lib_->archive_read_new();
        std::string head(std::min<std::uint64_t>(PATCH_KIND_BYTES, source.Size()), '\0');
        head.resize(source.ReadAt(0, head.data(), head.size()));
        kind_ = RecogniseFormat(head, head);
    }
    ~Pass() {
        if (archive_ != nullptr) lib_->archive_read_free(archive_);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool Open() {
        if (lib_ == nullptr) return Refuse(CannotLoadText(archiveName_, loadFailure_));
        if (archive_ == nullptr) return Refuse(Damaged({}, "too little memory"));
        for (int (*filter)(struct archive*) : NativeFilters(*lib_)) filter(archive_);
        // The zip reader also looks for a zip's directory near the end of a file of
        // another kind, and finds the one of a stored zip inside a RAR: only what
        // does not start as another archive is read as a zip.
        if (kind_ == nullptr || kind_->kind == PatchKind::Zip) lib_->archive_read_support_format_zip(archive_);
        lib_->archive_read_support_format_7zip(archive_);
        lib_->archive_read_support_format_rar(archive_);
        lib_->archive_read_support_format_rar5(archive_);
        lib_->archive_read_support_format_tar(archive_);
        lib_->archive_read_support_format_gnutar(archive_);
        // A .gz or .xz of one file: what it holds is its one member.
        lib_->archive_read_support_format_raw(archive_);
        lib_->archive_read_set_read_callback(archive_, &Feed::Read);
        lib_->archive_read_set_skip_callback(archive_, &Feed::Skip);
        lib_->archive_read_set_seek_callback(archive_, &Feed::Seek);
        lib_->archive_read_set_callback_data(archive_, &feed_);
        if (lib_->archive_read_open1(archive_) != ARCHIVE_OK) return Refuse(Damaged({}, Reason()));
        return true;
    }

    // The next regular file, checked; false at the end or on a refusal (then Problem() says why).
    bool Next(std::string& name, std::optional<std::uint64_t>& declared) {
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int status = lib_->archive_read_next_header(archive_, &entry);
            if (status == ARCHIVE_EOF) return false;
            if (status < ARCHIVE_WARN) return Refuse(Damaged(last_, Reason()));
            if (++entries_ > limits_.maxEntries) {
                return Refuse(Quoted(archiveName_) + " holds more than " +
                              GroupedNumber(static_cast<std::int64_t>(limits_.maxEntries)) +
                              " files and folders, more than Quibo reads from one archive." + NOTHING_WRITTEN_TEXT);
            }
            const char* path = lib_->archive_entry_pathname_utf8(entry);
            if (path == nullptr) path = lib_->archive_entry_pathname(entry);
            if (path == nullptr || *path == '\0') return Refuse(Damaged(last_, "a member without a name"));
            // A name is the archive maker's text: no control character reaches a terminal or a message.
            name = path;
            std::replace_if(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
            const bool raw = lib_->archive_format(archive_) == ARCHIVE_FORMAT_RAW;
            if (raw) {
                // The raw reader takes any bytes at all: only a compressed file is one.
                if (lib_->archive_filter_count(archive_) < 2) return Refuse(Damaged({}, "it is not an archive"));
                name = RawName();
            }
            last_ = name;
            if (ClimbsOut(name)) return Refuse(InArchive(archiveName_, name) + CLIMBS_OUT + NOTHING_WRITTEN_TEXT);
            if (lib_->archive_entry_is_encrypted(entry)) {
                return Refuse(InArchive(archiveName_, name) + ENCRYPTED + NOTHING_WRITTEN_TEXT);
            }
            if (!raw && lib_->archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links: nothing to read
            declared.reset();
            if (lib_->archive_entry_size_is_set(entry) && lib_->archive_entry_size(entry) >= 0) {
                declared = static_cast<std::uint64_t>(lib_->archive_entry_size(entry));
                if (*declared > limits_.maxMemberSize) {
                    return Refuse(TooLargeMessage(archiveName_, name, limits_.maxMemberSize));
                }
            }
            return true;
        }
    }

    // Reads the current member a piece at a time into `take`, at most
    // `limit` bytes; the count, or nothing on a refusal.
    std::optional<std::uint64_t> ReadData(std::uint64_t limit, const std::function<bool(std::string_view)>& take) {
        std::string piece(DATA_PIECE, '\0');
        std::uint64_t total = 0;
        for (;;) {
            const la_ssize_t got = lib_->archive_read_data(archive_, piece.data(), piece.size());
            if (got == 0) return total;
            if (got < 0) {
                Refuse(IsEncryptionError()
                           ? InArchive(archiveName_, last_) + ENCRYPTED + NOTHING_WRITTEN_TEXT
                           : Damaged(last_, Reason()));
                return std::nullopt;
            }
            total += static_cast<std::uint64_t>(got);
            if (total > limit) {
                Refuse(TooLargeMessage(archiveName_, last_, limit));
                return std::nullopt;
            }
            if (!take(std::string_view(piece.data(), static_cast<std::size_t>(got)))) return total;
        }
    }

    void SetLimits(const ArchiveLimits& limits) { limits_ = limits; }
    const std::string& Problem() const { return problem_; }
    bool Refuse(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
        return false;
    }
    std::string Damaged(const std::string& member, const std::string& reason) const {
        std::string text = Quoted(archiveName_) + " cannot be read";
        if (!member.empty()) text += " at the member " + Quoted(member);
        text += ": it is damaged or cut short";
        if (!reason.empty()) text += " (" + reason + ")";
        return text + "." + NOTHING_WRITTEN_TEXT;
    }

private:
    std::string Reason() const {
        if (!feed_.Failure().empty()) return feed_.Failure();
        const char* text = lib_->archive_error_string(archive_);
        return text != nullptr ? text : "";
    }

    bool IsEncryptionError() const {
        const char* text = lib_->archive_error_string(archive_);
        return text != nullptr && std::string_view(text).find("ncrypt") != std::string_view::npos;
    }

    // What a compressed file of one member calls it: its own name without
    // the compressor's extension.
    std::string RawName() const {
        std::string name = FileNameOf(archiveName_);
        for (const char* extension : {".gz", ".xz", ".bz2", ".lzma", ".zst", ".z"}) {
            if (HasExtension(name, extension) && name.size() > std::string_view(extension).size()) {
                return name.substr(0, name.size() - std::string_view(extension).size());
            }
        }
        return name + ".data";
    }

    static bool ClimbsOut(const std::string& name) {
        if (name[0] == '/' || name[0] == '\\') return true;
        if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = name.find_first_of("/\\", start);
            if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }

    std::string loadFailure_;  // before lib_, which the constructor fills with it
    const LibArchive* lib_;
    Feed feed_;
    const FormatRow* kind_ = nullptr;  // the archive's kind by its first bytes
    const std::string& archiveName_;
    struct archive* archive_ = nullptr;
    ArchiveLimits limits_;
    std::size_t entries_ = 0;
    std::string last_, problem_;
};

bool IsTextName(std::string_view path) {
    std::string name(path.substr(path.find_last_of("/\\") == std::string_view::npos ? 0 : path.find_last_of("/\\") + 1));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.starts_with("readme") || name.starts_with("read me") || name.starts_with("read_me")) return true;
    for (const char* extension : {".txt", ".nfo", ".diz"}) {
        if (HasExtension(name, extension)) return true;
    }
    return false;
}

}  // namespace

std::string ArchiveMember::KindText() const {
    if (row != nullptr) return std::string(row->name) + (row->sort == KindSort::Archive ? " archive" : " patch");
    return text ? "text" : "file";
}

bool IsArchiveFile(std::string_view head, std::string_view name) {
    const FormatRow* row = RecogniseFormat(head, head);
    if (row != nullptr) return row->sort == KindSort::Archive;
    const FormatRow* named = FormatRowOfName(name);
    return named != nullptr && named->kind == PatchKind::Tar;
}

ArchiveListing ListArchive(const ByteSource& archive, const std::string& archiveName, const ArchiveLimits& limits) {
    ArchiveListing listing;
    Pass pass(archive, archiveName);
    pass.SetLimits(limits);
    if (!pass.Open()) {
        listing.problem = pass.Problem();
        return listing;
    }
    std::string name;
    std::optional<std::uint64_t> declared;
    while (pass.Next(name, declared)) {
        // The first bytes tell the kind; an IPS patch is read to its end too,
        // as an EBP patch is known by what follows its end mark, and so is a
        // member whose size the archive does not give.
        std::string head, tail;
        bool wanted = true;
        const auto counted = pass.ReadData(limits.maxMemberSize, [&](std::string_view piece) {
            if (head.size() < PATCH_KIND_BYTES) {
                head.append(piece.substr(0, PATCH_KIND_BYTES - head.size()));
                if (head.size() >= PATCH_KIND_BYTES) wanted = !declared || head.starts_with("PATCH");
            }
            if (head.starts_with("PATCH")) {
                tail.append(piece);
                if (tail.size() > 2 * PATCH_KIND_BYTES) tail.erase(0, tail.size() - PATCH_KIND_BYTES);
            }
            return wanted;
        });
        if (!counted) break;
        if (tail.size() > PATCH_KIND_BYTES) tail.erase(0, tail.size() - PATCH_KIND_BYTES);
        ArchiveMember member;
        member.name = name;
        member.size = declared.value_or(*counted);
        member.row = RecogniseFormat(head, tail.empty() ? std::string_view(head) : std::string_view(tail));
        // A zipped image that holds a field separator early is still the image, as it is out of an archive.
        if (member.row != nullptr && member.row->kind == PatchKind::Quibo && !StartsAsQuiboPatch(head)) {
            member.row = nullptr;
        }
        member.text = member.row == nullptr && IsTextName(name);
        listing.members.push_back(std::move(member));
    }
    if (!pass.Problem().empty()) {
        listing.members.clear();
        listing.problem = pass.Problem();
    }
    return listing;
}

ArchiveRead ReadArchiveMember(const ByteSource& archive, const std::string& archiveName, const std::string& memberName,
                              std::uint64_t limit, const ArchiveLimits& limits) {
    ArchiveRead read;
    Pass pass(archive, archiveName);
    ArchiveLimits bounded = limits;
    bounded.maxMemberSize = std::min(limits.maxMemberSize, limit);
    pass.SetLimits(bounded);
    if (!pass.Open()) {
        read.problem = pass.Problem();
        return read;
    }
    std::string name;
    std::optional<std::uint64_t> declared;
    while (pass.Next(name, declared)) {
        if (name != memberName) continue;
        const auto counted = pass.ReadData(bounded.maxMemberSize, [&](std::string_view piece) {
            read.bytes.append(piece);
            return true;
        });
        if (counted && declared && *counted != *declared) {
            pass.Refuse(pass.Damaged(name, "it holds " + Bytes(*counted) + " where it declares " + Bytes(*declared)));
        }
        if (!pass.Problem().empty()) break;
        return read;
    }
    read.bytes.clear();
    read.bytes.shrink_to_fit();
    read.problem = !pass.Problem().empty() ? pass.Problem()
                                           : Quoted(archiveName) + NO_SUCH_MEMBER + Quoted(memberName) + "." +
                                                 NOTHING_WRITTEN_TEXT;
    return read;
}

namespace {

// Whether `bytes` are well-formed UTF-8.
bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t follow = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (i + follow >= bytes.size()) return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t LEAST[] = {0, 0x80, 0x800, 0x10000};
        if (point < LEAST[follow] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += follow + 1;
    }
    return true;
}

}  // namespace

std::string ReadmeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::string utf8 = IsUtf8(bytes) ? std::string(bytes) : DecodeWindows1252(bytes);
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\r') {
            text += '\n';
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            text += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            text += '?';  // a C1 control
            ++i;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace quibo
