// SPDX-License-Identifier: MIT
#include "console/image_info.h"

#include "common/file_io.h"
#include "console/console_file.h"
#include "nes/nes2_header.h"

#include <future>
#include <tuple>

namespace quibo {
namespace {

// The kind scripts have always seen for NES and SNES images; the system's name for the others.
std::string KindOf(const RecognisedImage& image, const ConsoleReport& report, std::string_view start) {
    switch (image.row->kind) {
        case ConsoleKind::Nes: return NesHeaderKind(NesHeaderOf(start)) == HeaderKind::Nes20 ? KIND_NES20_TEXT : KIND_INES_TEXT;
        case ConsoleKind::Snes:
            for (const HeaderField& fact : report.facts) {
                if (fact.name == "Layout") return "SNES " + fact.value;
            }
            return "SNES";
        default: return report.system;
    }
}

// The four sums of an SMD file's plain image.
ImageSums SumDeinterleaved(const ByteSource& file) {
    return SumsOfSource(PlainImageSource(file, ImageLayout::SmdInterleaved));
}

}  // namespace

ImageInfo DescribeImage(const std::string& path, const std::string& name, SumThreads threads, std::span<char> keep) {
    ImageInfo info;
    CheckInputFile(path);  // an edit of it cut short is undone before it is summed
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    const RandomAccessSource source(file);
    char head[16];
    const std::string_view start(head, file.ReadAt(0, head, sizeof head));

    const auto recognised = RecogniseConsole(source, name);
    if (!recognised) {
        info.sums = SumFile(file, 0, threads, start);
        info.kind = KIND_UNKNOWN_TEXT;
        return info;
    }
    const std::int64_t headerLength = DumpHeaderBytes(source, *recognised);
    const RaRule rule = recognised->row->ra;
    const ImageLayout layout = recognised->bid.layout;
    const bool raFromSums = RaHashIsASum(rule, source, layout, headerLength);
    ConsoleReport report;
    std::optional<RaHash> ra;
    if (file.Size() <= static_cast<std::int64_t>(keep.size())) {
        info.sums = SumFile(file, headerLength, threads, start, keep);
        const MemorySource memory(std::string_view(keep.data(), info.sums.kept ? static_cast<std::size_t>(info.sums.size) : 0));
        const ByteSource& bytes = info.sums.kept ? static_cast<const ByteSource&>(memory) : source;
        report = ExamineConsole(bytes, *recognised);
        if (!raFromSums) ra = RaHashOf(rule, bytes, layout);
        if (layout == ImageLayout::SmdInterleaved) info.sums.image = SumDeinterleaved(bytes);
    } else {
        auto checked = std::async(std::launch::async, [&] {
            const RandomAccessSource own(file);
            return std::pair{ExamineConsole(own, *recognised), raFromSums ? std::optional<RaHash>() : RaHashOf(rule, own, layout)};
        });
        info.sums = SumFile(file, headerLength, threads, start);
        std::tie(report, ra) = checked.get();
        if (layout == ImageLayout::SmdInterleaved) info.sums.image = SumDeinterleaved(source);
    }
    if (!ra) ra = RaHashOf(rule, source, layout, KnownSums{info.sums.size, headerLength, info.sums.whole.md5, info.sums.image.md5});
    if (layout == ImageLayout::SmdInterleaved) {
        // The sums the DATs look an SMD file up by are its plain image's.
        info.sums.headerLength = SMD_HEADER_BYTES;
        info.imageForm = IMAGE_FORM_DEINTERLEAVED_TEXT;
    }
    info.kind = KindOf(*recognised, report, start);
    info.system = report.system;
    info.facts = std::move(report.facts);
    info.checksums = std::move(report.checksums);
    info.raHash = RaHashText(*ra);
    info.byContent = recognised->byContent;
    return info;
}

}  // namespace quibo
