// SPDX-License-Identifier: MIT
// The BPS maker for files of any size: the windowed matcher of the xdelta
// maker, costing each copy as BPS stores it (a SourceRead where the original
// lies at the same position, else a SourceCopy or TargetCopy whose offset
// counts from where the last one of its kind ended), and each window's
// choices written out as BPS actions before the next window is read.
#include "formats/bps.h"

#include "common/crc32.h"
#include "common/parallel.h"
#include "formats/bps_writer.h"
#include "formats/delta_matcher.h"

#include <string>

namespace quibo {
namespace {

using delta::Op;

class WindowedMaker {
public:
    // The fewest bytes a copy costs: a SourceRead's head.
    static constexpr std::ptrdiff_t LEAST_COST = 1;

    WindowedMaker(const ByteSource& source, const ByteSource& target, ByteSink& patch, std::string_view metadata,
                  const MakeTuning& tuning)
        : source_(source), target_(target), patch_(patch), matcher_(source, target.Size(), tuning),
          writer_(source.Size(), target.Size(), metadata) {}

    FormatMakeResult Run(const WorkProgress& progress) {
        const FormatMakeResult cancelled = FormatMakeResult::Cancel();
        const std::uint64_t size = target_.Size();
        const auto total = static_cast<std::int64_t>(size);
        if (progress && !progress(0, total)) return cancelled;
        // Both read the whole original: its sum is taken beside its index.
        std::uint32_t sourceCrc = 0;
        bool indexed = false;
        RunTogether([&] { sourceCrc = Crc32OfSource(source_, 0, source_.Size()); },
                    [&] { indexed = matcher_.IndexSource(progress); }, source_.ReadsFromAnyThread());
        if (!indexed) return cancelled;
        std::uint32_t targetCrc = 0;
        for (std::uint64_t at = 0; at < size; at += matcher_.WindowSize()) {
            const std::string_view window = matcher_.ReadWindow(target_, at);
            RunTogether([&] { targetCrc = Crc32Update(targetCrc, window.data(), window.size()); },
                        [&] { matcher_.Match(*this); });
            Write(window);
            patch_.Write(writer_.Drain());
            if (progress && !progress(static_cast<std::int64_t>(at + window.size()), total)) return cancelled;
        }
        WriteLast();
        patch_.Write(writer_.Finish(sourceCrc, targetCrc));
        FormatMakeResult made;
        made.note = matcher_.Note();
        return made;
    }

    // What the matcher asks of its coder (formats/delta_matcher.h). Its
    // cursors run ahead of the writer's through the window being matched.
    void BeginWindow(std::uint64_t windowAt) { windowAt_ = windowAt; }
    std::size_t CopyCost(bool fromSource, std::uint64_t from, std::size_t size, std::size_t at) const {
        const std::size_t head = static_cast<std::size_t>(VarintSize((size - 1) << 2));
        if (!fromSource) return head + static_cast<std::size_t>(VarintSize(bps::EncodeMove(targetCursor_, windowAt_ + from)));
        if (from == windowAt_ + at) return head;
        return head + static_cast<std::size_t>(VarintSize(bps::EncodeMove(sourceCursor_, from)));
    }
    bool SourceAllows(std::uint64_t, std::size_t) const { return true; }
    void Took(const Op& op, std::size_t at) {
        if (op.type == Op::Run) {
            targetCursor_ = windowAt_ + at + op.size - 1;
        } else if (op.type == Op::Copy && !op.fromSource) {
            targetCursor_ = windowAt_ + op.from + op.size;
        } else if (op.type == Op::Copy && op.from != windowAt_ + at) {
            sourceCursor_ = op.from + op.size;
        }
    }

private:
    // The window's choices as actions. What was written last waits, so that
    // what comes next may extend it across the window's edge: bytes added (up
    // to CARRIED_LITERAL of them into the next window), or a copy that the
    // next one goes on from.
    void Write(std::string_view window) {
        std::size_t at = 0, literalFrom = 0, literal = 0;
        const auto pend = [&](std::size_t count) {
            WriteCopy();
            if (literal == 0) literalFrom = at;
            literal += count;
        };
        const auto writeLiteral = [&] {
            if (literal == 0 && carried_.empty()) return;
            if (carried_.empty()) {
                writer_.AddTargetRead(window.substr(literalFrom, literal));
            } else {
                carried_.append(window.substr(literalFrom, literal));
                writer_.AddTargetRead(carried_);
                carried_.clear();
            }
            literal = 0;
        };
        const auto copy = [&](bps::Action action, std::uint64_t from, std::uint64_t size) {
            writeLiteral();
            if (copy_.size != 0 && copy_.action == action &&
                (action == bps::SourceRead || copy_.from + copy_.size == from)) {
                copy_.size += size;
                return;
            }
            WriteCopy();
            copy_ = {action, from, size};
        };
        for (const Op& op : matcher_.Ops()) {
            const std::uint64_t here = windowAt_ + at;
            if (op.type == Op::Add) {
                pend(op.size);
            } else if (op.type == Op::Run) {
                // A copy of the byte before it where that is the same byte
                // (the run goes on from the window before), else its first
                // byte literally and a copy that repeats it.
                const bool goesOn = at != 0 ? static_cast<std::uint8_t>(window[at - 1]) == op.byte
                                            : here != 0 && lastByte_ == op.byte;
                if (goesOn) {
                    copy(bps::TargetCopy, here - 1, op.size);
                } else {
                    pend(1);
                    copy(bps::TargetCopy, here, op.size - 1);
                }
            } else if (!op.fromSource) {
                copy(bps::TargetCopy, windowAt_ + op.from, op.size);
            } else {
                copy(op.from == here ? bps::SourceRead : bps::SourceCopy, op.from, op.size);
            }
            at += op.size;
        }
        if (literal != 0 && carried_.size() + literal <= CARRIED_LITERAL) {
            carried_.append(window.substr(literalFrom, literal));
        } else {
            writeLiteral();
        }
        if (!window.empty()) lastByte_ = static_cast<std::uint8_t>(window.back());
    }

    void WriteCopy() {
        switch (copy_.action) {
            case bps::SourceRead: writer_.AddSourceRead(copy_.size); break;
            case bps::SourceCopy: writer_.AddSourceCopy(copy_.from, copy_.size); break;
            case bps::TargetCopy: writer_.AddTargetCopy(copy_.from, copy_.size); break;
            case bps::TargetRead: break;
        }
        copy_ = {};
    }

    // The last action, once it is known to be neither extended nor joined.
    void WriteLast() {
        if (copy_.size != 0) WriteCopy();
        if (!carried_.empty()) writer_.AddTargetRead(carried_);
        carried_.clear();
    }

    // Bytes added at the end of a window up to this many wait for the next
    // window's: a longer stretch is split for one more head, and memory
    // stays bounded by the window.
    static constexpr std::size_t CARRIED_LITERAL = std::size_t{64} << 10;

    struct Copy {
        bps::Action action = bps::TargetRead;
        std::uint64_t from = 0, size = 0;  // size 0: none
    };
    const ByteSource& source_;
    const ByteSource& target_;
    ByteSink& patch_;
    delta::Matcher matcher_;
    bps::Writer writer_;
    std::uint64_t windowAt_ = 0, sourceCursor_ = 0, targetCursor_ = 0;
    Copy copy_;             // a copy not yet written
    std::string carried_;   // bytes added at the end of the windows before, not yet written
    std::uint8_t lastByte_ = 0;  // of the window before
};

}  // namespace

FormatMakeResult MakeBpsWindowed(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                                 std::string_view metadata, const WorkProgress& progress, const MakeTuning& tuning) {
    return WindowedMaker(source, target, patch, metadata, tuning).Run(progress);
}

}  // namespace quibo
