// SPDX-License-Identifier: MIT
#include "dat/dat_library.h"

#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "dat/dat_file.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

namespace quibo {

struct DatLibrary::Compiled {
    DatSummary summary;
    std::string names;
    std::vector<DatIndexEntry> records;
    std::vector<std::array<std::uint8_t, 32>> sha256s;
};

namespace {

namespace fs = std::filesystem;

constexpr char CACHE_MAGIC[8] = {'Q', 'U', 'I', 'B', 'O', 'D', 'A', 'T'};
constexpr std::uint32_t CACHE_VERSION = 2;
constexpr std::size_t RECORD_BYTES = 8 + 4 + 1 + 16 + 20 + 4 * 4 + 4;
// The flags byte of a cached entry.
constexpr std::uint8_t HAS_MD5 = 1, HAS_SHA1 = 2, BAD_DUMP = 4;
// A longer text fails the Reader, so the cache is refused and the DAT is parsed again.
constexpr std::size_t MAX_CACHE_TEXT = std::size_t{1} << 20;
constexpr unsigned MAX_LOAD_THREADS = 8;

constexpr char NOT_FOUND[] = "no such file or folder";
constexpr char NOT_A_DAT[] = "not a DAT file or header skipper";

// Stands for the state of a file; a cache is used only when both numbers equal those noted when it
// was written.
struct Stamp {
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> StampOf(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts, while a folder, a pipe or a missing
    // file gives nothing.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Seconds and nanoseconds are joined into one number, so edits within the same second can
    // still be told apart: 2 s and 5 ns become 2,000,000,005.
    return Stamp{static_cast<std::int64_t>(info.st_size),
                 static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// For comparisons that ignore case; both sides have to go through it.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// --- the cache file ------------------------------------------------------------
//
// Written and read a piece at a time, so that a cache costs no more memory
// than the entries it holds.

constexpr std::size_t CACHE_PIECE = std::size_t{1} << 20;

// Writes a cache file through `out`, taking the CRC32 of everything written.
class Writer {
public:
    explicit Writer(ReplacingFileWriter& out) : out_(out) {}
    void U8(std::uint8_t v) { piece_ += static_cast<char>(v); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Raw(std::string_view v) {
        if (v.size() >= CACHE_PIECE) {
            Flush();
            Put(v);
        } else {
            piece_ += v;
            Pass();
        }
    }
    void Text(std::string_view v) {
        U32(static_cast<std::uint32_t>(v.size()));
        Raw(v);
    }
    // Passes a full piece on.
    void Pass() {
        if (piece_.size() >= CACHE_PIECE) Flush();
    }
    // Ends the file with the CRC32 of all before it.
    void Finish() {
        Flush();
        U32(crc_);
        out_.Write(piece_);
        piece_.clear();
    }

private:
    void Put(std::string_view bytes) {
        crc_ = Crc32Update(crc_, bytes.data(), bytes.size());
        out_.Write(bytes);
    }
    void Flush() {
        Put(piece_);
        piece_.clear();
    }

    ReplacingFileWriter& out_;
    std::string piece_;
    std::uint32_t crc_ = 0;
};

std::uint64_t LittleEndian(const char* bytes, int count) {
    std::uint64_t v = 0;
    for (int i = count; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(bytes[i]);
    return v;
}

// Reads what Writer wrote from the cache file a piece at a time, taking the
// CRC32 of each piece as it comes; a read past the body's end marks it failed.
class Reader {
public:
    Reader(const RandomAccessFile& file, std::uint64_t bodySize) : file_(file), bodySize_(bodySize) {}
    bool Ok() const { return ok_; }
    std::uint64_t Left() const { return bodySize_ - at_; }
    // Copies the next `count` bytes into `to`.
    bool Read(char* to, std::size_t count) {
        if (!ok_ || count > Left()) return ok_ = false;
        while (count > 0) {
            if (from_ == piece_.size()) {
                if (count >= CACHE_PIECE) {
                    // A read as long as a piece goes straight where it is wanted.
                    if (file_.ReadAt(static_cast<std::int64_t>(at_), to, count) != count) return ok_ = false;
                    crc_ = Crc32Update(crc_, to, count);
                    at_ += count;
                    return true;
                }
                piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(CACHE_PIECE, Left())));
                from_ = 0;
                if (file_.ReadAt(static_cast<std::int64_t>(at_), piece_.data(), piece_.size()) != piece_.size()) {
                    return ok_ = false;
                }
                crc_ = Crc32Update(crc_, piece_.data(), piece_.size());
            }
            const std::size_t n = std::min(count, piece_.size() - from_);
            std::memcpy(to, piece_.data() + from_, n);
            from_ += n;
            at_ += n;
            to += n;
            count -= n;
        }
        return true;
    }
    std::uint64_t Number(int bytes) {
        char raw[8] = {};
        if (!Read(raw, static_cast<std::size_t>(bytes))) return 0;
        return LittleEndian(raw, bytes);
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::uint64_t U64() { return Number(8); }
    std::string Text() {
        const std::uint32_t length = U32();
        if (length > MAX_CACHE_TEXT || length > Left()) ok_ = false;
        std::string text(ok_ ? length : 0, '\0');
        Read(text.data(), text.size());
        return text;
    }
    // Whether all of the body was read and the CRC32 after it is that of its
    // bytes (each piece read was summed whole, and all of it handed out).
    bool Sound() const {
        if (!ok_ || at_ != bodySize_) return false;
        char raw[4];
        if (file_.ReadAt(static_cast<std::int64_t>(bodySize_), raw, 4) != 4) return false;
        return LittleEndian(raw, 4) == crc_;
    }

private:
    const RandomAccessFile& file_;
    std::uint64_t bodySize_;
    std::uint64_t at_ = 0;  // the body's next byte to hand out
    std::string piece_;     // read ahead: its byte from_ is the body's byte at_
    std::size_t from_ = 0;
    std::uint32_t crc_ = 0;
    bool ok_ = true;
};

void Serialize(const DatLibrary::Compiled& dat, const Stamp& stamp, ReplacingFileWriter& out) {
    Writer w(out);
    w.Raw(std::string_view(CACHE_MAGIC, sizeof CACHE_MAGIC));
    w.U32(CACHE_VERSION);
    w.Text(dat.summary.path);
    w.U64(static_cast<std::uint64_t>(stamp.size));
    w.U64(static_cast<std::uint64_t>(stamp.mtime));
    for (const std::string* text : {&dat.summary.name, &dat.summary.description, &dat.summary.version,
                                    &dat.summary.skipper, &dat.summary.firstSkip})
        w.Text(*text);
    w.U64(dat.summary.skipped);
    w.U64(dat.names.size());
    w.Raw(dat.names);
    w.U64(dat.records.size());
    for (const DatIndexEntry& r : dat.records) {
        w.U64(static_cast<std::uint64_t>(r.size));
        w.U32(r.crc32);
        w.U8(static_cast<std::uint8_t>((r.hasMd5 ? HAS_MD5 : 0) | (r.hasSha1 ? HAS_SHA1 : 0) | (r.badDump ? BAD_DUMP : 0)));
        w.Raw(std::string_view(reinterpret_cast<const char*>(r.md5.data()), r.md5.size()));
        w.Raw(std::string_view(reinterpret_cast<const char*>(r.sha1.data()), r.sha1.size()));
        w.U32(r.gameAt);
        w.U32(r.gameLength);
        w.U32(r.romAt);
        w.U32(r.romLength);
        w.U32(r.sha256At);
        w.Pass();
    }
    w.U64(dat.sha256s.size());
    for (const auto& sha256 : dat.sha256s) {
        w.Raw(std::string_view(reinterpret_cast<const char*>(sha256.data()), sha256.size()));
        w.Pass();
    }
    w.Finish();
}

// Nothing unless the file at `cachePath` is a whole, undamaged cache of this
// path as it is now. Every count is checked against the bytes the file really
// holds before anything is made for it.
std::optional<DatLibrary::Compiled> Deserialize(const std::string& cachePath, const std::string& path, const Stamp& stamp) {
    const RandomAccessFile file(cachePath, RandomAccessFile::Mode::Read);
    const std::int64_t size = file.Size();
    if (size < static_cast<std::int64_t>(sizeof CACHE_MAGIC + 4 + 4)) return std::nullopt;
    Reader r(file, static_cast<std::uint64_t>(size) - 4);
    char magic[sizeof CACHE_MAGIC];
    if (!r.Read(magic, sizeof magic) || std::memcmp(magic, CACHE_MAGIC, sizeof magic) != 0 || r.U32() != CACHE_VERSION)
        return std::nullopt;
    DatLibrary::Compiled dat;
    dat.summary.path = r.Text();
    if (!r.Ok() || dat.summary.path != path) return std::nullopt;
    if (r.U64() != static_cast<std::uint64_t>(stamp.size) || r.U64() != static_cast<std::uint64_t>(stamp.mtime))
        return std::nullopt;
    for (std::string* text : {&dat.summary.name, &dat.summary.description, &dat.summary.version,
                              &dat.summary.skipper, &dat.summary.firstSkip})
        *text = r.Text();
    dat.summary.skipped = r.U64();
    const std::uint64_t namesSize = r.U64();
    if (!r.Ok() || namesSize > r.Left()) return std::nullopt;
    dat.names.resize(static_cast<std::size_t>(namesSize));
    if (!r.Read(dat.names.data(), dat.names.size())) return std::nullopt;
    const std::uint64_t count = r.U64();
    if (!r.Ok() || count > DAT_MAX_ENTRIES || count * RECORD_BYTES > r.Left()) return std::nullopt;
    dat.records.resize(static_cast<std::size_t>(count));
    for (DatIndexEntry& e : dat.records) {
        char raw[RECORD_BYTES];
        if (!r.Read(raw, sizeof raw)) return std::nullopt;
        e.size = static_cast<std::int64_t>(LittleEndian(raw, 8));
        e.crc32 = static_cast<std::uint32_t>(LittleEndian(raw + 8, 4));
        e.hasMd5 = (raw[12] & HAS_MD5) != 0;
        e.hasSha1 = (raw[12] & HAS_SHA1) != 0;
        e.badDump = (raw[12] & BAD_DUMP) != 0;
        std::memcpy(e.md5.data(), raw + 13, e.md5.size());
        std::memcpy(e.sha1.data(), raw + 29, e.sha1.size());
        e.gameAt = static_cast<std::uint32_t>(LittleEndian(raw + 49, 4));
        e.gameLength = static_cast<std::uint32_t>(LittleEndian(raw + 53, 4));
        e.romAt = static_cast<std::uint32_t>(LittleEndian(raw + 57, 4));
        e.romLength = static_cast<std::uint32_t>(LittleEndian(raw + 61, 4));
        e.sha256At = static_cast<std::uint32_t>(LittleEndian(raw + 65, 4));
        const auto inNames = [&dat](std::uint64_t at, std::uint64_t length) { return at + length <= dat.names.size(); };
        if (e.size < 0 || e.size > DAT_MAX_ROM_BYTES || !inNames(e.gameAt, e.gameLength) || !inNames(e.romAt, e.romLength))
            return std::nullopt;
    }
    const std::uint64_t sha256Count = r.U64();
    if (!r.Ok() || sha256Count > count || sha256Count * 32 != r.Left()) return std::nullopt;
    dat.sha256s.resize(static_cast<std::size_t>(sha256Count));
    for (auto& sha256 : dat.sha256s) {
        if (!r.Read(reinterpret_cast<char*>(sha256.data()), sha256.size())) return std::nullopt;
    }
    for (const DatIndexEntry& e : dat.records) {
        if (e.sha256At != NO_SHA256 && e.sha256At >= sha256Count) return std::nullopt;
    }
    if (!r.Sound()) return std::nullopt;
    dat.summary.entries = dat.records.size();
    dat.summary.fromCache = true;
    return dat;
}

// Gathers a DAT's entries, as they are read, into the compact form the cache holds.
class Compiler {
public:
    explicit Compiler(DatLibrary::Compiled& dat) : dat_(dat) {}

    void Add(DatRom&& rom) {
        DatIndexEntry e;
        e.size = rom.size;
        e.crc32 = rom.crc32;
        if (rom.md5) {
            e.hasMd5 = true;
            e.md5 = *rom.md5;
        }
        if (rom.sha1) {
            e.hasSha1 = true;
            e.sha1 = *rom.sha1;
        }
        if (rom.sha256) {
            e.sha256At = static_cast<std::uint32_t>(dat_.sha256s.size());
            dat_.sha256s.push_back(*rom.sha256);
        }
        e.badDump = rom.badDump;
        std::string& names = dat_.names;
        // A game's files share its name once.
        if (names.empty() || std::string_view(names).substr(lastGameAt_, lastGameLength_) != rom.game) {
            lastGameAt_ = static_cast<std::uint32_t>(names.size());
            lastGameLength_ = static_cast<std::uint32_t>(rom.game.size());
            names += rom.game;
        }
        e.gameAt = lastGameAt_;
        e.gameLength = lastGameLength_;
        e.romAt = static_cast<std::uint32_t>(names.size());
        e.romLength = static_cast<std::uint32_t>(rom.rom.size());
        names += rom.rom;
        dat_.records.push_back(e);
    }

private:
    DatLibrary::Compiled& dat_;
    std::uint32_t lastGameAt_ = 0, lastGameLength_ = 0;
};

// What reading DATs may take at once besides the entries they keep (their
// texts, the stretch of XML being parsed), shared by every load in the
// program: a DAT whose reading needs more waits until it can be read alone,
// so that six large DATs are read one after another instead of all at once,
// while many small ones are still read side by side.
constexpr std::uint64_t DAT_READ_BUDGET = std::uint64_t{256} << 20;

class ReadBudget {
public:
    // Waits until `bytes` (at most the whole budget) are free, and takes them.
    std::uint64_t Take(std::uint64_t bytes) {
        bytes = std::min(bytes, DAT_READ_BUDGET);
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return used_ + bytes <= DAT_READ_BUDGET; });
        used_ += bytes;
        return bytes;
    }
    void Give(std::uint64_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

ReadBudget& TheReadBudget() {
    static ReadBudget budget;
    return budget;
}

// A part of the read budget, held while it lives.
class BudgetShare {
public:
    explicit BudgetShare(std::uint64_t bytes) : bytes_(TheReadBudget().Take(bytes)) {}
    ~BudgetShare() { TheReadBudget().Give(bytes_); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    std::uint64_t bytes_;
};

// What reading a DAT of `size` bytes takes at its peak: its text; its
// entries and their names while they grow, which for a DAT of short entries
// (one ROM of about 260 bytes each) reach about as much again, an old and a
// new buffer side by side; a few stretches of parsed XML; and the piece of its
// cache being written.
std::uint64_t ReadingCost(std::uint64_t size) { return 2 * size + (std::uint64_t{16} << 20); }

// One listed file's outcome.
struct Loaded {
    std::optional<DatLibrary::Compiled> dat;
    bool isSkipper = false;  // loaded by LoadSkippers instead
    std::string error;
};

// LoadOne and SkippersOf both ask this, so a file the first sets aside as a skipper is picked up
// by the second.
bool SniffSkipper(const std::string& path) {
    try {
        return IsSkipperXml(ReadFirstBytes(path, SKIPPER_SNIFF_BYTES));
    } catch (const FileError&) {
        return false;  // the DAT read reports it
    }
}

Loaded LoadOne(const std::string& path, const std::string& cacheFolder) {
    Loaded loaded;
    if (SniffSkipper(path)) {
        loaded.isSkipper = true;
        return loaded;
    }
    const auto stamp = StampOf(path);
    if (!stamp) {
        loaded.error = FileError(path, "cannot read it").what();
        return loaded;
    }
    const std::string cachePath = cacheFolder.empty() ? std::string() : DatCacheFileName(cacheFolder, path);
    if (!cachePath.empty()) {
        try {
            // Read a piece at a time, a cache takes no more than the entries it gives.
            if (const auto cacheStamp = StampOf(cachePath); cacheStamp && cacheStamp->size <= DAT_MAX_FILE_BYTES * 4) {
                loaded.dat = Deserialize(cachePath, path, *stamp);
                if (loaded.dat) return loaded;
            }
        } catch (const std::exception&) {
            // An unreadable cache is only rebuilt.
        }
    }
    if (stamp->size > DAT_MAX_FILE_BYTES) {
        loaded.error = path + ": too large to be a DAT file (over 512 MiB)";
        return loaded;
    }
    const BudgetShare share(ReadingCost(static_cast<std::uint64_t>(stamp->size)));
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const FileError& error) {
        loaded.error = error.what();
        return loaded;
    }
    DatLibrary::Compiled dat;
    Compiler compiler(dat);
    DatRead read = ReadDatText(std::move(text), path, DAT_MAX_ENTRIES,
                               [&compiler](DatRom&& rom) { compiler.Add(std::move(rom)); });
    std::string().swap(text);
    if (!read.dat) {
        loaded.error = std::move(read.error);
        return loaded;
    }
    DatFile& file = *read.dat;
    dat.summary.path = path;
    dat.summary.name = std::move(file.name);
    dat.summary.description = std::move(file.description);
    dat.summary.version = std::move(file.version);
    dat.summary.skipper = std::move(file.skipper);
    dat.summary.skipped = file.skipped;
    dat.summary.firstSkip = std::move(file.firstSkip);
    dat.summary.entries = dat.records.size();
    loaded.dat = std::move(dat);
    if (!cachePath.empty()) {
        try {
            fs::create_directories(fs::path(cachePath).parent_path());
            ReplacingFileWriter out(cachePath);
            Serialize(*loaded.dat, *stamp, out);
            out.Commit();
        } catch (const std::exception&) {
            // Without a cache the next load reads the DAT again; nothing is lost.
        }
    }
    return loaded;
}

// Applied to what a folder holds; a file named outright is taken whatever its extension.
bool IsDatName(const fs::path& path) {
    const std::string extension = Lower(path.extension().string());
    return extension == ".dat" || extension == ".xml";
}

// Every file the paths name, in order; a folder gives its DAT-like files sorted.
std::vector<std::pair<std::string, std::string>> ListDatFiles(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> files;  // path, and the error that stands for it
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error || !fs::exists(status)) {
            files.emplace_back(path, FileError(path, NOT_FOUND).what());
            continue;
        }
        if (!fs::is_directory(status)) {
            files.emplace_back(fs::absolute(path, error).lexically_normal().string(), std::string());
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            std::error_code kindError;
            if (it->is_regular_file(kindError) && IsDatName(it->path()))
                found.push_back(fs::absolute(it->path(), kindError).lexically_normal().string());
        }
        if (error) files.emplace_back(path, FileError(path, CannotReason("list the folder", error)).what());
        std::sort(found.begin(), found.end());
        for (std::string& file : found) files.emplace_back(std::move(file), std::string());
    }
    // A file named twice (itself and through its folder) loads once.
    std::vector<std::pair<std::string, std::string>> unique;
    for (auto& file : files) {
        if (!file.second.empty() ||
            std::none_of(unique.begin(), unique.end(), [&](const auto& u) { return u.first == file.first; }))
            unique.push_back(std::move(file));
    }
    return unique;
}

// The built-in skippers, each replaced by a user's file of its name, then the
// user's others (the first of a name counts); the files that fail are named.
std::vector<Skipper> SkippersOf(const std::vector<std::pair<std::string, std::string>>& files,
                                std::vector<BadDatFile>& bad) {
    std::vector<Skipper> skippers = BuiltInSkippers();
    // Sized while the list holds nothing but the built-in skippers, so an index at or past its
    // length belongs to a user's file.
    std::vector<bool> replaced(skippers.size(), false);
    for (const auto& [path, error] : files) {
        if (!error.empty() || !SniffSkipper(path)) continue;
        SkipperRead read;
        try {
            if (FileLength(path) > SKIPPER_MAX_FILE_BYTES) {
                read.error = path + ": too large to be a header skipper (over 1 MiB)";
            } else {
                read = ReadSkipper(ReadWholeFile(path), path);
            }
        } catch (const FileError& failure) {
            read.error = failure.what();
        }
        if (!read.skipper) {
            bad.push_back({path, read.error});
            continue;
        }
        const std::string name = Lower(read.skipper->fileName);
        const auto same = std::find_if(skippers.begin(), skippers.end(),
                                       [&](const Skipper& s) { return Lower(s.fileName) == name; });
        if (same == skippers.end()) {
            skippers.push_back(std::move(*read.skipper));
        } else if (const auto at = static_cast<std::size_t>(same - skippers.begin()); at < replaced.size() && !replaced[at]) {
            *same = std::move(*read.skipper);  // the user's file overrides the built-in one
            replaced[at] = true;
        }
    }
    return skippers;
}

}  // namespace

// Does the listing and skipper part of Load without parsing any DAT. The list of files that failed
// is discarded here, while Load keeps it.
std::vector<Skipper> DatLibrary::LoadSkippers(const std::vector<std::string>& paths) {
    std::vector<BadDatFile> bad;
    return SkippersOf(ListDatFiles(paths), bad);
}

std::string DefaultDatCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative value is passed over, as the XDG rules ask, and HOME is tried next. When neither
    // is usable the result is empty, which LoadOne takes to mean no cache.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quibo/dat";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/quibo/dat";
    return {};
}

std::string SkipperMissingText(const std::string& skipper) {
    return "it names the header skipper \"" + skipper +
           "\", which is neither built in nor among the files given: add that file beside the DAT";
}

std::string DatCacheFileName(const std::string& cacheFolder, const std::string& path) {
    // FNV-1a of the path: the file also holds the path, so two paths that share
    // a name only rebuild each other's cache.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : path) {
        // The cast keeps a byte above 127 from being sign-extended, which would flip the upper 56
        // bits of the hash as well.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen padded digits, four characters of extension and the terminator take 21 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.qdc", static_cast<unsigned long long>(hash));
    return cacheFolder + "/" + name;
}

DatLibrary DatLibrary::Load(const std::vector<std::string>& paths, const std::string& cacheFolder,
                            const std::function<bool()>& superseded) {
    DatLibrary library;
    const auto files = ListDatFiles(paths);
    std::vector<Loaded> loaded(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            if (superseded && superseded()) {
                next = files.size();
                return;
            }
            if (!files[i].second.empty()) {
                loaded[i].error = files[i].second;
                continue;
            }
            try {
                loaded[i] = LoadOne(files[i].first, cacheFolder);
            } catch (const std::bad_alloc&) {
                loaded[i] = Loaded();
                loaded[i].error = files[i].first + ": not enough memory to read it";
            }
        }
    };
    const unsigned threads =
        std::min<unsigned>({MAX_LOAD_THREADS, std::max(1u, std::thread::hardware_concurrency()),
                            static_cast<unsigned>(std::max<std::size_t>(files.size(), 1))});
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
    }
    if (superseded && superseded()) return library;
    // What the readers let go of (texts, parsed stretches, the entries' names
    // as read) goes back to the system, not kept for allocations to come.
    ::malloc_trim(0);

    std::vector<BadDatFile> badSkippers;
    library.skippers_ = SkippersOf(files, badSkippers);
    std::size_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Loaded& item = loaded[i];
        if (item.isSkipper) {
            const auto bad = std::find_if(badSkippers.begin(), badSkippers.end(),
                                          [&](const BadDatFile& b) { return b.path == files[i].first; });
            if (bad != badSkippers.end()) library.bad_.push_back(*bad);
        } else if (item.dat) {
            total += item.dat->records.size();
        } else {
            library.bad_.push_back({files[i].first, item.error.empty() ? files[i].first + ": " + NOT_A_DAT : item.error});
        }
    }
    library.entries_.reserve(total);
    for (Loaded& item : loaded) {
        if (!item.dat) continue;
        const auto datIndex = static_cast<std::uint32_t>(library.dats_.size());
        for (DatIndexEntry& e : item.dat->records) {
            e.dat = datIndex;
            library.entries_.push_back(e);
        }
        library.dats_.push_back(std::move(item.dat->summary));
        library.names_.push_back(std::move(item.dat->names));
        library.sha256s_.push_back(std::move(item.dat->sha256s));
        item.dat.reset();
    }
    for (DatSummary& dat : library.dats_) {
        const std::string wanted = Lower(dat.skipper);
        dat.skipperMissing = !wanted.empty() && std::none_of(library.skippers_.begin(), library.skippers_.end(),
                                                             [&](const Skipper& s) { return Lower(s.fileName) == wanted; });
    }
    // By size and CRC32, then in the order the DATs were named and, within a
    // DAT, in its own order: a DAT's names are laid out in the order of its
    // entries, so where an entry's names lie tells its place. Entries alike in
    // all that are alike in every field shown. Sorted in place: a stable sort
    // would take memory as large as the index again.
    std::sort(library.entries_.begin(), library.entries_.end(), [](const DatIndexEntry& a, const DatIndexEntry& b) {
        return std::tie(a.size, a.crc32, a.dat, a.gameAt, a.gameLength, a.romAt, a.romLength, a.hasSha1, a.sha1,
                        a.hasMd5, a.md5) < std::tie(b.size, b.crc32, b.dat, b.gameAt, b.gameLength, b.romAt,
                                                    b.romLength, b.hasSha1, b.sha1, b.hasMd5, b.md5);
    });
    return library;
}

// With the keys (4,1), (4,7), (4,7), (9,2), a search for (4,7) skips one entry and then takes two.
// No match gives an empty span. The span points into entries_, so it must not outlive the library.
std::span<const DatIndexEntry> DatLibrary::Find(std::int64_t size, std::uint32_t crc32) const {
    const auto key = std::pair(size, crc32);
    const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                            [&](const DatIndexEntry& e) { return std::pair(e.size, e.crc32) < key; });
    const auto last = std::partition_point(first, entries_.end(),
                                           [&](const DatIndexEntry& e) { return std::pair(e.size, e.crc32) == key; });
    return {first, last};
}

// Works on the same order because size is its leading key: entries of one size are neighbours
// whatever their CRC32.
std::span<const DatIndexEntry> DatLibrary::EntriesOfSize(std::int64_t size) const {
    const auto first = std::partition_point(entries_.begin(), entries_.end(), [size](const DatIndexEntry& e) { return e.size < size; });
    const auto last = std::partition_point(first, entries_.end(), [size](const DatIndexEntry& e) { return e.size == size; });
    return {first, last};
}

// The entry has to come from this library, since its dat number and offsets mean nothing in
// another. The view points into names_ and is not a copy.
std::string_view DatLibrary::GameName(const DatIndexEntry& entry) const {
    return std::string_view(names_[entry.dat]).substr(entry.gameAt, entry.gameLength);
}

const std::array<std::uint8_t, 32>* DatLibrary::Sha256Of(const DatIndexEntry& entry) const {
    if (entry.sha256At == NO_SHA256) return nullptr;
    return &sha256s_[entry.dat][entry.sha256At];
}

std::string_view DatLibrary::RomName(const DatIndexEntry& entry) const {
    return std::string_view(names_[entry.dat]).substr(entry.romAt, entry.romLength);
}

}  // namespace quibo
