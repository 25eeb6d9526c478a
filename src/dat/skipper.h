// SPDX-License-Identifier: MIT
// Header skippers: rules that find the dump inside a file that carries a
// header (clrmamepro's detector XML, and the common headers built in), and the
// byte-order operations some of them apply to it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

enum class SkipOperation { None, Bitswap, Byteswap, Wordswap, WordByteswap };

struct SkipTest {
    enum class Kind { Data, Or, And, Xor, FileSize };
    enum class Compare { Equal, Less, Greater };
    Kind kind = Kind::Data;
    std::int64_t offset = 0;  // negative: from the end of the file
    std::string value;        // bytes the file's bytes (combined with `mask`) must equal
    std::string mask;
    bool result = true;       // the outcome that lets the rule apply
    // FileSize only: compare with `size`, or test for a power of two, or (for
    // the built-in copier header, which the XML cannot say) size % modulus == size.
    std::int64_t size = 0;
    bool powerOfTwo = false;
    std::int64_t modulus = 0;
    Compare compare = Compare::Equal;
};

struct SkipRule {
    std::int64_t start = 0;            // negative: from the end
    std::optional<std::int64_t> end;   // nothing: the end of the file; negative: from the end
    SkipOperation operation = SkipOperation::None;
    std::vector<SkipTest> tests;       // all must hold
};

struct Skipper {
    std::string name;      // for people: "iNES header"
    std::string fileName;  // what DATs name it by, e.g. "No-Intro_NES.xml"
    std::vector<SkipRule> rules;  // the first that holds applies
};

struct SkipperRead {
    std::optional<Skipper> skipper;
    std::string error;  // "path: line N: what is wrong" when refused
};

inline constexpr std::size_t SKIPPER_MAX_RULES = 256;
inline constexpr std::size_t SKIPPER_MAX_TESTS = 256;
inline constexpr std::size_t SKIPPER_MAX_VALUE_BYTES = 4096;

// Whether a text (or its first few kilobytes) is a detector file: XML whose
// first element is <detector>.
bool IsSkipperXml(std::string_view start);
inline constexpr std::size_t SKIPPER_SNIFF_BYTES = 4096;
inline constexpr std::int64_t SKIPPER_MAX_FILE_BYTES = std::int64_t{1} << 20;
// A detector file; `path` names it in messages and gives its file name.
SkipperRead ReadSkipper(std::string_view text, const std::string& path);

// The built-in skippers: iNES, FDS, Atari Lynx, Atari 7800, SNES copier header.
const std::vector<Skipper>& BuiltInSkippers();

// What a file looks like to the rules: its size and positioned reads (which
// return fewer bytes only at the end).
struct SkipSource {
    std::int64_t size = 0;
    std::function<std::size_t(std::int64_t offset, char* into, std::size_t count)> read;
};

// The dump inside the file: [start, end) with an operation.
struct SkipRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    SkipOperation operation = SkipOperation::None;
    bool operator==(const SkipRange&) const = default;
};

// The range of the first rule that holds for the file, if one does and its
// range is a proper part of the file or changes its bytes.
std::optional<SkipRange> MatchSkipper(const Skipper& skipper, const SkipSource& source);

// Applies an operation in place; a tail shorter than its unit is left as it is.
void ApplySkipOperation(SkipOperation operation, char* bytes, std::size_t count);

// For people: "none", "bitswap", "byteswap", "wordswap", "wordbyteswap".
const char* SkipOperationName(SkipOperation operation);

}  // namespace quibo
