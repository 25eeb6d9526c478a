// SPDX-License-Identifier: MIT
#include "formats/vcdiff_secondary.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quibo::vcdiff {
namespace {

constexpr int ALPHABET = 256;

// ---- Bits as xdelta3's Huffman coders store them: the lowest bit of each
// byte first, a many-bit value with its highest bit first. Up to 64 of the
// bits to come are kept in a word, the next one in its lowest bit. ----
class BitReader {
public:
    explicit BitReader(std::string_view input)
        : at_(reinterpret_cast<const unsigned char*>(input.data())), end_(at_ + input.size()) {}
    bool Bit(unsigned& bit) {
        if (count_ == 0 && !Fill()) return false;
        bit = static_cast<unsigned>(word_ & 1);
        word_ >>= 1;
        --count_;
        return true;
    }
    bool Bits(int count, unsigned& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            unsigned bit = 0;
            if (!Bit(bit)) return false;
            value = (value << 1) | bit;
        }
        return true;
    }
    // The next `count` bits (at most 32) as they come, the first in bit 0;
    // bits past the end of the input read as 0.
    std::uint32_t Peek(int count) {
        if (count_ < count) Fill();
        return static_cast<std::uint32_t>(word_ & ((std::uint64_t{1} << count) - 1));
    }
    // Passes `count` bits; false when the input has fewer.
    bool Skip(int count) {
        if (count > count_) return false;
        word_ >>= count;
        count_ -= count;
        return true;
    }
    // Every byte was read: the last symbol ended in the last byte.
    bool AllRead() const { return at_ == end_ && count_ < 8; }

private:
    bool Fill() {
        if constexpr (std::endian::native == std::endian::little) {
            if (end_ - at_ >= 8) {
                std::uint64_t next = 0;
                std::memcpy(&next, at_, 8);
                const int bytes = (63 - count_) / 8;
                // The bits past the whole bytes taken are dropped: they come again with the next fill.
                word_ = (word_ | next << count_) & ((std::uint64_t{1} << (count_ + bytes * 8)) - 1);
                at_ += bytes;
                count_ += bytes * 8;
                return true;
            }
        }
        while (count_ <= 56 && at_ != end_) {
            word_ |= std::uint64_t{*at_++} << count_;
            count_ += 8;
        }
        return count_ != 0;
    }

    const unsigned char* at_;
    const unsigned char* end_;
    std::uint64_t word_ = 0;
    int count_ = 0;
};

// ---- DJW: per window, up to 8 static Huffman tables chosen sector by
// sector, their code lengths themselves Huffman coded after move-to-front
// and run-length (1-2) coding. Nothing carries from window to window. ----

constexpr int DJW_MAX_CODELEN = 20;
constexpr int DJW_TOTAL_CODES = DJW_MAX_CODELEN + 2;  // RUN_0, RUN_1, lengths 1..20
constexpr int DJW_MAX_CLCLEN = 15;
constexpr int DJW_MAX_GROUPS = 8;
constexpr int DJW_MAX_GBCLEN = 7;
constexpr int RUN_1 = 1;
// The code lengths' move-to-front list starts as 0, the lengths always
// coded, then the optional ones in the order they are coded.
constexpr std::array<std::uint8_t, 21> DJW_LENGTH_ORDER = {0, 4, 5, 6, 7, 8, 9, 10, 3, 11, 2,
                                                           12, 13, 1, 14, 15, 16, 17, 18, 19, 20};

// A canonical prefix code: codes given by increasing length, and within a
// length by increasing symbol. The codes of up to TABLE_BITS bits are also
// found by one look at the bits to come.
class PrefixCode {
public:
    void Build(const std::uint8_t* lengths, int symbols, int maxLength) {
        maxLength_ = maxLength;
        count_.assign(maxLength + 2, 0);
        for (int s = 0; s < symbols; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        first_.assign(maxLength + 2, 0);
        start_.assign(maxLength + 2, 0);
        std::uint32_t code = 0, index = 0;
        for (int length = 1; length <= maxLength; ++length) {
            first_[length] = code;
            start_[length] = index;
            code = (code + count_[length]) << 1;
            index += count_[length];
        }
        sorted_.assign(index, 0);
        std::vector<std::uint32_t> next(start_);
        for (int length = 1; length <= maxLength; ++length) {
            for (int s = 0; s < symbols; ++s) {
                if (lengths[s] == length) sorted_[next[length]++] = static_cast<std::uint16_t>(s);
            }
        }
        // The table holds, for each way the next bits can come, the shortest
        // code they start with, as the bit-by-bit search would find it; a
        // length set that is not a complete code leaves entries empty, and
        // codes that overflow their length are never found either way.
        tableBits_ = std::min(maxLength, TABLE_BITS);
        table_.assign(std::size_t{1} << tableBits_, Entry{});
        for (int length = 1; length <= tableBits_; ++length) {
            for (std::uint32_t i = 0; i < count_[length]; ++i) {
                const std::uint32_t value = first_[length] + i;
                if (value >> length != 0) break;
                std::uint32_t reversed = 0;
                for (int b = 0; b < length; ++b) reversed |= ((value >> (length - 1 - b)) & 1) << b;
                const Entry entry{sorted_[start_[length] + i], static_cast<std::uint8_t>(length)};
                for (std::uint32_t at = reversed; at < table_.size(); at += std::uint32_t{1} << length) {
                    if (table_[at].length == 0) table_[at] = entry;
                }
            }
        }
    }
    bool Decode(BitReader& bits, unsigned& symbol) const {
        const Entry entry = table_[bits.Peek(tableBits_)];
        if (entry.length != 0) {
            symbol = entry.symbol;
            return bits.Skip(entry.length);
        }
        std::uint32_t code = 0;
        for (int length = 1; length <= maxLength_; ++length) {
            unsigned bit = 0;
            if (!bits.Bit(bit)) return false;
            code = (code << 1) | bit;
            if (count_[length] != 0 && code >= first_[length] && code - first_[length] < count_[length]) {
                symbol = sorted_[start_[length] + code - first_[length]];
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int TABLE_BITS = 10;
    struct Entry {
        std::uint16_t symbol = 0;
        std::uint8_t length = 0;  // 0: no code this short starts here
    };
    int maxLength_ = 0, tableBits_ = 0;
    std::vector<std::uint32_t> count_, first_, start_;
    std::vector<std::uint16_t> sorted_;
    std::vector<Entry> table_;
};

// Fills `out[0..count)` with values sent as move-to-front indexes, where the
// front value may also come as a run: run digits 0 and 1 stand for 1 and 2,
// least significant first, each digit worth twice the one before it
// (bijective base 2), so that a run of any length takes a few symbols.
// Symbol s > 1 takes the value at list index s - 1 and moves it to the front.
// With `skipAfter` not 0, entry i (i >= skipAfter) is left out, and stays 0,
// when entry i - skipAfter is 0: a group gives no code where the group before
// gave none, so those lengths are never sent.
bool DecodeMoveToFront(BitReader& bits, const PrefixCode& code, std::uint8_t* list, std::size_t listSize,
                       std::uint8_t* out, std::size_t count, std::size_t skipAfter) {
    std::size_t at = 0;
    // Steps `at` over the entries left out; false once every entry is filled.
    auto nextSent = [&] {
        while (skipAfter != 0 && at < count && at >= skipAfter && out[at - skipAfter] == 0) out[at++] = 0;
        return at < count;
    };
    unsigned symbol = 0;
    while (nextSent()) {
        if (!code.Decode(bits, symbol)) return false;
        if (symbol <= RUN_1) {
            for (std::size_t worth = 1;; worth *= 2) {
                for (std::size_t copies = (symbol + 1) * worth; copies != 0; --copies) {
                    if (!nextSent()) return false;  // a run past the last entry
                    out[at++] = list[0];
                }
                if (!nextSent()) return true;
                if (!code.Decode(bits, symbol)) return false;
                if (symbol > RUN_1) break;
                if (worth > count) return false;  // the next digit alone is too long
            }
        }
        const std::size_t index = symbol - 1;
        if (index >= listSize) return false;
        const std::uint8_t value = list[index];
        std::memmove(list + 1, list, index);
        list[0] = value;
        out[at++] = value;
    }
    return true;
}

class DjwDecoder final : public SecondaryDecoder {
public:
    bool Begin(std::string_view input, std::uint64_t size) override {
        if (size == 0 || size > MostOutput(SECONDARY_DJW, input.size())) return false;
        bits_ = BitReader(input);
        unsigned value = 0;
        if (!bits_.Bits(3, value)) return false;
        groups_ = value + 1;
        sectorSize_ = size;
        if (groups_ > 1) {
            if (!bits_.Bits(5, value)) return false;
            sectorSize_ = (value + 1) * 5;
        }
        const std::uint64_t sectors = 1 + (size - 1) / sectorSize_;

        // The code lengths' own code.
        if (!bits_.Bits(4, value)) return false;
        const unsigned coded = value + 7;
        std::array<std::uint8_t, DJW_TOTAL_CODES> lengthLengths{};
        for (unsigned i = 0; i < coded; ++i) {
            if (!bits_.Bits(4, value)) return false;
            lengthLengths[i] = static_cast<std::uint8_t>(value);
        }
        PrefixCode lengthCode;
        lengthCode.Build(lengthLengths.data(), DJW_TOTAL_CODES, DJW_MAX_CLCLEN);
        std::array<std::uint8_t, DJW_LENGTH_ORDER.size()> order = DJW_LENGTH_ORDER;
        std::vector<std::uint8_t> lengths(std::size_t{groups_} * ALPHABET);
        if (!DecodeMoveToFront(bits_, lengthCode, order.data(), order.size(), lengths.data(), lengths.size(), ALPHABET)) {
            return false;
        }
        codes_.resize(groups_);
        for (unsigned g = 0; g < groups_; ++g) codes_[g].Build(&lengths[g * ALPHABET], ALPHABET, DJW_MAX_CODELEN);

        selectors_.clear();
        if (groups_ > 1) {
            std::array<std::uint8_t, DJW_MAX_GROUPS + 1> selectorLengths{};
            std::array<std::uint8_t, DJW_MAX_GROUPS> selectorOrder{};
            for (unsigned g = 0; g <= groups_; ++g) {
                if (!bits_.Bits(3, value)) return false;
                selectorLengths[g] = static_cast<std::uint8_t>(value);
                if (g < groups_) selectorOrder[g] = static_cast<std::uint8_t>(g);
            }
            PrefixCode selectorCode;
            selectorCode.Build(selectorLengths.data(), static_cast<int>(groups_ + 1), DJW_MAX_GBCLEN);
            selectors_.resize(sectors);
            if (!DecodeMoveToFront(bits_, selectorCode, selectorOrder.data(), groups_, selectors_.data(), sectors, 0)) {
                return false;
            }
        }
        left_ = size;
        sector_ = 0;
        sectorLeft_ = 0;
        return true;
    }

    bool Next(char* out, std::size_t count) override {
        if (count > left_) return false;
        // A copy of the reader, so that its word stays in a register while the output is written.
        BitReader bits = bits_;
        while (count != 0) {
            if (sectorLeft_ == 0) {
                group_ = groups_ > 1 ? selectors_[sector_] : 0;
                ++sector_;
                sectorLeft_ = std::min(sectorSize_, left_);
            }
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sectorLeft_));
            const PrefixCode& code = codes_[group_];
            for (std::size_t i = 0; i < step; ++i) {
                unsigned symbol = 0;
                if (!code.Decode(bits, symbol)) return false;
                out[i] = static_cast<char>(symbol);
            }
            out += step;
            count -= step;
            sectorLeft_ -= step;
            left_ -= step;
        }
        bits_ = bits;
        return true;
    }

    bool End() override { return left_ == 0 && bits_.AllRead(); }

private:
    BitReader bits_{{}};
    unsigned groups_ = 1, group_ = 0;
    std::uint64_t sectorSize_ = 0, sector_ = 0, sectorLeft_ = 0, left_ = 0;
    std::vector<PrefixCode> codes_;
    std::vector<std::uint8_t> selectors_;
};


// ---- FGK: an adaptive Huffman tree per section kind, for the whole patch
// (Knuth, "Dynamic Huffman Coding", 1985, with two departures of xdelta3's:
// the partner rule next to the zero leaf, and the frozen bottom leaf). The
// tree follows the sibling property, kept as told below. ----
//
// The nodes live in one array in sibling order from the top: slot 0 is the
// root, every node stands in a slot above its children's, the two children of
// a node stand side by side (the right child, bit 1, in the slot above the
// left), and weights never grow from one slot to the next (but for a frozen
// bottom leaf, which stays out of every run). A node's partner
// is then the first slot of the run of slots of its weight, and exchanging
// two nodes is exchanging what hangs below two slots: a slot keeps its
// parent. The leaf for the bytes not seen yet is always the last slot, and a
// new byte splits it into three at the end of the array.
class FgkDecoder final : public SecondaryDecoder {
public:
    FgkDecoder() {
        down_[0] = ZERO;
        run_[0] = NONE;
        leafOf_.fill(NONE);
        for (int i = 0; i < ALPHABET; ++i) unseen_[i] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < MAX_NODES; ++i) freeRuns_[i] = static_cast<std::uint16_t>(MAX_NODES - 1 - i);
        freeCount_ = MAX_NODES;
    }

    bool Begin(std::string_view input, std::uint64_t size) override {
        if (broken_ || size == 0 || size > MostOutput(SECONDARY_FGK, input.size())) return false;
        bits_ = BitReader(input);
        left_ = size;
        return true;
    }

    bool Next(char* out, std::size_t count) override {
        if (broken_ || count > left_) return false;
        // A copy of the reader, so that its word stays in a register while the output is written.
        BitReader bits = bits_;
        for (std::size_t i = 0; i < count; ++i) {
            int slot = 0;
            while ((down_[slot] & LEAF) == 0) {
                unsigned bit = 0;
                if (!bits.Bit(bit)) return Fail();
                slot = down_[slot] + 1 - static_cast<int>(bit);
            }
            int symbol = down_[slot] & SYMBOL;
            int index = -1;
            if (symbol == ALPHABET) {
                unsigned value = 0;
                if (unseenCount_ > 1 && !bits.Bits(std::bit_width(static_cast<unsigned>(unseenCount_ - 1)), value)) {
                    return Fail();
                }
                // The encoder never writes an index past the list.
                if (value >= static_cast<unsigned>(unseenCount_)) return Fail();
                index = static_cast<int>(value);
                symbol = unseen_[index];
            }
            Update(symbol, slot, index);
            out[i] = static_cast<char>(symbol);
        }
        bits_ = bits;
        left_ -= count;
        return true;
    }

    bool End() override { return !broken_ && left_ == 0 && bits_.AllRead(); }

    void Learn(std::string_view bytes) override {
        for (const char c : bytes) {
            const auto symbol = static_cast<std::uint8_t>(c);
            if (leafOf_[symbol] != NONE) {
                Update(symbol, leafOf_[symbol], -1);
            } else {
                const auto* at = std::lower_bound(unseen_.data(), unseen_.data() + unseenCount_, symbol);
                Update(symbol, nodes_ - 1, static_cast<int>(at - unseen_.data()));
            }
        }
    }

private:
    static constexpr int MAX_NODES = 2 * ALPHABET - 1;
    // down_ of a leaf: LEAF and its byte, or ALPHABET for the zero leaf; of
    // an inner node: the slot of its right child.
    static constexpr std::uint16_t LEAF = 0x8000;
    static constexpr std::uint16_t SYMBOL = 0x1FF;
    static constexpr std::uint16_t ZERO = LEAF | ALPHABET;
    static constexpr std::uint16_t NONE = 0xFFFF;

    bool Fail() {
        broken_ = true;
        return false;
    }

    // After byte `symbol` reached `slot`, its leaf or the zero leaf (then
    // `index` is its place among the unseen bytes).
    void Update(int symbol, int slot, int index) {
        if (index >= 0) {
            std::memmove(&unseen_[index], &unseen_[index + 1], static_cast<std::size_t>(unseenCount_ - index - 1));
            --unseenCount_;
            if (unseenCount_ != 0) {
                slot = Split(symbol);
                if (slot < 0) return;
            } else {
                // The last unseen byte takes the zero leaf where it stands.
                down_[slot] = static_cast<std::uint16_t>(LEAF | symbol);
                leafOf_[symbol] = static_cast<std::uint16_t>(slot);
            }
        }
        Climb(slot);
        if (unseenCount_ == 0 && frozen_ < 0) {
            // xdelta3 stops moving the bottom leaf once it falls behind the slot above it.
            const int last = nodes_ - 1;
            if (weight_[last] != weight_[last - 1]) {
                frozen_ = last;
                LeaveRun(last);
                run_[last] = NONE;
            }
        }
    }

    // The zero leaf in the last slot becomes an inner node over a new leaf
    // for `symbol` (right) and the zero leaf (left), both new slots at the
    // end; the new leaf and its parent then weigh 1. The slot the climb goes
    // on from, or -1 when the new node is the root.
    int Split(int symbol) {
        const int node = nodes_ - 1, leaf = node + 1, zero = node + 2;
        nodes_ += 2;
        down_[node] = static_cast<std::uint16_t>(leaf);
        down_[leaf] = static_cast<std::uint16_t>(LEAF | symbol);
        down_[zero] = ZERO;
        up_[leaf] = up_[zero] = static_cast<std::uint16_t>(node);
        leafOf_[symbol] = static_cast<std::uint16_t>(leaf);
        weight_[zero] = 0;
        weight_[node] = weight_[leaf] = 1;
        if (node == 0) {
            run_[zero] = NewRun(zero);
            run_[leaf] = NewRun(leaf);
            return -1;
        }
        run_[zero] = run_[node];
        runStart_[run_[zero]] = static_cast<std::uint16_t>(zero);
        run_[node] = run_[leaf] = weight_[node - 1] == 1 ? run_[node - 1] : NewRun(node);
        return up_[node];
    }

    void Climb(int q) {
        for (;;) {
            if (q == 0) {
                ++weight_[0];
                return;
            }
            if (q == frozen_) {
                ++weight_[q];
                q = up_[q];
                continue;
            }
            const int partner = runStart_[run_[q]];
            if (partner != q && weight_[q] != 0) {
                if (partner == up_[q]) {
                    // q's sibling is the zero leaf, so q weighs what its parent
                    // does: no exchange, and the two gain one together.
                    const int parent = partner;
                    ++weight_[q];
                    run_[q] = NONE;
                    Gain(parent);
                    run_[q] = parent + 1 == q ? run_[parent] : NewRun(q);
                    q = up_[parent];
                    continue;
                }
                Exchange(q, partner);
                q = partner;
            }
            Gain(q);
            q = up_[q];
        }
    }

    // Slot `s`, the first of its run, gains one and joins the run above it
    // when it now weighs the same; alone in its run and joining none, it
    // keeps its run.
    void Gain(int s) {
        const std::uint16_t r = run_[s];
        const bool alone = s + 1 == nodes_ || run_[s + 1] != r;
        ++weight_[s];
        if (s > 1 && weight_[s - 1] == weight_[s]) {
            if (alone) freeRuns_[freeCount_++] = r;
            else runStart_[r] = static_cast<std::uint16_t>(s + 1);
            run_[s] = run_[s - 1];
        } else if (!alone) {
            runStart_[r] = static_cast<std::uint16_t>(s + 1);
            run_[s] = NewRun(s);
        }
    }

    // Takes slot `s` out of its run, which it starts or ends.
    void LeaveRun(int s) {
        const std::uint16_t r = run_[s];
        if (runStart_[r] != s) return;
        if (s + 1 < nodes_ && run_[s + 1] == r) runStart_[r] = static_cast<std::uint16_t>(s + 1);
        else freeRuns_[freeCount_++] = r;
    }

    std::uint16_t NewRun(int start) {
        const std::uint16_t r = freeRuns_[--freeCount_];
        runStart_[r] = static_cast<std::uint16_t>(start);
        return r;
    }

    void Exchange(int a, int b) {
        std::swap(down_[a], down_[b]);
        Hang(a);
        Hang(b);
    }

    // Points what hangs below slot `s` back at it.
    void Hang(int s) {
        const std::uint16_t d = down_[s];
        if ((d & LEAF) != 0) {
            leafOf_[d & SYMBOL] = static_cast<std::uint16_t>(s);
        } else {
            up_[d] = up_[d + 1] = static_cast<std::uint16_t>(s);
        }
    }

    std::array<std::uint32_t, MAX_NODES> weight_{};
    std::array<std::uint16_t, MAX_NODES> down_{}, up_{}, run_{};
    std::array<std::uint16_t, MAX_NODES> runStart_{}, freeRuns_{};
    std::array<std::uint16_t, ALPHABET + 1> leafOf_{};  // slot of each byte's leaf; the last entry is the zero leaf's
    std::array<std::uint8_t, ALPHABET> unseen_{};       // the bytes not seen yet, in increasing order
    int unseenCount_ = ALPHABET, nodes_ = 1, freeCount_ = 0, frozen_ = -1;
    BitReader bits_{{}};
    std::uint64_t left_ = 0;
    bool broken_ = false;
};


// ---- LZMA: one xz stream per section, flushed at the end of each window's
// section, with no check of its own. ----

// The most a section's LZMA stream may take for its dictionary and state:
// xdelta3's strongest setting (a 64 MiB dictionary) needs about 65 MiB, and
// three of them keep an apply within its memory bound.
constexpr std::uint64_t LZMA_MEMORY_LIMIT = std::uint64_t{80} << 20;

class LzmaDecoder final : public SecondaryDecoder {
public:
    LzmaDecoder() {
        if (lzma_stream_decoder(&stream_, LZMA_MEMORY_LIMIT, 0) != LZMA_OK) broken_ = true;
    }
    ~LzmaDecoder() override { lzma_end(&stream_); }
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    bool Begin(std::string_view input, std::uint64_t size) override {
        if (broken_ || ended_ || size == 0) return false;
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        left_ = size;
        return true;
    }

    bool Next(char* out, std::size_t count) override {
        if (broken_ || count > left_ || (ended_ && count != 0)) return Fail();
        stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
        stream_.avail_out = count;
        while (stream_.avail_out != 0) {
            const std::size_t room = stream_.avail_out;
            const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
            if (result == LZMA_STREAM_END) {
                ended_ = true;  // nothing can follow, here or in a later window
                if (stream_.avail_out != 0) return Fail();
                break;
            }
            if (result != LZMA_OK) return Fail();
            if (stream_.avail_out == room && stream_.avail_in == 0) return Fail();
        }
        left_ -= count;
        return true;
    }

    bool End() override {
        if (broken_ || left_ != 0) return false;
        // Whatever input is left must give nothing more.
        while (stream_.avail_in != 0 && !ended_) {
            std::uint8_t spare = 0;
            stream_.next_out = &spare;
            stream_.avail_out = 1;
            const std::size_t before = stream_.avail_in;
            const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
            if (stream_.avail_out == 0) return Fail();
            if (result == LZMA_STREAM_END) ended_ = true;
            else if (result != LZMA_OK || stream_.avail_in == before) return Fail();
        }
        return stream_.avail_in == 0;
    }

private:
    bool Fail() {
        broken_ = true;
        return false;
    }
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::uint64_t left_ = 0;
    bool broken_ = false, ended_ = false;
};

}  // namespace

bool SecondaryDecoder::Decode(std::string_view input, std::uint64_t size, std::string& output) {
    output.clear();
    if (size > SIZE_MAX || !Begin(input, size)) return false;
    // Grown a piece at a time, so that a claimed size takes memory only as the stream really gives it.
    constexpr std::size_t PIECE = std::size_t{4} << 20;
    while (output.size() < size) {
        const std::size_t have = output.size();
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size - have, PIECE));
        output.resize(have + step);
        if (!Next(output.data() + have, step)) return false;
    }
    return End();
}

std::string_view SecondaryName(int id) {
    switch (id) {
        case SECONDARY_DJW: return "DJW";
        case SECONDARY_LZMA: return "LZMA";
        case SECONDARY_FGK: return "FGK";
        default: return {};
    }
}

std::unique_ptr<SecondaryDecoder> MakeSecondaryDecoder(int id) {
    switch (id) {
        case SECONDARY_DJW: return std::make_unique<DjwDecoder>();
        case SECONDARY_LZMA: return std::make_unique<LzmaDecoder>();
        case SECONDARY_FGK: return std::make_unique<FgkDecoder>();
        default: return nullptr;
    }
}

std::uint64_t MostOutput(int id, std::uint64_t input) {
    // Every Huffman symbol takes at least one bit.
    if (id == SECONDARY_DJW || id == SECONDARY_FGK) return input * 8;
    return 0;
}

// ---- The encoder. ----

struct LzmaSectionEncoder::State {
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options{};
    bool started = false;
    ~State() { lzma_end(&stream); }
};

// The preset of the maker's LZMA: its 8 MiB dictionary spans a whole window's section.
constexpr std::uint32_t LZMA_PRESET = 6;

LzmaSectionEncoder::LzmaSectionEncoder() : state_(std::make_unique<State>()) {}
LzmaSectionEncoder::~LzmaSectionEncoder() = default;

std::string LzmaSectionEncoder::Encode(std::string_view section) {
    State& s = *state_;
    if (!s.started) {
        if (lzma_lzma_preset(&s.options, LZMA_PRESET)) throw std::runtime_error("LZMA preset refused");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &s.options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_stream_encoder(&s.stream, filters, LZMA_CHECK_NONE) != LZMA_OK) {
            throw std::runtime_error("LZMA encoder could not start");
        }
        s.started = true;
    }
    std::string out;
    s.stream.next_in = reinterpret_cast<const std::uint8_t*>(section.data());
    s.stream.avail_in = section.size();
    std::array<std::uint8_t, 1 << 16> buffer{};
    for (;;) {
        s.stream.next_out = buffer.data();
        s.stream.avail_out = buffer.size();
        const lzma_ret result = lzma_code(&s.stream, LZMA_SYNC_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - s.stream.avail_out);
        if (result == LZMA_STREAM_END) return out;
        if (result != LZMA_OK) throw std::runtime_error("LZMA encoder failed");
    }
}

}  // namespace quibo::vcdiff
