// SPDX-License-Identifier: MIT
#include "common/undo_journal.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/temp_cleanup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quibo {
namespace {

// A journal, its numbers little-endian:
//   a header of HEADER_BYTES: MAGIC, the file's device and inode, its size
//   before and after the edit, the grain (log2 of a unit's size), the number
//   of units, of the bytes they list and of the record bytes that follow;
//   a record for each unit (an aligned block, or one byte, that the edit
//   changes), in the order of the file: how many units it skips past the one
//   before, its number of runs, each run as its distance from the end of the
//   one before (the first's from the unit's start), times two, plus one when
//   it is longer than a byte, and then its length less two,
//   the old bytes of its positions below the old size, and the CRC32 of the
//   bytes the edit writes there;
//   the CRC32 of everything before it, then TRAILER.
// The journal appears under its name only once it is complete and on the
// disk, so one that is not whole was damaged, or is no journal of ours.
constexpr char MAGIC[16] = "QUIBO UNDO 2\n\0\0";
constexpr char TRAILER[4] = {'D', 'O', 'N', 'E'};
constexpr std::int64_t HEADER_BYTES = 80;
constexpr std::int64_t TRAILER_BYTES = 8;
constexpr int BLOCK_SHIFT = 9;
static_assert(JOURNAL_BLOCK == std::int64_t{1} << BLOCK_SHIFT);
// The most a record can take for one unit besides its old bytes, and for each
// byte listed: what bounds a journal by the edit it describes.
constexpr std::int64_t MOST_PER_UNIT = 10 + 10 + 4;
constexpr std::int64_t MOST_PER_BYTE = 10 + 10;
// Records are written to the journal a piece at a time, and lists of single
// bytes are journalled on worker threads in parts of this many writes.
constexpr std::size_t FLUSH_AT = std::size_t{1} << 20;
constexpr std::size_t WRITES_PER_PART = std::size_t{1} << 18;
constexpr std::size_t LARGEST_WINDOW = std::size_t{1} << 20;
constexpr std::size_t SMALLEST_WINDOW = 4096;

void PutNumber(char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t GetNumber(const char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    return value;
}

inline char* PutVarintAt(char* at, std::uint64_t value) {
    while (value >= 0x80) {
        *at++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

// Records as they are gathered: a buffer that lends room at its end without
// first filling it.
class RecordBytes {
public:
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Room for `count` bytes at the end; End() says how many were used.
    char* Room(std::size_t count) {
        if (size_ + count > capacity_) {
            const std::size_t capacity = std::max(size_ + count, capacity_ * 2 + 4096);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        return bytes_.get() + size_;
    }
    void End(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
    void Append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(Room(count), bytes, count);
        size_ += count;
    }
    void PutVarint(std::uint64_t value) { End(PutVarintAt(Room(10), value)); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

std::string JournalNameOf(const std::string& name) {
    std::string journalName = "." + name + ".quibo-undo";
    if (journalName.size() > NAME_MAX) {
        // The name would be too long for the file system: a digest of it stands in.
        char digest[32];
        std::snprintf(digest, sizeof digest, ".%08x.quibo-undo", static_cast<unsigned>(Crc32(name)));
        journalName = digest;
    }
    return journalName;
}

// How the positions of a file fall into units. Where the edit shortens the
// file, the part cut off counts its units from the new end, so that no unit
// holds both bytes the edit writes and bytes it cuts.
struct Layout {
    std::int64_t oldSize = 0;
    std::int64_t newSize = 0;
    int shift = 0;
    std::int64_t cutFrom = std::numeric_limits<std::int64_t>::max();
    std::int64_t firstCutUnit = std::numeric_limits<std::int64_t>::max();

    Layout() = default;
    Layout(std::int64_t oldSize_, std::int64_t newSize_, int shift_) : oldSize(oldSize_), newSize(newSize_), shift(shift_) {
        if (newSize < oldSize) {
            cutFrom = newSize;
            firstCutUnit = (newSize + (std::int64_t{1} << shift) - 1) >> shift;
        }
    }
    std::int64_t End() const { return std::max(oldSize, newSize); }
    std::int64_t UnitOf(std::int64_t p) const { return p < cutFrom ? p >> shift : firstCutUnit + ((p - cutFrom) >> shift); }
    std::int64_t StartOf(std::int64_t unit) const {
        return unit < firstCutUnit ? unit << shift : cutFrom + ((unit - firstCutUnit) << shift);
    }
    std::int64_t EndOf(std::int64_t unit) const {
        const std::int64_t end = std::min(StartOf(unit) + (std::int64_t{1} << shift), End());
        return unit < firstCutUnit ? std::min(end, cutFrom) : end;
    }
    std::int64_t LastUnit() const { return End() == 0 ? -1 : UnitOf(End() - 1); }
};

// Reads a file's bytes through a window that grows while the reads go on in
// order and shrinks again at a jump, so that a few changes far apart cost a
// few small reads and millions close together cost a few large ones. Bytes
// past `size` read as zeros.
class FileWindow {
public:
    FileWindow(int fd, std::int64_t size, const std::string& path) : fd_(fd), size_(size), path_(path) {}

    // The `count` bytes at `offset`; `count` stays within one unit.
    const char* At(std::int64_t offset, std::size_t count) {
        if (offset >= start_ && offset + static_cast<std::int64_t>(count) <= start_ + Length()) {
            return bytes_.data() + (offset - start_);
        }
        const std::int64_t from = offset & ~(JOURNAL_BLOCK - 1);
        wanted_ = from == start_ + Length() ? std::min(wanted_ * 2, LARGEST_WINDOW) : SMALLEST_WINDOW;
        const auto length = std::max<std::size_t>(wanted_, static_cast<std::size_t>(offset - from) + count);
        bytes_.assign(length, '\0');
        start_ = from;
        const auto present = static_cast<std::size_t>(std::clamp<std::int64_t>(size_ - from, 0, static_cast<std::int64_t>(length)));
        for (std::size_t done = 0; done < present;) {
            const ssize_t got = ::pread(fd_, bytes_.data() + done, present - done, static_cast<off_t>(from) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw FileErrorFromErrno(path_, "read", errno);
            if (got == 0) throw FileError(path_, "it became shorter while it was read");
            done += static_cast<std::size_t>(got);
        }
        return bytes_.data() + (offset - start_);
    }

private:
    std::int64_t Length() const { return static_cast<std::int64_t>(bytes_.size()); }
    int fd_;
    std::int64_t size_;
    const std::string& path_;
    std::vector<char> bytes_;
    std::int64_t start_ = -1;
    std::size_t wanted_ = SMALLEST_WINDOW;
};

struct Run {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// The unit a record is being gathered for.
struct OpenUnit {
    std::int64_t number = -1;  // -1: none
    std::vector<Run> runs;
    std::string oldBytes;
    std::string newBytes;
};

// Turns changes, in the order of the file, into records.
class RecordEncoder {
public:
    RecordEncoder(const Layout& layout, int fd, const std::string& path, std::int64_t previousUnit)
        : layout_(layout), window_(fd, layout.oldSize, path), previousUnit_(previousUnit) {}

    // `bytes` null: the bytes are cut off, and what stays there is what was there.
    void Add(std::int64_t offset, const char* bytes, std::int64_t count) {
        while (count > 0) {
            const std::int64_t unit = layout_.UnitOf(offset);
            if (unit != open_.number) Open(unit);
            const std::int64_t take = std::min(count, layout_.EndOf(unit) - offset);
            Extend(offset, take);
            const std::int64_t old = std::clamp<std::int64_t>(layout_.oldSize - offset, 0, take);
            const char* oldBytes = old > 0 ? window_.At(offset, static_cast<std::size_t>(old)) : nullptr;
            if (old > 0) open_.oldBytes.append(oldBytes, static_cast<std::size_t>(old));
            open_.newBytes.append(bytes != nullptr ? bytes : oldBytes, static_cast<std::size_t>(bytes != nullptr ? take : old));
            offset += take;
            count -= take;
            if (bytes != nullptr) bytes += take;
        }
    }

    void AddByte(std::int64_t offset, char value) {
        const std::int64_t unit = layout_.UnitOf(offset);
        if (unit != open_.number) Open(unit);
        Extend(offset, 1);
        if (offset < layout_.oldSize) open_.oldBytes.push_back(*window_.At(offset, 1));
        open_.newBytes.push_back(value);
    }

    // Adds the writes that are no later write's to the same position. Millions
    // of them come at once, so each unit between the first and the last is
    // coded straight from them; those two may go on from or into other changes.
    void AddWrites(std::span<const ByteWrite> writes) {
        const auto offsetOf = [&](std::size_t i) { return std::int64_t{writes[i].position} - 1; };
        const auto addOne = [&](std::size_t i) {
            if (i + 1 < writes.size() && writes[i + 1].position == writes[i].position) return;
            AddByte(offsetOf(i), static_cast<char>(writes[i].value));
        };
        const std::size_t n = writes.size();
        if (n == 0) return;
        // Writes never reach the part an edit cuts off: their unit is their offset's block.
        const std::int64_t lastUnit = offsetOf(n - 1) >> layout_.shift;
        std::size_t i = 0;
        for (; i < n && (offsetOf(i) >> layout_.shift) == open_.number; ++i) addOne(i);
        Close();
        const std::int64_t unitLength = std::int64_t{1} << layout_.shift;
        char newBytes[JOURNAL_BLOCK];
        while (i < n && (offsetOf(i) >> layout_.shift) != lastUnit) {
            const std::size_t first = i;
            const std::int64_t unit = offsetOf(i) >> layout_.shift;
            const std::int64_t start = unit << layout_.shift;
            const std::int64_t end = start + unitLength;
            const std::int64_t old = std::clamp<std::int64_t>(layout_.oldSize - start, 0, unitLength);
            const char* oldBytes = old > 0 ? window_.At(start, static_cast<std::size_t>(old)) : nullptr;
            // The most a record takes: its two numbers, a run for every other byte, the bytes, the CRC32.
            char* const head = out.Room(20 + static_cast<std::size_t>(unitLength) * 6 + 4);
            char* runs = head + 20;
            std::size_t runCount = 0;
            std::size_t count = 0;
            std::int64_t cursor = start;
            std::int64_t runStart = -1;
            std::int64_t runEnd = -1;
            const auto endRun = [&] {
                const auto gap = static_cast<std::uint64_t>(runStart - cursor);
                const auto length = static_cast<std::uint64_t>(runEnd - runStart);
                runs = PutVarintAt(runs, gap << 1 | (length > 1 ? 1 : 0));
                if (length > 1) runs = PutVarintAt(runs, length - 2);
                cursor = runEnd;
                ++runCount;
            };
            for (; i < n && offsetOf(i) < end; ++i) {
                if (i + 1 < n && writes[i + 1].position == writes[i].position) continue;
                const std::int64_t p = offsetOf(i);
                if (p != runEnd) {
                    if (runStart >= 0) endRun();
                    runStart = p;
                }
                runEnd = p + 1;
                newBytes[count++] = static_cast<char>(writes[i].value);
            }
            endRun();
            // The unit's number and run count go in front of its runs.
            char numbers[20];
            char* numbersEnd = PutVarintAt(PutVarintAt(numbers, static_cast<std::uint64_t>(unit - previousUnit_ - 1)), runCount);
            const auto numbersLength = static_cast<std::size_t>(numbersEnd - numbers);
            const auto runsLength = static_cast<std::size_t>(runs - (head + 20));
            std::memmove(head + numbersLength, head + 20, runsLength);
            std::memcpy(head, numbers, numbersLength);
            char* tail = head + numbersLength + runsLength;
            // Old bytes of the positions below the old size, in the order of the runs.
            tail = CopyOldBytes(tail, writes, first, i, start, old, oldBytes);
            PutNumber(tail, Crc32Update(0, newBytes, count), 4);
            tail += 4;
            out.End(tail);
            ++units;
            bytes += count;
            previousUnit_ = unit;
        }
        for (; i < n; ++i) addOne(i);
    }

    // The unit gathered is complete: its record goes to `out`.
    void Close() {
        if (open_.number < 0) return;
        out.PutVarint(static_cast<std::uint64_t>(open_.number - previousUnit_ - 1));
        out.PutVarint(open_.runs.size());
        std::int64_t cursor = layout_.StartOf(open_.number);
        for (const Run& run : open_.runs) {
            const auto gap = static_cast<std::uint64_t>(run.start - cursor);
            out.PutVarint(gap << 1 | (run.length > 1 ? 1 : 0));
            if (run.length > 1) out.PutVarint(static_cast<std::uint64_t>(run.length - 2));
            cursor = run.start + run.length;
        }
        out.Append(open_.oldBytes.data(), open_.oldBytes.size());
        char crc[4];
        PutNumber(crc, Crc32(open_.newBytes), 4);
        out.Append(crc, 4);
        ++units;
        bytes += Listed();
        previousUnit_ = open_.number;
        open_.number = -1;
        open_.runs.clear();
        open_.oldBytes.clear();
        open_.newBytes.clear();
    }

    // The unit still open moves to `other`, which goes on from here.
    void HandOver(RecordEncoder& other) {
        std::swap(other.open_, open_);
        other.previousUnit_ = previousUnit_;
    }

    std::int64_t OpenUnitNumber() const { return open_.number; }
    std::int64_t PreviousUnit() const { return previousUnit_; }

    RecordBytes out;
    std::uint64_t units = 0;
    std::uint64_t bytes = 0;

private:
    // The old bytes of writes [first, last) of one unit that lie below the old
    // size, at `into`: a later write of the same position counts once.
    static char* CopyOldBytes(char* into, std::span<const ByteWrite> writes, std::size_t first, std::size_t last,
                              std::int64_t start, std::int64_t old, const char* oldBytes) {
        for (std::size_t k = first; k < last; ++k) {
            if (k + 1 < writes.size() && writes[k + 1].position == writes[k].position) continue;
            const std::int64_t p = std::int64_t{writes[k].position} - 1 - start;
            if (p < old) *into++ = oldBytes[p];
        }
        return into;
    }
    std::uint64_t Listed() const {
        std::uint64_t listed = 0;
        for (const Run& run : open_.runs) listed += static_cast<std::uint64_t>(run.length);
        return listed;
    }
    void Open(std::int64_t unit) {
        Close();
        open_.number = unit;
    }
    void Extend(std::int64_t offset, std::int64_t count) {
        if (!open_.runs.empty() && open_.runs.back().start + open_.runs.back().length == offset) {
            open_.runs.back().length += count;
        } else {
            open_.runs.push_back({offset, count});
        }
    }

    const Layout& layout_;
    FileWindow window_;
    std::int64_t previousUnit_;
    OpenUnit open_;
};

// ---- Reading a journal back ----

struct Header {
    FileIdentity identity;
    Layout layout;
    std::uint64_t units = 0;
    std::uint64_t bytes = 0;
    std::int64_t recordBytes = 0;
};

// Reads the records of a journal from its start to the end its header gives,
// with a buffer of its own size whatever the journal claims.
class RecordReader {
public:
    RecordReader(int fd, const std::string& path, std::int64_t recordBytes)
        : fd_(fd), path_(path), end_(HEADER_BYTES + recordBytes) {}

    bool Bytes(char* into, std::size_t count) {
        while (count > 0) {
            if (at_ == filled_ && !Fill()) return false;
            const std::size_t take = std::min(count, filled_ - at_);
            std::memcpy(into, buffer_.data() + at_, take);
            crc_ = Crc32Update(crc_, buffer_.data() + at_, take);
            at_ += take;
            into += take;
            count -= take;
        }
        return true;
    }
    bool Varint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 63; shift += 7) {
            char c;
            if (!Bytes(&c, 1)) return false;
            value |= std::uint64_t{static_cast<unsigned char>(c) & 0x7Fu} << shift;
            if ((static_cast<unsigned char>(c) & 0x80) == 0) return true;
        }
        return false;
    }
    bool AtEnd() const { return at_ == filled_ && offset_ == end_; }
    std::uint32_t Crc() const { return crc_; }

private:
    bool Fill() {
        if (offset_ >= end_) return false;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), end_ - offset_));
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(offset_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw FileErrorFromErrno(path_, "read", errno);
            if (got == 0) return false;
            filled_ = static_cast<std::size_t>(got);
            at_ = 0;
            offset_ += got;
            return true;
        }
    }

    int fd_;
    const std::string& path_;
    std::int64_t offset_ = HEADER_BYTES;
    std::int64_t end_;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    std::uint32_t crc_ = 0;
};

struct UnitRecord {
    std::int64_t number = -1;
    std::vector<Run> runs;
    std::string oldBytes;  // of the positions below the old size
    std::uint32_t newCrc = 0;
    std::int64_t listed = 0;
};

// The next record, checked against the layout; false with `why` set when it
// breaks the journal's rules.
bool ReadUnit(RecordReader& reader, const Layout& layout, UnitRecord& unit, std::string& why) {
    const auto broken = [&](const char* what) {
        why = std::string("it is damaged (") + what + ")";
        return false;
    };
    std::uint64_t skip = 0;
    std::uint64_t runs = 0;
    if (!reader.Varint(skip) || !reader.Varint(runs)) return broken("a record is cut short");
    const std::int64_t room = layout.LastUnit() - unit.number - 1;
    if (room < 0 || skip > static_cast<std::uint64_t>(room)) return broken("a record lies past the end of the file");
    unit.number += static_cast<std::int64_t>(skip) + 1;
    const std::int64_t start = layout.StartOf(unit.number);
    const std::int64_t end = layout.EndOf(unit.number);
    if (runs == 0 || runs > static_cast<std::uint64_t>(end - start)) return broken("a record has no runs, or too many");
    unit.runs.clear();
    unit.listed = 0;
    std::int64_t cursor = start;
    std::int64_t old = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        std::uint64_t coded = 0;
        std::uint64_t length = 0;  // less one
        if (!reader.Varint(coded) || ((coded & 1) != 0 && !reader.Varint(length))) return broken("a record is cut short");
        const std::uint64_t gap = coded >> 1;
        if ((coded & 1) != 0) ++length;
        if ((i > 0 && gap == 0) || gap >= static_cast<std::uint64_t>(end - cursor) ||
            length >= static_cast<std::uint64_t>(end - cursor) - gap) {
            return broken("a run lies outside its block");
        }
        const Run run{cursor + static_cast<std::int64_t>(gap), static_cast<std::int64_t>(length) + 1};
        unit.runs.push_back(run);
        unit.listed += run.length;
        old += std::clamp<std::int64_t>(layout.oldSize - run.start, 0, run.length);
        cursor = run.start + run.length;
    }
    unit.oldBytes.resize(static_cast<std::size_t>(old));
    char crc[4];
    if (!reader.Bytes(unit.oldBytes.data(), unit.oldBytes.size()) || !reader.Bytes(crc, 4)) {
        return broken("a record is cut short");
    }
    unit.newCrc = static_cast<std::uint32_t>(GetNumber(crc, 4));
    return true;
}

// ---- Words ----

std::string JournalShownAs(const std::string& journalPath) { return QuotedPath(journalPath); }

// A path as a shell takes it, for a command the user may copy.
std::string ShellWord(const std::string& path) {
    const bool plain = !path.empty() && path.front() != '-' &&
                       std::all_of(path.begin(), path.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./+-,:@%=", c) != nullptr;
                       });
    if (plain) return path;
    std::string word = path.front() == '-' ? "-- '" : "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string TimeText(const struct timespec& when) {
    struct tm local {};
    const time_t seconds = when.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr) return "an unknown time";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// What stands beside a file, for the words of a writer that finds it there.
std::string StandingJournalReason(const std::string& path, const std::string& journalPath, const struct stat& st) {
    return "it has an unfinished edit (journal " + JournalShownAs(journalPath) + " from " + TimeText(st.st_mtim) +
           "): run \"quibo-cli recover " + ShellWord(path) + "\" to put it back, or remove the journal";
}

constexpr char IN_USE_REASON[] = "another Quibo is changing it right now";

// True when another process holds the journal at `journalPath` locked.
bool IsLocked(const std::string& journalPath) {
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool locked = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Refuses an edit of `path` while any journal stands beside it.
void RefuseBesideStandingJournal(const std::string& path, const std::string& journalPath) {
    struct stat st {};
    if (::lstat(journalPath.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode)) {
        throw FileError(journalPath, "it is " + KindOf(st.st_mode) + " where the undo journal of " + QuotedPath(path) +
                                         " goes, so the file is not changed: remove it");
    }
    if (IsLocked(journalPath)) throw FileError(path, IN_USE_REASON);
    throw FileError(path, StandingJournalReason(path, journalPath, st));
}

// ---- Undoing ----

enum class UnitState { Old, New, Cut, Neither };

// How the file at `file` stands in `unit`, `size` bytes long now.
UnitState StateOf(const UnitRecord& unit, const Layout& layout, std::int64_t size, FileWindow& file) {
    const std::int64_t start = layout.StartOf(unit.number);
    if (start >= layout.cutFrom) {
        // Bytes the edit cuts off are never written before the cut.
        if (size <= start) return UnitState::Cut;
    }
    char now[JOURNAL_BLOCK];
    char old[JOURNAL_BLOCK];
    const std::int64_t first = unit.runs.front().start;
    const char* bytes = file.At(first, static_cast<std::size_t>(unit.runs.back().start + unit.runs.back().length - first));
    std::size_t n = 0;
    std::size_t o = 0;
    for (const Run& run : unit.runs) {
        for (std::int64_t p = run.start; p < run.start + run.length; ++p, ++n) {
            now[n] = bytes[p - first];
            old[n] = p < layout.oldSize ? unit.oldBytes[o++] : '\0';
        }
    }
    if (std::memcmp(now, old, n) == 0) return UnitState::Old;
    if (start < layout.cutFrom && Crc32Update(0, now, n) == unit.newCrc) return UnitState::New;
    return UnitState::Neither;
}

// A recovery's refusal, in the user's words.
RecoveryResult Refusal(const std::string& path, const std::string& journalPath, const std::string& why) {
    return {Recovery::Refused, "The journal " + JournalShownAs(journalPath) + " was not used: " + why + ". " +
                                   QuotedPath(path) + " was left as it is, and the journal too."};
}

// The checks and the undo once the journal at `fd` (opened, locked, its
// ownership checked) is to be used for the file at `target`.
RecoveryResult UndoFrom(int fd, const std::string& journalPath, const std::string& path, const std::string& target) {
    const auto refuse = [&](const std::string& why) { return Refusal(path, journalPath, why); };
    struct stat journal {};
    if (::fstat(fd, &journal) != 0) return refuse(std::string("it cannot be examined (") + std::strerror(errno) + ")");
    if (journal.st_size == 0) return refuse("it is empty");
    if (journal.st_size < HEADER_BYTES + TRAILER_BYTES) return refuse("it is too short to be an undo journal");
    char head[HEADER_BYTES];
    for (std::size_t done = 0; done < sizeof head;) {
        const ssize_t got = ::pread(fd, head + done, sizeof head - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return refuse(std::string("it cannot be read (") + std::strerror(got < 0 ? errno : EIO) + ")");
        done += static_cast<std::size_t>(got);
    }
    if (std::memcmp(head, MAGIC, sizeof MAGIC) != 0) return refuse("it is not an undo journal this Quibo wrote");
    Header header;
    header.identity = {GetNumber(head + 16, 8), GetNumber(head + 24, 8)};
    const auto oldSize = static_cast<std::int64_t>(GetNumber(head + 32, 8));
    const auto newSize = static_cast<std::int64_t>(GetNumber(head + 40, 8));
    const auto shift = static_cast<int>(GetNumber(head + 48, 4));
    header.units = GetNumber(head + 56, 8);
    header.bytes = GetNumber(head + 64, 8);
    const std::uint64_t recordBytes = GetNumber(head + 72, 8);
    constexpr std::int64_t LARGEST = std::int64_t{1} << 56;
    if (oldSize < 0 || newSize < 0 || oldSize > LARGEST || newSize > LARGEST || (shift != 0 && shift != BLOCK_SHIFT) ||
        header.bytes > static_cast<std::uint64_t>(std::max(oldSize, newSize)) || header.units > header.bytes ||
        (header.units == 0) != (header.bytes == 0) ||
        recordBytes > header.units * MOST_PER_UNIT + header.bytes * MOST_PER_BYTE) {
        return refuse("it is damaged (its header does not hold together)");
    }
    header.recordBytes = static_cast<std::int64_t>(recordBytes);
    const std::int64_t described = HEADER_BYTES + header.recordBytes + TRAILER_BYTES;
    if (journal.st_size != described) {
        return refuse("it is " + GroupedNumber(journal.st_size) + " bytes long, but its header describes " +
                      GroupedNumber(described));
    }
    header.layout = Layout(oldSize, newSize, shift);
    const Layout& layout = header.layout;

    // The file it names, at a length the edit had it at, before a record is read.
    const int file = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) return refuse(QuotedPath(path) + " cannot be opened for writing (" + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeFile{file};
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(QuotedPath(path) + " is not a regular file");
    if (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != header.identity) {
        return refuse("it names another file (device " + std::to_string(header.identity.device) + ", inode " +
                      std::to_string(header.identity.inode) + "), and " + QuotedPath(path) + " is device " +
                      std::to_string(st.st_dev) + ", inode " + std::to_string(st.st_ino));
    }
    const std::int64_t size = st.st_size;
    const bool sizeFits = size == oldSize || size == newSize || (newSize > oldSize && size > oldSize && size < newSize);
    if (!sizeFits) {
        return refuse(QuotedPath(path) + " is " + GroupedNumber(size) + " bytes long, and the edit it describes had it " +
                      GroupedNumber(oldSize) + (newSize != oldSize ? " or " + GroupedNumber(newSize) : std::string()) +
                      " bytes long: the file was changed since");
    }
    // Then the journal as a whole: its records and its own CRC32.
    {
        RecordReader reader(fd, journalPath, header.recordBytes);
        UnitRecord unit;
        std::string why;
        std::uint64_t units = 0;
        std::uint64_t bytes = 0;
        std::int64_t cut = 0;
        while (!reader.AtEnd()) {
            if (units == header.units || !ReadUnit(reader, layout, unit, why)) {
                return refuse(why.empty() ? "it is damaged (more records than its header gives)" : why);
            }
            ++units;
            bytes += static_cast<std::uint64_t>(unit.listed);
            if (layout.StartOf(unit.number) >= layout.cutFrom) cut += unit.listed;
        }
        if (units != header.units || bytes != header.bytes) return refuse("it is damaged (fewer records than its header gives)");
        // An edit that shortens the file saves every byte it cuts: the old
        // length is never taken back on a journal's word alone.
        if (newSize < oldSize && cut != oldSize - newSize) {
            return refuse("it is damaged (it does not hold the bytes its edit cut off)");
        }
        char tail[TRAILER_BYTES];
        if (::pread(fd, tail, sizeof tail, static_cast<off_t>(HEADER_BYTES + header.recordBytes)) != TRAILER_BYTES) {
            return refuse("it is cut short");
        }
        const std::uint32_t crc = Crc32Combine(Crc32Update(0, head, sizeof head), reader.Crc(), recordBytes);
        if (std::memcmp(tail + 4, TRAILER, 4) != 0 || static_cast<std::uint32_t>(GetNumber(tail, 4)) != crc) {
            return refuse("it is damaged (its CRC32 does not hold)");
        }
    }

    FileWindow window(file, size, target);
    bool changed = size != oldSize;
    {
        RecordReader reader(fd, journalPath, header.recordBytes);
        UnitRecord unit;
        std::string why;
        std::int64_t zerosFrom = oldSize;  // bytes grown that no record lists must still be zeros
        const auto zerosUpTo = [&](std::int64_t end) {
            for (std::int64_t at = zerosFrom; at < std::min(end, size);) {
                const auto take = static_cast<std::size_t>(std::min<std::int64_t>(JOURNAL_BLOCK - (at & (JOURNAL_BLOCK - 1)), std::min(end, size) - at));
                const char* bytes = window.At(at, take);
                if (std::any_of(bytes, bytes + take, [](char c) { return c != 0; })) return false;
                at += static_cast<std::int64_t>(take);
            }
            return true;
        };
        const std::string changedSince =
            ", which holds neither the bytes the edit found there nor those it wrote: the file was changed since";
        while (!reader.AtEnd()) {
            ReadUnit(reader, layout, unit, why);
            const UnitState state = StateOf(unit, layout, size, window);
            if (state == UnitState::Neither) {
                return refuse("it does not describe " + QuotedPath(path) + " as it is now: see its bytes " +
                              ByteRangeText(static_cast<std::uint64_t>(unit.runs.front().start),
                                            static_cast<std::uint64_t>(unit.runs.back().start + unit.runs.back().length)) +
                              changedSince);
            }
            changed = changed || state != UnitState::Old;
            for (const Run& run : unit.runs) {
                if (run.start + run.length <= oldSize) continue;
                if (!zerosUpTo(run.start)) {
                    return refuse("it does not describe " + QuotedPath(path) + " as it is now: bytes past its old end "
                                  "of " + GroupedNumber(oldSize) + " are neither zeros nor what the edit wrote");
                }
                zerosFrom = std::max(zerosFrom, run.start + run.length);
            }
        }
        if (!zerosUpTo(size)) {
            return refuse("it does not describe " + QuotedPath(path) + " as it is now: bytes past its old end of " +
                          GroupedNumber(oldSize) + " are neither zeros nor what the edit wrote");
        }
    }
    if (!changed) {
        return {Recovery::Discarded, QuotedPath(path) + ": an edit was cut short before it changed the file; its journal was removed."};
    }

    // Proved: now the old bytes go back where the edit had written, and the old
    // length. Each block goes back whole, its bytes the edit left alone as they
    // are, and blocks side by side in one write.
    try {
        const std::int64_t limit = std::max(size, oldSize);
        std::string pending;
        std::int64_t pendingAt = 0;
        const auto flush = [&] {
            for (std::size_t done = 0; done < pending.size();) {
                const ssize_t put = ::pwrite(file, pending.data() + done, pending.size() - done,
                                             static_cast<off_t>(pendingAt) + static_cast<off_t>(done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) throw FileErrorFromErrno(path, "write", put < 0 ? errno : EIO);
                done += static_cast<std::size_t>(put);
            }
            pending.clear();
        };
        RecordReader reader(fd, journalPath, header.recordBytes);
        UnitRecord unit;
        std::string why;
        while (!reader.AtEnd()) {
            ReadUnit(reader, layout, unit, why);
            if (StateOf(unit, layout, size, window) == UnitState::Old) continue;
            const std::int64_t start = layout.StartOf(unit.number);
            const std::int64_t end = std::min(layout.EndOf(unit.number), limit);
            if (pendingAt + static_cast<std::int64_t>(pending.size()) != start || pending.size() >= LARGEST_WINDOW) {
                flush();
                pendingAt = start;
            }
            const std::size_t from = pending.size();
            pending.append(window.At(start, static_cast<std::size_t>(end - start)), static_cast<std::size_t>(end - start));
            std::size_t o = 0;
            for (const Run& run : unit.runs) {
                const std::int64_t old = std::clamp<std::int64_t>(oldSize - run.start, 0, run.length);
                std::memcpy(pending.data() + from + (run.start - start), unit.oldBytes.data() + o, static_cast<std::size_t>(old));
                o += static_cast<std::size_t>(old);
            }
        }
        flush();
        if (size != oldSize && ::ftruncate(file, static_cast<off_t>(oldSize)) != 0) {
            throw FileErrorFromErrno(path, "change the file's length", errno);
        }
        if (::fsync(file) != 0) throw FileErrorFromErrno(path, "write", errno);
    } catch (const FileError& error) {
        return {Recovery::Refused, QuotedPath(path) + " could not be put back: " + error.Reason() +
                                       ". Its journal " + JournalShownAs(journalPath) + " was kept, to try again."};
    }
    return {Recovery::Undone, QuotedPath(path) + ": an edit that was cut short was undone; the file is as it was before it."};
}

// Removes the journal at `journalPath`, which `fd` holds open, once it has
// done its work; the result says so when it cannot be removed.
RecoveryResult RemoveUsedJournal(int fd, const std::string& journalPath, const std::string& path, RecoveryResult done) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(journalPath.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev && ::unlink(journalPath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        const std::string what = done.outcome == Recovery::Undone ? QuotedPath(path) + " was put back as it was before the edit, but"
                                                                  : QuotedPath(path) + " was not changed, but";
        return {Recovery::Refused, what + " its journal " + JournalShownAs(journalPath) + " could not be removed (" + reason +
                                       "): remove it yourself."};
    }
    SyncFolder(FolderOf(journalPath));
    return done;
}

}  // namespace

// ---- Writing a journal ----

struct UndoJournal::State {
    std::string path;         // as the caller named the file, for messages
    std::string target;       // the file itself, links followed
    std::string journalPath;
    std::string tempPath;     // the journal's name while it is written, where it cannot be unnamed
    int tempToken = -1;
    int fd = -1;              // the journal, locked from its creation on
    int file = -1;            // the file, for its old bytes and its flush
    struct stat opened {};    // the file when the journal began
    Layout layout;
    std::unique_ptr<RecordEncoder> encoder;
    std::int64_t nextOffset = 0;   // a change must not start below this
    std::int64_t recordBytes = 0;  // written to the journal so far
    std::uint32_t recordCrc = 0;
    std::uint64_t units = 0;
    std::uint64_t bytes = 0;
    bool begun = false;
    bool committed = false;

    // Records gathered so far go to the journal, past the header.
    void Write(const RecordBytes& records, std::uint32_t crc) {
        for (std::size_t done = 0; done < records.size();) {
            const ssize_t put = ::pwrite(fd, records.data() + done, records.size() - done,
                                         static_cast<off_t>(HEADER_BYTES + recordBytes) + static_cast<off_t>(done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw FileErrorFromErrno(path, "write its undo journal", errno);
            done += static_cast<std::size_t>(put);
        }
#ifdef __linux__
        // On its way to the disk while the rest is gathered, so that the flush
        // before the edit has little left to wait for. Only a hint.
        ::sync_file_range(fd, HEADER_BYTES + recordBytes, static_cast<off_t>(records.size()), SYNC_FILE_RANGE_WRITE);
#endif
        recordCrc = Crc32Combine(recordCrc, crc, records.size());
        recordBytes += static_cast<std::int64_t>(records.size());
    }
    void Flush(RecordEncoder& from) {
        units += from.units;
        bytes += from.bytes;
        from.units = 0;
        from.bytes = 0;
        if (from.out.empty()) return;
        Write(from.out, Crc32Update(0, from.out.data(), from.out.size()));
        from.out.clear();
    }
    void CloseFiles() {
        if (fd >= 0) ::close(fd);
        if (file >= 0) ::close(file);
        fd = file = -1;
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        tempPath.clear();
        ForgetTemporaryFile(tempToken);
        tempToken = -1;
    }
};

namespace {

bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

UndoJournal::UndoJournal(const std::string& path, const FileIdentity& identity, std::int64_t newSize, WriteGrain grain)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.target = FollowLinks(path);
    s.journalPath = UndoJournalPathOf(s.target);
    s.file = ::open(s.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (s.file < 0) throw FileErrorFromErrno(path, "open", errno);
    try {
        if (::fstat(s.file, &s.opened) != 0) throw FileErrorFromErrno(path, "examine the file", errno);
        if (!S_ISREG(s.opened.st_mode) ||
            FileIdentity{static_cast<std::uint64_t>(s.opened.st_dev), static_cast<std::uint64_t>(s.opened.st_ino)} != identity) {
            throw FileError(path, "it was replaced by another file as its edit began");
        }
        s.layout = Layout(s.opened.st_size, newSize, grain == WriteGrain::Block ? BLOCK_SHIFT : 0);
        RefuseBesideStandingJournal(path, s.journalPath);
        const std::string folder = FolderOf(s.journalPath);
#ifdef O_TMPFILE
        if (CanNameUnnamedFiles()) {
            s.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (s.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != EACCES &&
                errno != EPERM && errno != EROFS) {
                throw FileErrorFromErrno(path, "write its undo journal", errno);
            }
            if (s.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                // A folder that may not be written: the edit goes on as it always did.
                ::close(s.file);
                s.file = -1;
                return;
            }
        }
#endif
        if (s.fd < 0) {
            std::random_device random;
            for (int attempt = 0; attempt < 16 && s.fd < 0; ++attempt) {
                char name[32];
                std::snprintf(name, sizeof name, "/.quibo-%08x.tmp", static_cast<unsigned>(random()));
                s.tempPath = folder + name;
                s.tempToken = RememberTemporaryFile(s.tempPath);
                s.fd = ::open(s.tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (s.fd >= 0) break;
                const int err = errno;
                ForgetTemporaryFile(s.tempToken);
                s.tempToken = -1;
                s.tempPath.clear();
                if (err == EACCES || err == EPERM || err == EROFS) {
                    ::close(s.file);
                    s.file = -1;
                    return;
                }
                if (err != EEXIST) throw FileErrorFromErrno(path, "write its undo journal", err);
            }
            if (s.fd < 0) throw FileError(path, "cannot create its undo journal");
        }
        // Locked before anyone can see it, and 0600 whatever the umask, so that
        // its ownership is proof that it is ours.
        if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0) throw FileErrorFromErrno(path, "lock its undo journal", errno);
        if (::fchmod(s.fd, 0600) != 0) throw FileErrorFromErrno(path, "write its undo journal", errno);
        s.encoder = std::make_unique<RecordEncoder>(s.layout, s.file, s.target, -1);
    } catch (...) {
        s.CloseFiles();
        throw;
    }
}

UndoJournal::~UndoJournal() {
    State& s = *state_;
    if (s.fd >= 0 && s.begun && !s.committed) {
        try {
            const RecoveryResult done = UndoFrom(s.fd, s.journalPath, s.path, s.target);
            if (done.outcome == Recovery::Undone || done.outcome == Recovery::Discarded) {
                RemoveUsedJournal(s.fd, s.journalPath, s.path, done);
            }
        } catch (const FileError&) {
            // Left for "recover", which tries again.
        }
    }
    s.CloseFiles();
}

void UndoJournal::Change(std::int64_t offset, std::string_view newBytes) {
    State& s = *state_;
    if (s.fd < 0 || newBytes.empty()) return;
    if (offset < s.nextOffset || offset + static_cast<std::int64_t>(newBytes.size()) > s.layout.newSize) {
        throw std::logic_error("undo journal: a change out of order or past the new size");
    }
    s.encoder->Add(offset, newBytes.data(), static_cast<std::int64_t>(newBytes.size()));
    s.nextOffset = offset + static_cast<std::int64_t>(newBytes.size());
    if (s.encoder->out.size() >= FLUSH_AT) s.Flush(*s.encoder);
}

void UndoJournal::Change(std::span<const ByteWrite> writes) {
    State& s = *state_;
    if (s.fd < 0 || writes.empty()) return;
    if (std::int64_t{writes.front().position} - 1 < s.nextOffset || writes.back().position > s.layout.newSize ||
        writes.front().position < 1) {
        throw std::logic_error("undo journal: a change out of order or past the new size");
    }
    s.nextOffset = std::int64_t{writes.back().position};
    const Layout& layout = s.layout;
    const auto unitOf = [&](std::size_t i) { return layout.UnitOf(std::int64_t{writes[i].position} - 1); };
    // The writes into the unit already open belong to it.
    std::size_t first = 0;
    while (first < writes.size() && unitOf(first) == s.encoder->OpenUnitNumber()) ++first;
    s.encoder->AddWrites(writes.first(first));
    if (first == writes.size()) return;
    // The rest in parts that each begin a unit, journalled on worker threads
    // and written in order.
    std::vector<std::size_t> starts{first};
    while (writes.size() - starts.back() > WRITES_PER_PART) {
        std::size_t cut = starts.back() + WRITES_PER_PART;
        while (cut < writes.size() && unitOf(cut) == unitOf(cut - 1)) ++cut;
        if (cut == writes.size()) break;
        starts.push_back(cut);
    }
    starts.push_back(writes.size());
    const std::size_t parts = starts.size() - 1;
    if (parts == 1) {
        s.encoder->AddWrites(writes.subspan(first));
        if (s.encoder->out.size() >= FLUSH_AT) s.Flush(*s.encoder);
        return;
    }
    s.encoder->Close();
    s.Flush(*s.encoder);
    const std::int64_t before = s.encoder->PreviousUnit();
    const unsigned threads = WorkerThreads(parts);
    const std::size_t ahead = std::size_t{threads} + 1;
    std::vector<std::unique_ptr<RecordEncoder>> encoders(ahead);
    std::vector<std::uint32_t> crcs(ahead);
    RunOrdered(
        parts, threads, ahead,
        [&](std::size_t k) {
            const std::int64_t previous = k == 0 ? before : unitOf(starts[k] - 1);
            auto& encoder = encoders[k % ahead];
            encoder = std::make_unique<RecordEncoder>(layout, s.file, s.target, previous);
            encoder->AddWrites(writes.subspan(starts[k], starts[k + 1] - starts[k]));
            if (k + 1 < parts) encoder->Close();
            crcs[k % ahead] = Crc32Update(0, encoder->out.data(), encoder->out.size());
        },
        [&](std::size_t k) {
            auto& encoder = *encoders[k % ahead];
            s.units += encoder.units;
            s.bytes += encoder.bytes;
            if (!encoder.out.empty()) s.Write(encoder.out, crcs[k % ahead]);
            if (k + 1 == parts) {
                encoder.out.clear();
                encoder.units = encoder.bytes = 0;
                encoder.HandOver(*s.encoder);
            }
            encoders[k % ahead].reset();
            return true;
        });
}

void UndoJournal::Begin() {
    State& s = *state_;
    if (s.fd < 0) return;
    // Bytes the edit cuts off are saved too.
    if (s.layout.newSize < s.layout.oldSize) {
        s.encoder->Add(s.layout.newSize, nullptr, s.layout.oldSize - s.layout.newSize);
    }
    s.encoder->Close();
    s.Flush(*s.encoder);
    if (s.units == 0 && s.layout.newSize == s.layout.oldSize) {
        // An edit that changes nothing has nothing to undo, and nothing to wait for.
        s.CloseFiles();
        return;
    }
    char head[HEADER_BYTES] = {};
    std::memcpy(head, MAGIC, sizeof MAGIC);
    PutNumber(head + 16, static_cast<std::uint64_t>(s.opened.st_dev), 8);
    PutNumber(head + 24, static_cast<std::uint64_t>(s.opened.st_ino), 8);
    PutNumber(head + 32, static_cast<std::uint64_t>(s.layout.oldSize), 8);
    PutNumber(head + 40, static_cast<std::uint64_t>(s.layout.newSize), 8);
    PutNumber(head + 48, static_cast<std::uint64_t>(s.layout.shift), 4);
    PutNumber(head + 56, s.units, 8);
    PutNumber(head + 64, s.bytes, 8);
    PutNumber(head + 72, static_cast<std::uint64_t>(s.recordBytes), 8);
    char tail[TRAILER_BYTES];
    PutNumber(tail, Crc32Combine(Crc32Update(0, head, sizeof head), s.recordCrc, static_cast<std::uint64_t>(s.recordBytes)), 4);
    std::memcpy(tail + 4, TRAILER, 4);
    if (::pwrite(s.fd, head, sizeof head, 0) != HEADER_BYTES ||
        ::pwrite(s.fd, tail, sizeof tail, static_cast<off_t>(HEADER_BYTES + s.recordBytes)) != TRAILER_BYTES ||
        ::fsync(s.fd) != 0) {
        throw FileErrorFromErrno(s.path, "write its undo journal", errno != 0 ? errno : ENOSPC);
    }
    // Complete and on the disk: now it takes its name, which fails when
    // another journal has taken it meanwhile.
    for (int attempt = 0;; ++attempt) {
        const std::string proc = "/proc/self/fd/" + std::to_string(s.fd);
        const int linked = s.tempPath.empty()
                               ? ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, s.journalPath.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(s.tempPath.c_str(), s.journalPath.c_str());
        if (linked == 0) break;
        const int err = errno;
        // The journal that took the name may be gone again by now: then the
        // name is tried once more, and the file's change found below.
        if (err == EEXIST) RefuseBesideStandingJournal(s.path, s.journalPath);
        if (err != EEXIST || attempt == 2) throw FileErrorFromErrno(s.path, "write its undo journal", err);
    }
    if (!s.tempPath.empty()) {
        ::unlink(s.tempPath.c_str());
        s.tempPath.clear();
        ForgetTemporaryFile(s.tempToken);
        s.tempToken = -1;
    }
    // Its old bytes were read before it had its name: had anyone written the
    // file since, they might be stale, and the journal is taken back unused.
    struct stat now {};
    if (::fstat(s.file, &now) != 0 || now.st_size != s.opened.st_size || now.st_mtim.tv_sec != s.opened.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != s.opened.st_mtim.tv_nsec || now.st_ctim.tv_sec != s.opened.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != s.opened.st_ctim.tv_nsec) {
        ::unlink(s.journalPath.c_str());
        throw FileError(s.path, "another program changed it while its undo journal was written");
    }
    SyncFolder(FolderOf(s.journalPath));
    s.begun = true;
}

void UndoJournal::Commit() {
    State& s = *state_;
    if (s.fd < 0 || !s.begun) return;
    // The new bytes reach the disk before the means of undoing them goes.
    if (::fsync(s.file) != 0) throw FileErrorFromErrno(s.path, "write", errno);
    s.committed = true;
    // A crash before the removal reaches the disk leaves a journal that
    // "recover" can still use, to an edit that is complete: no folder flush.
    struct stat opened {};
    struct stat named {};
    if (::fstat(s.fd, &opened) == 0 && ::lstat(s.journalPath.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev && ::unlink(s.journalPath.c_str()) != 0) {
        const int err = errno;
        s.CloseFiles();
        throw FileError(s.journalPath, std::string("the edit is complete, but its undo journal cannot be removed (") +
                                           std::strerror(err) + "): remove it, lest \"recover\" undo the edit");
    }
    s.CloseFiles();
}

std::string UndoJournalPathOf(const std::string& path) {
    const std::string target = FollowLinks(path);
    const std::string journalName = JournalNameOf(NameOf(target));
    if (target.find('/') == std::string::npos) return journalName;
    const std::string folder = FolderOf(target);
    return folder == "/" ? "/" + journalName : folder + "/" + journalName;
}

std::optional<std::string> UnfinishedEditNotice(const std::string& path) {
    const std::string journalPath = UndoJournalPathOf(path);
    struct stat st {};
    if (::lstat(journalPath.c_str(), &st) != 0) return std::nullopt;
    return QuotedPath(path) + " has an unfinished edit (journal " + JournalShownAs(journalPath) + " from " +
           TimeText(st.st_mtim) + "): run \"quibo-cli recover " + ShellWord(path) +
           "\" to put it back, or remove the journal.";
}

namespace {

struct Reporter {
    std::mutex lock;
    std::function<void(const std::string&)> report;
    std::set<std::string> told;  // journals already spoken of
};

Reporter& TheReporter() {
    static Reporter reporter;
    return reporter;
}

}  // namespace

void SetUnfinishedEditReporter(std::function<void(const std::string& line)> reporter) {
    Reporter& r = TheReporter();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.report = std::move(reporter);
    r.told.clear();
}

void ReportUnfinishedEdit(const std::string& path) {
    Reporter& r = TheReporter();
    {
        const std::lock_guard<std::mutex> guard(r.lock);
        if (!r.report) return;
    }
    const auto notice = UnfinishedEditNotice(path);
    if (!notice) return;
    const std::lock_guard<std::mutex> guard(r.lock);
    if (r.report && r.told.insert(UndoJournalPathOf(path)).second) r.report(*notice);
}

RecoveryResult RecoverInterruptedEdit(const std::string& path) {
    const std::string target = FollowLinks(path);
    const std::string journalPath = UndoJournalPathOf(target);
    const auto refuse = [&](const std::string& why) { return Refusal(path, journalPath, why); };
    struct stat named {};
    if (::lstat(journalPath.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {Recovery::NothingToDo, QuotedPath(path) + ": nothing to recover."};
        return refuse(std::string("it cannot be examined (") + std::strerror(errno) + ")");
    }
    // Looked at before it is opened, so that no FIFO blocks and no link is followed.
    if (!S_ISREG(named.st_mode)) return refuse("it is " + KindOf(named.st_mode) + ", not an undo journal");
    struct stat file {};
    if (::stat(target.c_str(), &file) != 0) {
        return refuse(QuotedPath(path) + " cannot be examined (" + std::strerror(errno) + ")");
    }
    // Ours, and only ours: the numbers it names are no secret, its owner is.
    const auto notOurs = [&](const struct stat& st) -> std::optional<std::string> {
        const uid_t me = ::geteuid();
        if (st.st_uid != me && !(me == 0 && st.st_uid == file.st_uid)) {
            return "it belongs to another user (user " + std::to_string(st.st_uid) + "), not to " +
                   (me == 0 ? std::string("root or the file's owner") : std::string("the user running Quibo"));
        }
        if ((st.st_mode & 07777) != 0600) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return std::string("its mode is ") + mode + ", not the 0600 of a journal Quibo wrote";
        }
        if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " links, not one";
        return std::nullopt;
    };
    if (const auto why = notOurs(named)) return refuse(*why);
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(std::string("it cannot be opened (") + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        return refuse("it changed while it was opened");
    }
    if (const auto why = notOurs(opened)) return refuse(*why);
    // The editor holds the lock for as long as it writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return {Recovery::InUse, QuotedPath(path) + " is being changed by another Quibo right now; try again once it is done."};
        }
        return refuse(std::string("it cannot be locked (") + std::strerror(errno) + ")");
    }
    // The editor may have finished and removed it while we waited for the lock.
    struct stat again {};
    if (::lstat(journalPath.c_str(), &again) != 0 || again.st_ino != opened.st_ino || again.st_dev != opened.st_dev) {
        return {Recovery::NothingToDo, QuotedPath(path) + ": nothing to recover."};
    }
    RecoveryResult done;
    try {
        done = UndoFrom(fd, journalPath, path, target);
    } catch (const FileError& error) {
        return refuse(error.Reason());
    }
    if (done.outcome != Recovery::Undone && done.outcome != Recovery::Discarded) return done;
    return RemoveUsedJournal(fd, journalPath, path, done);
}

}  // namespace quibo
