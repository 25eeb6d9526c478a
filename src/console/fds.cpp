// SPDX-License-Identifier: MIT
#include "console/fds.h"

namespace quibo {
namespace {

constexpr std::string_view FDS_MAGIC("FDS\x1A", 4);
// The disk info block: its block code 1, then the mark every licensed disk carries.
constexpr std::string_view DISK_MARK("\x01*NINTENDO-HVC*", 15);

}  // namespace

bool HasFdsHeader(std::string_view head) { return head.starts_with(FDS_MAGIC); }

std::optional<std::string> FdsHeaderFor(std::string_view image) {
    return FdsHeaderForSize(static_cast<std::int64_t>(image.size()));
}

std::optional<std::string> FdsHeaderForSize(std::int64_t imageBytes) {
    const auto sides = (imageBytes + FDS_SIDE_BYTES - 1) / FDS_SIDE_BYTES;
    if (sides < 1 || sides > 255) return std::nullopt;
    std::string header(FDS_MAGIC);
    header += static_cast<char>(sides);
    header.resize(FDS_HEADER_BYTES, '\0');
    return header;
}

// "FDS" 1A is the header's 4-byte magic; a bare disk starts with a block
// code and a 14-letter mark.
ConsoleBid FdsBid(const ByteSource& file) {
    const std::string head = ReadSpan(file, 0, static_cast<std::int64_t>(DISK_MARK.size()));
    if (HasFdsHeader(head) || head == DISK_MARK) return {BID_MAGIC, ImageLayout::Plain};
    return {};
}

ConsoleReport ExamineFds(const ByteSource& plain) {
    ConsoleReport report;
    report.system = "Famicom Disk System";
    const std::string head = ReadSpan(plain, 0, FDS_HEADER_BYTES);
    const bool headered = report.SayLeftOutHeader("FDS header", FDS_HEADER_BYTES, HasFdsHeader(head));
    const std::int64_t sideBytes = static_cast<std::int64_t>(plain.Size()) - report.headerBytes;
    if (headered) report.facts.push_back({"Sides in the header", std::to_string(static_cast<std::uint8_t>(head[4])), true});
    report.facts.push_back({"Sides in the image", std::to_string(sideBytes / FDS_SIDE_BYTES), true});
    return report;
}

}  // namespace quibo
