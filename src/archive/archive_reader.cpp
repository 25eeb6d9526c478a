// SPDX-License-Identifier: MIT
// libarchive reads through callbacks over the byte source, so an archive is
// never read whole and never unpacked to disk; each member is read a piece at
// a time and counted, so a member that lies about its size, or inflates
// without end, stops at its declared size or the limit. gzip is inflated
// here rather than by libarchive, which never checks a gzip trailer: zlib
// checks each member's CRC32 and size as it reaches them.
#include "archive/archive_reader.h"

#include "common/bytes.h"
#include "common/content_quote.h"
#include "common/crc32.h"
#include "common/file_io.h"
#include "common/work_names.h"
#include "common/number_text.h"
#include "common/win1252.h"
#include "formats/qpt_format.h"

#include "archive/libarchive_loader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quibo {
namespace {

// How much of the archive one read hands libarchive.
constexpr std::size_t READ_PIECE = std::size_t{1} << 20;
// How much of a member one data read takes, and of a gzip one inflate gives.
constexpr std::size_t DATA_PIECE = std::size_t{256} << 10;
// A tar is a row of 512-byte blocks, its first one the first member's header.
constexpr std::size_t TAR_BLOCK = 512;
// What a compressed tar may still hold after its end: the blocks that pad it to
// a whole record (10,240 bytes by default, 20 times that at most in practice).
constexpr std::uint64_t MAX_AFTER_TAR_END = std::uint64_t{16} << 20;

constexpr char NO_SUCH_MEMBER[] = " holds no file named ";
constexpr char ENCRYPTED[] = " is encrypted: Quibo reads no encrypted archive.";
constexpr char CLIMBS_OUT[] = " would lie outside the archive's folder: Quibo reads no such archive.";
constexpr char WORKING_NAME[] =
    " is named as Quibo names its own working files (an undo journal, a temporary file): Quibo reads no such "
    "archive.";
constexpr char SAME_NAME[] = ", which no name can tell apart: Quibo reads no such archive.";

std::string Quoted(const std::string& text) { return QuotedPath(text); }

std::string InArchive(const std::string& archiveName, const std::string& member) {
    return Quoted(archiveName) + ": the member " + Quoted(member);
}

std::string Bytes(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)) + " bytes"; }

std::string TooLargeMessage(const std::string& archiveName, const std::string& member, std::uint64_t limit) {
    return InArchive(archiveName, member) + " unpacks to more than " + Bytes(limit) +
           ", the most Quibo reads from an archive.";
}

// Why no archive can be read: the library did not load.
std::string CannotLoadText(const std::string& archiveName, const std::string& why) {
    return Quoted(archiveName) + " cannot be read: Quibo reads archives through " + LIBARCHIVE_FILE +
           ", which could not be loaded (" + EscapedText(why) + ").";
}

// A library's message as one line of a message of ours: libarchive ends some
// with a line end, and what it quotes of a file may hold anything.
std::string LibraryText(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return EscapedText(line);
}

bool SaysEncrypted(const std::string& reason) { return reason.find("ncrypt") != std::string::npos; }

// What libarchive reads the archive through: its bytes, as the source holds
// them or inflated. A failure to read is kept, to be told in our words.
class Feed {
public:
    Feed(const LibArchive* lib, const ByteSource& source) : lib_(lib), source_(source) {}
    virtual ~Feed() = default;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // The next bytes for libarchive, or 0 at the end. Throws on a failure.
    virtual std::size_t Next(const void** buffer) = 0;
    // Whether libarchive may skip and seek in it (what zip and 7z need).
    virtual bool Seeks() const = 0;

    static la_ssize_t Read(struct archive* archive, void* data, const void** buffer) {
        auto* feed = static_cast<Feed*>(data);
        try {
            return static_cast<la_ssize_t>(feed->Next(buffer));
        } catch (const std::exception& error) {
            feed->failure_ = error.what();
            feed->lib_->archive_set_error(archive, EIO, "%s", error.what());
            return -1;
        }
    }

    const std::string& Failure() const { return failure_; }

protected:
    const LibArchive* lib_;
    const ByteSource& source_;
    std::string failure_;
};

// The archive's own bytes, a piece at a time.
class PlainFeed final : public Feed {
public:
    using Feed::Feed;

    std::size_t Next(const void** buffer) override {
        if (at_ >= source_.Size()) return 0;
        const std::string_view piece = source_.View(at_, READ_PIECE);
        at_ += piece.size();
        *buffer = piece.data();
        return piece.size();
    }
    bool Seeks() const override { return true; }

    static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
        auto* feed = static_cast<PlainFeed*>(static_cast<Feed*>(data));
        const std::uint64_t left = feed->source_.Size() - std::min(feed->at_, feed->source_.Size());
        const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), left);
        feed->at_ += step;
        return static_cast<la_int64_t>(step);
    }

    static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
        auto* feed = static_cast<PlainFeed*>(static_cast<Feed*>(data));
        const auto size = static_cast<la_int64_t>(feed->source_.Size());
        la_int64_t to = offset;
        if (whence == SEEK_CUR) to += static_cast<la_int64_t>(feed->at_);
        if (whence == SEEK_END) to += size;
        if (to < 0) return ARCHIVE_FATAL;
        feed->at_ = static_cast<std::uint64_t>(std::min(to, size));
        return static_cast<la_int64_t>(feed->at_);
    }

private:
    std::uint64_t at_ = 0;
};

// A gzip file's content: each member inflated in turn (a .gz may be several
// joined), its CRC32 and size checked by zlib as its trailer is reached.
// Bytes after the last member that start no other are no part of it.
class GunzipFeed final : public Feed {
public:
    GunzipFeed(const LibArchive* lib, const ByteSource& source) : Feed(lib, source), out_(DATA_PIECE, '\0') {
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        // 16 more than the window's bits: a gzip wrapper, checked.
        ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GunzipFeed() override {
        if (ready_) inflateEnd(&stream_);
    }

    std::size_t Next(const void** buffer) override {
        if (!ready_) throw std::runtime_error("too little memory");
        stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
        stream_.avail_out = static_cast<uInt>(out_.size());
        while (!ended_ && stream_.avail_out == out_.size()) {
            if (stream_.avail_in == 0) {
                if (at_ >= source_.Size()) throw std::runtime_error("its gzip data ends early");
                const std::string_view piece = source_.View(at_, READ_PIECE);
                at_ += piece.size();
                stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
                stream_.avail_in = static_cast<uInt>(piece.size());
            }
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = !AnotherMemberFollows();
                if (!ended_ && inflateReset(&stream_) != Z_OK) throw std::runtime_error("too little memory");
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                throw std::runtime_error(DamageText());
            }
        }
        *buffer = out_.data();
        return out_.size() - stream_.avail_out;
    }
    bool Seeks() const override { return false; }

    // Inflates what libarchive left unread, so that every member's trailer is
    // checked; more than `limit` bytes of it is damage. The reason, or nothing.
    std::optional<std::string> Finish(std::uint64_t limit) {
        std::uint64_t rest = 0;
        try {
            const void* buffer = nullptr;
            while (const std::size_t got = Next(&buffer)) {
                rest += got;
                if (rest > limit) return "it holds more than " + Bytes(limit) + " after its last member";
            }
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }

private:
    bool AnotherMemberFollows() const {
        char magic[2];
        const std::uint64_t next = at_ - stream_.avail_in;
        return source_.ReadAt(next, magic, sizeof magic) == sizeof magic && magic[0] == '\x1F' && magic[1] == '\x8B';
    }

    std::string DamageText() const {
        const std::string said = stream_.msg != nullptr ? stream_.msg : "";
        if (said == "incorrect data check") return "the CRC32 of its data is not the one its gzip trailer gives";
        if (said == "incorrect length check") return "its size is not the one its gzip trailer gives";
        return "its gzip data is damaged" + (said.empty() ? std::string() : " (" + said + ")");
    }

    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
    std::uint64_t at_ = 0;
    std::string out_;
};

// ---- The CRC32 of stored RAR members, which libarchive does not check. ----
// Facts from the RAR 5.0 and the RAR 1.5-4.x format descriptions: a RAR 5
// block is its header's CRC32, the header's size (a vint, seven bits a byte,
// lowest first) and the header (type, flags, then an extra area's size and a
// data area's size when the flags say so); a RAR 4 block is its CRC16, type,
// flags and size, and the size of the data after it when flag 0x8000 is set.

// Reads what a RAR's headers say, a field at a time; any field past the end stops it.
class RarHeaders {
public:
    explicit RarHeaders(const ByteSource& source) : source_(source) {}

    std::optional<std::uint64_t> Vint(std::uint64_t& at) const {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            unsigned char byte = 0;
            if (source_.ReadAt(at, reinterpret_cast<char*>(&byte), 1) != 1) return std::nullopt;
            ++at;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> Le(std::uint64_t& at, int bytes) const {
        unsigned char raw[8] = {};
        if (source_.ReadAt(at, reinterpret_cast<char*>(raw), static_cast<std::size_t>(bytes)) !=
            static_cast<std::size_t>(bytes)) {
            return std::nullopt;
        }
        at += static_cast<std::uint64_t>(bytes);
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | raw[i];
        return value;
    }

private:
    const ByteSource& source_;
};

constexpr std::string_view RAR5_MARK{"Rar!\x1A\x07\x01\x00", 8};
constexpr std::string_view RAR4_MARK{"Rar!\x1A\x07\x00", 7};
// No RAR holds more headers than an archive may hold entries, and a few more.
constexpr std::size_t MAX_RAR_HEADERS = 4 * MAX_ARCHIVE_ENTRIES;

// The CRC32 each file header gives, in the headers' order, for a member
// stored whole (copied, not compressed) in this volume: libarchive checks
// those of compressed members as it unpacks them, and never these. Nothing
// for the others, and no list where the headers cannot be walked (encrypted
// ones, damage: libarchive says why).
std::vector<std::optional<std::uint32_t>> StoredRarCrcs(const ByteSource& source) {
    std::vector<std::optional<std::uint32_t>> crcs;
    const RarHeaders read(source);
    std::string mark(8, '\0');
    mark.resize(source.ReadAt(0, mark.data(), mark.size()));
    if (mark.starts_with(RAR5_MARK)) {
        std::uint64_t at = RAR5_MARK.size();
        for (std::size_t blocks = 0; blocks < MAX_RAR_HEADERS && at < source.Size(); ++blocks) {
            at += 4;  // the header's CRC32, which libarchive checks
            const auto size = read.Vint(at);
            if (!size) return {};
            const std::uint64_t end = at + *size;
            const auto type = read.Vint(at), flags = read.Vint(at);
            if (!type || !flags) return {};
            if ((*flags & 0x0001) != 0 && !read.Vint(at)) return {};
            std::uint64_t data = 0;
            if ((*flags & 0x0002) != 0) {
                const auto dataSize = read.Vint(at);
                if (!dataSize) return {};
                data = *dataSize;
            }
            if (*type == 4 || *type == 5) break;  // headers encrypted from here, or the end
            if (*type == 2) {
                const auto fileFlags = read.Vint(at);
                if (!fileFlags || !read.Vint(at) || !read.Vint(at)) return {};  // unpacked size, attributes
                if ((*fileFlags & 0x0002) != 0) at += 4;  // a time
                std::optional<std::uint32_t> crc;
                if ((*fileFlags & 0x0004) != 0) {
                    const auto value = read.Le(at, 4);
                    if (!value) return {};
                    crc = static_cast<std::uint32_t>(*value);
                }
                const auto compression = read.Vint(at);
                if (!compression) return {};
                // A stored member of this volume alone: its bytes are the data area.
                const bool stored = ((*compression >> 7) & 0x7) == 0;
                const bool split = (*flags & 0x0018) != 0;
                crcs.push_back(stored && !split ? crc : std::nullopt);
            }
            if (at > end) return {};  // fields past the header's end
            at = end + data;
        }
        return crcs;
    }
    if (mark.starts_with(RAR4_MARK)) {
        std::uint64_t at = RAR4_MARK.size();
        for (std::size_t blocks = 0; blocks < MAX_RAR_HEADERS; ++blocks) {
            const std::uint64_t start = at;
            at += 2;  // the header's CRC16, which libarchive checks
            const auto type = read.Le(at, 1);
            if (!type) break;  // the end of the file, where no end block was written
            const auto flags = read.Le(at, 2), size = read.Le(at, 2);
            if (!flags || !size || *size < 7) return {};
            std::uint64_t data = 0;
            if ((*flags & 0x8000) != 0) {
                const auto added = read.Le(at, 4);
                if (!added) return {};
                data = *added;
            }
            if (*type == 0x73 && (*flags & 0x0080) != 0) return {};  // headers encrypted
            if (*type == 0x7B) break;                                  // the end
            if (*type == 0x74) {
                // After the common fields (7 bytes), the packed and the unpacked size and the host system.
                std::uint64_t field = start + 7 + 4 + 4 + 1;
                const auto crc = read.Le(field, 4);
                field += 4 + 1;  // the time, the version needed
                const auto method = read.Le(field, 1);
                if (!crc || !method) return {};
                if ((*flags & 0x0100) != 0) {
                    std::uint64_t high = start + 32;
                    const auto highPacked = read.Le(high, 4);
                    if (!highPacked) return {};
                    data += *highPacked << 32;
                }
                // 0x30 is stored; flags 0x01 and 0x02 a member split across volumes, 0x04 one with a password.
                const bool stored = *method == 0x30 && (*flags & 0x0007) == 0;
                crcs.push_back(stored ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*crc)) : std::nullopt);
            }
            at = start + *size + data;
        }
    }
    return crcs;
}

using Support = int (*LibArchive::*)(struct archive*);

// How each kind of archive is read: by libarchive's readers of its format,
// or, for a file compressed whole, through a decompressor (libarchive's, or
// ours for gzip) and then as a tar when what it holds is one, else as one member.
struct Container {
    PatchKind kind;
    Support formats[2];  // none: a file compressed whole
    Support filter;      // libarchive's decompressor for it
    bool gunzip;         // inflated here
};
constexpr Container CONTAINERS[] = {
    {PatchKind::Zip, {&LibArchive::archive_read_support_format_zip, nullptr}, nullptr, false},
    {PatchKind::SevenZip, {&LibArchive::archive_read_support_format_7zip, nullptr}, nullptr, false},
    {PatchKind::Rar, {&LibArchive::archive_read_support_format_rar, &LibArchive::archive_read_support_format_rar5},
     nullptr, false},
    {PatchKind::Tar, {&LibArchive::archive_read_support_format_tar, &LibArchive::archive_read_support_format_gnutar},
     nullptr, false},
    {PatchKind::Gzip, {nullptr, nullptr}, nullptr, true},
    {PatchKind::Xz, {nullptr, nullptr}, &LibArchive::archive_read_support_filter_xz, false},
    {PatchKind::Bzip2, {nullptr, nullptr}, &LibArchive::archive_read_support_filter_bzip2, false},
    {PatchKind::Zstd, {nullptr, nullptr}, &LibArchive::archive_read_support_filter_zstd, false},
    {PatchKind::Lzip, {nullptr, nullptr}, &LibArchive::archive_read_support_filter_lzip, false},
};

// Whether `block` is a tar's first header: the "ustar" a POSIX or GNU tar
// writes at 257 and a checksum that holds (the sum of its bytes with the
// checksum field as spaces; old tars summed them as signed bytes). Zeros, an
// ISO image's or a copier header's, are no tar.
bool IsTarHeader(std::string_view block) {
    if (block.size() < TAR_BLOCK || block.substr(257, 5) != "ustar") return false;
    std::uint32_t stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
        const char c = block[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + static_cast<std::uint32_t>(c - '0');
            digits = true;
        } else if (c == '\0' || c == ' ') {
            if (digits) break;
        } else {
            return false;
        }
    }
    std::uint32_t sum = 0;
    std::int32_t signedSum = 0;
    for (std::size_t i = 0; i < TAR_BLOCK; ++i) {
        const char c = i >= 148 && i < 156 ? ' ' : block[i];
        sum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    return digits && (stored == sum || static_cast<std::int32_t>(stored) == signedSum);
}

// One pass through an archive, entry by entry.
class Pass {
public:
    Pass(const ByteSource& source, const std::string& archiveName)
        : lib_(LoadLibArchive(LIBARCHIVE_FILE, loadFailure_)), source_(source), archiveName_(archiveName) {
        std::string head(std::min<std::uint64_t>(PATCH_KIND_BYTES, source.Size()), '\0');
        head.resize(source.ReadAt(0, head.data(), head.size()));
        // A tar of the oldest kind writes no "ustar": its name says what it is.
        const FormatRow* row = TellKind(FileLook{head, head, source.Size(), FileNameOf(archiveName)}).row;
        for (const Container& container : CONTAINERS) {
            if (row != nullptr && container.kind == row->kind) container_ = &container;
        }
    }
    ~Pass() { Close(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool Open() {
        if (lib_ == nullptr) return Refuse(CannotLoadText(archiveName_, loadFailure_));
        if (container_ == nullptr) return Refuse(Damaged({}, "it is not an archive"));
        if (container_->kind == PatchKind::Rar) storedCrcs_ = StoredRarCrcs(source_);
        std::vector<Support> formats;
        for (const Support format : container_->formats) {
            if (format != nullptr) formats.push_back(format);
        }
        if (formats.empty()) {
            // Compressed whole: what it holds says whether it is a tar.
            std::string first;
            if (!OpenReader({&LibArchive::archive_read_support_format_raw})) return false;
            struct archive_entry* entry = nullptr;
            if (lib_->archive_read_next_header(archive_, &entry) != ARCHIVE_OK) return Refuse(Damaged({}, Reason()));
            first.resize(TAR_BLOCK);
            std::size_t got = 0;
            while (got < first.size()) {
                const la_ssize_t piece = lib_->archive_read_data(archive_, first.data() + got, first.size() - got);
                if (piece < 0) return Refuse(Damaged({}, Reason()));
                if (piece == 0) break;
                got += static_cast<std::size_t>(piece);
            }
            first.resize(got);
            Close();
            raw_ = !IsTarHeader(first);
            formats = raw_ ? std::vector<Support>{&LibArchive::archive_read_support_format_raw}
                           : std::vector<Support>{&LibArchive::archive_read_support_format_tar,
                                                  &LibArchive::archive_read_support_format_gnutar};
        }
        return OpenReader(formats);
    }

    // The next regular file, checked; false at the end or on a refusal (then Problem() says why).
    bool Next(std::string& name, std::optional<std::uint64_t>& declared) {
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int status = lib_->archive_read_next_header(archive_, &entry);
            if (status == ARCHIVE_EOF) return Finish(MAX_AFTER_TAR_END);
            if (status < ARCHIVE_WARN) return Refuse(Damaged(last_, Reason()));
            // Each entry of a RAR is one of its file headers, in their order.
            storedCrc_ = entries_ < storedCrcs_.size() ? storedCrcs_[entries_] : std::nullopt;
            if (++entries_ > limits_.maxEntries) {
                return Refuse(Quoted(archiveName_) + " holds more than " +
                              GroupedNumber(static_cast<std::int64_t>(limits_.maxEntries)) +
                              " files and folders, more than Quibo reads from one archive.");
            }
            const char* path = lib_->archive_entry_pathname_utf8(entry);
            if (path == nullptr) path = lib_->archive_entry_pathname(entry);
            if (path == nullptr || *path == '\0') return Refuse(Damaged(last_, "a member without a name"));
            // A name is the archive maker's text: it is known by its escaped form, which
            // shows every character that would steer a terminal or forge a line, and
            // whose only backslashes are those of the escapes. A Windows archiver's
            // "\" between folders is a "/".
            std::string written = path;
            std::replace(written.begin(), written.end(), '\\', '/');
            name = raw_ ? RawName() : EscapedText(written);
            last_ = name;
            if (!raw_ && ClimbsOut(written)) {
                return Refuse(InArchive(archiveName_, name) + CLIMBS_OUT);
            }
            if (IsQuiboWorkingName(MemberFileName(name))) {
                return Refuse(InArchive(archiveName_, name) + WORKING_NAME);
            }
            if (lib_->archive_entry_is_encrypted(entry)) {
                return Refuse(InArchive(archiveName_, name) + ENCRYPTED);
            }
            if (!raw_ && lib_->archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links: nothing to read
            declared.reset();
            if (!raw_ && lib_->archive_entry_size_is_set(entry) && lib_->archive_entry_size(entry) >= 0) {
                declared = static_cast<std::uint64_t>(lib_->archive_entry_size(entry));
                if (*declared > limits_.maxMemberSize) {
                    return Refuse(TooLargeMessage(archiveName_, name, limits_.maxMemberSize));
                }
            }
            declared_ = declared;
            return true;
        }
    }

    // Reads the current member a piece at a time into `take`, never past its
    // declared size and at most `limit` bytes; the count, or nothing on a refusal.
    std::optional<std::uint64_t> ReadData(std::uint64_t limit, const std::function<bool(std::string_view)>& take) {
        std::string piece(DATA_PIECE, '\0');
        std::uint64_t total = 0;
        std::uint32_t crc = 0;
        for (;;) {
            const la_ssize_t got = lib_->archive_read_data(archive_, piece.data(), piece.size());
            if (got == 0) {
                if (declared_ && total != *declared_) {
                    Refuse(Damaged(last_, "it holds " + Bytes(total) + " where it declares " + Bytes(*declared_)));
                    return std::nullopt;
                }
                if (storedCrc_ && crc != *storedCrc_) {
                    Refuse(Damaged(last_, "the CRC32 of its data is not the one its header gives"));
                    return std::nullopt;
                }
                return total;
            }
            if (got < 0) {
                Refuse(Damaged(last_, Reason()));
                return std::nullopt;
            }
            total += static_cast<std::uint64_t>(got);
            if (declared_ && total > *declared_) {
                Refuse(Damaged(last_, "it holds more than the " + Bytes(*declared_) + " it declares"));
                return std::nullopt;
            }
            if (total > limit) {
                Refuse(TooLargeMessage(archiveName_, last_, limit));
                return std::nullopt;
            }
            if (storedCrc_) crc = Crc32Update(crc, piece.data(), static_cast<std::size_t>(got));
            if (!take(std::string_view(piece.data(), static_cast<std::size_t>(got)))) return total;
        }
    }

    // Reads what libarchive left of a gzip file, at most `limit` bytes, so
    // that its trailers are checked too (a refusal when they do not hold).
    // False, as Next() gives at the end.
    bool Finish(std::uint64_t limit) {
        if (gunzip_ == nullptr) return false;
        if (const auto problem = gunzip_->Finish(limit)) Refuse(Damaged({}, *problem));
        return false;
    }

    void SetLimits(const ArchiveLimits& limits) { limits_ = limits; }
    const std::string& Problem() const { return problem_; }
    bool Refuse(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
        return false;
    }
    std::string Damaged(const std::string& member, const std::string& reason) const {
        if (SaysEncrypted(reason)) {
            return (member.empty() ? Quoted(archiveName_) : InArchive(archiveName_, member)) + ENCRYPTED;
        }
        std::string text = Quoted(archiveName_) + " cannot be read";
        if (!member.empty()) text += " at the member " + Quoted(member);
        text += ": it is damaged or cut short";
        if (!reason.empty()) text += " (" + reason + ")";
        return text + ".";
    }

private:
    bool OpenReader(const std::vector<Support>& formats) {
        feed_.reset();
        gunzip_ = nullptr;
        if (container_->gunzip) {
            auto gunzip = std::make_unique<GunzipFeed>(lib_, source_);
            gunzip_ = gunzip.get();
            feed_ = std::move(gunzip);
        } else {
            feed_ = std::make_unique<PlainFeed>(lib_, source_);
        }
        archive_ = lib_->archive_read_new();
        if (archive_ == nullptr) return Refuse(Damaged({}, "too little memory"));
        // A decompressor libarchive would hand to an outside program (when it was
        // built without the library) is refused: an archive from a stranger never
        // makes Quibo run a program.
        if (container_->filter != nullptr && (lib_->*(container_->filter))(archive_) != ARCHIVE_OK) {
            return Refuse(Quoted(archiveName_) + " cannot be read: the " + LIBARCHIVE_FILE +
                          " on this system decodes no such file itself.");
        }
        for (const Support format : formats) (lib_->*format)(archive_);
        lib_->archive_read_set_read_callback(archive_, &Feed::Read);
        if (feed_->Seeks()) {
            lib_->archive_read_set_skip_callback(archive_, &PlainFeed::Skip);
            lib_->archive_read_set_seek_callback(archive_, &PlainFeed::Seek);
        }
        lib_->archive_read_set_callback_data(archive_, feed_.get());
        if (lib_->archive_read_open1(archive_) != ARCHIVE_OK) return Refuse(Damaged({}, Reason()));
        return true;
    }

    void Close() {
        if (archive_ != nullptr) lib_->archive_read_free(archive_);
        archive_ = nullptr;
    }

    std::string Reason() const {
        if (feed_ != nullptr && !feed_->Failure().empty()) return EscapedText(feed_->Failure());
        return LibraryText(lib_->archive_error_string(archive_));
    }

    // What a compressed file of one member calls it: its own name without
    // the compressor's extension.
    std::string RawName() const {
        const std::string name = EscapedText(FileNameOf(archiveName_));
        for (const char* extension : {".gz", ".xz", ".bz2", ".zst", ".lz", ".lzma", ".z"}) {
            if (HasExtension(name, extension) && name.size() > std::string_view(extension).size()) {
                return name.substr(0, name.size() - std::string_view(extension).size());
            }
        }
        return name + ".data";
    }

    // `name` with "/" alone between its folders.
    static bool ClimbsOut(const std::string& name) {
        if (name[0] == '/') return true;
        if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = name.find('/', start);
            if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }

    std::string loadFailure_;  // before lib_, which the constructor fills with it
    const LibArchive* lib_;
    const ByteSource& source_;
    const std::string& archiveName_;
    const Container* container_ = nullptr;  // how its kind is read; nothing: not an archive
    std::unique_ptr<Feed> feed_;
    GunzipFeed* gunzip_ = nullptr;  // feed_, when it inflates
    struct archive* archive_ = nullptr;
    bool raw_ = false;  // a file compressed whole, which is its one member
    ArchiveLimits limits_;
    std::size_t entries_ = 0;
    std::optional<std::uint64_t> declared_;  // the size the current member declares
    std::vector<std::optional<std::uint32_t>> storedCrcs_;  // of a RAR's stored members, by file header
    std::optional<std::uint32_t> storedCrc_;  // the current member's, when it is one of them
    std::string last_, problem_;
};

bool IsTextName(const std::string& path) {
    std::string name = MemberFileName(path);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.starts_with("readme") || name.starts_with("read me") || name.starts_with("read_me")) return true;
    for (const char* extension : {".txt", ".nfo", ".diz"}) {
        if (HasExtension(name, extension)) return true;
    }
    return false;
}

std::string Described(const ArchiveMember& member) { return member.KindText() + ", " + Bytes(member.size); }

}  // namespace

std::string MemberFileName(const std::string& memberName) {
    const std::size_t slash = memberName.rfind('/');
    return slash == std::string::npos ? memberName : memberName.substr(slash + 1);
}

struct ArchiveFileSource::Open {
    explicit Open(const std::string& path) : file(path, RandomAccessFile::Mode::Read) {}
    RandomAccessFile file;
};

ArchiveFileSource::ArchiveFileSource(const std::string& path) : open_(std::make_unique<Open>(path)) {}

ArchiveFileSource::~ArchiveFileSource() = default;

std::uint64_t ArchiveFileSource::Size() const { return static_cast<std::uint64_t>(open_->file.Size()); }

std::size_t ArchiveFileSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    return open_->file.ReadAt(static_cast<std::int64_t>(offset), buffer, count);
}

std::string_view ArchiveFileSource::View(std::uint64_t offset, std::size_t count) const {
    view_.resize(count);
    view_.resize(ReadAt(offset, view_.data(), count));
    return view_;
}

std::string ArchiveMember::KindText() const {
    if (row != nullptr) {
        const char* sort = row->sort == KindSort::Archive ? " archive" : row->sort == KindSort::DiscImage ? " image" : " patch";
        return std::string(row->name) + sort;
    }
    return text ? "text" : "file";
}

bool IsArchiveFile(std::string_view head, std::string_view name) {
    const FormatRow* row = TellKind(FileLook{head, head, std::nullopt, name}).row;
    return row != nullptr && row->sort == KindSort::Archive;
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
    std::map<std::string, std::size_t> named;  // each name, and where it stands in the list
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
        // Its name bids too (a DPS patch has no magic). A zipped image that holds a
        // field separator early is still the image, as it is out of an archive: a hint names no kind.
        const KindBid bid = TellKind(FileLook{head, tail.empty() ? std::string_view(head) : std::string_view(tail),
                                              member.size, MemberFileName(name)});
        member.row = bid.strength >= KIND_BID_NAME ? bid.row : nullptr;
        member.text = member.row == nullptr && IsTextName(name);
        // Two members of one name: whichever a listing shows, a read might take the other.
        if (const auto [at, added] = named.emplace(name, listing.members.size()); !added) {
            const ArchiveMember& first = listing.members[at->second];
            pass.Refuse(Quoted(archiveName) + " holds two members named " + Quoted(name) + " (" + Described(first) +
                        "; " + Described(member) + ")" + SAME_NAME);
            break;
        }
        listing.members.push_back(std::move(member));
    }
    if (!pass.Problem().empty()) {
        listing.members.clear();
        listing.problem = pass.Problem();
    }
    return listing;
}

std::string StreamArchiveMember(const ByteSource& archive, const std::string& archiveName,
                                const std::string& memberName, std::uint64_t limit,
                                const std::function<void(std::string_view)>& take, const ArchiveLimits& limits) {
    Pass pass(archive, archiveName);
    ArchiveLimits bounded = limits;
    bounded.maxMemberSize = std::min(limits.maxMemberSize, limit);
    pass.SetLimits(bounded);
    if (!pass.Open()) return pass.Problem();
    std::string name;
    std::optional<std::uint64_t> declared;
    while (pass.Next(name, declared)) {
        if (name != memberName) continue;
        std::string problem;
        const auto counted = pass.ReadData(bounded.maxMemberSize, [&](std::string_view piece) {
            try {
                take(piece);
            } catch (const std::exception& error) {
                problem = error.what();
                return false;
            }
            return true;
        });
        if (!problem.empty()) return problem;
        // The rest of a gzip file is inflated too: its trailer checks the member's bytes.
        if (counted) pass.Finish(std::numeric_limits<std::uint64_t>::max());
        return pass.Problem();
    }
    return !pass.Problem().empty()
               ? pass.Problem()
               : Quoted(archiveName) + NO_SUCH_MEMBER + Quoted(memberName) + ".";
}

ArchiveRead ReadArchiveMember(const ByteSource& archive, const std::string& archiveName, const std::string& memberName,
                              std::uint64_t limit, const ArchiveLimits& limits) {
    ArchiveRead read;
    read.problem = StreamArchiveMember(
        archive, archiveName, memberName, limit, [&](std::string_view piece) { read.bytes.append(piece); }, limits);
    if (!read.problem.empty()) std::string().swap(read.bytes);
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
    std::string lines;
    lines.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            lines += '\n';
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else {
            lines += utf8[i];
        }
    }
    return EscapedText(lines, TextLines::Kept);
}

}  // namespace quibo
