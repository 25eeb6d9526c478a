// SPDX-License-Identifier: MIT
// The delta BPS maker: at each target position the longest copy out of the
// source (suffix array of the source, binary search) or out of the target
// already written (suffix array of the target: the nearest earlier positions
// in its order), chosen by what each action really costs in patch bytes.
#include "formats/bps.h"

#include "common/crc32.h"
#include "common/image_buffer.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "formats/bps_writer.h"
#include "formats/suffix_search.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace quibo {
namespace {

using bps::Action;
using bps::CommonLength;

// A candidate this long among the cheap ones (reading in place, going on in
// the source, the earlier target) is taken without searching the source's
// suffixes, the costly part: where it ends, the next search starts.
constexpr std::size_t LONG_ENOUGH = 48;
// The binary search compares at most this far; the chosen copy is then
// followed to its real end.
constexpr std::size_t SEARCH_REACH = 4096;
// Below this the tables are built on one thread: a second costs more than it saves.
constexpr std::size_t PARALLEL_FROM = std::size_t{1} << 20;
// How much target is covered between two progress reports.
constexpr std::size_t PROGRESS_STEP = std::size_t{256} << 10;
// How many suffixes on each side of the longest match are tried for one
// that matches as far and lies nearer the source cursor.
constexpr std::size_t TIE_REACH = 32;
// Shorter matches are seldom worth a copy, let alone the search for a nearer one.
constexpr std::size_t TIE_FROM = 3;
constexpr std::size_t PAIRS = 1 << 16;
constexpr std::int32_t NONE = -1;

struct Copy {
    Action action = bps::TargetRead;  // TargetRead: no copy found
    std::size_t from = 0, length = 0;
    int cost = 0;  // patch bytes of the action
    std::ptrdiff_t Gain() const { return static_cast<std::ptrdiff_t>(length) - cost; }
};

// An array of `count` values for the maker's tables, on huge pages when large.
template <class T>
std::unique_ptr<T[]> Table(std::size_t count) {
    std::unique_ptr<T[]> table(new T[count]);
    AdviseHugePages(table.get(), count * sizeof(T));
    return table;
}

// The positions of `bytes` in the order of the suffixes that start there.
std::unique_ptr<saidx_t[]> SuffixArray(std::string_view bytes) {
    auto array = Table<saidx_t>(bytes.size());
    if (!bytes.empty()) {
        divsufsort(reinterpret_cast<const sauchar_t*>(bytes.data()), array.get(), static_cast<saidx_t>(bytes.size()));
    }
    return array;
}

// For each target position, the nearest position before it in the text on
// one side of it in suffix order: the longest earlier copy starts there or at
// the one on the other side. `order` is walked forwards for the side before
// and backwards for the side after.
template <bool Forwards>
std::unique_ptr<std::int32_t[]> NearestEarlier(const saidx_t* order, std::size_t size) {
    auto nearest = Table<std::int32_t>(size);
    std::vector<saidx_t> stack;  // positions, rising
    for (std::size_t step = 0; step < size; ++step) {
        const saidx_t position = order[Forwards ? step : size - 1 - step];
        while (!stack.empty() && stack.back() > position) stack.pop_back();
        nearest[static_cast<std::size_t>(position)] = stack.empty() ? NONE : stack.back();
        stack.push_back(position);
    }
    return nearest;
}

class DeltaMaker {
public:
    DeltaMaker(std::string_view source, std::string_view target, std::string_view metadata)
        : source_(source), target_(target), writer_(source.size(), target.size(), metadata) {}

    std::optional<std::string> Make(const WorkProgress& progress, const BpsStageReport& stage) {
        const auto total = static_cast<std::int64_t>(target_.size());
        // The sorting threads only raise these; the stage is told on this thread.
        std::atomic<bool> sourceSorted{false}, targetSorted{false};
        std::optional<BpsMakeStage> told;
        const auto tell = [&] {
            if (!stage) return;
            const bool source = sourceSorted.load(), target = targetSorted.load();
            const BpsMakeStage now = source && target ? BpsMakeStage::Matching
                                     : source        ? BpsMakeStage::SortingModified
                                     : target        ? BpsMakeStage::SortingOriginal
                                                     : BpsMakeStage::SortingBoth;
            if (told != now) stage(*(told = now));
        };
        tell();
        if (progress && !progress(0, total)) return std::nullopt;
        std::uint32_t sourceCrc = 0, targetCrc = 0;
        const auto buildTables = [&] {
            // Both arrays and both sums at once: the arrays are most of the time.
            const bool parallel = source_.size() + target_.size() >= PARALLEL_FROM;
            RunTogether(
                [&] {
                    sourceOrder_ = SuffixArray(source_);
                    sourceSorted = true;
                    CountPairs();
                    sourceCrc = Crc32(source_);
                    targetCrc = Crc32(target_);
                },
                [&] {
                    std::unique_ptr<saidx_t[]> targetOrder = SuffixArray(target_);
                    targetSorted = true;
                    // Both sides at once, in separate tables so that the two
                    // threads never write to one cache line.
                    RunTogether([&] { after_ = NearestEarlier<false>(targetOrder.get(), target_.size()); },
                                [&] { before_ = NearestEarlier<true>(targetOrder.get(), target_.size()); },
                                parallel);
                },
                parallel);
        };
        if (!RunReporting(buildTables, progress, total, tell)) return std::nullopt;
        sourceSorted = targetSorted = true;
        tell();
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
            if (at > literal) writer_.AddTargetRead(target_.substr(literal, at - literal));
            Emit(current);
            at += current.length;
            literal = at;
            if (at < size) current = Best(at, 0);
        }
        if (size > literal) writer_.AddTargetRead(target_.substr(literal));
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

        for (const std::int32_t earlier : {before_[at], after_[at]}) {
            if (earlier == NONE) continue;
            const auto from = static_cast<std::size_t>(earlier);
            KeepBetter(best, Candidate(bps::TargetCopy, from, TargetMatch(from, at)));
        }
        if (best.length >= LONG_ENOUGH) return best;

        const Found found = SearchSource(at);
        if (found.length == 0) return best;
        const auto from = static_cast<std::size_t>(sourceOrder_[found.place]);
        if (found.length >= SEARCH_REACH) {
            KeepBetter(best, Candidate(from == at ? bps::SourceRead : bps::SourceCopy, from, SourceMatch(from, at)));
            return best;
        }
        KeepBetter(best, Candidate(from == at ? bps::SourceRead : bps::SourceCopy, from, found.length));
        if (found.length < TIE_FROM) return best;
        // Of the source places that match as far, the suffixes beside the one
        // found; the nearest to the cursor takes the fewest bytes to reach.
        const std::size_t first = std::max(found.first, found.place > TIE_REACH ? found.place - TIE_REACH : 0);
        const std::size_t last = std::min(found.end, found.place + TIE_REACH + 1);
        for (std::size_t k = first; k < last; ++k) {
            const auto other = static_cast<std::size_t>(sourceOrder_[k]);
            if (k == found.place || SourceMatch(other, at) < found.length) continue;
            KeepBetter(best, Candidate(other == at ? bps::SourceRead : bps::SourceCopy, other, found.length));
        }
        return best;
    }

    // Where the suffixes of the source that start with each pair of bytes lie
    // in suffix order: the search for a target position starts there, a few
    // steps from its end instead of twenty.
    void CountPairs() {
        pairStart_.assign(PAIRS, 0);
        pairEnd_.assign(PAIRS, 0);
        if (source_.size() < 2) return;
        std::vector<std::uint32_t> count(PAIRS, 0);
        for (std::size_t i = 0; i + 1 < source_.size(); ++i) ++count[PairAt(source_, i)];
        // The last byte alone sorts before every pair that starts with it.
        const std::size_t loneFirst = static_cast<std::uint8_t>(source_.back()) << 8;
        std::uint32_t start = 0;
        for (std::size_t pair = 0; pair < PAIRS; ++pair) {
            if (pair == loneFirst) ++start;
            pairStart_[pair] = start;
            start += count[pair];
            pairEnd_[pair] = start;
        }
    }

    static std::size_t PairAt(std::string_view bytes, std::size_t at) {
        return (static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at])) << 8) |
               static_cast<std::uint8_t>(bytes[at + 1]);
    }

    // The place in the source's suffix order whose bytes share the longest
    // start with the target at `at` (up to SEARCH_REACH), that length, and the
    // range of places that start with the same two bytes. Nothing for less
    // than two bytes, which no copy is worth. A binary search, which passes
    // both neighbours of the target's place.
    struct Found {
        std::size_t place = 0, length = 0, first = 0, end = 0;
    };
    Found SearchSource(std::size_t at) const {
        Found found;
        if (at + 1 >= target_.size() || source_.size() < 2) return found;
        const std::size_t pair = PairAt(target_, at);
        found.first = pairStart_[pair];
        found.end = pairEnd_[pair];
        const SuffixMatch match = LongestSuffixMatch(source_, sourceOrder_.get(), found.first, found.end,
                                                     target_.substr(at, SEARCH_REACH), 2);
        found.place = match.rank;
        found.length = match.length;
        return found;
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
    std::unique_ptr<saidx_t[]> sourceOrder_;
    std::unique_ptr<std::int32_t[]> before_, after_;
    std::vector<std::uint32_t> pairStart_, pairEnd_;
};

}  // namespace

namespace bps {

FormatMakeResult MakeDelta(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                           std::string_view metadata, const WorkProgress& progress, const BpsStageReport& stage,
                           const MakeTuning& tuning) {
    const std::uint64_t sortedUpTo = tuning.sortedUpTo != 0 ? tuning.sortedUpTo : LARGEST_SORTED_BPS;
    std::string why;
    if (source.Size() <= sortedUpTo && target.Size() <= sortedUpTo) {
        try {
            // The suffix arrays need both files whole.
            std::string_view original;
            std::string_view modified;
            RunTogether([&] { original = source.View(0, static_cast<std::size_t>(source.Size())); },
                        [&] { modified = target.View(0, static_cast<std::size_t>(target.Size())); });
            std::optional<std::string> made = DeltaMaker(original, modified, metadata).Make(progress, stage);
            if (!made) return FormatMakeResult::Cancel();
            patch.Write(*made);
            return {};
        } catch (const std::bad_alloc&) {
            why = "There was too little memory to search the whole files for copies";
        }
    } else {
        why = "Files past " + GroupedNumber(static_cast<std::int64_t>(sortedUpTo)) +
              " bytes are too large to search whole for copies";
    }
    if (stage) stage(BpsMakeStage::Matching);
    FormatMakeResult made = MakeBpsWindowed(source, target, patch, metadata, progress, tuning);
    if (made.status == Status::Done) {
        made.note = why + ": they were searched window by window, as for an xdelta patch. " + made.note;
    }
    return made;
}

}  // namespace bps

std::optional<std::string> MakeBpsDelta(std::string_view source, std::string_view target, std::string_view metadata,
                                        const WorkProgress& progress, const BpsStageReport& stage) {
    MemorySink patch;
    const FormatMakeResult made =
        bps::MakeDelta(MemorySource(source), MemorySource(target), patch, metadata, progress, stage, {});
    if (made.status != Status::Done) return std::nullopt;
    return patch.Take();
}

}  // namespace quibo
