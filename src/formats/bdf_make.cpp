// SPDX-License-Identifier: MIT
// The BDF maker.
#include "formats/bdf.h"
#include "formats/suffix_search.h"

#include "common/image_buffer.h"
#include "common/parallel.h"
#include "formats/patch_limits.h"

#include <divsufsort.h>

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace quibo {
namespace {

// The most bytes one triple's runs may hold: every bspatch reads up to INT_MAX.
constexpr std::uint64_t LARGEST_RUN = std::uint64_t{1} << 30;
// How much target is scanned between two progress reports.
constexpr std::size_t PROGRESS_STEP = std::size_t{256} << 10;

std::string_view WholeOf(const ByteSource& source, std::string& copy) {
    const std::uint64_t size = source.Size();
    if (size > SIZE_MAX) throw std::bad_alloc();
    std::string_view view = source.View(0, static_cast<std::size_t>(size));
    if (view.size() == size) return view;
    copy.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < copy.size()) {
        const std::size_t got = source.ReadAt(done, copy.data() + done, copy.size() - done);
        if (got == 0) break;
        done += got;
    }
    copy.resize(done);
    return copy;
}

// bzip2 in blocks of 900 000 bytes, or of the fewest hundred thousands that
// hold the whole stream: the same compressed bytes, with less memory taken to
// make and to read them.
std::string Bzip2(std::string_view bytes) {
    // A block holds 19 bytes less than its size says.
    const auto blockSize = static_cast<int>(std::clamp<std::size_t>((bytes.size() + 19 + 99999) / 100000, 1, 9));
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzCompressInit(&stream, blockSize, 0, 0) != BZ_OK) throw std::bad_alloc();
    std::string out;
    out.resize(bytes.size() / 8 + 1024);
    std::size_t written = 0;
    stream.next_in = const_cast<char*>(bytes.data());  // bzlib never writes through it
    std::size_t left = bytes.size();
    int status = BZ_RUN_OK;
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t feed = std::min<std::size_t>(left, 1u << 30);
            stream.avail_in = static_cast<unsigned>(feed);
            left -= feed;
        }
        if (out.size() - written < 65536) out.resize(out.size() * 2);
        const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
        stream.next_out = out.data() + written;
        stream.avail_out = static_cast<unsigned>(room);
        status = BZ2_bzCompress(&stream, left == 0 && stream.avail_in == 0 ? BZ_FINISH : BZ_RUN);
        written += room - stream.avail_out;
        if (status == BZ_STREAM_END) break;
        if (status != BZ_RUN_OK && status != BZ_FINISH_OK) {
            BZ2_bzCompressEnd(&stream);
            throw std::bad_alloc();
        }
    }
    BZ2_bzCompressEnd(&stream);
    out.resize(written);
    return out;
}

// The three streams before they are compressed.
struct Streams {
    std::string control, diff, extra;

    void Triple(std::uint64_t add, std::uint64_t extraLength, std::int64_t seek) {
        char bytes[24];
        WriteBdfNumber(static_cast<std::int64_t>(add), bytes);
        WriteBdfNumber(static_cast<std::int64_t>(extraLength), bytes + 8);
        WriteBdfNumber(seek, bytes + 16);
        control.append(bytes, sizeof bytes);
    }

    std::string Patch(std::uint64_t targetSize) const {
        std::string packedControl, packedDiff, packedExtra;
        RunTogether([&] { packedDiff = Bzip2(diff); },
                    [&] {
                        packedExtra = Bzip2(extra);
                        packedControl = Bzip2(control);
                    },
                    diff.size() + extra.size() >= (std::size_t{1} << 20));
        std::string patch(BDF_MAGIC, 8);
        patch.resize(BDF_HEADER_SIZE);
        WriteBdfNumber(static_cast<std::int64_t>(packedControl.size()), patch.data() + 8);
        WriteBdfNumber(static_cast<std::int64_t>(packedDiff.size()), patch.data() + 16);
        WriteBdfNumber(static_cast<std::int64_t>(targetSize), patch.data() + 24);
        patch += packedControl;
        patch += packedDiff;
        patch += packedExtra;
        return patch;
    }
};

// Position by position: the shared length as diff bytes, the rest as extra
// bytes. Needs no table.
std::string MakeLinear(std::string_view source, std::string_view target) {
    Streams streams;
    const std::size_t shared = std::min(source.size(), target.size());
    streams.diff.resize(shared);
    for (std::size_t i = 0; i < shared; ++i) streams.diff[i] = static_cast<char>(target[i] - source[i]);
    streams.extra.assign(target.substr(shared));
    std::uint64_t diffLeft = shared, extraLeft = target.size() - shared;
    while (diffLeft + extraLeft > 0) {
        const std::uint64_t add = std::min(diffLeft, LARGEST_RUN);
        const std::uint64_t extra = add == diffLeft ? std::min(extraLeft, LARGEST_RUN) : 0;
        streams.Triple(add, extra, 0);
        diffLeft -= add;
        extraLeft -= extra;
    }
    return streams.Patch(target.size());
}

// The matcher: approximate matches as in Percival's "Naive Differences of
// Executable Code". The target is covered left to right by alignments, each a
// fixed distance from a target byte to the source byte it is made from. A byte
// an alignment gets wrong costs one non-zero diff byte, and an alignment that
// is mostly right is cheaper than cutting it into exact copies, each with a
// triple of its own.

// An exact run of the current alignment this long is taken as it is, without
// asking the index whether something better starts inside it.
constexpr std::size_t TRUSTED_RUN = 32;
// The shortest run that confirms the current alignment: shorter agreement is
// as often chance.
constexpr std::size_t CONFIRMING_RUN = 8;
// How much of the target an exact match must hold, in bits of its local
// entropy, to start an alignment: eight random bytes, twice as many bytes of
// text from a small alphabet, which the extra stream packs at half the size.
constexpr double SEED_BITS = 64;
// Below this many bits a byte, a seed is held to this many, so that a run of
// one repeated byte still needs some length.
constexpr double LEAST_BITS = 3;
// How many more bytes a seed's alignment must get right than the current one
// before the chain turns to it: about what a triple costs.
constexpr std::ptrdiff_t SWITCH_MARGIN = 8;
// How far past a seed its alignment is given credit for going on right.
constexpr std::size_t LOOKAHEAD = 64;
// The binary search compares at most this far; a match found that long is
// then followed to its real end.
constexpr std::size_t SEARCH_REACH = 4096;
constexpr std::size_t PAIRS = 1 << 16;

static_assert(BDF_LARGEST_DELTA_FILE <= LARGEST_RUN, "one triple's runs always hold a whole file");

// How many bits a byte of the target holds from a position on: the order-0
// entropy of the next WINDOW bytes, the counts moved along with the position.
class LocalEntropy {
public:
    static constexpr std::size_t WINDOW = 512;

    explicit LocalEntropy(std::string_view bytes) : bytes_(bytes) {
        for (std::size_t c = 1; c <= WINDOW; ++c) weight_[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    }

    // Positions asked for only grow.
    double BitsAt(std::size_t at) {
        if (at >= to_) {
            count_.fill(0);
            sum_ = 0;
            from_ = to_ = at;
        }
        const std::size_t end = std::min(bytes_.size(), at + WINDOW);
        for (; from_ < at; ++from_) Change(bytes_[from_], -1);
        for (; to_ < end; ++to_) Change(bytes_[to_], +1);
        const auto n = static_cast<double>(to_ - from_);
        return to_ > from_ ? std::log2(n) - sum_ / n : 8.0;
    }

private:
    // sum_ is the sum of c log2 c over the counts c.
    void Change(char byte, int by) {
        std::uint32_t& c = count_[static_cast<std::uint8_t>(byte)];
        sum_ -= weight_[c];
        c = static_cast<std::uint32_t>(static_cast<int>(c) + by);
        sum_ += weight_[c];
    }

    std::string_view bytes_;
    std::array<double, WINDOW + 1> weight_{};
    std::array<std::uint32_t, 256> count_{};
    double sum_ = 0;
    std::size_t from_ = 0, to_ = 0;
};

class ChainMaker {
public:
    // Takes room for the source's suffix array (4 bytes per source byte);
    // throws std::bad_alloc when there is not the memory.
    ChainMaker(std::string_view source, std::string_view target) : source_(source), target_(target), entropy_(target) {
        order_.reset(new saidx_t[std::max<std::size_t>(source.size(), 1)]);
        AdviseHugePages(order_.get(), source.size() * sizeof(saidx_t));
        streams_.diff.reserve(target.size());
    }

    // The patch; nullopt when `progress` cancels. std::bad_alloc when the
    // sort finds too little memory.
    std::optional<std::string> Make(const WorkProgress& progress) {
        const std::size_t size = target_.size();
        const auto total = static_cast<std::int64_t>(size);
        const auto sort = [this] {
            if (!source_.empty() && divsufsort(reinterpret_cast<const sauchar_t*>(source_.data()), order_.get(),
                                               static_cast<saidx_t>(source_.size())) != 0) {
                throw std::bad_alloc();
            }
            IndexPairs();
        };
        if (progress && !progress(0, total)) return std::nullopt;
        if (!RunReporting(sort, progress, total)) return std::nullopt;
        // Until a seed says otherwise, the target is the source in place.
        Alignment current;
        std::size_t at = 0, nextReport = 0;
        while (at < size) {
            if (progress && at >= nextReport) {
                nextReport = at + PROGRESS_STEP;
                if (!progress(static_cast<std::int64_t>(at), total)) return std::nullopt;
            }
            const std::size_t run = RunOf(at, current.offset);
            if (run >= TRUSTED_RUN) {
                at = current.confirmed = at + run;
                continue;
            }
            const Seed seed = Probe(at);
            if (seed.offset != current.offset && Worth(at, seed)) {
                const Contest contest = Compare(at, seed, current.offset);
                if (contest.lead >= SWITCH_MARGIN) {
                    current = TurnTo(current, at, seed);
                    at = current.confirmed;
                    continue;
                }
                // The seed wins too little, and the current alignment gets
                // most of its stretch right: that stretch is the current one's.
                if (contest.currentMisses * 2 < seed.length) {
                    at = current.confirmed = contest.lastRight;
                    continue;
                }
            }
            if (run >= CONFIRMING_RUN) {
                at = current.confirmed = at + run;
            } else {
                ++at;
            }
        }
        const std::size_t end = current.confirmed + ForwardReach(current.offset, current.confirmed, size);
        Close(current, end, size);
        if (pending_) streams_.Triple(pendingAdd_, pendingExtra_, 0);
        if (progress && !progress(total, total)) return std::nullopt;
        return streams_.Patch(size);
    }

private:
    // Target bytes from `start` on are made from the source `offset` bytes
    // further on; `confirmed` is where its last exact run ended.
    struct Alignment {
        std::size_t start = 0, confirmed = 0;
        std::int64_t offset = 0;
    };
    struct Seed {
        std::int64_t offset = 0;
        std::size_t length = 0;
    };
    struct Contest {
        std::ptrdiff_t lead = 0;         // bytes the seed's alignment gets right, less the current one's
        std::size_t currentMisses = 0;   // bytes of the seed the current alignment gets wrong
        std::size_t lastRight = 0;       // one past the last of them it gets right
    };

    static std::size_t PairAt(const char* at) {
        return (static_cast<std::size_t>(static_cast<std::uint8_t>(at[0])) << 8) | static_cast<std::uint8_t>(at[1]);
    }

    // For every two-byte start, the ranks of the suffixes that begin with it:
    // a search then starts a few steps from its end. A source of fewer bytes
    // than there are pairs is searched whole instead.
    void IndexPairs() {
        if (source_.size() < PAIRS) return;
        pairFrom_.assign(PAIRS + 1, 0);
        for (std::size_t i = 0; i + 1 < source_.size(); ++i) ++pairFrom_[PairAt(source_.data() + i) + 1];
        // The last byte's suffix has no pair and sorts first among those that start with its byte.
        ++pairFrom_[static_cast<std::size_t>(static_cast<std::uint8_t>(source_.back())) << 8];
        for (std::size_t pair = 1; pair <= PAIRS; ++pair) pairFrom_[pair] += pairFrom_[pair - 1];
    }

    bool Right(std::size_t at, std::int64_t offset) const {
        const std::int64_t from = static_cast<std::int64_t>(at) + offset;
        return from >= 0 && from < static_cast<std::int64_t>(source_.size()) &&
               source_[static_cast<std::size_t>(from)] == target_[at];
    }

    // How many target bytes from `at` the alignment gets right in a row.
    std::size_t RunOf(std::size_t at, std::int64_t offset) const {
        const std::int64_t from = static_cast<std::int64_t>(at) + offset;
        if (from < 0 || from >= static_cast<std::int64_t>(source_.size())) return 0;
        const auto start = static_cast<std::size_t>(from);
        return bps::CommonLength(source_.data() + start, target_.data() + at,
                                 std::min(source_.size() - start, target_.size() - at));
    }

    // The longest exact match of the target at `at` anywhere in the source.
    Seed Probe(std::size_t at) const {
        if (at + 2 > target_.size() || source_.size() < 2) return {};
        const std::string_view key = target_.substr(at, SEARCH_REACH);
        SuffixMatch match;
        if (pairFrom_.empty()) {
            match = LongestSuffixMatch(source_, order_.get(), 0, source_.size(), key);
        } else {
            const std::size_t pair = PairAt(target_.data() + at);
            match = LongestSuffixMatch(source_, order_.get(), pairFrom_[pair], pairFrom_[pair + 1], key, 2);
        }
        if (match.length == 0) return {};
        const auto from = static_cast<std::size_t>(order_[match.rank]);
        std::size_t length = match.length;
        if (length == key.size()) {
            length += bps::CommonLength(source_.data() + from + length, target_.data() + at + length,
                                        std::min(source_.size() - from, target_.size() - at) - length);
        }
        return {static_cast<std::int64_t>(from) - static_cast<std::int64_t>(at), length};
    }

    // Whether the seed holds enough of the target to start an alignment.
    bool Worth(std::size_t at, const Seed& seed) {
        if (static_cast<double>(seed.length) * 8 < SEED_BITS) return false;
        return static_cast<double>(seed.length) * std::max(LEAST_BITS, entropy_.BitsAt(at)) >= SEED_BITS;
    }

    // The seed's alignment against the current one, over the seed and on to
    // LOOKAHEAD bytes: an alignment often goes on right past a changed byte
    // or two, and a seed is worth what its alignment gets right after it.
    Contest Compare(std::size_t at, const Seed& seed, std::int64_t offset) const {
        Contest contest;
        const std::size_t seedEnd = at + seed.length;
        for (std::size_t i = at; i < seedEnd; ++i) {
            if (Right(i, offset)) {
                contest.lastRight = i + 1;
            } else {
                ++contest.currentMisses;
            }
        }
        // Past the seed, only as far as the seed's alignment keeps ahead.
        const std::size_t end = std::min(target_.size(), seedEnd + LOOKAHEAD);
        std::ptrdiff_t past = 0, bestPast = 0;
        for (std::size_t i = seedEnd; i < end; ++i) {
            past += static_cast<int>(Right(i, seed.offset)) - static_cast<int>(Right(i, offset));
            bestPast = std::max(bestPast, past);
        }
        contest.lead = static_cast<std::ptrdiff_t>(contest.currentMisses) + bestPast;
        return contest;
    }

    // How far past `from` (up to `limit`) the alignment is worth going: where
    // the bytes it gets right, less those it gets wrong, are most. It never
    // reads past the source's end.
    std::size_t ForwardReach(std::int64_t offset, std::size_t from, std::size_t limit) const {
        const std::int64_t sourceEnd = static_cast<std::int64_t>(source_.size()) - offset;
        if (sourceEnd <= static_cast<std::int64_t>(from)) return 0;
        limit = std::min<std::size_t>(limit, static_cast<std::size_t>(sourceEnd));
        std::ptrdiff_t score = 0, best = 0;
        std::size_t reach = 0;
        for (std::size_t i = from; i < limit; ++i) {
            score += Right(i, offset) ? 1 : -1;
            if (score > best) {
                best = score;
                reach = i + 1 - from;
            }
        }
        return reach;
    }

    // The same backwards from `from`, down to `floor` and the source's start.
    std::size_t BackwardReach(std::int64_t offset, std::size_t from, std::size_t floor) const {
        if (offset < 0) floor = std::max<std::size_t>(floor, static_cast<std::size_t>(-offset));
        std::ptrdiff_t score = 0, best = 0;
        std::size_t reach = 0;
        for (std::size_t i = from; i > floor; --i) {
            score += Right(i - 1, offset) ? 1 : -1;
            if (score > best) {
                best = score;
                reach = from - (i - 1);
            }
        }
        return reach;
    }

    // Where in [low, high), which both alignments may cover, the earlier one
    // should hand over to the later one: where together they get most right.
    std::size_t Cut(std::int64_t earlier, std::int64_t later, std::size_t low, std::size_t high) const {
        std::ptrdiff_t gain = 0, best = 0;
        std::size_t cut = low;
        for (std::size_t i = low; i < high; ++i) {
            gain += static_cast<int>(Right(i, earlier)) - static_cast<int>(Right(i, later));
            if (gain > best) {
                best = gain;
                cut = i + 1;
            }
        }
        return cut;
    }

    // Ends `current` for `seed`, found at `at`: the stretch between the
    // current one's last confirmed byte and the seed goes to whichever of the
    // two gets it right, and what neither is worth goes as extra bytes.
    Alignment TurnTo(const Alignment& current, std::size_t at, const Seed& seed) {
        const std::size_t from = current.confirmed;
        std::size_t end = from + ForwardReach(current.offset, from, at);
        std::size_t start = at - BackwardReach(seed.offset, at, from);
        if (end > start) end = start = Cut(current.offset, seed.offset, start, end);
        Close(current, end, start);
        Seek(start, seed.offset);
        return Alignment{start, at + seed.length, seed.offset};
    }

    // `alignment` makes the target up to `end`, the extra bytes up to `next`.
    void Close(const Alignment& alignment, std::size_t end, std::size_t next) {
        const std::size_t add = end - alignment.start;
        if (add + (next - end) == 0) return;
        if (pending_) streams_.Triple(pendingAdd_, pendingExtra_, seek_);
        const std::size_t from = static_cast<std::size_t>(static_cast<std::int64_t>(alignment.start) + alignment.offset);
        const std::size_t diffAt = streams_.diff.size();
        streams_.diff.resize(diffAt + add);
        char* diff = streams_.diff.data() + diffAt;
        for (std::size_t i = 0; i < add; ++i) diff[i] = static_cast<char>(target_[alignment.start + i] - source_[from + i]);
        streams_.extra.append(target_.substr(end, next - end));
        pending_ = true;
        pendingAdd_ = add;
        pendingExtra_ = next - end;
        sourceAfter_ = static_cast<std::int64_t>(from + add);
    }

    // The next alignment reads the source from `start` + `offset`. Before the
    // first triple that makes anything, only a triple that makes nothing can
    // move there.
    void Seek(std::size_t start, std::int64_t offset) {
        seek_ = static_cast<std::int64_t>(start) + offset - sourceAfter_;
        if (!pending_ && seek_ != 0) {
            streams_.Triple(0, 0, seek_);
            sourceAfter_ += seek_;
            seek_ = 0;
        }
    }

    std::string_view source_, target_;
    LocalEntropy entropy_;
    std::unique_ptr<saidx_t[]> order_;
    std::vector<std::uint32_t> pairFrom_;
    Streams streams_;
    // The last closed alignment's triple waits for the seek to the next one.
    bool pending_ = false;
    std::uint64_t pendingAdd_ = 0, pendingExtra_ = 0;
    std::int64_t sourceAfter_ = 0, seek_ = 0;
};

}  // namespace

std::optional<std::string> MakeBdf(std::string_view source, std::string_view target, const WorkProgress& progress) {
    if (source.size() <= BDF_LARGEST_DELTA_FILE && target.size() <= BDF_LARGEST_DELTA_FILE) {
        try {
            return ChainMaker(source, target).Make(progress);
        } catch (const std::bad_alloc&) {
            // Too little memory for the suffix array: the linear patch needs none.
        }
    }
    if (progress && !progress(0, static_cast<std::int64_t>(target.size()))) return std::nullopt;
    return MakeLinear(source, target);
}

FormatMakeResult BdfFormat::Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                                 const FormatMakeOptions&, const WorkProgress& progress) const {
    if (source.Size() > MAX_DECLARED_SIZE || target.Size() > MAX_DECLARED_SIZE) {
        return FormatMakeResult::Refuse("a BDF patch is made of files up to 4 GiB");
    }
    std::string sourceCopy, targetCopy;
    const std::string_view old = WholeOf(source, sourceCopy);
    const std::string_view made = WholeOf(target, targetCopy);
    const std::optional<std::string> bytes = MakeBdf(old, made, progress);
    if (!bytes) return FormatMakeResult::Cancel();
    patch.Write(*bytes);
    return FormatMakeResult{};
}

}  // namespace quibo
