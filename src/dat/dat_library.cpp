// SPDX-License-Identifier: MIT
#include "dat/dat_library.h"

#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "dat/dat_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace quibo {

// Builds an index of DAT entries from files and folders and answers lookups by size and CRC32.
// Load lists the files, then threads run LoadOne, which takes a Compiled from the cache if its
// stamp still fits, or else parses the DAT, compiles it and writes the cache. Once the threads
// have ended, results are merged in file order and sorted, which Find and EntriesOfSize rely on. A
// Compiled keeps its names in one string that its records point into by offset and length, so the
// two must stay together.
struct DatLibrary::Compiled {
    DatSummary summary;
    std::string names;
    std::vector<DatIndexEntry> records;
};

namespace {

namespace fs = std::filesystem;

constexpr char CACHE_MAGIC[8] = {'Q', 'U', 'I', 'B', 'O', 'D', 'A', 'T'};
// Has to change whenever Serialize writes another layout, or older caches would pass the check and
// be read wrongly.
constexpr std::uint32_t CACHE_VERSION = 1;
// Must equal what Serialize writes for one record: size, CRC32, flags, MD5, SHA-1 and four 32-bit
// offsets and lengths, 65 bytes in all. Deserialize multiplies it by the count to test the length
// of the cache.
constexpr std::size_t RECORD_BYTES = 8 + 4 + 1 + 16 + 20 + 4 * 4;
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

class Writer {
public:
    void U8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
    // Lowest byte first, whatever the machine's own order: 0x0102 is written as 2, 1, 0, 0.
    // Reader::Number undoes this.
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Raw(std::string_view v) { bytes_ += v; }
    // The length goes first and no terminator follows, so a text may hold any byte.
    void Text(std::string_view v) {
        U32(static_cast<std::uint32_t>(v.size()));
        Raw(v);
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Reads what Writer wrote; any read past the end marks it failed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    std::size_t Left() const { return bytes_.size() - at_; }
    // After one failure, later reads give an empty view and move nothing, so a caller can read
    // several fields and test Ok() once. Comparing count with Left(), instead of adding it to at_,
    // keeps a huge count from wrapping around.
    std::string_view Raw(std::size_t count) {
        if (!ok_ || count > Left()) {
            ok_ = false;
            return {};
        }
        const std::string_view out = bytes_.substr(at_, count);
        at_ += count;
        return out;
    }
    std::uint64_t Number(int bytes) {
        const std::string_view raw = Raw(static_cast<std::size_t>(bytes));
        std::uint64_t v = 0;
        // Goes from the last byte down because the lowest was written first: the bytes 2, 1 give 1
        // << 8 | 2, which is 258. After a failed read raw is empty and the result is 0.
        for (std::size_t i = raw.size(); i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(raw[i]);
        return v;
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    std::uint64_t U64() { return Number(8); }
    std::string Text() {
        const std::uint32_t length = U32();
        if (length > MAX_CACHE_TEXT) ok_ = false;
        return std::string(Raw(ok_ ? length : 0));
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The order of these writes is the file format, and Deserialize has to read in the same order. A
// record's dat number is left out because it depends on which files are loaded together; Load
// assigns it.
std::string Serialize(const DatLibrary::Compiled& dat, const Stamp& stamp) {
    Writer w;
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
        // Bit 0 stands for an MD5 and bit 1 for a SHA-1, so an entry with both gets 3. Both
        // digests are written even when absent, which keeps the records at one length.
        w.U8(static_cast<std::uint8_t>((r.hasMd5 ? 1 : 0) | (r.hasSha1 ? 2 : 0)));
        w.Raw(std::string_view(reinterpret_cast<const char*>(r.md5.data()), r.md5.size()));
        w.Raw(std::string_view(reinterpret_cast<const char*>(r.sha1.data()), r.sha1.size()));
        w.U32(r.gameAt);
        w.U32(r.gameLength);
        w.U32(r.romAt);
        w.U32(r.romLength);
    }
    // The sum is worked out before U32 appends it, so it covers all the bytes before it and not
    // itself.
    w.U32(Crc32(std::string_view(w.Bytes())));
    return std::move(w.Bytes());
}

// Nothing unless the bytes are a whole, undamaged cache of this path as it is now.
std::optional<DatLibrary::Compiled> Deserialize(std::string_view bytes, const std::string& path, const Stamp& stamp) {
    // Room for the magic, the version and the closing sum, 16 bytes. Without this test the
    // subtraction below could wrap around.
    if (bytes.size() < sizeof CACHE_MAGIC + 4 + 4) return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader tail(bytes.substr(bytes.size() - 4));
    // Tested before any field is read, so damage is caught here. The comparisons after it turn
    // away an intact cache of another version, path or state of the file.
    if (tail.U32() != Crc32(body)) return std::nullopt;
    Reader r(body);
    if (r.Raw(sizeof CACHE_MAGIC) != std::string_view(CACHE_MAGIC, sizeof CACHE_MAGIC) || r.U32() != CACHE_VERSION)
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
    // Tested before the string is built, so the size cannot ask for more than the bytes that are
    // left.
    if (!r.Ok() || namesSize > r.Left()) return std::nullopt;
    dat.names = std::string(r.Raw(static_cast<std::size_t>(namesSize)));
    const std::uint64_t count = r.U64();
    // Bounding the count first keeps the product from overflowing, and the rest must then be
    // exactly that many records. The reads in the loop therefore cannot run short, which the
    // memcpy calls need, since a failed Raw has a null pointer.
    if (!r.Ok() || count > DAT_MAX_ENTRIES || count * RECORD_BYTES != r.Left()) return std::nullopt;
    dat.records.resize(static_cast<std::size_t>(count));
    for (DatIndexEntry& e : dat.records) {
        e.size = static_cast<std::int64_t>(r.U64());
        e.crc32 = r.U32();
        const auto flags = static_cast<std::uint8_t>(r.Number(1));
        e.hasMd5 = (flags & 1) != 0;
        e.hasSha1 = (flags & 2) != 0;
        std::memcpy(e.md5.data(), r.Raw(16).data(), 16);
        std::memcpy(e.sha1.data(), r.Raw(20).data(), 20);
        e.gameAt = r.U32();
        e.gameLength = r.U32();
        e.romAt = r.U32();
        e.romLength = r.U32();
        // Takes 64-bit numbers, so the sum of two 32-bit ones cannot wrap. GameName and RomName
        // later slice by these offsets without testing them again.
        const auto inNames = [&dat](std::uint64_t at, std::uint64_t length) { return at + length <= dat.names.size(); };
        if (e.size < 0 || e.size > DAT_MAX_ROM_BYTES || !inNames(e.gameAt, e.gameLength) || !inNames(e.romAt, e.romLength))
            return std::nullopt;
    }
    if (!r.Ok()) return std::nullopt;
    dat.summary.entries = dat.records.size();
    dat.summary.fromCache = true;
    return dat;
}

// Lays the names end to end in one string. Game A with a.bin and b.bin gives "Aa.binb.bin": both
// records have gameAt 0, and their romAt is 1 and 6. The 32-bit offsets are wide enough because
// LoadOne holds a DAT to DAT_MAX_FILE_BYTES.
DatLibrary::Compiled Compile(DatFile&& file, const std::string& path) {
    DatLibrary::Compiled dat;
    dat.summary.path = path;
    dat.summary.name = std::move(file.name);
    dat.summary.description = std::move(file.description);
    dat.summary.version = std::move(file.version);
    dat.summary.skipper = std::move(file.skipper);
    dat.summary.skipped = file.skipped;
    dat.summary.firstSkip = std::move(file.firstSkip);
    dat.summary.entries = file.roms.size();
    dat.records.reserve(file.roms.size());
    std::string_view lastGame;
    std::uint32_t lastGameAt = 0;
    for (const DatRom& rom : file.roms) {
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
        // A game's files share its name once.
        if (dat.names.empty() || rom.game != lastGame) {
            // Only neighbours are compared, so a game whose files stand apart in the list has its
            // name stored again; that costs space, and the records still point at the right text.
            lastGameAt = static_cast<std::uint32_t>(dat.names.size());
            dat.names += rom.game;
        }
        e.gameAt = lastGameAt;
        e.gameLength = static_cast<std::uint32_t>(rom.game.size());
        e.romAt = static_cast<std::uint32_t>(dat.names.size());
        e.romLength = static_cast<std::uint32_t>(rom.rom.size());
        dat.names += rom.rom;
        // Taken after the append, which may move the names.
        lastGame = std::string_view(dat.names).substr(lastGameAt, rom.game.size());
        dat.records.push_back(e);
    }
    return dat;
}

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

// Runs on several threads at once, so it works on its arguments, its own locals and files, and
// shares no other state. Expected failures come back as an error text; running out of memory while
// parsing escapes to the worker in Load, which turns it into one.
Loaded LoadOne(const std::string& path, const std::string& cacheFolder) {
    Loaded loaded;
    if (SniffSkipper(path)) {
        loaded.isSkipper = true;
        return loaded;
    }
    // Taken before the text is read. If the file changes in between, the cache is written with the
    // older stamp, and the next load finds a mismatch and rebuilds it.
    const auto stamp = StampOf(path);
    if (!stamp) {
        loaded.error = FileError(path, "cannot read it").what();
        return loaded;
    }
    const std::string cachePath = cacheFolder.empty() ? std::string() : DatCacheFileName(cacheFolder, path);
    if (!cachePath.empty()) {
        try {
            // A cache may be larger than a DAT, so it is allowed four times the limit, 2 GiB; a
            // larger one is ignored unread.
            if (const auto cacheStamp = StampOf(cachePath);
                cacheStamp && cacheStamp->size <= DAT_MAX_FILE_BYTES * 4) {
                // A damaged or outdated cache gives nothing here, and control falls through to
                // parsing the DAT.
                loaded.dat = Deserialize(ReadWholeFile(cachePath), path, *stamp);
                if (loaded.dat) return loaded;
            }
        } catch (const std::exception&) {
            // An unreadable cache is only rebuilt.
        }
    }
    std::string text;
    try {
        // This path reads the file itself and not through ReadDatFile, so the size limit has to be
        // applied here as well.
        if (stamp->size > DAT_MAX_FILE_BYTES) {
            loaded.error = path + ": too large to be a DAT file (over 512 MiB)";
            return loaded;
        }
        text = ReadWholeFile(path);
    } catch (const FileError& error) {
        loaded.error = error.what();
        return loaded;
    } catch (const std::bad_alloc&) {
        loaded.error = path + ": not enough memory to read it";
        return loaded;
    }
    DatRead read = ReadDatText(std::move(text), path);
    // The reader borrowed the string and did not empty it, so it may still hold the whole file.
    // Swapping it with an empty one frees that memory before Compile builds its own copy of the
    // names.
    std::string().swap(text);
    if (!read.dat) {
        loaded.error = std::move(read.error);
        return loaded;
    }
    loaded.dat = Compile(std::move(*read.dat), path);
    if (!cachePath.empty()) {
        try {
            fs::create_directories(fs::path(cachePath).parent_path());
            WriteFileReplacing(cachePath, Serialize(*loaded.dat, *stamp));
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
            // Absolute and normalised, so ./a.dat and a.dat become one text, on which the
            // duplicate test below and the cache file name both depend. Links are not resolved.
            files.emplace_back(fs::absolute(path, error).lexically_normal().string(), std::string());
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
        // A failure ends the walk but does not throw. Files found before it are kept, next to an
        // entry that carries the error.
        for (; !error && it != end; it.increment(error)) {
            std::error_code kindError;
            if (it->is_regular_file(kindError) && IsDatName(it->path()))
                found.push_back(fs::absolute(it->path(), kindError).lexically_normal().string());
        }
        if (error) files.emplace_back(path, FileError(path, "cannot list the folder (" + error.message() + ")").what());
        // A directory lists its files in no set order. Sorting fixes the order of the DATs, and
        // with it the order of equal matches, from one run to the next.
        std::sort(found.begin(), found.end());
        for (std::string& file : found) files.emplace_back(std::move(file), std::string());
    }
    // A file named twice (itself and through its folder) loads once.
    std::vector<std::pair<std::string, std::string>> unique;
    for (auto& file : files) {
        // Entries that carry an error are kept even when repeated, so that they are reported.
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

DatLibrary DatLibrary::Load(const std::vector<std::string>& paths, const std::string& cacheFolder) {
    DatLibrary library;
    const auto files = ListDatFiles(paths);
    std::vector<Loaded> loaded(files.size());
    // fetch_add gives an index to one thread alone, so a slot of loaded has a single writer and
    // needs no lock. The vector must not be resized while the workers run.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            if (!files[i].second.empty()) {
                loaded[i].error = files[i].second;
                continue;
            }
            // An exception that left a thread's function would end the whole program. Caught here,
            // a DAT too big for memory fails alone and the worker goes on to the next file.
            try {
                loaded[i] = LoadOne(files[i].first, cacheFolder);
            } catch (const std::bad_alloc&) {
                loaded[i] = Loaded();
                loaded[i].error = files[i].first + ": not enough memory to read it";
            }
        }
    };
    // hardware_concurrency may answer 0, hence the inner max. Three files on 16 cores give 3: two
    // threads are started and the calling one is the third.
    const unsigned threads =
        std::min<unsigned>({MAX_LOAD_THREADS, std::max(1u, std::thread::hardware_concurrency()),
                            static_cast<unsigned>(std::max<std::size_t>(files.size(), 1))});
    {
        // The threads are joined when this block closes, so loaded is complete below and the
        // variables they refer to are still alive until then.
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
    }

    std::vector<BadDatFile> badSkippers;
    // Done on one thread over the whole list in order, because the first file of a name wins.
    library.skippers_ = SkippersOf(files, badSkippers);
    std::size_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Loaded& item = loaded[i];
        if (item.isSkipper) {
            // Looked up by path here, not appended in one go, so that bad_ follows the order of
            // the files for DATs and skippers alike.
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
        // The place this DAT is about to take in dats_ and names_, which grow together. Failed
        // files and skippers take no place: if file 0 fails, file 1 becomes DAT 0.
        const auto datIndex = static_cast<std::uint32_t>(library.dats_.size());
        for (DatIndexEntry& e : item.dat->records) {
            e.dat = datIndex;
            library.entries_.push_back(e);
        }
        library.dats_.push_back(std::move(item.dat->summary));
        library.names_.push_back(std::move(item.dat->names));
        // Frees the records just copied, so that they are not all held twice until the end of the
        // loop.
        item.dat.reset();
    }
    for (DatSummary& dat : library.dats_) {
        const std::string wanted = Lower(dat.skipper);
        // An empty name means the DAT asks for no skipper. A DAT whose skipper is not found stays
        // in the library and is only flagged.
        dat.skipperMissing = !wanted.empty() && std::none_of(library.skippers_.begin(), library.skippers_.end(),
                                                             [&](const Skipper& s) { return Lower(s.fileName) == wanted; });
    }
    // Both lookups search by halving and need this order, size first and then CRC32. The stable
    // sort keeps equal entries in the order of their DATs, so the first match comes from the file
    // listed first.
    std::stable_sort(library.entries_.begin(), library.entries_.end(), [](const DatIndexEntry& a, const DatIndexEntry& b) {
        return a.size != b.size ? a.size < b.size : a.crc32 < b.crc32;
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

std::string_view DatLibrary::RomName(const DatIndexEntry& entry) const {
    return std::string_view(names_[entry.dat]).substr(entry.romAt, entry.romLength);
}

}  // namespace quibo
