// SPDX-License-Identifier: MIT
#include "dat/skipper.h"

#include "dat/dat_file.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quibo {
namespace {

std::string At(const std::string& path, std::size_t line, std::string_view what) {
    return path + ": line " + std::to_string(line) + ": " + std::string(what);
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hexadecimal offset or size as detector files write them, optionally
// negative. Nothing for anything else, or past 2^48.
std::optional<std::int64_t> ParseHexNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return negative ? -value : value;
}

std::optional<std::string> ParseHexBytes(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > SKIPPER_MAX_VALUE_BYTES) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]), low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::optional<bool> ParseBool(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower.empty() || lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

std::optional<SkipOperation> ParseOperation(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower.empty() || lower == "none") return SkipOperation::None;
    if (lower == "bitswap") return SkipOperation::Bitswap;
    if (lower == "byteswap") return SkipOperation::Byteswap;
    if (lower == "wordswap") return SkipOperation::Wordswap;
    if (lower == "wordbyteswap") return SkipOperation::WordByteswap;
    return std::nullopt;
}

// One test element; the error says what is wrong with it.
std::optional<SkipTest> ParseTest(const pugi::xml_node node, std::string& error) {
    const std::string_view name = node.name();
    SkipTest test;
    if (name == "data") test.kind = SkipTest::Kind::Data;
    else if (name == "or") test.kind = SkipTest::Kind::Or;
    else if (name == "and") test.kind = SkipTest::Kind::And;
    else if (name == "xor") test.kind = SkipTest::Kind::Xor;
    else if (name == "file") test.kind = SkipTest::Kind::FileSize;
    else {
        error = "unknown test <" + std::string(name) + ">";
        return std::nullopt;
    }
    const auto result = ParseBool(node.attribute("result").value());
    if (!result) {
        error = "result must be true or false";
        return std::nullopt;
    }
    test.result = *result;
    if (test.kind == SkipTest::Kind::FileSize) {
        const std::string size = node.attribute("size").value();
        if (Lower(size) == "po2") {
            test.powerOfTwo = true;
        } else if (const auto value = ParseHexNumber(size); value && *value >= 0) {
            test.size = *value;
        } else {
            error = "the file size \"" + size + "\" is not a hexadecimal number or PO2";
            return std::nullopt;
        }
        const std::string compare = Lower(node.attribute("operator").value());
        if (compare.empty() || compare == "equal") test.compare = SkipTest::Compare::Equal;
        else if (compare == "less") test.compare = SkipTest::Compare::Less;
        else if (compare == "greater") test.compare = SkipTest::Compare::Greater;
        else {
            error = "the operator \"" + compare + "\" is not equal, less or greater";
            return std::nullopt;
        }
        return test;
    }
    const char* offsetText = node.attribute("offset").value();
    const auto offset = *offsetText ? ParseHexNumber(offsetText) : std::optional<std::int64_t>(0);
    if (!offset) {
        error = "the offset \"" + std::string(offsetText) + "\" is not a hexadecimal number";
        return std::nullopt;
    }
    test.offset = *offset;
    const auto value = ParseHexBytes(node.attribute("value").value());
    if (!value) {
        error = "the value is not hexadecimal bytes";
        return std::nullopt;
    }
    test.value = *value;
    if (test.kind != SkipTest::Kind::Data) {
        const auto mask = ParseHexBytes(node.attribute("mask").value());
        if (!mask || mask->size() != value->size()) {
            error = "the mask is not hexadecimal bytes as many as the value's";
            return std::nullopt;
        }
        test.mask = *mask;
    }
    return test;
}

std::optional<std::int64_t> Resolve(std::int64_t offset, std::int64_t size) {
    const std::int64_t at = offset < 0 ? size + offset : offset;
    if (at < 0 || at > size) return std::nullopt;
    return at;
}

bool Holds(const SkipTest& test, const SkipSource& source) {
    if (test.kind == SkipTest::Kind::FileSize) {
        const std::int64_t size = source.size;
        if (test.modulus > 0) return (size % test.modulus == test.size) == test.result;
        if (test.powerOfTwo) return (size > 0 && (size & (size - 1)) == 0) == test.result;
        bool outcome = false;
        switch (test.compare) {
        case SkipTest::Compare::Equal: outcome = size == test.size; break;
        case SkipTest::Compare::Less: outcome = size < test.size; break;
        case SkipTest::Compare::Greater: outcome = size > test.size; break;
        }
        return outcome == test.result;
    }
    bool outcome = false;
    const auto at = Resolve(test.offset, source.size);
    if (at && *at + static_cast<std::int64_t>(test.value.size()) <= source.size) {
        std::string bytes(test.value.size(), '\0');
        if (source.read(*at, bytes.data(), bytes.size()) == bytes.size()) {
            outcome = true;
            for (std::size_t i = 0; i < bytes.size() && outcome; ++i) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                const auto m = static_cast<unsigned char>(test.mask.empty() ? 0 : test.mask[i]);
                unsigned char combined = b;
                switch (test.kind) {
                case SkipTest::Kind::Or: combined = b | m; break;
                case SkipTest::Kind::And: combined = b & m; break;
                case SkipTest::Kind::Xor: combined = b ^ m; break;
                default: break;
                }
                outcome = combined == static_cast<unsigned char>(test.value[i]);
            }
        }
    }
    return outcome == test.result;
}

Skipper Magic(std::string name, std::string fileName, std::int64_t start, std::int64_t at, std::string magic) {
    SkipTest test;
    test.offset = at;
    test.value = std::move(magic);
    SkipRule rule;
    rule.start = start;
    rule.tests.push_back(test);
    return Skipper{std::move(name), std::move(fileName), {rule}};
}

}  // namespace

bool IsSkipperXml(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    for (;;) {
        const std::size_t open = start.find_first_not_of(" \t\r\n");
        if (open == std::string_view::npos || start[open] != '<') return false;
        start.remove_prefix(open);
        // Declarations, comments and a doctype come before the first element.
        const char* close = start.starts_with("<?") ? "?>" : start.starts_with("<!--") ? "-->" : start.starts_with("<!") ? ">" : nullptr;
        if (close == nullptr) break;
        const std::size_t end = start.find(close);
        if (end == std::string_view::npos) return false;
        start.remove_prefix(end + std::strlen(close));
    }
    constexpr std::string_view ROOT = "<detector";
    return start.starts_with(ROOT) && start.size() > ROOT.size() &&
           std::string_view(" \t\r\n/>").find(start[ROOT.size()]) != std::string_view::npos;
}

SkipperRead ReadSkipper(std::string_view text, const std::string& path) {
    SkipperRead read;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        read.error = At(path, LineOf(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0))),
                        std::string("not well-formed XML (") + parsed.description() + ")");
        return read;
    }
    const pugi::xml_node root = document.document_element();
    const auto lineOf = [&text](const pugi::xml_node node) {
        return LineOf(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0)));
    };
    if (std::string_view(root.name()) != "detector") {
        read.error = At(path, lineOf(root), "not a header skipper (its XML is <" + std::string(root.name()) + ">)");
        return read;
    }
    Skipper skipper;
    skipper.name = root.child_value("name");
    skipper.fileName = BaseName(path);
    if (skipper.name.empty()) skipper.name = skipper.fileName;
    for (const pugi::xml_node node : root.children("rule")) {
        if (skipper.rules.size() >= SKIPPER_MAX_RULES) {
            read.error = At(path, lineOf(node), "more rules than a header skipper needs");
            return read;
        }
        SkipRule rule;
        const char* start = node.attribute("start_offset").value();
        const char* end = node.attribute("end_offset").value();
        const auto startValue = *start ? ParseHexNumber(start) : std::optional<std::int64_t>(0);
        if (!startValue) {
            read.error = At(path, lineOf(node), "the start offset \"" + std::string(start) + "\" is not a hexadecimal number");
            return read;
        }
        rule.start = *startValue;
        if (*end && Lower(end) != "eof") {
            rule.end = ParseHexNumber(end);
            if (!rule.end) {
                read.error = At(path, lineOf(node), "the end offset \"" + std::string(end) + "\" is not a hexadecimal number or EOF");
                return read;
            }
        }
        const auto operation = ParseOperation(node.attribute("operation").value());
        if (!operation) {
            read.error = At(path, lineOf(node), "unknown operation \"" + std::string(node.attribute("operation").value()) + "\"");
            return read;
        }
        rule.operation = *operation;
        for (const pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (rule.tests.size() >= SKIPPER_MAX_TESTS) {
                read.error = At(path, lineOf(child), "more tests than a rule needs");
                return read;
            }
            std::string error;
            const auto test = ParseTest(child, error);
            if (!test) {
                read.error = At(path, lineOf(child), error);
                return read;
            }
            rule.tests.push_back(*test);
        }
        skipper.rules.push_back(std::move(rule));
    }
    if (skipper.rules.empty()) {
        read.error = At(path, lineOf(root), "the header skipper has no rules");
        return read;
    }
    read.skipper = std::move(skipper);
    return read;
}

const std::vector<Skipper>& BuiltInSkippers() {
    static const std::vector<Skipper> skippers = [] {
        std::vector<Skipper> list;
        list.push_back(Magic("iNES header", "No-Intro_NES.xml", 16, 0, "NES\x1A"));
        list.push_back(Magic("FDS header", "No-Intro_FDS.xml", 16, 0, "FDS\x1A"));
        list.push_back(Magic("Atari Lynx header", "No-Intro_LNX.xml", 64, 0, "LYNX"));
        list.push_back(Magic("Atari 7800 header", "No-Intro_A7800.xml", 128, 1, "ATARI7800"));
        SkipTest copier;
        copier.kind = SkipTest::Kind::FileSize;
        copier.modulus = 1024;
        copier.size = 512;
        SkipRule rule;
        rule.start = 512;
        rule.tests.push_back(copier);
        list.push_back(Skipper{"SNES copier header", "No-Intro_SNES.xml", {rule}});
        return list;
    }();
    return skippers;
}

std::optional<SkipRange> MatchSkipper(const Skipper& skipper, const SkipSource& source) {
    for (const SkipRule& rule : skipper.rules) {
        if (!std::all_of(rule.tests.begin(), rule.tests.end(), [&](const SkipTest& t) { return Holds(t, source); }))
            continue;
        const auto start = Resolve(rule.start, source.size);
        const auto end = rule.end ? Resolve(*rule.end, source.size) : std::optional<std::int64_t>(source.size);
        if (!start || !end || *start > *end) return std::nullopt;
        const SkipRange range{*start, *end, rule.operation};
        if (range == SkipRange{0, source.size, SkipOperation::None}) return std::nullopt;
        return range;
    }
    return std::nullopt;
}

void ApplySkipOperation(SkipOperation operation, char* bytes, std::size_t count) {
    switch (operation) {
    case SkipOperation::None:
        break;
    case SkipOperation::Bitswap:
        for (std::size_t i = 0; i < count; ++i) {
            auto b = static_cast<unsigned char>(bytes[i]);
            b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
            b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
            b = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
            bytes[i] = static_cast<char>(b);
        }
        break;
    case SkipOperation::Byteswap:  // 0123 -> 1032
        for (std::size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
        break;
    case SkipOperation::Wordswap:  // 0123 -> 3210
        for (std::size_t i = 0; i + 3 < count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
        break;
    case SkipOperation::WordByteswap:  // 0123 -> 2301
        for (std::size_t i = 0; i + 3 < count; i += 4) {
            std::swap(bytes[i], bytes[i + 2]);
            std::swap(bytes[i + 1], bytes[i + 3]);
        }
        break;
    }
}

const char* SkipOperationName(SkipOperation operation) {
    switch (operation) {
    case SkipOperation::None: return "none";
    case SkipOperation::Bitswap: return "bitswap";
    case SkipOperation::Byteswap: return "byteswap";
    case SkipOperation::Wordswap: return "wordswap";
    case SkipOperation::WordByteswap: return "wordbyteswap";
    }
    return "none";
}

}  // namespace quibo
