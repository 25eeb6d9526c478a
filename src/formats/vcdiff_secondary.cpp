// SPDX-License-Identifier: MIT
#include "formats/vcdiff_secondary.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace quibo::vcdiff {
namespace {

constexpr int ALPHABET = 256;

// ---- Bits as xdelta3's Huffman coders store them: the lowest bit of each
// byte first, a many-bit value with its highest bit first. ----
class BitReader {
public:
    explicit BitReader(std::string_view input) : input_(input) {}
    bool Bit(unsigned& bit) {
        if (mask_ == 0x100) {
            if (at_ == input_.size()) return false;
            byte_ = static_cast<unsigned char>(input_[at_++]);
            mask_ = 1;
        }
        bit = (byte_ & mask_) != 0 ? 1 : 0;
        mask_ <<= 1;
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
    // Every byte was read: the last symbol ended in the last byte.
    bool AllRead() const { return at_ == input_.size(); }

private:
    std::string_view input_;
    std::size_t at_ = 0;
    unsigned byte_ = 0, mask_ = 0x100;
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
// length by increasing symbol.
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
    }
    bool Decode(BitReader& bits, unsigned& symbol) const {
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
    int maxLength_ = 0;
    std::vector<std::uint32_t> count_, first_, start_;
    std::vector<std::uint16_t> sorted_;
};

// Move-to-front with 1-2 run coding: RUN_0 and RUN_1 spell how often the
// front value repeats (bijective base 2), any other symbol s brings value
// s - 1 of the list to the front. With `skip`, a value whose counterpart
// `skip` places back is 0 stays 0 without a symbol.
bool DecodeOneTwo(BitReader& bits, const PrefixCode& code, std::uint8_t* order, std::size_t orderSize,
                  std::size_t count, std::size_t skip, std::uint8_t* values) {
    std::size_t n = 0, repeat = 0, move = 0;
    unsigned shift = 0;
    while (n < count) {
        if (skip != 0 && n >= skip && values[n - skip] == 0) {
            values[n++] = 0;
            continue;
        }
        if (repeat != 0) {
            values[n++] = order[0];
            --repeat;
            continue;
        }
        if (move != 0) {
            const std::uint8_t value = order[move];
            std::copy_backward(order, order + move, order + move + 1);
            order[0] = value;
            values[n++] = value;
            move = 0;
            continue;
        }
        unsigned symbol = 0;
        if (!code.Decode(bits, symbol)) return false;
        if (symbol <= RUN_1) {
            if (shift > 24) return false;
            repeat = std::size_t{symbol + 1} << shift;
            ++shift;
        } else {
            move = symbol - 1;
            if (move >= orderSize) return false;
            shift = 0;
        }
    }
    return repeat == 0;
}

class DjwDecoder final : public SecondaryDecoder {
public:
    bool Decode(std::string_view input, std::uint64_t size, std::string& output) override {
        if (size == 0 || size > MostOutput(SECONDARY_DJW, input.size())) return false;
        BitReader bits(input);
        unsigned value = 0;
        if (!bits.Bits(3, value)) return false;
        const unsigned groups = value + 1;
        std::uint64_t sectorSize = size;
        if (groups > 1) {
            if (!bits.Bits(5, value)) return false;
            sectorSize = (value + 1) * 5;
        }
        const std::uint64_t sectors = 1 + (size - 1) / sectorSize;

        // The code lengths' own code.
        if (!bits.Bits(4, value)) return false;
        const unsigned coded = value + 7;
        std::array<std::uint8_t, DJW_TOTAL_CODES> lengthLengths{};
        for (unsigned i = 0; i < coded; ++i) {
            if (!bits.Bits(4, value)) return false;
            lengthLengths[i] = static_cast<std::uint8_t>(value);
        }
        PrefixCode lengthCode;
        lengthCode.Build(lengthLengths.data(), DJW_TOTAL_CODES, DJW_MAX_CLCLEN);
        std::array<std::uint8_t, DJW_LENGTH_ORDER.size()> order = DJW_LENGTH_ORDER;
        std::vector<std::uint8_t> lengths(std::size_t{groups} * ALPHABET);
        if (!DecodeOneTwo(bits, lengthCode, order.data(), order.size(), lengths.size(), ALPHABET, lengths.data())) {
            return false;
        }
        std::vector<PrefixCode> codes(groups);
        for (unsigned g = 0; g < groups; ++g) codes[g].Build(&lengths[g * ALPHABET], ALPHABET, DJW_MAX_CODELEN);

        std::vector<std::uint8_t> selectors;
        if (groups > 1) {
            std::array<std::uint8_t, DJW_MAX_GROUPS + 1> selectorLengths{};
            std::array<std::uint8_t, DJW_MAX_GROUPS + 1> selectorOrder{};
            for (unsigned g = 0; g <= groups; ++g) {
                if (!bits.Bits(3, value)) return false;
                selectorLengths[g] = static_cast<std::uint8_t>(value);
                selectorOrder[g] = static_cast<std::uint8_t>(g);
            }
            PrefixCode selectorCode;
            selectorCode.Build(selectorLengths.data(), static_cast<int>(groups + 1), DJW_MAX_GBCLEN);
            selectors.resize(sectors);
            if (!DecodeOneTwo(bits, selectorCode, selectorOrder.data(), groups + 1, sectors, 0, selectors.data())) {
                return false;
            }
        }

        output.resize(size);
        std::uint64_t at = 0;
        for (std::uint64_t sector = 0; sector < sectors; ++sector) {
            const unsigned group = groups > 1 ? selectors[sector] : 0;
            if (group >= groups) return false;
            const std::uint64_t end = std::min(size, at + sectorSize);
            for (; at < end; ++at) {
                unsigned symbol = 0;
                if (!codes[group].Decode(bits, symbol)) return false;
                output[at] = static_cast<char>(symbol);
            }
        }
        return bits.AllRead();
    }
};

// ---- FGK: one adaptive Huffman tree per section, carried on from window to
// window. A byte not seen yet is coded as the path to the zero-weight node
// followed by its place among the unseen bytes. The tree must evolve exactly
// as the encoder's, so its rules (sibling order, blocks of equal weight,
// where new nodes go) follow xdelta3's coder. ----

constexpr int NONE = -1;
constexpr int FGK_NODES = 2 * ALPHABET - 1;
constexpr int FGK_BLOCKS = 2 * FGK_NODES;

class FgkDecoder final : public SecondaryDecoder {
public:
    FgkDecoder() {
        zeroCount_ = ALPHABET + 2;
        Factor();
        Factor();
        for (int b = 0; b < FGK_BLOCKS; ++b) blockNext_[b] = b + 1 < FGK_BLOCKS ? b + 1 : NONE;
        freeBlock_ = 0;
        for (int s = 0; s < ALPHABET; ++s) {
            Node& node = nodes_[s];
            node.rightChild = s + 1 < ALPHABET ? s + 1 : NONE;
            node.leftChild = s >= 1 ? s - 1 : NONE;
        }
    }

    bool Decode(std::string_view input, std::uint64_t size, std::string& output) override {
        if (broken_ || size == 0 || size > MostOutput(SECONDARY_FGK, input.size())) return false;
        output.resize(size);
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const auto byte = static_cast<unsigned char>(input[i]);
            for (unsigned mask = 1; mask != 0x100; mask <<= 1) {
                if (!DecodeBit((byte & mask) != 0 ? 1 : 0)) continue;
                if (broken_) return false;
                const int symbol = DecodeSymbol();
                if (broken_) return false;
                output[at++] = static_cast<char>(symbol);
                // The rest of the byte is padding; input left over is a defect.
                if (at == size) return i + 1 == input.size();
            }
            if (broken_) return false;
        }
        broken_ = true;
        return false;
    }

    void Learn(std::string_view bytes) override {
        for (char c : bytes) {
            if (broken_) return;
            Update(static_cast<unsigned char>(c));
        }
        walk_ = root_;
    }

private:
    struct Node {
        std::uint32_t weight = 0;
        int parent = NONE, leftChild = NONE, rightChild = NONE;
        int left = NONE, right = NONE;  // neighbours in the order of weights
        int block = NONE;               // the block of nodes of its weight
    };

    bool Valid(int node) {
        if (node < 0 || node >= FGK_NODES) broken_ = true;
        return !broken_;
    }

    // The count of unseen bytes went down by one: how many bits their index takes.
    void Factor() {
        const unsigned count = --zeroCount_;
        zeroBits_ = 0;
        for (unsigned i = count; i > 1; i >>= 1) ++zeroBits_;
        zeroRem_ = count - (1u << zeroBits_);
    }

    // True when the bit ends a symbol.
    bool DecodeBit(unsigned bit) {
        if (!Valid(walk_)) return true;
        if (nodes_[walk_].weight == 0) {
            const unsigned needed = zeroBits_ + (zeroRem_ != 0 ? 1 : 0);
            if (depth_ >= coded_.size()) {
                broken_ = true;
                return true;
            }
            coded_[depth_++] = static_cast<std::uint8_t>(bit);
            return depth_ >= needed;
        }
        walk_ = bit != 0 ? nodes_[walk_].rightChild : nodes_[walk_].leftChild;
        if (!Valid(walk_)) return true;
        if (nodes_[walk_].leftChild == NONE) return nodes_[walk_].weight != 0 || zeroCount_ == 1;
        return false;
    }

    int DecodeSymbol() {
        int symbol = walk_;
        if (nodes_[walk_].weight == 0) {
            unsigned n = 0;
            for (unsigned i = 0; i < depth_; ++i) n = (n << 1) | coded_[i];
            symbol = zeros_;
            for (; n != 0 && Valid(symbol) && nodes_[symbol].rightChild != NONE; --n) symbol = nodes_[symbol].rightChild;
        }
        depth_ = 0;
        if (!Valid(symbol) || symbol >= ALPHABET) {
            broken_ = true;
            return 0;
        }
        Update(symbol);
        walk_ = root_;
        return symbol;
    }

    int MakeBlock(int leader) {
        if (freeBlock_ == NONE) {
            broken_ = true;
            return 0;
        }
        const int block = freeBlock_;
        freeBlock_ = blockNext_[block];
        leader_[block] = leader;
        return block;
    }
    void FreeBlock(int block) {
        if (block < 0 || block >= FGK_BLOCKS) {
            broken_ = true;
            return;
        }
        blockNext_[block] = freeBlock_;
        freeBlock_ = block;
    }
    int Leader(int block) {
        if (block < 0 || block >= FGK_BLOCKS) {
            broken_ = true;
            return 0;
        }
        return leader_[block];
    }

    void Update(int symbol) {
        int node = nodes_[symbol].weight == 0 ? FirstSeen(symbol) : symbol;
        while (!broken_ && node != root_) {
            MoveRight(node);
            Promote(node);
            if (broken_ || !Valid(node)) return;
            nodes_[node].weight += 1;
            node = nodes_[node].parent;
            if (!Valid(node)) return;
        }
        if (Valid(root_)) nodes_[root_].weight += 1;
    }

    // Swaps `node` with the leader of its block (the rightmost node of its
    // weight), in the order of weights and in the tree.
    void MoveRight(int node) {
        Node& fwd = nodes_[node];
        const int backIndex = Leader(fwd.block);
        if (broken_ || !Valid(backIndex)) return;
        Node& back = nodes_[backIndex];
        if (node == backIndex || fwd.parent == backIndex || fwd.weight == 0) return;
        if (!Valid(back.right) || !Valid(fwd.parent) || !Valid(back.parent)) return;
        nodes_[back.right].left = node;
        if (fwd.left != NONE) nodes_[fwd.left].right = backIndex;
        int next = fwd.right;
        fwd.right = back.right;
        if (next == backIndex) {
            back.right = node;
        } else {
            if (!Valid(next)) return;
            nodes_[next].left = backIndex;
            back.right = next;
        }
        next = back.left;
        back.left = fwd.left;
        if (next == node) {
            fwd.left = backIndex;
        } else {
            if (!Valid(next)) return;
            nodes_[next].right = node;
            fwd.left = next;
        }
        int& fwdSlot = nodes_[fwd.parent].rightChild == node ? nodes_[fwd.parent].rightChild : nodes_[fwd.parent].leftChild;
        int& backSlot =
            nodes_[back.parent].rightChild == backIndex ? nodes_[back.parent].rightChild : nodes_[back.parent].leftChild;
        std::swap(fwd.parent, back.parent);
        std::swap(fwdSlot, backSlot);
        leader_[fwd.block] = node;
    }

    // Moves `node`, about to weigh one more, into the block of its new weight.
    void Promote(int index) {
        Node& node = nodes_[index];
        const int right = node.right, left = node.left, block = node.block;
        if (node.weight == 0) return;
        if (!Valid(right)) return;
        const bool joinsRight = node.weight + 1 == nodes_[right].weight && right != root_;
        if (left == node.rightChild && node.leftChild != NONE && nodes_[node.leftChild].weight == 0) {
            // The parent of the zero node next to its new sibling.
            if (joinsRight) {
                FreeBlock(block);
                node.block = nodes_[right].block;
                if (Valid(left)) nodes_[left].block = nodes_[right].block;
            }
            return;
        }
        if (left == zeros_) return;
        if (!Valid(left)) return;
        if (nodes_[left].block == block) {
            leader_[block] = left;
        } else {
            FreeBlock(block);
        }
        node.block = joinsRight ? nodes_[right].block : MakeBlock(index);
    }

    // Gives the unseen byte `symbol` a place in the tree: the zero node
    // splits into it and the zero node.
    int FirstSeen(int symbol) {
        Node& seen = nodes_[symbol];
        if (zeroCount_ == 1) {
            seen.rightChild = NONE;
            if (!Valid(seen.right)) return symbol;
            seen.block = nodes_[seen.right].weight == 1 ? nodes_[seen.right].block : MakeBlock(symbol);
            zeros_ = NONE;
            return symbol;
        }
        const int zero = zeros_;
        if (!Valid(zero) || freeNode_ >= FGK_NODES) {
            broken_ = true;
            return symbol;
        }
        const int inner = freeNode_++;
        Node& split = nodes_[inner];
        split.parent = nodes_[zero].parent;
        split.right = nodes_[zero].right;
        split.weight = 0;
        split.rightChild = symbol;
        split.left = symbol;
        if (zero == root_) {
            root_ = inner;
            seen.block = MakeBlock(symbol);
            split.block = MakeBlock(inner);
        } else {
            if (!Valid(split.right) || !Valid(split.parent)) return symbol;
            nodes_[split.right].left = inner;
            Node& parent = nodes_[nodes_[zero].parent];
            (parent.rightChild == zero ? parent.rightChild : parent.leftChild) = inner;
            split.block = nodes_[split.right].weight == 1 ? nodes_[split.right].block : MakeBlock(inner);
            seen.block = split.block;
        }
        RemoveZero(symbol);
        if (!Valid(zeros_)) return symbol;
        split.leftChild = zeros_;
        seen.right = inner;
        seen.left = zeros_;
        seen.parent = inner;
        seen.leftChild = NONE;
        seen.rightChild = NONE;
        nodes_[zeros_].parent = inner;
        nodes_[zeros_].right = symbol;
        return symbol;
    }

    // Takes `symbol` out of the list of unseen bytes (linked through the
    // child fields, its head standing in the tree as the zero node).
    void RemoveZero(int symbol) {
        if (zeroCount_ == 1) return;
        Factor();
        Node& node = nodes_[symbol];
        if (node.leftChild == NONE) {
            zeros_ = nodes_[zeros_].rightChild;
            if (Valid(zeros_)) nodes_[zeros_].leftChild = NONE;
        } else if (node.rightChild == NONE) {
            nodes_[node.leftChild].rightChild = NONE;
        } else {
            nodes_[node.rightChild].leftChild = node.leftChild;
            nodes_[node.leftChild].rightChild = node.rightChild;
        }
    }

    std::array<Node, FGK_NODES> nodes_{};
    std::array<int, FGK_BLOCKS> leader_{}, blockNext_{};
    std::array<std::uint8_t, 16> coded_{};
    unsigned depth_ = 0;
    unsigned zeroCount_ = 0, zeroBits_ = 0, zeroRem_ = 0;
    int root_ = 0, walk_ = 0, zeros_ = 0, freeNode_ = ALPHABET, freeBlock_ = 0;
    bool broken_ = false;
};

// ---- LZMA: one xz stream per section, flushed at the end of each window's
// section, with no check of its own. ----

// The most a section's LZMA stream may take for its dictionary and state:
// xdelta3's strongest setting (a 64 MiB dictionary) needs about 65 MiB, and
// three of them keep an apply within its memory bound.
constexpr std::uint64_t LZMA_MEMORY_LIMIT = std::uint64_t{80} << 20;
// Output is grown by this much at a time, so that a claimed size takes
// memory only as the stream really gives it.
constexpr std::size_t LZMA_GROWTH = std::size_t{4} << 20;

class LzmaDecoder final : public SecondaryDecoder {
public:
    LzmaDecoder() {
        if (lzma_stream_decoder(&stream_, LZMA_MEMORY_LIMIT, 0) != LZMA_OK) broken_ = true;
    }
    ~LzmaDecoder() override { lzma_end(&stream_); }
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    bool Decode(std::string_view input, std::uint64_t size, std::string& output) override {
        if (broken_ || size == 0 || size > SIZE_MAX) return false;
        output.clear();
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        std::size_t have = 0;
        while (have < size) {
            if (output.size() == have) output.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, have + LZMA_GROWTH)));
            stream_.next_out = reinterpret_cast<std::uint8_t*>(output.data()) + have;
            stream_.avail_out = output.size() - have;
            const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
            const std::size_t made = output.size() - have - stream_.avail_out;
            have += made;
            if (result == LZMA_STREAM_END) {
                broken_ = true;  // nothing can follow in a later window
                if (have < size) return false;
                break;
            }
            if (result != LZMA_OK) return Fail();
            if (made == 0 && stream_.avail_in == 0) return Fail();
        }
        // Whatever input is left must give nothing more.
        while (stream_.avail_in != 0 && !broken_) {
            std::uint8_t spare = 0;
            stream_.next_out = &spare;
            stream_.avail_out = 1;
            const std::size_t before = stream_.avail_in;
            const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
            if (stream_.avail_out == 0) return Fail();
            if (result == LZMA_STREAM_END) broken_ = true;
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
    bool broken_ = false;
};

}  // namespace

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
