// SPDX-License-Identifier: MIT
#include "patch/source_diagnosis.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/number_text.h"
#include "console/checksum_setback.h"
#include "console/console_table.h"
#include "console/fds.h"
#include "console/lynx.h"
#include "snes/snes_copier_header.h"

#include <algorithm>
#include <array>

namespace quibo {
namespace {

constexpr std::uint64_t INES_HEADER_BYTES = 16;
constexpr std::uint64_t INES_TRAINER_BYTES = 512;
constexpr std::uint64_t COPIER_BYTES = 512;
constexpr std::uint64_t PRG_UNIT = 16384;  // iNES counts PRG ROM in 16 KiB and CHR ROM in 8 KiB
constexpr std::uint64_t CHR_UNIT = 8192;

// The lengths of the headers a file may carry in front of the patch's file.
constexpr std::array<std::uint64_t, 6> HEADER_LENGTHS = {INES_HEADER_BYTES, INES_HEADER_BYTES + INES_TRAINER_BYTES, 64, 128,
                                                         COPIER_BYTES, FDS_HEADER_BYTES};
// And those Quibo can put on a file that lacks one: iNES and FDS, LNX, copier.
constexpr std::array<std::uint64_t, 3> MADE_HEADER_LENGTHS = {INES_HEADER_BYTES, 64, COPIER_BYTES};

// The unit order that turns an image in `from` into one in `to`.
UnitOrder N64Change(N64Order from, N64Order to) {
    const auto is = [&](N64Order a, N64Order b) { return (from == a && to == b) || (from == b && to == a); };
    if (from == to) return UnitOrder::Same;
    if (is(N64Order::Z64, N64Order::V64)) return UnitOrder::Swap16;
    if (is(N64Order::Z64, N64Order::N64)) return UnitOrder::Reverse32;
    return UnitOrder::SwapHalves32;
}

std::optional<N64Order> OrderOfLayout(ImageLayout layout) {
    switch (layout) {
        case ImageLayout::Plain: return N64Order::Z64;
        case ImageLayout::N64ByteSwapped: return N64Order::V64;
        case ImageLayout::N64LittleEndian: return N64Order::N64;
        case ImageLayout::SmdInterleaved: break;
    }
    return std::nullopt;
}

UnitOrder OrderOfSkip(SkipOperation operation) {
    switch (operation) {
        case SkipOperation::None: return UnitOrder::Same;
        case SkipOperation::Bitswap: return UnitOrder::BitReverse;
        case SkipOperation::Byteswap: return UnitOrder::Swap16;
        case SkipOperation::Wordswap: return UnitOrder::Reverse32;
        case SkipOperation::WordByteswap: return UnitOrder::SwapHalves32;
    }
    return UnitOrder::Same;
}

std::string Bytes(std::uint64_t count) { return GroupedNumber(static_cast<std::int64_t>(count)) + " bytes"; }

// "16-byte iNES header".
std::string HeaderName(std::uint64_t bytes, std::string_view what) {
    return GroupedNumber(static_cast<std::int64_t>(bytes)) + "-byte " + std::string(what);
}

// What a header the console code knows is called.
std::string_view HeaderOfSystem(ConsoleKind kind) {
    switch (kind) {
        case ConsoleKind::Nes: return "iNES header";
        case ConsoleKind::FamicomDisk: return "FDS header";
        case ConsoleKind::Lynx: return "LNX header";
        case ConsoleKind::Atari7800: return "A78 header";
        default: return "copier header";
    }
}

bool SameShape(const VariantShape& a, const VariantShape& b) {
    if (a.pieces.size() != b.pieces.size() || a.setBytes != b.setBytes) return false;
    for (std::size_t i = 0; i < a.pieces.size(); ++i) {
        const VariantPiece& x = a.pieces[i];
        const VariantPiece& y = b.pieces[i];
        if (x.from != y.from || x.offset != y.offset || x.length != y.length || x.order != y.order || x.bytes != y.bytes ||
            x.fill != y.fill) {
            return false;
        }
    }
    return true;
}

bool MovesBytes(const VariantShape& shape) {
    return std::any_of(shape.pieces.begin(), shape.pieces.end(), [](const VariantPiece& piece) {
        return piece.from == VariantPiece::From::File && piece.order != UnitOrder::Same;
    });
}

// The sizes a form may have and still be tested: the patch's file's, or
// (with a checksum of it) what the patch makes.
struct Wanted {
    const PatchNeeds& needs;
    bool SourceSized(std::uint64_t size) const { return !needs.sourceSize || *needs.sourceSize == size; }
    bool TargetSized(std::uint64_t size) const {
        return (needs.targetCrc || needs.targetMd5) && (!needs.targetSize || *needs.targetSize == size);
    }
    bool Any(std::uint64_t size) const { return SourceSized(size) || TargetSized(size); }
};

// The cut and padded sizes worth a try: padding added up to the next power
// of two at most (a trimmed image), and padding or an overdump cut from as
// far as the next power of two or twice the size.
bool CutFits(std::uint64_t fileSize, std::uint64_t wanted) {
    return wanted < fileSize && (fileSize <= NextPowerOfTwo(wanted) || fileSize == 2 * wanted);
}
bool PadFits(std::uint64_t fileSize, std::uint64_t wanted) {
    return fileSize < wanted && wanted <= NextPowerOfTwo(fileSize);
}

// The forms of a file worth a test, cheapest first: those whose sums come
// from the file's stretches as they stand, then those that move bytes.
class Forms {
public:
    Forms(const SourceProbe& probe, const ByteSource& file, const DiagnoseOptions& options)
        : probe_(probe), file_(file), options_(options), wanted_{probe.needs} {}

    std::vector<SourceForm> Make(const std::optional<RecognisedImage>& image) {
        const std::uint64_t size = file_.Size();
        SourceForm exact;
        exact.shape = VariantShape::Whole(size);
        Add(std::move(exact));
        AddRemovedHeaders(image);
        if (probe_.needs.sourceSize) AddSized(*probe_.needs.sourceSize, image);
        if (image && image->byContent) AddMoved(*image);
        // Cheapest first: a form that moves bytes takes a read of its own.
        std::stable_partition(forms_.begin(), forms_.end(), [](const SourceForm& form) { return !MovesBytes(form.shape); });
        return std::move(forms_);
    }

private:
    void Add(SourceForm form) {
        if (!wanted_.Any(form.shape.Size())) return;
        for (const SourceForm& had : forms_) {
            if (SameShape(had.shape, form.shape)) return;
        }
        forms_.push_back(std::move(form));
    }

    void AddRemoved(std::uint64_t start, std::uint64_t end, UnitOrder order, std::string name) {
        SourceForm form;
        form.kind = FormKind::HeaderRemoved;
        form.shape.pieces.push_back(VariantPiece::OfFile(start, end - start, order));
        form.headerBytes = start;
        form.headerName = std::move(name);
        Add(std::move(form));
    }

    void AddRemovedHeaders(const std::optional<RecognisedImage>& image) {
        const auto size = static_cast<std::int64_t>(file_.Size());
        if (image) {
            const std::int64_t header = DumpHeaderBytes(file_, *image);
            if (header > 0 && header < size && image->bid.layout != ImageLayout::SmdInterleaved) {
                AddRemoved(static_cast<std::uint64_t>(header), file_.Size(), UnitOrder::Same,
                           HeaderName(static_cast<std::uint64_t>(header), HeaderOfSystem(image->row->kind)));
            }
        }
        const SkipSource source{size, [this](std::int64_t offset, char* into, std::size_t count) {
                                    return file_.ReadAt(static_cast<std::uint64_t>(offset), into, count);
                                }};
        const auto trySkippers = [&](const std::vector<Skipper>& skippers) {
            for (const Skipper& skipper : skippers) {
                const auto range = MatchSkipper(skipper, source);
                if (!range || range->end <= range->start) continue;
                AddRemoved(static_cast<std::uint64_t>(range->start), static_cast<std::uint64_t>(range->end),
                           OrderOfSkip(range->operation), HeaderName(static_cast<std::uint64_t>(range->start), skipper.name));
            }
        };
        trySkippers(BuiltInSkippers());
        if (options_.skippers != nullptr) trySkippers(*options_.skippers);
    }

    void AddAdded(std::string header, std::string name) {
        SourceForm form;
        form.kind = FormKind::HeaderAdded;
        form.headerBytes = header.size();
        form.headerName = std::move(name);
        form.shape.pieces.push_back(VariantPiece::OfBytes(std::move(header)));
        form.shape.pieces.push_back(VariantPiece::OfFile(0, file_.Size()));
        Add(std::move(form));
    }

    // The forms of the patch's size: a header put on, padding cut or added.
    void AddSized(std::uint64_t wanted, const std::optional<RecognisedImage>& image) {
        const std::uint64_t size = file_.Size();
        const bool otherSystem = image && image->byContent;
        if (wanted == size + FDS_HEADER_BYTES && (!otherSystem || image->row->kind == ConsoleKind::FamicomDisk) &&
            size % FDS_SIDE_BYTES == 0) {
            if (auto header = FdsHeaderForSize(static_cast<std::int64_t>(size))) {
                AddAdded(std::move(*header), HeaderName(FDS_HEADER_BYTES, "FDS header"));
            }
        }
        if (wanted == size + LNX_HEADER_BYTES && !otherSystem) {
            if (auto header = LynxHeaderForSize(static_cast<std::int64_t>(size))) {
                AddAdded(std::move(*header), HeaderName(LNX_HEADER_BYTES, "LNX header"));
            }
        }
        const bool megaDrive = otherSystem && image->row->kind == ConsoleKind::MegaDrive;
        if (wanted == size + COPIER_BYTES && size % 1024 == 0 && !megaDrive) {
            AddAdded(CopierHeaderFor(static_cast<std::int64_t>(size)), HeaderName(COPIER_BYTES, "copier header"));
            AddAdded(std::string(COPIER_BYTES, '\0'), HeaderName(COPIER_BYTES, "copier header of zeros"));
        }
        if (CutFits(size, wanted)) {
            SourceForm form;
            form.kind = FormKind::Cut;
            form.shape.pieces.push_back(VariantPiece::OfFile(0, wanted));
            Add(std::move(form));
        }
        if (PadFits(size, wanted)) {
            for (const char fill : {'\xFF', '\0'}) {
                SourceForm form;
                form.kind = FormKind::Padded;
                form.fill = fill;
                form.shape.pieces.push_back(VariantPiece::OfFile(0, size));
                form.shape.pieces.push_back(VariantPiece::OfFill(fill, wanted - size));
                Add(std::move(form));
            }
        }
    }

    // The forms that move bytes: the other N64 byte orders, SMD interleave.
    void AddMoved(const RecognisedImage& image) {
        const std::uint64_t size = file_.Size();
        if (image.row->kind == ConsoleKind::Nintendo64) {
            const auto fileOrder = OrderOfLayout(image.bid.layout);
            for (const N64Order order : {N64Order::Z64, N64Order::V64, N64Order::N64}) {
                if (!fileOrder || order == *fileOrder) continue;
                SourceForm form;
                form.kind = FormKind::ByteOrder;
                form.fileOrder = *fileOrder;
                form.patchOrder = order;
                form.shape.pieces.push_back(VariantPiece::OfFile(0, size, N64Change(*fileOrder, order)));
                Add(std::move(form));
            }
        }
        if (image.row->kind == ConsoleKind::MegaDrive) {
            SourceForm form;
            if (image.bid.layout == ImageLayout::SmdInterleaved) {
                form.kind = FormKind::Deinterleaved;
                form.shape.pieces.push_back(VariantPiece::OfFile(SMD_HEADER_BYTES, size - SMD_HEADER_BYTES, UnitOrder::SmdToPlain));
            } else {
                const std::uint64_t blocks = (size + SMD_BLOCK_BYTES - 1) / SMD_BLOCK_BYTES;
                form.kind = FormKind::Interleaved;
                form.shape.pieces.push_back(VariantPiece::OfBytes(SmdHeaderFor(static_cast<std::int64_t>(blocks))));
                form.shape.pieces.push_back(VariantPiece::OfFile(0, blocks * SMD_BLOCK_BYTES, UnitOrder::PlainToSmd));
            }
            Add(std::move(form));
        }
    }

    const SourceProbe& probe_;
    const ByteSource& file_;
    const DiagnoseOptions& options_;
    Wanted wanted_;
    std::vector<SourceForm> forms_;
};

// Tests forms against the probe, summing each as little as it can.
class Tester {
public:
    Tester(const SourceProbe& probe, const ByteSource& file, const DiagnoseOptions& options)
        : probe_(probe), file_(file), stop_(options.stop), sums_(file, options.parallel, options.stop),
          wanted_{probe.needs} {}

    FormSums& Sums() { return sums_; }

    // Whether the form is the patch's file (or, isOutput set, what it makes).
    bool Fits(SourceForm& form) {
        const PatchNeeds& needs = probe_.needs;
        const std::uint64_t size = form.shape.Size();
        const bool sourceSized = wanted_.SourceSized(size);
        const bool targetSized = wanted_.TargetSized(size);
        if (!sourceSized && !targetSized) return false;
        std::optional<std::uint32_t> crc;
        std::optional<Md5Digest> md5;
        const auto crcOf = [&] {
            if (!crc) crc = sums_.Crc(form.shape);
            return *crc;
        };
        const auto md5Of = [&] {
            if (!md5) {
                const VariantSource source(file_, form.shape);
                md5 = Md5OfSource(source, stop_);
                md5Read_ += size;
            }
            return *md5;
        };
        const bool sourceSummed = needs.sourceCrc || needs.sourceMd5;
        if (sourceSized && (sourceSummed || FormatChecks())) {
            const bool sums = (!needs.sourceCrc || crcOf() == *needs.sourceCrc) && (!needs.sourceMd5 || md5Of() == *needs.sourceMd5);
            if (sums && FormatAgrees(form.shape)) return true;
        }
        if (targetSized) {
            if ((!needs.targetCrc || crcOf() == *needs.targetCrc) && (!needs.targetMd5 || md5Of() == *needs.targetMd5)) {
                form.isOutput = true;
                return true;
            }
        }
        return false;
    }

    std::uint64_t Md5Read() const { return md5Read_; }

private:
    bool FormatChecks() const { return probe_.format != nullptr && !probe_.needs.otherChecks.empty(); }

    bool FormatAgrees(const VariantShape& shape) const {
        if (!FormatChecks()) return true;
        const VariantSource source(file_, shape);
        return !probe_.format->CheckAgainst(probe_.patch, source);
    }

    const SourceProbe& probe_;
    const ByteSource& file_;
    std::stop_token stop_;
    FormSums sums_;
    Wanted wanted_;
    std::uint64_t md5Read_ = 0;
};

// A plain iNES header, as a headerless image would be given one, that makes
// the file the patch's: its PRG and CHR counts split the image, and every
// mapper and mirroring, battery and four-screen flag is tried. Each costs a
// CRC32 of 16 bytes: the file's own is carried past them as a linear map.
std::optional<std::string> FindInesHeader(std::uint64_t imageSize, std::uint32_t imageCrc, std::uint32_t wantedCrc) {
    // The CRC32 of header + image is the header's carried past the image, then the image's.
    std::array<std::uint32_t, 32> carried{};
    for (int bit = 0; bit < 32; ++bit) carried[static_cast<std::size_t>(bit)] = Crc32Combine(1u << bit, 0, imageSize);
    const std::uint32_t needed = wantedCrc ^ imageCrc;
    std::string header("NES\x1A\0\0\0\0\0\0\0\0\0\0\0\0", INES_HEADER_BYTES);
    for (std::uint64_t prg = 1; prg <= 255 && prg * PRG_UNIT <= imageSize; ++prg) {
        const std::uint64_t rest = imageSize - prg * PRG_UNIT;
        if (rest % CHR_UNIT != 0 || rest / CHR_UNIT > 255) continue;
        header[4] = static_cast<char>(prg);
        header[5] = static_cast<char>(rest / CHR_UNIT);
        for (unsigned mapper = 0; mapper < 256; ++mapper) {
            header[7] = static_cast<char>(mapper & 0xF0);
            for (unsigned flags = 0; flags < 16; ++flags) {
                if (flags & 4) continue;  // no trainer: its bytes would be in the image
                header[6] = static_cast<char>((mapper & 0x0F) << 4 | flags);
                std::uint32_t crc = Crc32(header);
                std::uint32_t value = 0;
                for (int bit = 0; crc != 0; ++bit, crc >>= 1) {
                    if (crc & 1) value ^= carried[static_cast<std::size_t>(bit)];
                }
                if (value == needed) return header;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

bool CanProbe(const SourceProbe& probe) {
    const PatchNeeds& needs = probe.needs;
    return needs.sourceCrc || needs.sourceMd5 || needs.targetCrc || needs.targetMd5 ||
           (probe.format != nullptr && !needs.otherChecks.empty());
}

SourceDiagnosis DiagnoseSource(const SourceProbe& probe, const ByteSource& file, const DiagnoseOptions& options) {
    SourceDiagnosis diagnosis;
    if (!CanProbe(probe)) return diagnosis;
    const std::optional<RecognisedImage> image = RecogniseConsole(file, options.fileName);
    std::vector<SourceForm> forms = Forms(probe, file, options).Make(image);
    Tester tester(probe, file, options);
    {
        std::vector<const VariantShape*> cheap;
        for (const SourceForm& form : forms) {
            if (!MovesBytes(form.shape)) cheap.push_back(&form.shape);
        }
        if (probe.needs.sourceCrc || probe.needs.targetCrc) tester.Sums().Prepare(cheap);
    }
    const auto done = [&](SourceForm form) {
        diagnosis.found = std::move(form);
        diagnosis.bytesRead = tester.Sums().BytesRead() + tester.Md5Read();
        return diagnosis;
    };
    for (SourceForm& form : forms) {
        if (tester.Fits(form)) return done(std::move(form));
    }
    const PatchNeeds& needs = probe.needs;
    const std::uint64_t size = file.Size();
    const bool otherSystem = image && image->byContent;
    // A headerless NES image given a plain iNES header, tried by its CRC32 alone.
    if (needs.sourceCrc && needs.sourceSize && *needs.sourceSize == size + INES_HEADER_BYTES && !otherSystem) {
        if (auto header = FindInesHeader(size, tester.Sums().FileCrc(0, size), *needs.sourceCrc)) {
            SourceForm form;
            form.kind = FormKind::HeaderAdded;
            form.headerBytes = INES_HEADER_BYTES;
            form.headerName = HeaderName(INES_HEADER_BYTES, "iNES header");
            form.shape.pieces.push_back(VariantPiece::OfBytes(std::move(*header)));
            form.shape.pieces.push_back(VariantPiece::OfFile(0, size));
            if (tester.Fits(form)) return done(std::move(form));
        }
    }
    // The file but for a checksum a fixer set since.
    if (needs.sourceCrc && needs.sourceSize && *needs.sourceSize == size && otherSystem) {
        const ConsoleReport report = ExamineConsole(file, *image);
        if (const auto back = FindChecksumSetBack(file, report, tester.Sums().FileCrc(0, size), *needs.sourceCrc, needs.sourceMd5)) {
            SourceForm form;
            form.kind = FormKind::ChecksumSetBack;
            form.shape = VariantShape::Whole(size);
            for (const auto& [span, bytes] : back->bytes) {
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    form.shape.setBytes.push_back({static_cast<std::uint64_t>(span.offset) + i, bytes[i]});
                }
            }
            std::sort(form.shape.setBytes.begin(), form.shape.setBytes.end());
            form.setBackNames = back->names;
            form.formerValue = back->formerValue;
            form.presentValue = back->presentValue;
            if (tester.Fits(form)) return done(std::move(form));
        }
    }
    diagnosis.bytesRead = tester.Sums().BytesRead() + tester.Md5Read();
    return diagnosis;
}

bool SizeCanFit(const PatchNeeds& needs, std::uint64_t fileSize, const std::vector<Skipper>* skippers) {
    if (!needs.sourceSize) return true;
    const std::uint64_t wanted = *needs.sourceSize;
    if (fileSize == wanted || CutFits(fileSize, wanted) || PadFits(fileSize, wanted)) return true;
    if (fileSize > wanted && std::find(HEADER_LENGTHS.begin(), HEADER_LENGTHS.end(), fileSize - wanted) != HEADER_LENGTHS.end()) {
        return true;
    }
    if (wanted > fileSize &&
        std::find(MADE_HEADER_LENGTHS.begin(), MADE_HEADER_LENGTHS.end(), wanted - fileSize) != MADE_HEADER_LENGTHS.end()) {
        return true;
    }
    // A plain Mega Drive image interleaved: a header and whole blocks.
    if (wanted == SMD_HEADER_BYTES + (fileSize + SMD_BLOCK_BYTES - 1) / SMD_BLOCK_BYTES * SMD_BLOCK_BYTES) return true;
    // The headers a user's skipper takes off from a place of its own.
    if (skippers != nullptr && fileSize > wanted) {
        for (const Skipper& skipper : *skippers) {
            for (const SkipRule& rule : skipper.rules) {
                if (rule.start > 0 && static_cast<std::uint64_t>(rule.start) == fileSize - wanted && !rule.end) return true;
                if (rule.start < 0 || rule.end) return true;  // a range from the end: any size may hold it
            }
        }
    }
    return false;
}

std::string FormText(const std::string& filePath, const SourceForm& form) {
    const std::string file = QuotedPath(filePath);
    const std::uint64_t size = form.shape.Size();
    const std::string whose = form.isOutput ? "the file this patch makes" : "this patch's file";
    if (form.kind == FormKind::Exact) {
        return file + (form.isOutput ? " is already patched: it is the file this patch makes." : " is the file this patch is for.");
    }
    if (form.kind == FormKind::ChecksumSetBack) {
        return file + " is " + (form.isOutput ? "the file this patch makes" : "the file this patch is for") + " but for its " +
               form.setBackNames + ", which a fix has set since: the patch's file holds " + form.formerValue +
               " there, this one " + form.presentValue + "." +
               (form.isOutput ? " It is already patched."
                              : " Quibo can apply it to a copy with " + form.setBackNames + " set back to " + form.formerValue + ".");
    }
    std::string what;
    std::string cure;
    switch (form.kind) {
        case FormKind::ByteOrder:
            what = " in " + std::string(N64OrderId(form.fileOrder)) + " byte order (the patch is for " +
                   std::string(N64OrderId(form.patchOrder)) + ").";
            cure = " Quibo can apply it to a " + std::string(N64OrderId(form.patchOrder)) + " copy and write the result in " +
                   std::string(N64OrderId(form.fileOrder)) + " order.";
            break;
        case FormKind::HeaderRemoved:
            what = " with a " + form.headerName + " in front (the patch is for the image without it).";
            cure = " Quibo can apply it to a copy without the header and put the header back on the result.";
            break;
        case FormKind::HeaderAdded:
            what = " without the " + form.headerName + " the patch's file starts with.";
            cure = " Quibo can apply it to a copy with that header put on; the result keeps it.";
            break;
        case FormKind::Cut:
            what = " with bytes past its first " + Bytes(size) + ", padding or an overdump (the patch is for those " +
                   Bytes(size) + ").";
            cure = " Quibo can apply it to a copy cut to " + Bytes(size) + ".";
            break;
        case FormKind::Padded:
            what = " trimmed: the patch is for it padded with " + Hex2(static_cast<std::uint8_t>(form.fill)) + " bytes to " +
                   Bytes(size) + ".";
            cure = " Quibo can apply it to a copy padded so.";
            break;
        case FormKind::Deinterleaved:
            what = " in SMD interleave (the patch is for the plain image, as .bin).";
            cure = " Quibo can apply it to a plain copy and write the result in SMD interleave.";
            break;
        case FormKind::Interleaved:
            what = " in plain form (the patch is for it SMD-interleaved).";
            cure = " Quibo can apply it to an SMD-interleaved copy and write the result in plain form.";
            break;
        case FormKind::Exact:
        case FormKind::ChecksumSetBack: break;
    }
    return file + " is " + whose + what + (form.isOutput ? " It is already patched." : cure);
}

bool FormCanBeCured(const SourceForm& form) { return !form.isOutput && form.kind != FormKind::Exact; }

}  // namespace quibo
