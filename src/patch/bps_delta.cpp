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
// them. The stack of the scan lives in the front of the array it consumes.
void EarlierNeighbours(std::vector<saidx_t>& order, std::vector<std::int32_t>& before, std::vector<std::int32_t>& after) {
    const std::size_t size = order.size();
    before.assign(size, NONE);
    after.assign(size, NONE);
    std::size_t depth = 0;  // order[0..depth) is the stack: positions, rising
    for (std::size_t k = 0; k < size; ++k) {
        const saidx_t position = order[k];
        while (depth > 0 && order[depth - 1] > position) {
            after[static_cast<std::size_t>(order[depth - 1])] = position;
            --depth;
        }
        if (depth > 0) before[static_cast<std::size_t>(position)] = order[depth - 1];
        order[depth++] = position;
    }
}

class DeltaMaker {
public:
    DeltaMaker(std::string_view source, std::string_view target, std::string_view metadata)
        : source_(source), target_(target), writer_(source, target, metadata) {}

    std::optional<std::string> Make(const WorkProgress& progress) {
        const auto total = static_cast<std::int64_t>(target_.size());
        if (progress && !progress(0, total)) return std::nullopt;
        bps::FileCrcs crcs;
        {
            // Both arrays and both sums at once: the arrays are most of the time.
            std::thread sourceSide([&] {
                sourceOrder_ = SuffixArray(source_);
                crcs.source = Crc32(source_);
            });
            std::vector<saidx_t> targetOrder = SuffixArray(target_);
            EarlierNeighbours(targetOrder, before_, after_);
            targetOrder = {};
            crcs.target = Crc32(target_);
            sourceSide.join();
        }
        if (progress && !progress(0, total)) return std::nullopt;

        const std::size_t size = target_.size();
        std::size_t at = 0, literal = 0, nextReport = PROGRESS_STEP;
        Copy current = size > 0 ? Best(at) : Copy{};
        while (at < size) {
            if (progress && at >= nextReport) {
                nextReport = at + PROGRESS_STEP;
                if (!progress(static_cast<std::int64_t>(at), total)) return std::nullopt;
            }
            // A copy inside a literal stretch also costs the header of the next stretch.
            if (current.length == 0 || current.Gain() < (at > literal ? 2 : 0)) {
                if (++at < size) current = Best(at);
                continue;
            }
            if (at + 1 < size) {
                // One byte later may start a copy that saves more than that byte costs.
                const Copy later = Best(at + 1);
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
            if (at < size) current = Best(at);
        }
        if (size > literal) writer_.AddTargetRead(size - literal);
        return writer_.Finish(crcs.source, crcs.target);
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

    // The most saving action that starts at target position `at`.
    Copy Best(std::size_t at) const {
        Copy best;
        // Reading the source in place and going on where the last source copy
        // ended are the cheapest actions and the common case in a hack.
        KeepBetter(best, Candidate(bps::SourceRead, at, SourceMatch(at, at)));
        const std::size_t cursor = writer_.SourceCursor();
        if (cursor != at) KeepBetter(best, Candidate(bps::SourceCopy, cursor, SourceMatch(cursor, at)));
        if (best.length >= LONG_ENOUGH) return best;

        for (const std::int32_t earlier : {before_[at], after_[at]}) {
            if (earlier == NONE) continue;
            const auto from = static_cast<std::size_t>(earlier);
            KeepBetter(best, Candidate(bps::TargetCopy, from, TargetMatch(from, at)));
        }
        if (best.length >= LONG_ENOUGH) return best;

        if (const auto [from, length] = SearchSource(at); length > 0) {
            if (from == at) {
                KeepBetter(best, Candidate(bps::SourceRead, at, length));
            } else {
                KeepBetter(best, Candidate(bps::SourceCopy, from, SourceMatch(from, at)));
            }
        }
        return best;
    }

    // The source position whose bytes share the longest start with the target
    // at `at`: a binary search over the source's suffixes, which passes both
    // neighbours of the target's place in their order.
    std::pair<std::size_t, std::size_t> SearchSource(std::size_t at) const {
        const std::size_t count = sourceOrder_.size();
        const char* key = target_.data() + at;
        const std::size_t keyLength = std::min(target_.size() - at, SEARCH_REACH);
        std::size_t low = 0, high = count, lowCommon = 0, highCommon = 0;
        std::size_t bestFrom = 0, bestLength = 0;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const auto from = static_cast<std::size_t>(sourceOrder_[mid]);
            const std::size_t limit = std::min(source_.size() - from, keyLength);
            const std::size_t skip = std::min({lowCommon, highCommon, limit});
            const std::size_t common = skip + CommonLength(source_.data() + from + skip, key + skip, limit - skip);
            if (common > bestLength) {
                bestLength = common;
                bestFrom = from;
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
        return {bestFrom, bestLength};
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
    std::vector<std::int32_t> before_, after_;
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
