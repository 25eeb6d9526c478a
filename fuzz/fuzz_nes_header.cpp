// SPDX-License-Identifier: MIT
// Any bytes as an iNES header: decoding never fails and always gives texts the
// viewer can show; the cleaner's question follows the marker and NES 2.0 bits.
#include "nes/header_clean.h"
#include "nes/mapper_names.h"
#include "nes/nes_header.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 16> header{};  // missing bytes read as 0, as from a short file
    for (std::size_t i = 0; i < header.size() && i < size; ++i) header[i] = data[i];
    quibo::ViewerBytes bytes{};
    for (std::size_t i = 0; i < quibo::VIEWER_POSITIONS.size(); ++i) bytes[i] = header[quibo::VIEWER_POSITIONS[i] - 1];

    const quibo::HeaderTexts texts = quibo::DecodeHeader(bytes);
    // Counts and flag bytes are plain decimal numbers of one byte.
    for (int row = 1; row <= 4; ++row) {
        const std::string& text = texts[row];
        if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) std::abort();
        if (std::stoi(text) != bytes[row + 2]) std::abort();
    }
    // Exactly one of the two mirroring words is Yes, and every flag is Yes or No.
    if ((texts[6] == "Yes") == (texts[7] == "Yes")) std::abort();
    for (int row = 6; row <= 10; ++row) {
        if (texts[row] != "Yes" && texts[row] != "No") std::abort();
    }
    const int mapper = (bytes[6] & 0xF0) + (bytes[5] >> 4);
    if (texts[11] != quibo::ConvertMapper(std::to_string(mapper))) std::abort();

    const quibo::HeaderKind kind = quibo::ClassifyHeader({header[0], header[1], header[2], header[3]}, header[7]);
    const bool marker = header[0] == 0x4E && header[1] == 0x45 && header[2] == 0x53 && header[3] == 0x1A;
    if (!marker && kind != quibo::HeaderKind::NotINes) std::abort();
    if (marker && (kind == quibo::HeaderKind::Nes20) != ((header[7] & 0x0C) == 0x08)) std::abort();
    return 0;
}
