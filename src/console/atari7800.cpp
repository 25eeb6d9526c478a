// SPDX-License-Identifier: MIT
#include "console/atari7800.h"

#include "common/number_text.h"

namespace quibo {

bool HasA78Header(std::string_view head) { return head.size() >= 10 && head.substr(1, 9) == "ATARI7800"; }

// "ATARI7800" after the version byte: a 9-byte magic.
ConsoleBid Atari7800Bid(const ByteSource& file) {
    return HasA78Header(ReadSpan(file, 0, 10)) ? ConsoleBid{BID_MAGIC, ImageLayout::Plain} : ConsoleBid{};
}

ConsoleReport ExamineAtari7800(const ByteSource& plain) {
    ConsoleReport report;
    report.system = "Atari 7800";
    std::string h = ReadSpan(plain, 0, A78_HEADER_BYTES);
    const bool headered = report.SayLeftOutHeader("A78 header", A78_HEADER_BYTES, HasA78Header(h));
    if (!headered) return report;
    h.resize(A78_HEADER_BYTES, '\0');
    const std::string_view v(h);
    report.AddNumber("Header version", static_cast<std::uint8_t>(v[0]));
    report.facts.push_back({"Title", NulEndedText(v.substr(17, 32)), false});
    report.AddNumber("ROM size", BigEndian32(v, 49));
    report.facts.push_back({"Cart type", "0x" + HexDigits(BigEndian16(v, 53), 4), false});
    report.AddNumber("Controller 1", static_cast<std::uint8_t>(v[55]));
    report.AddNumber("Controller 2", static_cast<std::uint8_t>(v[56]));
    const auto tv = static_cast<std::uint8_t>(v[57]);
    report.facts.push_back({"TV type", tv == 0 ? "NTSC" : tv == 1 ? "PAL" : std::to_string(tv), false});
    return report;
}

}  // namespace quibo
