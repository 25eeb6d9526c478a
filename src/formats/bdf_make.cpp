// SPDX-License-Identifier: MIT
// The BDF maker. Matches come from a suffix array of the source; each is
// grown forwards and backwards over the bytes around it for as long as more
// of them agree than differ, so that a hack's few changed bytes inside a
// matched stretch become diff bytes (zero where they agree, which bzip2
// packs to almost nothing) instead of extra bytes.
#include "formats/bdf.h"
#include "formats/suffix_search.h"

#include "common/image_buffer.h"
#include "common/parallel.h"
#include "formats/patch_limits.h"

#include <divsufsort.h>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace quibo {
namespace {

// A search compares at most this far: a longer match is taken in steps of
// this, which keeps the search cheap in long runs of one byte.
constexpr std::size_t SEARCH_REACH = 4096;
// A match that beats going on at the last offset by more than this many
// bytes starts a new triple.
constexpr std::size_t BETTER_BY = 8;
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

// bzip2 at its largest block size, as bsdiff writes it.
std::string Bzip2(std::string_view bytes) {
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) throw std::bad_alloc();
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

class Maker {
public:
    Maker(std::string_view source, std::string_view target) : old_(source), new_(target) {}

    std::optional<std::string> Make(const WorkProgress& progress) {
        const auto total = static_cast<std::int64_t>(new_.size());
        if (progress && !progress(0, total)) return std::nullopt;
        order_.reset(new saidx_t[std::max<std::size_t>(old_.size(), 1)]);
        AdviseHugePages(order_.get(), old_.size() * sizeof(saidx_t));
        if (!old_.empty()) {
            divsufsort(reinterpret_cast<const sauchar_t*>(old_.data()), order_.get(), static_cast<saidx_t>(old_.size()));
        }
        if (progress && !progress(0, total)) return std::nullopt;
        streams_.diff.reserve(new_.size());

        const std::int64_t n = Size(old_), m = Size(new_);
        std::int64_t scan = 0, length = 0, position = 0;
        std::int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
        std::size_t nextReport = PROGRESS_STEP;
        while (scan < m) {
            if (progress && static_cast<std::size_t>(scan) >= nextReport) {
                nextReport = static_cast<std::size_t>(scan) + PROGRESS_STEP;
                if (!progress(scan, total)) return std::nullopt;
            }
            // Look for the next place where a fresh match beats going on at
            // the last offset; `atOffset` counts how many bytes of the current
            // match the last offset would have got right.
            std::int64_t atOffset = 0;
            std::int64_t counted = scan += length;
            for (; scan < m; ++scan) {
                Search(scan, position, length);
                for (; counted < scan + length; ++counted) {
                    if (SameAt(counted + lastOffset, counted)) ++atOffset;
                }
                if ((length == atOffset && length != 0) || length > atOffset + static_cast<std::int64_t>(BETTER_BY)) break;
                if (SameAt(scan + lastOffset, scan)) --atOffset;
            }
            if (length == atOffset && scan != m) continue;

            // Grow the last match forwards while agreeing bytes outnumber the rest.
            std::int64_t forward = 0;
            for (std::int64_t i = 0, agree = 0, best = 0; lastScan + i < scan && lastPosition + i < n;) {
                if (old_[lastPosition + i] == new_[lastScan + i]) ++agree;
                ++i;
                if (agree * 2 - i > best * 2 - forward) {
                    best = agree;
                    forward = i;
                }
            }
            // And the new match backwards.
            std::int64_t backward = 0;
            if (scan < m) {
                for (std::int64_t i = 1, agree = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                    if (old_[position - i] == new_[scan - i]) ++agree;
                    if (agree * 2 - i > best * 2 - backward) {
                        best = agree;
                        backward = i;
                    }
                }
            }
            // Where the two overlap, the split that keeps the most agreeing bytes.
            if (lastScan + forward > scan - backward) {
                const std::int64_t overlap = (lastScan + forward) - (scan - backward);
                std::int64_t score = 0, best = 0, split = 0;
                for (std::int64_t i = 0; i < overlap; ++i) {
                    if (new_[lastScan + forward - overlap + i] == old_[lastPosition + forward - overlap + i]) ++score;
                    if (new_[scan - backward + i] == old_[position - backward + i]) --score;
                    if (score > best) {
                        best = score;
                        split = i + 1;
                    }
                }
                forward += split - overlap;
                backward -= split;
            }

            Emit(lastScan, lastPosition, forward, scan - backward, position - backward);
            lastScan = scan - backward;
            lastPosition = position - backward;
            lastOffset = position - scan;
        }
        return streams_.Patch(new_.size());
    }

private:
    static std::int64_t Size(std::string_view bytes) { return static_cast<std::int64_t>(bytes.size()); }

    bool SameAt(std::int64_t oldAt, std::int64_t newAt) const {
        return oldAt >= 0 && oldAt < Size(old_) && old_[oldAt] == new_[newAt];
    }

    // One triple: `add` diff bytes from (newFrom, oldFrom), extra bytes up to
    // `nextScan`, then the seek to `nextPosition`. Runs past LARGEST_RUN are
    // split, with the extra bytes in the last piece.
    void Emit(std::int64_t newFrom, std::int64_t oldFrom, std::int64_t add, std::int64_t nextScan,
              std::int64_t nextPosition) {
        for (std::int64_t i = 0; i < add; ++i) {
            streams_.diff.push_back(static_cast<char>(new_[newFrom + i] - old_[oldFrom + i]));
        }
        const std::int64_t extraFrom = newFrom + add;
        streams_.extra.append(new_.substr(static_cast<std::size_t>(extraFrom), static_cast<std::size_t>(nextScan - extraFrom)));
        std::uint64_t diffLeft = static_cast<std::uint64_t>(add);
        std::uint64_t extraLeft = static_cast<std::uint64_t>(nextScan - extraFrom);
        std::int64_t sourceAt = oldFrom;
        do {
            const std::uint64_t step = std::min(diffLeft, LARGEST_RUN);
            const bool last = step == diffLeft && extraLeft <= LARGEST_RUN;
            const std::uint64_t extra = step == diffLeft ? std::min(extraLeft, LARGEST_RUN) : 0;
            sourceAt += static_cast<std::int64_t>(step);
            const std::int64_t seek = last ? nextPosition - sourceAt : 0;
            streams_.Triple(step, extra, seek);
            sourceAt += seek;
            diffLeft -= step;
            extraLeft -= extra;
        } while (diffLeft + extraLeft > 0);
    }

    // The source place whose bytes share the longest start with the target
    // at `at` (up to SEARCH_REACH), and that length.
    void Search(std::int64_t at, std::int64_t& position, std::int64_t& length) const {
        position = 0;
        length = 0;
        if (old_.empty()) return;
        const std::string_view key = new_.substr(static_cast<std::size_t>(at), SEARCH_REACH);
        const SuffixMatch found = LongestSuffixMatch(old_, order_.get(), 0, old_.size(), key);
        if (found.length == 0) return;
        length = static_cast<std::int64_t>(found.length);
        position = static_cast<std::int64_t>(order_[found.rank]);
    }

    std::string_view old_, new_;
    std::unique_ptr<saidx_t[]> order_;
    Streams streams_;
};

}  // namespace

std::optional<std::string> MakeBdf(std::string_view source, std::string_view target, const WorkProgress& progress) {
    if (source.size() <= BDF_LARGEST_DELTA_FILE && target.size() <= BDF_LARGEST_DELTA_FILE) {
        try {
            return Maker(source, target).Make(progress);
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
        return FormatMakeResult{FormatMakeResult::Status::Refused, "a BDF patch is made of files up to 4 GiB", {}};
    }
    std::string sourceCopy, targetCopy;
    const std::string_view old = WholeOf(source, sourceCopy);
    const std::string_view made = WholeOf(target, targetCopy);
    const std::optional<std::string> bytes = MakeBdf(old, made, progress);
    if (!bytes) return FormatMakeResult{FormatMakeResult::Status::Cancelled, {}, {}};
    patch.Write(*bytes);
    return FormatMakeResult{};
}

}  // namespace quibo
