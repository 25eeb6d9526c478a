// SPDX-License-Identifier: MIT
// The xdelta maker: the target in windows of 8 MiB; in each, at every
// position, of the candidates the one that saves most after the bytes of
// its code and its address (as the address caches will stand): the source
// going on at the alignment of the last long copy, and where the last short
// one left it; the source position a hash of the next 8 or 16 bytes names;
// and the window's own earlier bytes, of the positions that share the next 6
// bytes, newest first. Bytes changed in place are added with no search. The
// source is indexed at every position when small and every few positions
// when large, so that the index stays within a fixed size; a large source
// is read through a cache of blocks, so memory stays bounded for any size.
#include "formats/vcdiff.h"

#include "common/file_error.h"
#include "formats/adler32.h"
#include "formats/vcdiff_secondary.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quibo {
namespace {

using namespace vcdiff;

constexpr std::size_t WINDOW = std::size_t{8} << 20;
// A source up to this size is held in memory; a larger one is read in cached blocks.
constexpr std::uint64_t HELD_SOURCE = std::uint64_t{512} << 20;
constexpr std::size_t BLOCK = std::size_t{64} << 10;
constexpr std::size_t CACHED_BLOCKS = 3072;
// The source index has at most this many slots (4 bytes each).
constexpr int MOST_INDEX_BITS = 25;
// Sources up to DENSE_SOURCE are indexed at every position; up to
// HALF_DENSE_SOURCE at every second, one slot for two of them: each position
// written costs a miss in the caches, and writing every one of a few MiB takes
// more time than the few short copies only that finds save.
constexpr std::uint64_t DENSE_SOURCE = std::uint64_t{1} << 20;
constexpr std::uint64_t HALF_DENSE_SOURCE = std::uint64_t{16} << 20;
// After this many positions without a copy the matcher steps further each
// time (up to LONGEST_STEP): data with nothing in common costs fewer lookups,
// and a copy found later is followed back to where it starts.
constexpr unsigned MISSES_BEFORE_STEPPING = 32;
constexpr std::size_t LONGEST_STEP = 16;
constexpr std::size_t SOURCE_KEY = 16;
// A densely indexed source is looked up by shorter keys: shorter copies are found.
constexpr std::size_t DENSE_SOURCE_KEY = 8;
constexpr std::size_t TARGET_KEY = 6;
constexpr int TARGET_INDEX_BITS = 18;
// The window's positions of one key are chained, newest first; the copy
// among the first few of them that saves most is taken. Text made of few
// words shares its keys at many places, and only a choice among many finds
// long copies.
constexpr std::size_t TARGET_CHAIN = 32;
// The chain keeps the links of this many newest positions: farther ones are seldom the cheapest copy.
constexpr std::size_t CHAIN_RING = std::size_t{1} << 21;
// The walk ends after this many positions too short to copy from.
constexpr std::size_t MOST_STRANGERS = 4;
// A copy this long is taken without looking further down the chain.
constexpr std::size_t GOOD_ENOUGH = 256;
// Copies shorter than these cost more than the bytes they stand for.
constexpr std::size_t LEAST_COPY = 6;
constexpr std::size_t LEAST_GOING_ON = 4;
constexpr std::size_t LEAST_RUN = 8;
// A source copy this long sets where the source goes on, the alignment the
// next positions are tried at first; a shorter one (a few words of a text
// found at random in the source) is followed for its own next bytes only,
// and the alignment of the data around it stays.
constexpr std::size_t LEAST_ANCHOR = 64;
// After this many searches of the window's own bytes, fewer than one in
// FRUITLESS_SHARE of them finding a copy, only one in FRUITLESS_SHARE is
// made, and it indexes only the RECENT bytes before it.
constexpr std::size_t FRUITLESS_SEARCHES = 32;
constexpr std::size_t FRUITLESS_SHARE = 8;
constexpr std::size_t RECENT = std::size_t{4} << 10;
// Up to this many bytes changed in place are added without a search for a
// copy of them when the source goes on after them for at least RESUMES bytes
// (and not for a few bytes sooner: a search weighs a copy of those).
constexpr std::size_t MOST_CHANGED = 8;
constexpr std::size_t RESUMES = 32;
// While the original is indexed, progress is reported each time this much of it is done.
constexpr std::uint64_t INDEX_PROGRESS_STEP = std::uint64_t{64} << 20;
// A copy found by a hash must save at least this many bytes more than it costs.
constexpr std::size_t COPY_MARGIN = 1;
// A copy found by a hash must save this many bytes after its code and address: one is the code of the ADD it splits.
constexpr std::ptrdiff_t LEAST_GAIN = 1 + COPY_MARGIN;
// A window's source segment stays within this span, which every decoder's
// window arithmetic holds; a copy that widens it past NEAR_SPAN must be
// long to be worth the reads a decoder makes far from the others.
constexpr std::uint64_t LARGEST_SPAN = std::uint64_t{1} << 30;
constexpr std::uint64_t NEAR_SPAN = std::uint64_t{12} << 20;
constexpr std::size_t LEAST_FAR_COPY = 256;

constexpr char SECONDARY_UNKNOWN_TEXT[] = "Quibo makes xdelta patches with secondary compression \"lzma\" or none";

std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t FullHash(const char* p, std::size_t key) {
    std::uint64_t h = (key == 6 ? Load64(p) & 0xFFFFFFFFFFFFull : Load64(p)) * 0x9E3779B97F4A7C15ull;
    if (key == 16) h ^= Load64(p + 8) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 29);
}

// How many of the `most` bytes at `a` and `b` are the same before the first that differs.
std::size_t MatchLength(const char* a, const char* b, std::size_t most) {
    std::size_t n = 0;
    while (n + 8 <= most) {
        const std::uint64_t differ = Load64(a + n) ^ Load64(b + n);
        if (differ != 0) return n + static_cast<std::size_t>(__builtin_ctzll(differ) / 8);
        n += 8;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

std::size_t Hash(const char* p, std::size_t key, int bits) { return static_cast<std::size_t>(FullHash(p, key) >> (64 - bits)); }

// An array of `count` values, uncleared, on huge pages where the system gives
// them: a table looked up at random misses the TLB less, and the whole of it
// costs a few page faults instead of one every 4 KiB.
template <class T>
class Pages {
public:
    Pages() = default;
    explicit Pages(std::size_t count) { Reset(count); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { std::free(data_); }
    void Reset(std::size_t count) {
        constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
        std::free(data_);
        data_ = nullptr;
        count_ = count;
        if (count == 0) return;
        const std::size_t bytes = count * sizeof(T);
        if (bytes < HUGE_PAGE) {
            data_ = static_cast<T*>(std::malloc(bytes));
        } else {
            const std::size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            data_ = static_cast<T*>(std::aligned_alloc(HUGE_PAGE, whole));
#ifdef __linux__
            if (data_ != nullptr) ::madvise(data_, whole, MADV_HUGEPAGE);
#endif
        }
        if (data_ == nullptr) throw std::bad_alloc();
    }
    T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

// The source's bytes, held or read block by block through a small cache.
class SourceBytes {
public:
    explicit SourceBytes(const ByteSource& source) : source_(source), size_(source.Size()) {
        if (size_ <= HELD_SOURCE) {
            held_.Reset(static_cast<std::size_t>(size_));
            for (std::uint64_t at = 0; at < size_;) {
                const std::size_t got = source_.ReadAt(at, held_.data() + at, static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK * 16, size_ - at)));
                if (got == 0) throw FileError("", "the original ended early");
                at += got;
            }
        } else {
            slots_.resize(CACHED_BLOCKS);
        }
    }
    std::uint64_t Size() const { return size_; }
    // The bytes from `at` on, at least one and at most to the end of its block.
    std::string_view At(std::uint64_t at) {
        if (size_ <= HELD_SOURCE) return std::string_view(held_.data() + at, static_cast<std::size_t>(size_ - at));
        const std::uint64_t block = at / BLOCK;
        Slot& slot = slots_[block % CACHED_BLOCKS];
        if (slot.block != block) {
            const std::uint64_t from = block * BLOCK;
            slot.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, size_ - from)));
            source_.ReadAt(from, slot.bytes.data(), slot.bytes.size());
            slot.block = block;
        }
        return std::string_view(slot.bytes).substr(static_cast<std::size_t>(at - block * BLOCK));
    }
    // How far the source from `from` matches `bytes`.
    std::size_t Match(std::uint64_t from, std::string_view bytes) {
        std::size_t n = 0;
        while (n < bytes.size() && from + n < size_) {
            const std::string_view part = At(from + n);
            const std::size_t reach = std::min(part.size(), bytes.size() - n);
            std::size_t i = 0;
            while (i + 8 <= reach && Load64(part.data() + i) == Load64(bytes.data() + n + i)) i += 8;
            while (i < reach && part[i] == bytes[n + i]) ++i;
            n += i;
            if (i < reach) break;
        }
        return n;
    }
    // How far back from `from` (exclusive) the source matches the bytes before `end`, at most `most`.
    std::size_t MatchBack(std::uint64_t from, const char* end, std::size_t most) {
        std::size_t n = 0;
        while (n < most && n < from && At(from - n - 1)[0] == end[-1 - static_cast<std::ptrdiff_t>(n)]) ++n;
        return n;
    }

private:
    struct Slot {
        std::uint64_t block = UINT64_MAX;
        std::string bytes;
    };
    const ByteSource& source_;
    std::uint64_t size_;
    Pages<char> held_;
    std::vector<Slot> slots_;
};

struct Op {
    std::uint8_t type;  // ADD (from `from` in the window), RUN (byte), COPY
    bool fromSource;    // COPY: source position, else window position
    std::uint64_t from;
    std::size_t size;
    std::uint8_t byte;
};

class Maker {
public:
    Maker(const ByteSource& source, const ByteSource& target, ByteSink& patch, const FormatMakeOptions& options)
        : source_(source), target_(target), patch_(patch), options_(options), cache_(DEFAULT_NEAR, DEFAULT_SAME) {}

    FormatMakeResult Run(const WorkProgress& progress) {
        const bool lzma = options_.secondary == "lzma";
        if (!options_.secondary.empty() && options_.secondary != "none" && !lzma) {
            return {FormatMakeResult::Status::Refused, SECONDARY_UNKNOWN_TEXT, {}};
        }
        if (lzma) {
            for (auto& encoder : encoders_) encoder = std::make_unique<LzmaSectionEncoder>();
        }
        WriteHeader(lzma);
        if (!IndexSource(progress)) return {FormatMakeResult::Status::Cancelled, {}, {}};
        const std::uint64_t total = target_.Size();
        const auto longest = static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW, total));
        // As many heads as the window has positions, up to TARGET_INDEX_BITS:
        // a small file clears a small table in each window.
        targetBits_ = 10;
        while (targetBits_ < TARGET_INDEX_BITS && (std::size_t{1} << targetBits_) < longest) ++targetBits_;
        targetHeads_.Reset(std::size_t{1} << targetBits_);
        // Each link is written as its position is indexed, before anything
        // reads it: the memory is not cleared, and no more of it is taken
        // than the window has positions.
        std::size_t ring = 1;
        while (ring < CHAIN_RING && ring < longest) ring <<= 1;
        targetChain_.Reset(ring);
        windowBytes_.Reset(longest);
        // An empty target still gets its one empty window: xdelta3 finds nothing to output without it.
        for (std::uint64_t at = 0; at < total || at == 0; at += WINDOW) {
            window_ = std::string_view(windowBytes_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW, total - at)));
            for (std::size_t got = 0; got < window_.size();) {
                const std::size_t n = target_.ReadAt(at + got, windowBytes_.data() + got, window_.size() - got);
                if (n == 0) throw FileError("", "the modified file ended early");
                got += n;
            }
            MatchWindow(at);
            WriteWindow();
            if (progress && !progress(static_cast<std::int64_t>(at + window_.size()), static_cast<std::int64_t>(total))) {
                return {FormatMakeResult::Status::Cancelled, {}, {}};
            }
        }
        FormatMakeResult made;
        made.note = MatcherNote();
        return made;
    }

private:
    void WriteHeader(bool lzma) {
        std::string out(MAGIC);
        const std::string names = options_.targetName + "//" + options_.sourceName + "/";
        out.push_back(static_cast<char>(HEADER_APP_HEADER | (lzma ? HEADER_SECONDARY : 0)));
        if (lzma) out.push_back(static_cast<char>(SECONDARY_LZMA));
        AppendInteger(out, names.size());
        out += names;
        patch_.Write(out);
    }

    static std::size_t IntegerBytes(std::uint64_t value) {
        std::size_t n = 1;
        while (value >= 0x80) {
            value >>= 7;
            ++n;
        }
        return n;
    }

    // Which matcher the original's size chose, in the user's words.
    std::string MatcherNote() const {
        if (!sourceIndex_) return "The patch was made from copies within the modified file only.";
        if (stride_ == 1) return "Copies were searched at every position of the original.";
        return "Copies were searched at one position in " + std::to_string(stride_) +
               " of the original, each then followed back to where it starts.";
    }

    // False when `progress` cancels; it hears (0, target size) now and then
    // while a large original is indexed.
    bool IndexSource(const WorkProgress& progress) {
        const std::uint64_t size = sourceBytes_.Size();
        if (size < SOURCE_KEY) return true;
        stride_ = size <= DENSE_SOURCE        ? 1
                  : size <= HALF_DENSE_SOURCE ? 2
                                              : std::max<std::uint64_t>(4, (size >> MOST_INDEX_BITS) + 1);
        sourceKey_ = stride_ <= 2 ? DENSE_SOURCE_KEY : SOURCE_KEY;
        // A step that shares a factor with the stride would meet the indexed
        // positions of a shifted copy never, or only at one in that factor
        // of its offsets: each step is the longest below it that shares none.
        for (std::size_t step = 1; step <= LONGEST_STEP; ++step) {
            std::size_t s = step;
            while (std::gcd<std::uint64_t, std::uint64_t>(s, stride_) != 1) --s;
            steps_[step] = s;
        }
        // A slot a position, or at every second position one for two: the
        // first of them keeps it, and a table that fits the caches better is
        // built in less time than the few copies the others would find save.
        int bits = 10;
        while (bits < MOST_INDEX_BITS && (std::uint64_t{1} << bits) < size / stride_ / (stride_ == 2 ? 2 : 1)) ++bits;
        sourceBits_ = bits;
        // On huge pages where the system gives them: a slot is looked up at
        // random, and with small pages nearly every lookup misses the TLB too.
        sourceIndex_.Reset(std::size_t{1} << bits);
        std::fill_n(sourceIndex_.data(), std::size_t{1} << bits, 0u);
        // A slot holds the position and, in the bits it leaves, more of the
        // key's hash: most keys that only share a slot are told apart
        // without reading the source.
        positionBits_ = 1;
        while (positionBits_ < 32 && (std::uint64_t{1} << positionBits_) <= size / stride_ + 1) ++positionBits_;
        // Each slot is fetched well before it is written, the fetches in flight
        // together: the table is larger than the caches, and waiting for each
        // slot in turn would be most of the indexing time.
        constexpr std::size_t AHEAD = 64;
        std::size_t slots[AHEAD];
        std::uint32_t entries[AHEAD];
        char key[SOURCE_KEY];
        std::size_t queued = 0;
        auto write = [&](std::size_t i) {
            std::uint32_t& slot = sourceIndex_[slots[i]];
            if (slot == 0) slot = entries[i];
        };
        const auto total = static_cast<std::int64_t>(target_.Size());
        std::uint64_t nextReport = INDEX_PROGRESS_STEP;
        // Each position's number in the index, counted rather than divided out.
        std::uint32_t ordinal = 0;
        for (std::uint64_t p = 0; p + SOURCE_KEY <= size; p += stride_) {
            ++ordinal;
            if (p >= nextReport) {
                nextReport += INDEX_PROGRESS_STEP;
                if (progress && !progress(0, total)) return false;
            }
            std::string_view part = sourceBytes_.At(p);
            const char* bytes = part.data();
            if (part.size() < SOURCE_KEY) {
                for (std::size_t i = 0; i < SOURCE_KEY; ++i) key[i] = sourceBytes_.At(p + i)[0];
                bytes = key;
            }
            const std::uint64_t hash = FullHash(bytes, sourceKey_);
            const std::size_t at = queued++ % AHEAD;
            // The slot fetched AHEAD positions ago is written, in the order the positions come.
            if (queued > AHEAD) write(at);
            slots[at] = static_cast<std::size_t>(hash >> (64 - bits));
            __builtin_prefetch(&sourceIndex_[slots[at]], 1);
            entries[at] = ordinal | Tag(hash);
        }
        for (std::size_t i = queued > AHEAD ? queued - AHEAD : 0; i < queued; ++i) write(i % AHEAD);
        return true;
    }

    std::uint32_t PositionMask() const {
        return positionBits_ >= 32 ? UINT32_MAX : (std::uint32_t{1} << positionBits_) - 1;
    }
    // The bits of a key's hash its slot keeps beside the position.
    std::uint32_t Tag(std::uint64_t hash) const { return static_cast<std::uint32_t>(hash >> 8) & ~PositionMask(); }

    // Where the window's copy out of the source may lie so that its segment keeps within LARGEST_SPAN.
    bool SpanAllows(std::uint64_t from, std::size_t size) const {
        if (segmentTo_ == 0) return true;
        const std::uint64_t low = std::min(segmentFrom_, from), high = std::max(segmentTo_, from + size);
        return high - low <= NEAR_SPAN || (size >= LEAST_FAR_COPY && high - low <= LARGEST_SPAN);
    }

    static std::size_t InstBytes(std::size_t size) { return size >= 4 && size <= 18 ? 1 : 1 + IntegerBytes(size); }

    // A copy's address as the window will write it, had its segment the
    // bounds it has now: a source copy's within the segment, the window's
    // own after it.
    std::uint64_t Virtual(bool source, std::uint64_t from, std::uint64_t base, std::uint64_t length) const {
        return source ? from - base : length + from;
    }
    // How many bytes the address of a copy of `size` from `from` (source or
    // window), starting at window position `start`, will take: the cheapest
    // of its modes, as the address caches stand.
    std::size_t AddressBytes(bool source, std::uint64_t from, std::size_t size, std::size_t start) const {
        std::uint64_t base = segmentTo_ != 0 ? segmentFrom_ : (source ? from : 0);
        std::uint64_t to = segmentTo_;
        if (source) {
            base = std::min(base, from);
            to = std::max(to, from + size);
        }
        const std::uint64_t length = to != 0 ? to - base : 0;
        const std::uint64_t address = Virtual(source, from, base, length);
        const std::size_t slot = static_cast<std::size_t>(address % same_.size());
        if (same_[slot].set && Virtual(same_[slot].source, same_[slot].from, base, length) == address) return 1;
        std::size_t best = std::min(IntegerBytes(address), IntegerBytes(length + start - address));
        for (const Shadow& near : near_) {
            const std::uint64_t at = near.set ? Virtual(near.source, near.from, base, length) : 0;
            if (address >= at) best = std::min(best, IntegerBytes(address - at));
        }
        return best;
    }
    void Remember(bool source, std::uint64_t from) {
        near_[nextNear_] = {true, source, from};
        nextNear_ = (nextNear_ + 1) % near_.size();
        const std::uint64_t base = segmentTo_ != 0 ? segmentFrom_ : 0;
        const std::uint64_t length = segmentTo_ != 0 ? segmentTo_ - base : 0;
        same_[static_cast<std::size_t>(Virtual(source, from, base, length) % same_.size())] = {true, source, from};
    }

    void MatchWindow(std::uint64_t windowAt) {
        ops_.clear();
        segmentFrom_ = UINT64_MAX;
        segmentTo_ = 0;
        std::fill_n(targetHeads_.data(), targetHeads_.size(), 0u);
        for (Shadow& near : near_) near = Shadow{};
        for (Shadow& same : same_) same = Shadow{};
        nextNear_ = 0;
        const std::size_t n = window_.size();
        const char* t = window_.data();
        std::size_t p = 0, addFrom = 0;
        // goingOn_ is the source position where the last long copy (or one
        // going on from it) ends, following_ where the last source copy of
        // any length ends, both moved along with p; they carry over from the
        // window before, whose last copy usually goes on into this one.
        std::uint64_t& goingOn = goingOn_;
        std::uint64_t& following = following_;
        std::size_t indexed = 0;
        unsigned misses = 0;
        std::size_t searches = 0, found = 0, passed = 0;
        // The window's positions are indexed only when a search needs them,
        // all up to where it stands: a window that the source going on covers
        // whole costs none, and a copied text is there at every position when
        // a rewritten one looks for its words.
        auto index = [&](std::size_t upTo) {
            // The heads are fetched a few positions ahead: each lands at random in a table larger than the caches.
            constexpr std::size_t AHEAD = 32;
            const std::size_t last = std::min(upTo, n >= 8 ? n - 7 : 0);
            std::uint32_t* const heads = targetHeads_.data();
            std::uint32_t* const chain = targetChain_.data();
            const std::size_t ring = targetChain_.size() - 1;
            // Each head's slot is hashed once, when it is fetched, and kept until its position is indexed.
            std::size_t ahead[AHEAD];
            std::size_t fetched = indexed;
            for (; fetched < last && fetched < indexed + AHEAD; ++fetched) {
                ahead[fetched % AHEAD] = Hash(t + fetched, TARGET_KEY, targetBits_);
                __builtin_prefetch(&heads[ahead[fetched % AHEAD]], 1);
            }
            for (; indexed < last; ++indexed) {
                std::uint32_t& head = heads[ahead[indexed % AHEAD]];
                if (fetched < last) {
                    ahead[fetched % AHEAD] = Hash(t + fetched, TARGET_KEY, targetBits_);
                    __builtin_prefetch(&heads[ahead[fetched % AHEAD]], 1);
                    ++fetched;
                }
                chain[indexed & ring] = head;
                head = static_cast<std::uint32_t>(indexed + 1);
            }
            indexed = std::max(indexed, upTo);
        };
        while (p < n) {
            const std::string_view rest(t + p, n - p);
            std::size_t bestSize = 0, bestBack = 0;
            std::uint64_t bestFrom = 0;
            bool bestSource = true, fromWindow = false;
            std::ptrdiff_t bestGain = 0;
            // Takes the copy if it saves more than the best so far, after its code and address.
            auto consider = [&](bool source, std::uint64_t from, std::size_t size, std::size_t back, std::ptrdiff_t least) {
                const std::size_t total = size + back;
                if (static_cast<std::ptrdiff_t>(total) - 2 <= std::max(bestGain, least - 1)) return false;
                const std::ptrdiff_t gain = static_cast<std::ptrdiff_t>(total) - static_cast<std::ptrdiff_t>(InstBytes(total)) -
                                            static_cast<std::ptrdiff_t>(AddressBytes(source, from - back, total, p - back));
                if (gain < least || gain <= bestGain) return false;
                bestGain = gain;
                bestSize = size;
                bestBack = back;
                bestFrom = from;
                bestSource = source;
                return true;
            };
            if (goingOn != UINT64_MAX && goingOn < sourceBytes_.Size()) {
                const std::size_t size = sourceBytes_.Match(goingOn, rest);
                if (size >= LEAST_GOING_ON && SpanAllows(goingOn, size)) consider(true, goingOn, size, 0, 0);
                // A few bytes changed in place: the source goes on right after
                // them, and they are added as they are, with no search.
                std::size_t changed = 0;
                for (std::size_t k = 1; size < LEAST_GOING_ON && k <= MOST_CHANGED && k + RESUMES <= rest.size(); ++k) {
                    if (goingOn + k >= sourceBytes_.Size()) break;
                    const std::size_t resumed = sourceBytes_.Match(goingOn + k, rest.substr(k, RESUMES));
                    if (resumed == RESUMES) {
                        changed = k;
                        break;
                    }
                    // The source goes on for a few bytes here: a copy of them
                    // may be worth more than adding them, and a search says.
                    if (resumed >= LEAST_GOING_ON) break;
                }
                if (changed != 0) {
                    p += changed;
                    goingOn += changed;
                    if (following != UINT64_MAX) following += changed;
                    continue;
                }
            }
            if (following != goingOn && following != UINT64_MAX && following < sourceBytes_.Size()) {
                const std::size_t size = sourceBytes_.Match(following, rest);
                if (size >= LEAST_GOING_ON && SpanAllows(following, size)) consider(true, following, size, 0, LEAST_GAIN - 1);
            }
            if (sourceIndex_ && rest.size() >= sourceKey_ && bestSize < 64) {
                const std::uint64_t hash = FullHash(rest.data(), sourceKey_);
                const std::uint32_t entry = sourceIndex_[static_cast<std::size_t>(hash >> (64 - sourceBits_))];
                const std::uint64_t slot = entry & PositionMask();
                if (slot != 0 && (entry & ~PositionMask()) == Tag(hash) && (slot - 1) * stride_ != bestFrom) {
                    const std::uint64_t from = (slot - 1) * stride_;
                    const std::size_t size = sourceBytes_.Match(from, rest);
                    if (size >= LEAST_COPY) {
                        const std::size_t back = sourceBytes_.MatchBack(from, t + p, p - addFrom);
                        if (SpanAllows(from - back, size + back)) consider(true, from, size, back, LEAST_GAIN);
                    }
                }
            }
            // Where the window's searches have found next to nothing (new
            // data, or bytes changed here and there) only one in
            // FRUITLESS_SHARE is made, to see whether that changes, and only
            // the latest bytes are indexed for it, not all that was copied
            // before them.
            const bool fruitless = searches >= FRUITLESS_SEARCHES && found * FRUITLESS_SHARE < searches;
            if (rest.size() >= 8 && bestSize < 64 && (!fruitless || ++passed % FRUITLESS_SHARE == 0)) {
                ++searches;
                if (fruitless && p > RECENT) indexed = std::max(indexed, p - RECENT);
                index(p);
                std::size_t strangers = 0;
                std::uint32_t slot = targetHeads_[Hash(rest.data(), TARGET_KEY, targetBits_)];
                for (std::size_t tries = 0; slot != 0 && tries < TARGET_CHAIN && bestSize + bestBack < GOOD_ENOUGH;
                     ++tries, slot = targetChain_[(slot - 1) & (targetChain_.size() - 1)]) {
                    const std::size_t from = slot - 1;
                    // Its link is gone once the ring has come round past it.
                    if (from + targetChain_.size() <= indexed) break;
                    if (from >= p) continue;
                    // With no bytes to follow back into, one shorter than the best so far cannot win by much.
                    if (p == addFrom && bestSize != 0 && bestGain + 3 >= static_cast<std::ptrdiff_t>(bestSize) &&
                        t[from + bestSize - 1] != rest[bestSize - 1]) continue;
                    const std::size_t size = MatchLength(t + from, rest.data(), rest.size());
                    std::size_t back = 0;
                    // Keys that only share a hash, or copies too short to
                    // take: in data with little in common they are most of a
                    // chain, and not worth walking.
                    if (size < LEAST_COPY) {
                        if (++strangers == MOST_STRANGERS) break;
                        continue;
                    }
                    while (back < from && back < p - addFrom && t[from - back - 1] == t[p - back - 1]) ++back;
                    if (consider(false, from, size, back, LEAST_GAIN)) fromWindow = true;
                }
                if (fromWindow) ++found;
            }
            std::size_t run = 1;
            while (run < rest.size() && rest[run] == rest[0] && run < (std::size_t{1} << 20)) ++run;
            if (run >= LEAST_RUN && run > bestSize + bestBack) {
                Flush(addFrom, p);
                ops_.push_back({RUN, false, 0, run, static_cast<std::uint8_t>(rest[0])});
                p += run;
                addFrom = p;
                if (goingOn != UINT64_MAX) goingOn += run;
                if (following != UINT64_MAX) following += run;
                continue;
            }
            if (bestSize == 0) {
                ++misses;
                const std::size_t step =
                    misses < MISSES_BEFORE_STEPPING ? 1 : steps_[std::min(LONGEST_STEP, std::size_t{misses / MISSES_BEFORE_STEPPING})];
                const std::size_t next = std::min(n, p + step);
                if (goingOn != UINT64_MAX) goingOn += next - p;
                if (following != UINT64_MAX) following += next - p;
                p = next;
                continue;
            }
            misses = 0;
            const std::size_t start = p - bestBack;
            Flush(addFrom, start);
            const std::uint64_t from = bestFrom - bestBack;
            const std::size_t size = bestSize + bestBack;
            ops_.push_back({COPY, bestSource, from, size, 0});
            if (bestSource) {
                segmentFrom_ = std::min(segmentFrom_, from);
                segmentTo_ = std::max(segmentTo_, from + size);
            }
            Remember(bestSource, from);
            if (bestSource) {
                if (size >= LEAST_ANCHOR || bestFrom == goingOn) goingOn = from + size;
                else if (goingOn != UINT64_MAX) goingOn += size;
                following = from + size;
            } else {
                if (goingOn != UINT64_MAX) goingOn += size;
                if (following != UINT64_MAX) following += size;
            }
            p = start + size;
            addFrom = p;
        }
        Flush(addFrom, n);
        (void)windowAt;
    }

    void Flush(std::size_t from, std::size_t to) {
        if (to > from) ops_.push_back({ADD, false, from, to - from, 0});
    }

    // The cheapest way to name `address` from `here`, as (mode, bytes of the address).
    std::pair<std::uint8_t, std::string> Address(std::uint64_t address, std::uint64_t here) {
        std::uint8_t mode = 0;
        std::string best;
        AppendInteger(best, address);
        auto consider = [&](std::uint8_t m, std::uint64_t value) {
            std::string bytes;
            AppendInteger(bytes, value);
            if (bytes.size() < best.size()) {
                best = bytes;
                mode = m;
            }
        };
        consider(1, here - address);
        for (int i = 0; i < DEFAULT_NEAR; ++i) {
            if (address >= cache_.Near(i)) consider(static_cast<std::uint8_t>(2 + i), address - cache_.Near(i));
        }
        const std::size_t slot = address % (DEFAULT_SAME * 256);
        if (cache_.Same(slot) == address) {
            best = std::string(1, static_cast<char>(slot % 256));
            mode = static_cast<std::uint8_t>(2 + DEFAULT_NEAR + slot / 256);
        }
        return {mode, best};
    }

    void WriteWindow() {
        std::string data, inst, addr;
        cache_.Reset();
        const bool fromSource = segmentTo_ != 0;
        const std::uint64_t segmentPosition = fromSource ? segmentFrom_ : 0;
        const std::uint64_t segment = fromSource ? segmentTo_ - segmentFrom_ : 0;
        std::size_t made = 0;
        // An ADD of 1 to 4 bytes waits for a COPY it can share a code with.
        std::size_t waitingAdd = 0;
        auto addCode = [&](std::size_t size) {
            if (size <= 17) {
                inst.push_back(static_cast<char>(1 + size));
            } else {
                inst.push_back(1);
                AppendInteger(inst, size);
            }
        };
        for (const Op& op : ops_) {
            if (op.type == ADD) {
                data.append(window_, static_cast<std::size_t>(op.from), op.size);
                if (waitingAdd != 0) addCode(waitingAdd);
                waitingAdd = 0;
                if (op.size <= 4) waitingAdd = op.size;
                else addCode(op.size);
            } else if (op.type == RUN) {
                if (waitingAdd != 0) addCode(waitingAdd);
                waitingAdd = 0;
                data.push_back(static_cast<char>(op.byte));
                inst.push_back(0);
                AppendInteger(inst, op.size);
            } else {
                const std::uint64_t here = segment + made;
                const std::uint64_t address = op.fromSource ? op.from - segmentPosition : segment + op.from;
                auto [mode, bytes] = Address(address, here);
                cache_.Update(address);
                addr += bytes;
                if (waitingAdd != 0 && mode < 6 && op.size >= 4 && op.size <= 6) {
                    inst.push_back(static_cast<char>(163 + mode * 12 + (waitingAdd - 1) * 3 + (op.size - 4)));
                } else if (waitingAdd != 0 && mode >= 6 && op.size == 4) {
                    inst.push_back(static_cast<char>(235 + (mode - 6) * 4 + (waitingAdd - 1)));
                } else {
                    if (waitingAdd != 0) addCode(waitingAdd);
                    const int base = 19 + mode * 16;
                    if (op.size >= 4 && op.size <= 18) {
                        inst.push_back(static_cast<char>(base + op.size - 3));
                    } else {
                        inst.push_back(static_cast<char>(base));
                        AppendInteger(inst, op.size);
                    }
                }
                waitingAdd = 0;
            }
            made += op.size;
        }
        if (waitingAdd != 0) addCode(waitingAdd);

        std::uint8_t delta = 0;
        std::string* sections[3] = {&data, &inst, &addr};
        if (encoders_[0]) {
            for (int s = 0; s < 3; ++s) {
                if (sections[s]->size() < SECONDARY_LEAST_INPUT) continue;
                std::string packed;
                AppendInteger(packed, sections[s]->size());
                packed += encoders_[s]->Encode(*sections[s]);
                *sections[s] = std::move(packed);
                delta |= static_cast<std::uint8_t>(1 << s);
            }
        }
        std::string body;
        AppendInteger(body, window_.size());
        body.push_back(static_cast<char>(delta));
        for (const std::string* section : sections) AppendInteger(body, section->size());
        const std::uint32_t sum = Adler32(window_);
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((sum >> shift) & 0xFF));
        for (const std::string* section : sections) body += *section;
        std::string head;
        head.push_back(static_cast<char>((fromSource ? WINDOW_SOURCE : 0) | WINDOW_ADLER32));
        if (fromSource) {
            AppendInteger(head, segment);
            AppendInteger(head, segmentPosition);
        }
        AppendInteger(head, body.size());
        patch_.Write(head);
        patch_.Write(body);
    }

    const ByteSource& source_;
    const ByteSource& target_;
    ByteSink& patch_;
    const FormatMakeOptions& options_;
    SourceBytes sourceBytes_{source_};
    Pages<std::uint32_t> sourceIndex_;
    int sourceBits_ = 0;
    std::uint64_t stride_ = 1;
    // How far the matcher steps after a run of misses, by the step it would
    // take: a divisor of the stride it is not.
    std::size_t steps_[LONGEST_STEP + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int positionBits_ = 32;
    std::size_t sourceKey_ = SOURCE_KEY;
    Pages<std::uint32_t> targetHeads_;
    int targetBits_ = TARGET_INDEX_BITS;
    Pages<std::uint32_t> targetChain_;
    Pages<char> windowBytes_;
    std::string_view window_;
    std::vector<Op> ops_;
    std::uint64_t segmentFrom_ = UINT64_MAX, segmentTo_ = 0;
    std::uint64_t goingOn_ = UINT64_MAX, following_ = UINT64_MAX;
    AddressCache cache_;
    // What the address caches will hold as the window is written, copy by copy.
    struct Shadow {
        bool set = false;
        bool source = false;
        std::uint64_t from = 0;
    };
    std::array<Shadow, DEFAULT_NEAR> near_;
    std::array<Shadow, DEFAULT_SAME * 256> same_;
    std::size_t nextNear_ = 0;
    std::unique_ptr<LzmaSectionEncoder> encoders_[3];
};

}  // namespace

FormatMakeResult MakeXdelta(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                            const FormatMakeOptions& options, const WorkProgress& progress) {
    Maker maker(source, target, patch, options);
    return maker.Run(progress);
}

}  // namespace quibo
