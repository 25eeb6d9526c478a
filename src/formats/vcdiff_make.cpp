// SPDX-License-Identifier: MIT
// The xdelta maker: the shared windowed matcher (formats/delta_matcher.h)
// costs each copy by the bytes of its code and its address as the address
// caches will stand, keeps each window's source segment within what a
// decoder's window arithmetic holds, and writes every window with the
// default code table, its Adler-32 and, if asked, LZMA sections.
#include "formats/vcdiff.h"

#include "formats/adler32.h"
#include "formats/delta_matcher.h"
#include "formats/vcdiff_secondary.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quibo {
namespace {

using namespace vcdiff;

// A window's source segment stays within this span, which every decoder's
// window arithmetic holds; a copy that widens it past NEAR_SPAN must be
// long to be worth the reads a decoder makes far from the others.
constexpr std::uint64_t LARGEST_SPAN = std::uint64_t{1} << 30;
constexpr std::uint64_t NEAR_SPAN = std::uint64_t{12} << 20;
constexpr std::size_t LEAST_FAR_COPY = 256;

constexpr char SECONDARY_UNKNOWN_TEXT[] = "Quibo makes xdelta patches with secondary compression \"lzma\" or none";

using delta::Op;

class Maker {
public:
    // The fewest bytes a copy costs: its code and one byte of address.
    static constexpr std::ptrdiff_t LEAST_COST = 2;

    Maker(const ByteSource& source, const ByteSource& target, ByteSink& patch, const FormatMakeOptions& options)
        : target_(target), patch_(patch), options_(options), matcher_(source, target.Size(), options.tuning),
          cache_(DEFAULT_NEAR, DEFAULT_SAME) {}

    FormatMakeResult Run(const WorkProgress& progress) {
        const bool lzma = options_.secondary == "lzma";
        if (!options_.secondary.empty() && options_.secondary != "none" && !lzma) {
            return FormatMakeResult::Refuse(SECONDARY_UNKNOWN_TEXT);
        }
        if (lzma) {
            for (auto& encoder : encoders_) encoder = std::make_unique<LzmaSectionEncoder>();
        }
        WriteHeader(lzma);
        if (!matcher_.IndexSource(progress)) return FormatMakeResult::Cancel();
        const std::uint64_t total = target_.Size();
        // An empty target still gets its one empty window: xdelta3 finds nothing to output without it.
        for (std::uint64_t at = 0; at < total || at == 0; at += matcher_.WindowSize()) {
            matcher_.ReadWindow(target_, at);
            matcher_.Match(*this);
            WriteWindow();
            const auto done = static_cast<std::int64_t>(at + matcher_.Window().size());
            if (progress && !progress(done, static_cast<std::int64_t>(total))) {
                return FormatMakeResult::Cancel();
            }
        }
        FormatMakeResult made;
        made.note = matcher_.Note();
        return made;
    }

    // What the matcher asks of its coder (formats/delta_matcher.h).
    void BeginWindow(std::uint64_t) {
        segmentFrom_ = UINT64_MAX;
        segmentTo_ = 0;
        for (Shadow& near : near_) near = Shadow{};
        for (Shadow& same : same_) same = Shadow{};
        nextNear_ = 0;
    }
    std::size_t CopyCost(bool source, std::uint64_t from, std::size_t size, std::size_t at) const {
        return InstBytes(size) + AddressBytes(source, from, size, at);
    }
    bool SourceAllows(std::uint64_t from, std::size_t size) const { return SpanAllows(from, size); }
    void Took(const Op& op, std::size_t) {
        if (op.type != Op::Copy) return;
        if (op.fromSource) {
            segmentFrom_ = std::min(segmentFrom_, op.from);
            segmentTo_ = std::max(segmentTo_, op.from + op.size);
        }
        Remember(op.fromSource, op.from);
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
        for (const Op& op : matcher_.Ops()) {
            if (op.type == Op::Add) {
                data.append(matcher_.Window(), static_cast<std::size_t>(op.from), op.size);
                if (waitingAdd != 0) addCode(waitingAdd);
                waitingAdd = 0;
                if (op.size <= 4) waitingAdd = op.size;
                else addCode(op.size);
            } else if (op.type == Op::Run) {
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
        AppendInteger(body, matcher_.Window().size());
        body.push_back(static_cast<char>(delta));
        for (const std::string* section : sections) AppendInteger(body, section->size());
        const std::uint32_t sum = Adler32(matcher_.Window());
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

    const ByteSource& target_;
    ByteSink& patch_;
    const FormatMakeOptions& options_;
    delta::Matcher matcher_;
    std::uint64_t segmentFrom_ = UINT64_MAX, segmentTo_ = 0;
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
