// SPDX-License-Identifier: MIT
#include "formats/vcdiff.h"

#include "common/number_text.h"
#include "formats/adler32.h"
#include "formats/vcdiff_secondary.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace quibo {
namespace {

using namespace vcdiff;

// ---- The user's words. ----
constexpr char NOT_VCDIFF_TEXT[] = "it is not an xdelta patch: it does not start with the VCDIFF header";
constexpr char UNKNOWN_VERSION_TEXT[] = "it is a VCDIFF version Quibo does not know";
constexpr char TRUNCATED_TEXT[] = "the patch is cut short";
constexpr char BAD_INTEGER_TEXT[] = "the patch holds a number longer than 64 bits";
constexpr char UNKNOWN_SECONDARY_TEXT[] = "the patch uses a secondary compressor Quibo does not know (id ";
constexpr char BAD_HEADER_BITS_TEXT[] = "the patch's header indicator has bits Quibo does not know";
constexpr char BAD_CODE_TABLE_TEXT[] = "the patch's own code table is damaged";
constexpr char BAD_WINDOW_BITS_TEXT[] = "a window's indicator has bits Quibo does not know";
constexpr char WINDOW_TOO_LARGE_TEXT[] = "a window claims more output than any xdelta window holds";
constexpr char BAD_SEGMENT_TEXT[] = "a window copies from output that is not written yet";
constexpr char BAD_LENGTHS_TEXT[] = "a window's section lengths do not add up to its length";
constexpr char BAD_DELTA_BITS_TEXT[] = "a window's sections are marked compressed, but the patch names no compressor";
constexpr char BAD_SECONDARY_TEXT[] = "a compressed section of the patch is damaged";
constexpr char SECTION_TOO_LARGE_TEXT[] = "a compressed section claims more bytes than its window can use";
constexpr char BAD_INSTRUCTIONS_TEXT[] = "a window's instructions do not make its declared output";
constexpr char BAD_ADDRESS_TEXT[] = "a window copies from outside what it may read";
constexpr char SECTION_LEFT_OVER_TEXT[] = "a window's sections hold bytes its instructions do not use";
constexpr char SHORT_FILE_PREDICATE[] =
    "is probably not the file this patch was made for: it is shorter than the part the patch reads";
constexpr char WRONG_FILE_START[] = "is probably not the file this patch was made for: ";
constexpr char WRONG_FILE_PREDICATE[] =
    "is probably not the file this patch was made for: its first output window does not come out as the patch expects";
constexpr char NOT_CHECKED_HASH_TEXT[] = " (not checked: no BLAKE3 library is at hand to check it with)";
constexpr char NO_CHECKSUMS_NOTE[] =
    "The patch carries no window checksums, so nothing could be checked: the output is as the patch makes it.";

// A window's output past this is refused: xdelta3 writes at most 16 MiB.
constexpr std::uint64_t LARGEST_WINDOW = std::uint64_t{256} << 20;
// The source is read in blocks of this size, a few of them kept, so that
// the copies of a window share their reads even when they take turns
// between places; a copy this long or longer is read straight into the output.
constexpr std::size_t SOURCE_BLOCK = std::size_t{256} << 10;
constexpr std::size_t SOURCE_BLOCKS = 32;
constexpr std::size_t DIRECT_READ = std::size_t{256} << 10;
// A compressed section is decoded this much at a time.
constexpr std::size_t SECTION_PIECE = std::size_t{256} << 10;
// A window's output grows by at least this much when its instructions come
// out of a compressed section and so are not counted first.
constexpr std::size_t OUTPUT_GROWTH = std::size_t{1} << 20;
// The wrong-file check decodes windows whose output and source lie this early.
constexpr std::uint64_t EARLY_BYTES = std::uint64_t{16} << 20;
// How many differing windows a note names before it counts the rest.
constexpr std::size_t NOTED_WINDOWS = 8;

// ---- Reading. ----

// A VCDIFF integer out of anything with `bool Byte(std::uint8_t&)`.
// 0: read; 1: cut short; 2: more than 64 bits.
template <class Bytes>
int ReadInteger(Bytes& in, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
        std::uint8_t byte = 0;
        if (!in.Byte(byte)) return 1;
        if (value > (UINT64_MAX >> 7)) return 2;
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return 0;
    }
    return 2;
}

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    std::size_t Left() const { return bytes_.size() - at_; }
    std::size_t At() const { return at_; }
    bool Byte(std::uint8_t& value) {
        if (AtEnd()) return false;
        value = static_cast<std::uint8_t>(bytes_[at_++]);
        return true;
    }
    bool Bytes(std::size_t count, std::string_view& out) {
        if (Left() < count) return false;
        out = bytes_.substr(at_, count);
        at_ += count;
        return true;
    }
    // 0: read; 1: cut short; 2: more than 64 bits.
    int Integer(std::uint64_t& value) { return ReadInteger(*this, value); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

struct Header {
    int secondary = 0;  // 0: none
    bool customTable = false;
    CodeTable table{};
    int nearSize = DEFAULT_NEAR, sameSize = DEFAULT_SAME;
    std::optional<std::string> appHeader;
    std::size_t windowsAt = 0;
};

struct Window {
    std::uint8_t indicator = 0, delta = 0;
    std::uint64_t segmentSize = 0, segmentPosition = 0, targetSize = 0;
    std::optional<std::uint32_t> adler;
    std::string_view sections[3];  // data, instructions, addresses, as stored
    // A compressed section's payload and the size it decodes to.
    std::string_view payloads[3];
    std::uint64_t decodedSizes[3] = {};
    std::size_t next = 0;          // where the next window starts
};

std::string IntegerDefect(int code) { return code == 2 ? BAD_INTEGER_TEXT : TRUNCATED_TEXT; }

int IntegerLength(std::uint64_t value) {
    int length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

// The most bytes section `s` of a window can hand its instructions, each
// instruction making at least one byte and every number written in its
// fewest bytes: a data byte goes out at least once; an instruction's code and
// size take no more bytes than it makes; a copy's address, below the end of
// the window, takes no more bytes than that end does.
std::uint64_t SectionReach(int s, std::uint64_t segmentSize, std::uint64_t targetSize) {
    if (s == 0) return targetSize;
    if (s == 1) return 2 * targetSize;
    return targetSize * static_cast<std::uint64_t>(IntegerLength(segmentSize + targetSize));
}

// Decodes a whole VCDIFF stream of default code table into memory: a custom
// code table is carried this way. The size is bounded by `largest`.
std::variant<std::string, std::string> DecodeAll(std::string_view patch, std::string_view source, std::uint64_t largest,
                                                 bool nested);

std::variant<Header, std::string> ReadHeader(std::string_view patch, bool nested) {
    Header header;
    header.table = DefaultCodeTable();
    if (patch.size() < 4 || patch.substr(0, 3) != MAGIC.substr(0, 3)) return std::string(NOT_VCDIFF_TEXT);
    if (patch[3] != 0) return std::string(UNKNOWN_VERSION_TEXT);
    Cursor in(patch.substr(4));
    std::uint8_t indicator = 0;
    if (!in.Byte(indicator)) return std::string(TRUNCATED_TEXT);
    if ((indicator & ~(HEADER_SECONDARY | HEADER_CODE_TABLE | HEADER_APP_HEADER)) != 0) {
        return std::string(BAD_HEADER_BITS_TEXT);
    }
    if ((indicator & HEADER_SECONDARY) != 0) {
        std::uint8_t id = 0;
        if (!in.Byte(id)) return std::string(TRUNCATED_TEXT);
        if (SecondaryName(id).empty()) return UNKNOWN_SECONDARY_TEXT + std::to_string(id) + ")";
        header.secondary = id;
    }
    if ((indicator & HEADER_CODE_TABLE) != 0) {
        if (nested) return std::string(BAD_CODE_TABLE_TEXT);
        std::uint64_t length = 0;
        if (int code = in.Integer(length)) return IntegerDefect(code);
        std::string_view data;
        if (length < 2 || length > in.Left() || !in.Bytes(static_cast<std::size_t>(length), data)) {
            return std::string(length < 2 ? BAD_CODE_TABLE_TEXT : TRUNCATED_TEXT);
        }
        header.nearSize = static_cast<std::uint8_t>(data[0]);
        header.sameSize = static_cast<std::uint8_t>(data[1]);
        const std::string defaults = CodeTableBytes(DefaultCodeTable());
        auto decoded = DecodeAll(data.substr(2), defaults, defaults.size(), true);
        if (decoded.index() != 0 || std::get<0>(decoded).size() != defaults.size()) return std::string(BAD_CODE_TABLE_TEXT);
        const std::string& bytes = std::get<0>(decoded);
        const int modes = 2 + header.nearSize + header.sameSize;
        for (int i = 0; i < 256; ++i) {
            CodeEntry& entry = header.table[i];
            entry.first = {static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[512 + i]),
                           static_cast<std::uint8_t>(bytes[1024 + i])};
            entry.second = {static_cast<std::uint8_t>(bytes[256 + i]), static_cast<std::uint8_t>(bytes[768 + i]),
                            static_cast<std::uint8_t>(bytes[1280 + i])};
            for (const Instruction* half : {&entry.first, &entry.second}) {
                if (half->type > COPY || (half->type == COPY && half->mode >= modes)) return std::string(BAD_CODE_TABLE_TEXT);
            }
        }
        header.customTable = true;
    }
    if ((indicator & HEADER_APP_HEADER) != 0) {
        std::uint64_t length = 0;
        if (int code = in.Integer(length)) return IntegerDefect(code);
        std::string_view data;
        if (length > in.Left() || !in.Bytes(length, data)) return std::string(TRUNCATED_TEXT);
        header.appHeader = std::string(data);
    }
    header.windowsAt = 4 + in.At();
    return header;
}

// Reads the window at `at` of `patch`; `written` is the output before it.
std::variant<Window, std::string> ReadWindow(std::string_view patch, std::size_t at, std::uint64_t written,
                                             const Header& header) {
    Window window;
    Cursor in(patch.substr(at));
    if (!in.Byte(window.indicator)) return std::string(TRUNCATED_TEXT);
    if ((window.indicator & ~(WINDOW_SOURCE | WINDOW_TARGET | WINDOW_ADLER32)) != 0 ||
        (window.indicator & (WINDOW_SOURCE | WINDOW_TARGET)) == (WINDOW_SOURCE | WINDOW_TARGET)) {
        return std::string(BAD_WINDOW_BITS_TEXT);
    }
    if ((window.indicator & (WINDOW_SOURCE | WINDOW_TARGET)) != 0) {
        if (int code = in.Integer(window.segmentSize)) return IntegerDefect(code);
        if (int code = in.Integer(window.segmentPosition)) return IntegerDefect(code);
        if (window.segmentPosition > UINT64_MAX - window.segmentSize) return std::string(BAD_SEGMENT_TEXT);
        if ((window.indicator & WINDOW_TARGET) != 0 && window.segmentPosition + window.segmentSize > written) {
            return std::string(BAD_SEGMENT_TEXT);
        }
    }
    std::uint64_t length = 0;
    if (int code = in.Integer(length)) return IntegerDefect(code);
    if (length > in.Left()) return std::string(TRUNCATED_TEXT);
    const std::size_t deltaAt = in.At();
    if (int code = in.Integer(window.targetSize)) return IntegerDefect(code);
    if (window.targetSize > LARGEST_WINDOW) return std::string(WINDOW_TOO_LARGE_TEXT);
    if (window.segmentSize > UINT64_MAX - window.targetSize) return std::string(WINDOW_TOO_LARGE_TEXT);
    if (!in.Byte(window.delta)) return std::string(TRUNCATED_TEXT);
    if ((window.delta & ~(DELTA_DATA | DELTA_INST | DELTA_ADDR)) != 0) return std::string(BAD_DELTA_BITS_TEXT);
    if (window.delta != 0 && header.secondary == 0) return std::string(BAD_DELTA_BITS_TEXT);
    std::uint64_t sizes[3] = {};
    for (std::uint64_t& size : sizes) {
        if (int code = in.Integer(size)) return IntegerDefect(code);
    }
    if ((window.indicator & WINDOW_ADLER32) != 0) {
        std::string_view sum;
        if (!in.Bytes(4, sum)) return std::string(TRUNCATED_TEXT);
        std::uint32_t value = 0;
        for (char c : sum) value = (value << 8) | static_cast<std::uint8_t>(c);
        window.adler = value;
    }
    const std::uint64_t used = in.At() - deltaAt;
    if (used > length || sizes[0] > length - used || sizes[1] > length - used - sizes[0] ||
        sizes[2] != length - used - sizes[0] - sizes[1]) {
        return std::string(length > in.Left() + used ? TRUNCATED_TEXT : BAD_LENGTHS_TEXT);
    }
    for (int s = 0; s < 3; ++s) in.Bytes(sizes[s], window.sections[s]);
    // A compressed section's size is known before a byte of it is decoded:
    // one that claims more than the window can use is refused here.
    for (int s = 0; s < 3; ++s) {
        if ((window.delta & (1 << s)) == 0) continue;
        Cursor section(window.sections[s]);
        std::uint64_t& size = window.decodedSizes[s];
        if (section.Integer(size) != 0 || size == 0) return std::string(BAD_SECONDARY_TEXT);
        if (size > SectionReach(s, window.segmentSize, window.targetSize)) return std::string(SECTION_TOO_LARGE_TEXT);
        section.Bytes(section.Left(), window.payloads[s]);
        const std::uint64_t most = MostOutput(header.secondary, window.payloads[s].size());
        if (most != 0 && size > most) return std::string(BAD_SECONDARY_TEXT);
    }
    window.next = at + in.At();
    return window;
}

void CopyForward(char* out, std::size_t to, std::size_t from, std::size_t count) {
    // An overlapping copy repeats the bytes it has just made.
    while (count != 0) {
        const std::size_t step = std::min(count, to - from);
        std::memcpy(out + to, out + from, step);
        to += step;
        count -= step;
    }
}

// One section as the instructions read it: a plain one where it stands, a
// compressed one decoded a piece at a time, so that its memory is one piece
// and never what the section claims.
class SectionStream {
public:
    void Plain(std::string_view bytes) {
        at_ = bytes.data();
        end_ = at_ + bytes.size();
        decoder_ = nullptr;
        left_ = 0;
        damaged_ = false;
    }
    void Compressed(SecondaryDecoder& decoder, std::uint64_t size) {
        at_ = end_ = nullptr;
        decoder_ = &decoder;
        left_ = size;
        damaged_ = false;
    }
    bool Byte(std::uint8_t& value) {
        if (at_ == end_ && !Refill()) return false;
        value = static_cast<std::uint8_t>(*at_++);
        return true;
    }
    // 0: read; 1: cut short; 2: more than 64 bits.
    int Integer(std::uint64_t& value) { return ReadInteger(*this, value); }
    bool Bytes(char* to, std::size_t count) {
        while (count != 0) {
            if (at_ == end_) {
                // A long run of data goes straight from the decoder to where it belongs.
                if (decoder_ != nullptr && !damaged_ && count >= SECTION_PIECE && count <= left_) {
                    if (!decoder_->Next(to, count)) return Damage();
                    left_ -= count;
                    return true;
                }
                if (!Refill()) return false;
            }
            const std::size_t step = std::min(count, static_cast<std::size_t>(end_ - at_));
            std::memcpy(to, at_, step);
            at_ += step;
            to += step;
            count -= step;
        }
        return true;
    }
    // No byte is left; a compressed section decodes its next piece to tell.
    bool AtEnd() { return at_ == end_ && !Refill(); }
    // Bytes are left, decoded or not.
    bool LeftOver() const { return at_ != end_ || left_ != 0; }
    bool Damaged() const { return damaged_; }
    // All read: a compressed section's stream ended right after its last byte.
    bool Finish() { return !LeftOver() && !damaged_ && (decoder_ == nullptr || decoder_->End()); }

private:
    bool Refill() {
        if (left_ == 0 || damaged_) return false;
        if (!buffer_) buffer_.reset(new char[SECTION_PIECE]);
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left_, SECTION_PIECE));
        if (!decoder_->Next(buffer_.get(), step)) return Damage();
        left_ -= step;
        at_ = buffer_.get();
        end_ = at_ + step;
        return true;
    }
    bool Damage() {
        damaged_ = true;
        at_ = end_;
        return false;
    }

    const char* at_ = nullptr;
    const char* end_ = nullptr;
    SecondaryDecoder* decoder_ = nullptr;
    std::uint64_t left_ = 0;
    bool damaged_ = false;
    std::unique_ptr<char[]> buffer_;
};

// What became of one window.
enum class Outcome { Made, Defect, ShortFile };

// Decodes windows in order, keeping each section's secondary decoder alive.
class WindowDecoder {
public:
    explicit WindowDecoder(const Header& header) : header_(header), cache_(header.nearSize, header.sameSize) {}

    // Builds the window's output in `Output()`. `source` is the file for a
    // source segment, `sink` the output so far for a target segment.
    Outcome Decode(const Window& window, const ByteSource* source, ByteSink* sink) {
        if (!OpenSections(window, 0b111)) return Fail(BAD_SECONDARY_TEXT);
        const std::uint64_t targetSize = window.targetSize;
        // Plain instructions are counted first, so that the output's memory is
        // taken only for instructions that make it exactly; compressed ones
        // are read once, and the output grows as they make it.
        if ((window.delta & DELTA_INST) == 0) {
            SectionStream counted;
            counted.Plain(window.sections[1]);
            std::uint64_t total = 0;
            if (!Walk(counted, [&](std::uint8_t, std::uint64_t size, std::uint8_t) {
                    if (size > targetSize - total) return false;
                    total += size;
                    return true;
                }) ||
                total != targetSize) {
                return Fail(BAD_INSTRUCTIONS_TEXT);
            }
            Room(static_cast<std::size_t>(targetSize), 0);
        }
        // Every byte is written by the instructions: the memory is taken as it is, not cleared first.
        outSize_ = 0;
        cache_.Reset();

        const std::uint64_t segment = window.segmentSize;
        const bool fromSource = (window.indicator & WINDOW_SOURCE) != 0;
        if (fromSource) {
            if (source == nullptr || window.segmentPosition > source->Size() ||
                segment > source->Size() - window.segmentPosition) {
                problem_ = SHORT_FILE_PREDICATE;
                return Outcome::ShortFile;
            }
        }
        // Copies `count` bytes of the source from `at` into `to`.
        auto fromFile = [&](std::uint64_t at, char* to, std::size_t count) {
            if (count >= DIRECT_READ) return source->ReadAt(at, to, count) == count;
            while (count != 0) {
                const std::string_view block = SourceBlock(*source, at / SOURCE_BLOCK);
                const auto within = static_cast<std::size_t>(at % SOURCE_BLOCK);
                if (within >= block.size()) return false;
                const std::size_t step = std::min(count, block.size() - within);
                std::memcpy(to, block.data() + within, step);
                at += step;
                to += step;
                count -= step;
            }
            return true;
        };
        SectionStream& data = streams_[0];
        SectionStream& addresses = streams_[2];
        std::size_t made = 0;
        bool addressFault = false;
        const bool walked = Walk(streams_[1], [&](std::uint8_t type, std::uint64_t size64, std::uint8_t mode) {
            if (size64 > targetSize - made) return false;
            const auto size = static_cast<std::size_t>(size64);
            if (made + size > outRoom_) Room(made + size, made, static_cast<std::size_t>(targetSize));
            char* out = out_.get();
            if (type == ADD) {
                if (!data.Bytes(out + made, size)) return false;
            } else if (type == RUN) {
                std::uint8_t byte = 0;
                if (!data.Byte(byte)) return false;
                std::memset(out + made, byte, size);
            } else {
                const std::uint64_t here = segment + made;
                std::uint64_t address = 0;
                if (!Address(addresses, mode, here, address) || address >= here) {
                    addressFault = true;
                    return false;
                }
                cache_.Update(address);
                std::size_t done = 0;
                if (address < segment) {
                    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, segment - address));
                    if (fromSource) {
                        if (!fromFile(window.segmentPosition + address, out + made, part)) return false;
                    } else {
                        sink->ReadBack(window.segmentPosition + address, out + made, part);
                    }
                    done = part;
                    address += part;
                }
                if (done < size) CopyForward(out, made + done, static_cast<std::size_t>(address - segment), size - done);
            }
            made += size;
            return true;
        });
        const bool damaged = streams_[0].Damaged() || streams_[1].Damaged() || streams_[2].Damaged();
        if (damaged) return Fail(BAD_SECONDARY_TEXT);
        if (!walked) return Fail(addressFault ? BAD_ADDRESS_TEXT : BAD_INSTRUCTIONS_TEXT);
        if (made != targetSize) return Fail(BAD_INSTRUCTIONS_TEXT);
        if (data.LeftOver() || addresses.LeftOver()) return Fail(SECTION_LEFT_OVER_TEXT);
        for (SectionStream& stream : streams_) {
            if (!stream.Finish()) return Fail(BAD_SECONDARY_TEXT);
        }
        outSize_ = made;
        return Outcome::Made;
    }

    std::string_view Output() const { return {out_.get(), outSize_}; }
    const std::string& Problem() const { return problem_; }

    // Gathers where the window's output, which starts at `start` of the whole
    // output, is not the source's bytes at the same place: its instructions
    // and addresses tell, and its data is never decoded. False for a defect.
    bool Trace(const Window& window, std::uint64_t start, RangeGatherer& written) {
        if (!OpenSections(window, 0b110)) return false;
        cache_.Reset();
        const std::uint64_t segment = window.segmentSize;
        const bool fromSource = (window.indicator & WINDOW_SOURCE) != 0;
        std::uint64_t made = 0;
        const bool walked = Walk(streams_[1], [&](std::uint8_t type, std::uint64_t size, std::uint8_t mode) {
            if (size > window.targetSize - made) return false;
            // How much of the instruction's start the source gives from the output's own offset.
            std::uint64_t same = 0;
            if (type == COPY) {
                const std::uint64_t here = segment + made;
                std::uint64_t address = 0;
                if (!Address(streams_[2], mode, here, address) || address >= here) return false;
                cache_.Update(address);
                if (fromSource && address < segment && window.segmentPosition + address == start + made) {
                    same = std::min(size, segment - address);
                }
            }
            written.Add(start + made + same, start + made + size);
            made += size;
            return true;
        });
        return walked && made == window.targetSize && !streams_[1].Damaged() && !streams_[2].Damaged();
    }

private:
    // Readies the streams of the sections whose bits `wanted` holds (data 1,
    // instructions 2, addresses 4) for the window; false for a damaged one.
    bool OpenSections(const Window& window, unsigned wanted) {
        for (int s = 0; s < 3; ++s) {
            if ((wanted & (1u << s)) == 0) continue;
            if ((window.delta & (1 << s)) == 0) {
                streams_[s].Plain(window.sections[s]);
                if (header_.secondary == SECONDARY_FGK && window.sections[s].size() >= SECONDARY_LEAST_INPUT) {
                    if (!decoders_[s]) decoders_[s] = MakeSecondaryDecoder(header_.secondary);
                    decoders_[s]->Learn(window.sections[s]);
                }
                continue;
            }
            if (!decoders_[s]) decoders_[s] = MakeSecondaryDecoder(header_.secondary);
            if (!decoders_[s] || !decoders_[s]->Begin(window.payloads[s], window.decodedSizes[s])) return false;
            streams_[s].Compressed(*decoders_[s], window.decodedSizes[s]);
        }
        return true;
    }

    // Block `index` of the source, read once while it stays among the kept ones.
    std::string_view SourceBlock(const ByteSource& source, std::uint64_t index) {
        if (blocks_.empty()) blocks_.resize(SOURCE_BLOCKS);
        Block& block = blocks_[index % SOURCE_BLOCKS];
        if (block.index != index) {
            block.index = UINT64_MAX;  // a read that throws leaves no stale block
            if (!block.bytes) block.bytes.reset(new char[SOURCE_BLOCK]);
            block.size = source.ReadAt(index * SOURCE_BLOCK, block.bytes.get(), SOURCE_BLOCK);
            block.index = index;
        }
        return {block.bytes.get(), block.size};
    }

    Outcome Fail(const char* text) {
        problem_ = text;
        return Outcome::Defect;
    }

    // Makes room for at least `need` bytes of output, keeping the first
    // `keep`; growing, it takes at least twice the room it had, up to `most`.
    void Room(std::size_t need, std::size_t keep, std::size_t most = 0) {
        if (need <= outRoom_) return;
        const std::size_t room = std::max(need, std::min(most, std::max(2 * outRoom_, OUTPUT_GROWTH)));
        std::unique_ptr<char[]> grown(new char[room]);
        if (keep != 0) std::memcpy(grown.get(), out_.get(), keep);
        out_ = std::move(grown);
        outRoom_ = room;
    }

    // Calls `step(type, size, mode)` for each instruction; false when the
    // section ends inside one or `step` refuses.
    template <class Step>
    bool Walk(SectionStream& in, Step&& step) const {
        while (!in.AtEnd()) {
            std::uint8_t code = 0;
            in.Byte(code);
            const CodeEntry& entry = header_.table[code];
            for (const Instruction* half : {&entry.first, &entry.second}) {
                if (half->type == NOOP) continue;
                std::uint64_t size = half->size;
                if (size == 0 && in.Integer(size) != 0) return false;
                if (!step(half->type, size, half->mode)) return false;
            }
        }
        return true;
    }

    bool Address(SectionStream& in, std::uint8_t mode, std::uint64_t here, std::uint64_t& address) const {
        const int nearSize = cache_.NearSize();
        if (mode < 2 + nearSize) {
            std::uint64_t value = 0;
            if (in.Integer(value) != 0) return false;
            if (mode == 0) {
                address = value;
            } else if (mode == 1) {
                if (value > here) return false;
                address = here - value;
            } else {
                const std::uint64_t base = cache_.Near(mode - 2);
                if (value > UINT64_MAX - base) return false;
                address = base + value;
            }
            return true;
        }
        const int m = mode - 2 - nearSize;
        if (m >= cache_.SameSize()) return false;
        std::uint8_t byte = 0;
        if (!in.Byte(byte)) return false;
        address = cache_.Same(static_cast<std::size_t>(m) * 256 + byte);
        return true;
    }

    struct Block {
        std::uint64_t index = UINT64_MAX;
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    std::vector<Block> blocks_;
    const Header& header_;
    AddressCache cache_;
    std::unique_ptr<SecondaryDecoder> decoders_[3];
    SectionStream streams_[3];
    std::unique_ptr<char[]> out_;
    std::size_t outSize_ = 0, outRoom_ = 0;
    std::string problem_;
};

std::variant<std::string, std::string> DecodeAll(std::string_view patch, std::string_view source, std::uint64_t largest,
                                                 bool nested) {
    auto header = ReadHeader(patch, nested);
    if (header.index() != 0) return std::variant<std::string, std::string>(std::in_place_index<1>, std::get<1>(header));
    const Header& h = std::get<0>(header);
    MemorySource from(source);
    MemorySink sink;
    WindowDecoder decoder(h);
    std::size_t at = h.windowsAt;
    while (at < patch.size()) {
        auto window = ReadWindow(patch, at, sink.Written(), h);
        if (window.index() != 0) return std::variant<std::string, std::string>(std::in_place_index<1>, std::get<1>(window));
        const Window& w = std::get<0>(window);
        if (w.targetSize > largest - sink.Written() ||
            decoder.Decode(w, &from, &sink) != Outcome::Made ||
            (w.adler && *w.adler != Adler32(decoder.Output()))) {
            return std::variant<std::string, std::string>(std::in_place_index<1>, BAD_CODE_TABLE_TEXT);
        }
        sink.Write(decoder.Output());
        at = w.next;
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, sink.Take());
}

// ---- The application header: what it names. ----

struct Names {
    std::string target, source, description;
    std::string targetHash, sourceHash;  // BLAKE3, hex, from xdelta3 3.2's armored form
};

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+' || c == '-') value = 62;
        else if (c == '/' || c == '_') value = 63;
        else if (c == '=' || c == '\n' || c == '\r') continue;
        else return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Splits "name#<64 hex digits>" into the name and the hash.
void SplitHash(std::string& name, std::string& hash) {
    const std::size_t mark = name.rfind('#');
    if (mark == std::string::npos || name.size() - mark - 1 != 64) return;
    const std::string_view digits = std::string_view(name).substr(mark + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) return;
    hash = std::string(digits);
    name.resize(mark);
}

Names ReadNames(const std::string& appHeader) {
    Names names;
    if (appHeader.starts_with("^*")) {
        if (auto text = DecodeBase64(std::string_view(appHeader).substr(2))) {
            names.description = *text;
            return names;
        }
    }
    // xdelta3 writes "target/target compression/source/source compression".
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = appHeader.find('/', from);
        fields.push_back(appHeader.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (!fields.empty()) names.target = fields[0];
    if (fields.size() >= 3) names.source = fields[2];
    SplitHash(names.target, names.targetHash);
    SplitHash(names.source, names.sourceHash);
    return names;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
}

std::string WrongFileText(const Header& header, const char* predicate) {
    std::string text = predicate;
    if (header.appHeader) {
        const Names names = ReadNames(*header.appHeader);
        if (!names.source.empty()) text += " (the patch names \"" + Printable(names.source) + "\")";
    }
    return text + ".";
}

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

std::string Count(std::uint64_t n, const char* one, const char* many) { return Number(n) + " " + (n == 1 ? one : many); }

// What the windows' headers say, all of them read.
struct Totals {
    std::uint64_t windows = 0, target = 0, checked = 0, sourceWindows = 0, targetWindows = 0;
    std::uint64_t spanFrom = UINT64_MAX, spanTo = 0;
};

// Reads every window's header, so that a patch damaged anywhere is refused
// before any output is made; the defect, or nothing.
std::optional<std::string> WalkWindows(std::string_view patch, const Header& header, Totals& totals) {
    for (std::size_t at = header.windowsAt; at < patch.size();) {
        auto window = ReadWindow(patch, at, totals.target, header);
        if (window.index() != 0) return std::get<1>(window);
        const Window& w = std::get<0>(window);
        ++totals.windows;
        totals.target += w.targetSize;
        if (w.adler) ++totals.checked;
        if ((w.indicator & WINDOW_SOURCE) != 0) {
            ++totals.sourceWindows;
            if (w.segmentSize != 0) {
                totals.spanFrom = std::min(totals.spanFrom, w.segmentPosition);
                totals.spanTo = std::max(totals.spanTo, w.segmentPosition + w.segmentSize);
            }
        }
        if ((w.indicator & WINDOW_TARGET) != 0) ++totals.targetWindows;
        at = w.next;
    }
    return std::nullopt;
}

// ---- The format. ----

class XdeltaPatchFormat final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadHeader(patch, false);
        if (read.index() != 0) return std::get<1>(read);
        const Header& header = std::get<0>(read);
        Totals totals;
        if (auto defect = WalkWindows(patch, header, totals)) return *defect;
        const auto [windows, target, checked, sourceWindows, targetWindows, spanFrom, spanTo] = totals;
        PatchFacts facts;
        // VCDIFF does not record the source's size: the span its windows read is all it knows.
        facts.needs.targetSize = target;
        if (checked != 0) facts.needs.otherChecks.push_back("xdelta window checksums");
        auto& lines = facts.lines;
        lines.push_back("Windows: " + Number(windows) +
                        (targetWindows != 0 ? " (" + Number(targetWindows) + " of them copy from earlier output)" : ""));
        if (sourceWindows == 0) {
            lines.push_back("Source: none; the patch applies to any file or none");
        } else if (spanTo == 0) {
            lines.push_back("Source span: 0 bytes");
        } else {
            lines.push_back("Source span: " + Number(spanTo - spanFrom) + " bytes (offsets " +
                            Number(spanFrom) + " to " + Number(spanTo) + ")");
        }
        lines.push_back("Target size: " + Number(target) + " bytes");
        lines.push_back("Secondary compression: " +
                        (header.secondary == 0 ? std::string("none") : std::string(SecondaryName(header.secondary))));
        if (windows == 0) {
            lines.push_back("Window checksums: no windows");
        } else if (checked == windows) {
            lines.push_back("Window checksums: Adler-32 in every window");
        } else if (checked == 0) {
            lines.push_back("Window checksums: none (nothing can be checked)");
        } else {
            lines.push_back("Window checksums: Adler-32 in " + Number(checked) + " of " + Number(windows) +
                            " windows");
        }
        lines.push_back(header.customTable ? "Code table: custom (" + Number(header.nearSize) + " near, " +
                                                 Number(header.sameSize) + " same)"
                                           : std::string("Code table: default"));
        if (!header.appHeader) {
            lines.push_back("Application header: none");
        } else {
            const Names names = ReadNames(*header.appHeader);
            if (!names.description.empty()) facts.AddOwnWords("Description", Printable(names.description));
            if (!names.target.empty()) facts.AddOwnWords("Target name", Printable(names.target));
            if (!names.source.empty()) facts.AddOwnWords("Source name", Printable(names.source));
            // No maintained BLAKE3 library for C is packaged to check them with.
            if (!names.targetHash.empty()) lines.push_back("Target BLAKE3: " + names.targetHash + NOT_CHECKED_HASH_TEXT);
            if (!names.sourceHash.empty()) lines.push_back("Source BLAKE3: " + names.sourceHash + NOT_CHECKED_HASH_TEXT);
        }
        return facts;
    }

    std::optional<ByteRanges> WrittenRanges(std::string_view patch, std::uint64_t joinGap) const override {
        auto read = ReadHeader(patch, false);
        if (read.index() != 0) return std::nullopt;
        const Header& header = std::get<0>(read);
        WindowDecoder decoder(header);
        RangeGatherer written(joinGap);
        std::uint64_t made = 0;
        for (std::size_t at = header.windowsAt; at < patch.size();) {
            auto window = ReadWindow(patch, at, made, header);
            if (window.index() != 0) return std::nullopt;
            const Window& w = std::get<0>(window);
            if (!decoder.Trace(w, made, written)) return std::nullopt;
            made += w.targetSize;
            at = w.next;
        }
        return written.Take();
    }

    std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadHeader(patch, false);
        if (read.index() != 0) return std::nullopt;
        const Header& header = std::get<0>(read);
        // A window that reads past the file's end can never be applied to it,
        // wherever it lies: its header tells, before a byte is decoded.
        Totals totals;
        if (!WalkWindows(patch, header, totals) && totals.spanTo > file.Size()) {
            return WrongFileText(header, SHORT_FILE_PREDICATE);
        }
        WindowDecoder decoder(header);
        MemorySink early;
        // The window at `at`, when it is one the check decodes.
        auto checked = [&](std::size_t at, std::size_t index) -> std::optional<Window> {
            if (at >= patch.size()) return std::nullopt;
            auto window = ReadWindow(patch, at, early.Written(), header);
            if (window.index() != 0) return std::nullopt;
            const Window& w = std::get<0>(window);
            const bool fromSource = (w.indicator & WINDOW_SOURCE) != 0;
            if (index > 0 && (early.Written() >= EARLY_BYTES ||
                              (fromSource && w.segmentPosition + w.segmentSize > EARLY_BYTES))) {
                return std::nullopt;
            }
            return w;
        };
        std::size_t index = 0;
        for (std::optional<Window> w = checked(header.windowsAt, 0); w; ++index) {
            const Outcome outcome = decoder.Decode(*w, &file, &early);
            if (outcome == Outcome::ShortFile) return WrongFileText(header, SHORT_FILE_PREDICATE);
            if (outcome == Outcome::Defect) return std::nullopt;
            if (w->adler && *w->adler != Adler32(decoder.Output())) return WrongFileText(header, WRONG_FILE_PREDICATE);
            // The last window checked is kept nowhere: nothing after it reads it back.
            const std::size_t next = w->next;
            const std::uint64_t made = early.Written() + decoder.Output().size();
            if (made < EARLY_BYTES) {
                early.Write(decoder.Output());
                w = checked(next, index + 1);
            } else {
                w.reset();
            }
        }
        return std::nullopt;
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override {
        FormatApplyResult result;
        auto read = ReadHeader(patch, false);
        if (read.index() != 0) return FormatApplyResult::Defect(std::get<1>(read));
        const Header& header = std::get<0>(read);
        Totals totals;
        if (auto defect = WalkWindows(patch, header, totals)) return FormatApplyResult::Defect(*defect);
        WindowDecoder decoder(header);
        std::vector<std::uint64_t> differed;
        std::uint64_t windows = 0, checked = 0;
        const std::uint64_t start = sink.Written();
        for (std::size_t at = header.windowsAt; at < patch.size(); ++windows) {
            auto window = ReadWindow(patch, at, sink.Written() - start, header);
            if (window.index() != 0) return FormatApplyResult::Defect(std::get<1>(window));
            const Window& w = std::get<0>(window);
            const std::uint64_t offset = sink.Written() - start;
            OffsetSink written(sink, start);
            const Outcome outcome = decoder.Decode(w, &source, &written);
            if (outcome == Outcome::ShortFile) return FormatApplyResult::Mismatch(WrongFileText(header, SHORT_FILE_PREDICATE));
            if (outcome == Outcome::Defect) return FormatApplyResult::Defect(decoder.Problem());
            if (w.adler) {
                ++checked;
                if (*w.adler != Adler32(decoder.Output())) {
                    if (!options.ignoreChecksum) {
                        const std::string where = "its output window " + Number(windows + 1) + " of " +
                                                  Number(totals.windows) + ", at output offset " + Number(offset) +
                                                  ", does not come out as the patch expects";
                        return FormatApplyResult::Mismatch(WrongFileText(header, (std::string(WRONG_FILE_START) + where).c_str()));
                    }
                    differed.push_back(windows + 1);
                }
            }
            sink.Write(decoder.Output());
            at = w.next;
            if (progress && !progress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(patch.size()))) {
                return FormatApplyResult::Cancel();
            }
        }
        if (windows != 0 && checked == 0) result.notes.push_back(NO_CHECKSUMS_NOTE);
        if (!differed.empty()) {
            std::string list;
            for (std::size_t i = 0; i < differed.size() && i < NOTED_WINDOWS; ++i) {
                list += (i == 0 ? "" : ", ") + Number(differed[i]);
            }
            if (differed.size() > NOTED_WINDOWS) list += " and " + Number(differed.size() - NOTED_WINDOWS) + " more";
            result.notes.push_back("The checksums of " + Count(differed.size(), "output window", "output windows") +
                                   " of " + Number(windows) + " did not match (" + list +
                                   "); the output was written anyway.");
        }
        return result;
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress& progress) const override {
        return MakeXdelta(source, target, patch, options, progress);
    }

private:
    // The sink seen from the first byte this apply wrote.
    class OffsetSink final : public ByteSink {
    public:
        OffsetSink(ByteSink& inner, std::uint64_t start) : inner_(inner), start_(start) {}
        void Write(std::string_view bytes) override { inner_.Write(bytes); }
        std::uint64_t Written() const override { return inner_.Written() - start_; }
        void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override {
            inner_.ReadBack(start_ + offset, buffer, count);
        }

    private:
        ByteSink& inner_;
        std::uint64_t start_;
    };
};

}  // namespace

namespace vcdiff {

const CodeTable& DefaultCodeTable() {
    static const CodeTable table = [] {
        CodeTable t{};
        int i = 0;
        t[i++] = {{RUN, 0, 0}, {}};
        for (int size = 0; size <= 17; ++size) t[i++] = {{ADD, static_cast<std::uint8_t>(size), 0}, {}};
        for (int mode = 0; mode < 9; ++mode) {
            t[i++] = {{COPY, 0, static_cast<std::uint8_t>(mode)}, {}};
            for (int size = 4; size <= 18; ++size) {
                t[i++] = {{COPY, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(mode)}, {}};
            }
        }
        for (int mode = 0; mode < 6; ++mode) {
            for (int add = 1; add <= 4; ++add) {
                for (int copy = 4; copy <= 6; ++copy) {
                    t[i++] = {{ADD, static_cast<std::uint8_t>(add), 0},
                              {COPY, static_cast<std::uint8_t>(copy), static_cast<std::uint8_t>(mode)}};
                }
            }
        }
        for (int mode = 6; mode < 9; ++mode) {
            for (int add = 1; add <= 4; ++add) {
                t[i++] = {{ADD, static_cast<std::uint8_t>(add), 0}, {COPY, 4, static_cast<std::uint8_t>(mode)}};
            }
        }
        for (int mode = 0; mode < 9; ++mode) t[i++] = {{COPY, 4, static_cast<std::uint8_t>(mode)}, {ADD, 1, 0}};
        return t;
    }();
    return table;
}

std::string CodeTableBytes(const CodeTable& table) {
    std::string bytes(1536, '\0');
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<char>(table[i].first.type);
        bytes[256 + i] = static_cast<char>(table[i].second.type);
        bytes[512 + i] = static_cast<char>(table[i].first.size);
        bytes[768 + i] = static_cast<char>(table[i].second.size);
        bytes[1024 + i] = static_cast<char>(table[i].first.mode);
        bytes[1280 + i] = static_cast<char>(table[i].second.mode);
    }
    return bytes;
}

void AppendInteger(std::string& out, std::uint64_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<char>(digits[--n] | 0x80));
    out.push_back(digits[0]);
}

AddressCache::AddressCache(int nearSize, int sameSize)
    : near_(static_cast<std::size_t>(nearSize)), same_(static_cast<std::size_t>(sameSize) * 256) {}

void AddressCache::Reset() {
    std::fill(near_.begin(), near_.end(), 0);
    std::fill(same_.begin(), same_.end(), 0);
    next_ = 0;
}

void AddressCache::Update(std::uint64_t address) {
    if (!near_.empty()) {
        near_[next_] = address;
        next_ = (next_ + 1) % near_.size();
    }
    if (!same_.empty()) same_[address % same_.size()] = address;
}

}  // namespace vcdiff

const PatchFormat& XdeltaFormat() {
    static const XdeltaPatchFormat format;
    return format;
}

}  // namespace quibo
