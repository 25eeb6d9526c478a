// SPDX-License-Identifier: MIT
// The delta BPS maker: at each target position the longest copy out of the
// source (suffix array of the source, binary search) or out of the target
// already written (suffix array of the target: the nearest earlier positions
// in its order), chosen by what each action really costs in patch bytes.
#include "patch/bps.h"

#include "common/crc32.h"
#include "patch/bps_writer.h"

#include <divsufsort.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace quibo {
namespace {

using bps::Action;
using bps::CommonLength;

// Files past this are made linearly: the arrays take about 4 bytes per source
// byte and 12 per target byte.
constexpr std::size_t LARGEST_DELTA_FILE = std::size_t{256} << 20;
// A cheap candidate this long is taken without searching the arrays: a longer
// copy elsewhere could save at most a byte or two.
constexpr std::size_t LONG_ENOUGH = 48;
// The binary search compares at most this far; the chosen copy is then
// followed to its real end.
constexpr std::size_t SEARCH_REACH = 4096;
// How much target is covered between two progress reports.
constexpr std::size_t PROGRESS_STEP = std::size_t{256} << 10;
// How many suffixes on each side of the longest match are tried for one
// that matches as far and lies nearer the source cursor.
constexpr std::size_t TIE_REACH = 8;
constexpr std::int32_t NONE = -1;

struct Copy {
    Action action = bps::TargetRead;  // TargetRead: no copy found
    std::size_t from = 0, length = 0;
    int cost = 0;  // patch bytes of the action
    std::ptrdiff_t Gain() const { return static_cast<std::ptrdiff_t>(length) - cost; }
};

std::vector<saidx_t> SuffixArray(std::string_view bytes) {
    std::vector<saidx_t> array(bytes.size());
    if (!bytes.empty()) {
        divsufsort(reinterpret_cast<const sauchar_t*>(bytes.data()), array.data(), static_cast<saidx_t>(bytes.size()));
    }
    return array;
}

// For each target position, the positions before it that lie nearest to it in
// suffix order, one on each side: the longest earlier copy starts at one of
// them. Kept side by side so that one look-up touches one cache line.
struct Earlier {
    std::int32_t before = NONE, after = NONE;
};

// The stack of the scan lives in the front of the array it consumes.
std::vector<Earlier> EarlierNeighbours(std::vector<saidx_t>& order) {
    std::vector<Earlier> earlier(order.size());
    std::size_t depth = 0;  // order[0..depth) is the stack: positions, rising
    for (const saidx_t position : order) {
        while (depth > 0 && order[depth - 1] > position) {
            earlier[static_cast<std::size_t>(order[depth - 1])].after = position;
            --depth;
        }
        if (depth > 0) earlier[static_cast<std::size_t>(position)].before = order[depth - 1];
        order[depth++] = position;
    }
    return earlier;
}

class DeltaMaker {
public:
    DeltaMaker(std::string_view source, std::string_view target, std::string_view metadata)
        : source_(source), target_(target), writer_(source, target, metadata) {}

    std::optional<std::string> Make(const WorkProgress& progress) {
        const auto total = static_cast<std::int64_t>(target_.size());
        if (progress && !progress(0, total)) return std::nullopt;
        std::uint32_t sourceCrc = 0, targetCrc = 0;
        auto t0 = std::chrono::steady_clock::now();
        {
            // Both arrays and both sums at once: the arrays are most of the time.
            std::thread sourceSide([&] {
                sourceOrder_ = SuffixArray(source_);
                sourceCrc = Crc32(source_);
                targetCrc = Crc32(target_);
            });
            std::vector<saidx_t> targetOrder = SuffixArray(target_);
            std::fprintf(stderr, "target sa %.1f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            earlier_ = EarlierNeighbours(targetOrder);
            targetOrder = {};
            sourceSide.join();
        }
        auto t1 = std::chrono::steady_clock::now(); std::fprintf(stderr, "arrays %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (progress && !progress(0, total)) return std::nullopt;

        const std::size_t size = target_.size();
        std::size_t at = 0, literal = 0, nextReport = PROGRESS_STEP;
        Copy current = size > 0 ? Best(at, 0) : Copy{};
        while (at < size) {
            if (progress && at >= nextReport) {
                nextReport = at + PROGRESS_STEP;
                if (!progress(static_cast<std::int64_t>(at), total)) return std::nullopt;
            }
            // A copy inside a literal stretch also costs the header of the next stretch.
            if (current.length == 0 || current.Gain() < (at > literal ? 2 : 0)) {
                if (++at < size) current = Best(at, at - literal);
                continue;
            }
            if (at + 1 < size) {
                // One byte later may start a copy that saves more than that byte costs.
                const Copy later = Best(at + 1, at + 1 - literal);
                if (later.Gain() > current.Gain() + 1) {
                    ++at;
                    current = later;
                    continue;
                }
            }
            if (at > literal) writer_.AddTargetRead(at - literal);
            Emit(current);
            at += current.length;
            literal = at;
            if (at < size) current = Best(at, 0);
        }
        if (size > literal) writer_.AddTargetRead(size - literal);
        std::fprintf(stderr, "parse %.1f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count());
        return writer_.Finish(sourceCrc, targetCrc);
    }

private:
    static int Head(Action action, std::size_t length) { return VarintSize(((length - 1) << 2) | action); }

    Copy Candidate(Action action, std::size_t from, std::size_t length) const {
        Copy copy{action, from, length, 0};
        if (length == 0) return copy;
        copy.cost = Head(action, length);
        if (action == bps::SourceCopy) copy.cost += VarintSize(bps::EncodeMove(writer_.SourceCursor(), from));
        if (action == bps::TargetCopy) copy.cost += VarintSize(bps::EncodeMove(writer_.TargetCursor(), from));
        return copy;
    }

    std::size_t SourceMatch(std::size_t from, std::size_t at) const {
        if (from >= source_.size()) return 0;
        return CommonLength(source_.data() + from, target_.data() + at,
                            std::min(source_.size() - from, target_.size() - at));
    }

    std::size_t TargetMatch(std::size_t from, std::size_t at) const {
        // Overlap is allowed: the copy reads what it has just written.
        return CommonLength(target_.data() + from, target_.data() + at, target_.size() - at);
    }

    static void KeepBetter(Copy& best, const Copy& candidate) {
        if (candidate.length > 0 && (best.length == 0 || candidate.Gain() > best.Gain())) best = candidate;
    }

    // The most saving action that starts at target position `at`, after
    // `pending` bytes of a literal stretch.
    Copy Best(std::size_t at, std::size_t pending) const {
        Copy best;
        // Reading the source in place, and going on where the last source copy
        // ended (or as far past it as the literal stretch is long: bytes
        // replaced in a moved stretch) are the cheapest actions and the common
        // case in a hack.
        KeepBetter(best, Candidate(bps::SourceRead, at, SourceMatch(at, at)));
        const std::size_t cursor = writer_.SourceCursor();
        if (cursor != at) KeepBetter(best, Candidate(bps::SourceCopy, cursor, SourceMatch(cursor, at)));
        if (pending > 0 && cursor + pending != at) {
            KeepBetter(best, Candidate(bps::SourceCopy, cursor + pending, SourceMatch(cursor + pending, at)));
        }
        if (best.length >= LONG_ENOUGH) return best;

        for (const std::int32_t earlier : {earlier_[at].before, earlier_[at].after}) {
            if (earlier == NONE) continue;
            const auto from = static_cast<std::size_t>(earlier);
            KeepBetter(best, Candidate(bps::TargetCopy, from, TargetMatch(from, at)));
        }
        if (best.length >= LONG_ENOUGH) return best;

        const auto [place, length] = SearchSource(at);
        if (length == 0) return best;
        if (length >= SEARCH_REACH) {
            const auto from = static_cast<std::size_t>(sourceOrder_[place]);
            KeepBetter(best, Candidate(from == at ? bps::SourceRead : bps::SourceCopy, from, SourceMatch(from, at)));
            return best;
        }
        // Of the source places that match as far, the suffixes beside the one
        // found; the nearest to the cursor takes the fewest bytes to reach.
        const std::size_t first = place > TIE_REACH ? place - TIE_REACH : 0;
        const std::size_t last = std::min(sourceOrder_.size(), place + TIE_REACH + 1);
        for (std::size_t k = first; k < last; ++k) {
            const auto from = static_cast<std::size_t>(sourceOrder_[k]);
            if (SourceMatch(from, at) < length) continue;
            KeepBetter(best, Candidate(from == at ? bps::SourceRead : bps::SourceCopy, from, length));
        }
        return best;
    }

    // The place in the source's suffix order whose bytes share the longest
    // start with the target at `at` (up to SEARCH_REACH), and that length: a
    // binary search, which passes both neighbours of the target's place.
    std::pair<std::size_t, std::size_t> SearchSource(std::size_t at) const {
        const std::size_t count = sourceOrder_.size();
        const char* key = target_.data() + at;
        const std::size_t keyLength = std::min(target_.size() - at, SEARCH_REACH);
        std::size_t low = 0, high = count, lowCommon = 0, highCommon = 0;
        std::size_t bestPlace = 0, bestLength = 0;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const auto from = static_cast<std::size_t>(sourceOrder_[mid]);
            const std::size_t limit = std::min(source_.size() - from, keyLength);
            const std::size_t skip = std::min({lowCommon, highCommon, limit});
            const std::size_t common = skip + CommonLength(source_.data() + from + skip, key + skip, limit - skip);
            if (common > bestLength) {
                bestLength = common;
                bestPlace = mid;
            }
            bool keyBefore;  // the key sorts before this suffix
            if (common == keyLength) {
                keyBefore = true;
            } else if (common == limit) {
                keyBefore = false;  // the suffix ends first
            } else {
                keyBefore = static_cast<std::uint8_t>(key[common]) < static_cast<std::uint8_t>(source_[from + common]);
            }
            if (keyBefore) {
                high = mid;
                highCommon = common;
            } else {
                low = mid + 1;
                lowCommon = common;
            }
        }
        return {bestPlace, bestLength};
    }

    void Emit(const Copy& copy) {
        switch (copy.action) {
            case bps::SourceRead: writer_.AddSourceRead(copy.length); break;
            case bps::SourceCopy: writer_.AddSourceCopy(copy.from, copy.length); break;
            case bps::TargetCopy: writer_.AddTargetCopy(copy.from, copy.length); break;
            case bps::TargetRead: break;
        }
    }

    std::string_view source_, target_;
    bps::Writer writer_;
    std::vector<saidx_t> sourceOrder_;
    std::vector<Earlier> earlier_;
};

}  // namespace

std::optional<std::string> MakeBpsDelta(std::string_view source, std::string_view target, std::string_view metadata,
                                        const WorkProgress& progress) {
    if (source.size() > LARGEST_DELTA_FILE || target.size() > LARGEST_DELTA_FILE) {
        if (progress && !progress(0, static_cast<std::int64_t>(target.size()))) return std::nullopt;
        return MakeBpsLinear(source, target, metadata);
    }
    return DeltaMaker(source, target, metadata).Make(progress);
}

}  // namespace quibo
