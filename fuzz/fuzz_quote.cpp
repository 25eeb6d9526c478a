// SPDX-License-Identifier: MIT
// Any bytes quoted in a message, as read and as decoded from Windows-1252:
// never a crash, never more than the allowed characters, and nothing left
// in the quote that does not print.
#include "common/content_quote.h"
#include "common/win1252.h"
#include "formats/ips.h"
#include "formats/ips_ranges.h"

#include <cstdlib>
#include <string>

namespace {

void Check(std::string_view text) {
    const std::string quoted = quibo::QuotedContent(text);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c < 0x20 || c == 0x7F) std::abort();  // a control byte got through
        if ((c & 0xC0) != 0x80) ++characters;     // UTF-8 lead bytes and ASCII
    }
    // Each character of the text becomes at most one \xNN per byte (4 characters
    // a byte, 4 bytes a character), plus the mark for a cut.
    if (characters > quibo::MAX_QUOTED_CHARACTERS * 16 + 3) std::abort();
}

// Nothing a terminal acts on is left in an escaped text: no control byte but
// the line ends and tabs it may keep, no C1 control, no direction override.
void CheckEscaped(std::string_view text, quibo::TextLines lines) {
    const std::string escaped = quibo::EscapedText(text, lines);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        const bool kept = lines == quibo::TextLines::Kept && (c == '\n' || c == '\t');
        if ((c < 0x20 || c == 0x7F) && !kept) std::abort();
        if (c == 0xC2 && i + 1 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) < 0xA0) std::abort();
        if (escaped.compare(i, 2, "\xE2\x80") == 0 && i + 2 < escaped.size() &&
            static_cast<unsigned char>(escaped[i + 2]) >= 0xAA && static_cast<unsigned char>(escaped[i + 2]) <= 0xAE) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check(quibo::DecodeWindows1252(bytes));
    CheckEscaped(bytes, quibo::TextLines::OneLine);
    CheckEscaped(bytes, quibo::TextLines::Kept);
    const auto read = quibo::IpsWriteRanges(bytes);
    if (const auto* ranges = std::get_if<quibo::ByteRanges>(&read)) {
        for (std::size_t i = 1; i < ranges->size(); ++i) {
            if ((*ranges)[i - 1].end >= (*ranges)[i].begin) std::abort();  // merged and sorted
        }
        (void)quibo::GuessIpsHeader(*ranges, size);
    }
    return 0;
}
