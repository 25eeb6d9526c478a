// SPDX-License-Identifier: MIT
// A file that is the patch's file in another form: each form made of a small
// image of its system, found by the diagnosis, read back through its view as
// the patch's file byte for byte, and the patch applied to the converted copy
// with the result in the user's form and the user's file untouched.
#include "console/console_fixtures.h"
#include "common/checksums.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "console/console_image.h"
#include "console/lynx.h"
#include "formats/bps.h"
#include "formats/n64_order.h"
#include "patch/apply_plan.h"
#include "patch/source_cure.h"
#include "patch/source_diagnosis.h"
#include "snes/snes_copier_header.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::Pattern;
using test::Put;

// A 24 KiB headerless NES image (16 KiB PRG, 8 KiB CHR) and a plain iNES header for it: mapper 4, vertical mirroring.
std::string NesImage() { return Pattern(0x6000, 11); }
std::string InesHeader() { return std::string("NES\x1A\x01\x01\x41\x00\0\0\0\0\0\0\0\0", 16); }

// A bare FDS disk side: its disk info block's code and mark, then data.
std::string FdsDisk() {
    std::string disk = Pattern(65500, 13);
    Put(disk, 0, std::string_view("\x01*NINTENDO-HVC*", 15));
    return disk;
}

// A 128-byte A78 header: version 1, then the magic.
std::string A78Header() {
    std::string header(128, '\0');
    header[0] = 1;
    Put(header, 1, "ATARI7800");
    return header;
}

// The same image with a few bytes changed past every header: what a patch makes.
std::string Hacked(std::string image, std::size_t at) {
    image.replace(at, 4, "HACK");
    return image;
}

PatchNeeds NeedsOf(std::string_view file, bool withCrc = true, bool withMd5 = false) {
    PatchNeeds needs;
    needs.sourceSize = file.size();
    if (withCrc) needs.sourceCrc = Crc32(file);
    if (withMd5) needs.sourceMd5 = SumBytes(file).md5;
    return needs;
}

SourceProbe Probe(PatchNeeds needs) {
    SourceProbe probe;
    probe.needs = std::move(needs);
    return probe;
}

DiagnoseOptions Named(std::string_view name) {
    DiagnoseOptions options;
    options.fileName = name;
    return options;
}

// A source over its own bytes that counts the bytes read through it.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
    std::uint64_t Size() const override { return inner_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override {
        const std::size_t got = inner_.ReadAt(offset, buffer, count);
        read_ += got;
        return got;
    }
    std::string_view View(std::uint64_t offset, std::size_t count) const override {
        const std::string_view view = inner_.View(offset, count);
        read_ += view.size();
        return view;
    }
    bool ReadsFromAnyThread() const override { return false; }
    std::uint64_t Read() const { return read_; }

private:
    std::string bytes_;
    MemorySource inner_;
    mutable std::uint64_t read_ = 0;
};

struct FormCase {
    const char* what;
    std::string patchFile;  // the file the patch is for
    std::string userFile;   // what the user has
    const char* name;       // the user's file name
    FormKind kind;
    std::string words;      // what the diagnosis says, in part
    bool byCrc32Only = false;  // found by solving for the CRC32, which an MD5 cannot do
};

std::vector<FormCase> FormCases() {
    const std::string n64 = test::N64Image(0x12345678);
    const std::string gba = test::GbaImage(0x600);
    const std::string nds = test::NdsImage(0x18000);
    std::string md = test::MegaDriveImage();
    md.resize(0x8000, '\0');
    std::string stale = test::Fixed(test::GameBoyImage(), "g.gb");
    stale[0x14F] = static_cast<char>(stale[0x14F] ^ 0x5A);  // a global checksum left stale, as released
    const std::string lynx = Pattern(0x8000, 17);
    const std::string a78 = Pattern(0x4000, 19);
    const std::string snes = Pattern(0x8000, 23);
    return {
        {"v64 of a z64 image", n64, test::N64InOrder(n64, N64Order::V64), "a.v64", FormKind::ByteOrder,
         "\"a.v64\" is this patch's file in v64 byte order (the patch is for z64). Quibo can apply it to a z64 copy and "
         "write the result in v64 order."},
        {"n64 of a z64 image", n64, test::N64InOrder(n64, N64Order::N64), "a.n64", FormKind::ByteOrder, "in n64 byte order (the patch is for z64)"},
        {"z64 of a v64 image", test::N64InOrder(n64, N64Order::V64), n64, "a.z64", FormKind::ByteOrder, "in z64 byte order (the patch is for v64)"},
        {"n64 of a v64 image", test::N64InOrder(n64, N64Order::V64), test::N64InOrder(n64, N64Order::N64), "a.n64", FormKind::ByteOrder,
         "(the patch is for v64)"},
        {"an iNES header on a headerless image", NesImage(), InesHeader() + NesImage(), "g.nes", FormKind::HeaderRemoved,
         "with a 16-byte iNES header in front (the patch is for the image without it)"},
        {"a headerless image of a headered one", InesHeader() + NesImage(), NesImage(), "g.nes", FormKind::HeaderAdded,
         "without the 16-byte iNES header the patch's file starts with", true},
        {"an FDS header on a bare disk", FdsDisk(), std::string("FDS\x1A\x01", 5) + std::string(11, '\0') + FdsDisk(), "d.fds",
         FormKind::HeaderRemoved, "16-byte FDS header"},
        {"a bare disk of a headered one", std::string("FDS\x1A\x01", 5) + std::string(11, '\0') + FdsDisk(), FdsDisk(), "d.fds",
         FormKind::HeaderAdded, "16-byte FDS header"},
        {"an LNX header on a bare image", lynx, *LynxHeaderForSize(0x8000) + lynx, "l.lnx", FormKind::HeaderRemoved, "64-byte"},
        {"a bare Lynx image of a headered one", *LynxHeaderForSize(0x8000) + lynx, lynx, "l.lyx", FormKind::HeaderAdded,
         "64-byte LNX header"},
        {"an A78 header on a bare image", a78, A78Header() + a78, "c.a78", FormKind::HeaderRemoved, "128-byte"},
        {"a copier header on a headerless SNES image", snes, CopierHeaderFor(0x8000) + snes, "s.smc", FormKind::HeaderRemoved,
         "512-byte"},
        {"a headerless SNES image of a headered one", CopierHeaderFor(0x8000) + snes, snes, "s.sfc", FormKind::HeaderAdded,
         "512-byte copier header"},
        {"a trimmed GBA image of an FF-padded one", gba + std::string(0x200, '\xFF'), gba, "t.gba", FormKind::Padded,
         "\"t.gba\" is this patch's file trimmed: the patch is for it padded with FF bytes to 2,048 bytes."},
        {"a trimmed DS image of a zero-padded one", nds + std::string(0x8000, '\0'), nds, "t.nds", FormKind::Padded,
         "padded with 00 bytes to 131,072 bytes"},
        {"a padded GBA image of a trimmed one", gba, gba + std::string(0x200, '\xFF'), "p.gba", FormKind::Cut,
         "with bytes past its first 1,536 bytes, padding or an overdump"},
        {"an overdump of twice the size", n64, n64 + n64, "o.z64", FormKind::Cut, "a copy cut to 1,052,672 bytes"},
        {"an SMD file of a plain image", md, InterleaveSmd(md), "g.smd", FormKind::Deinterleaved,
         "in SMD interleave (the patch is for the plain image, as .bin)"},
        {"a plain image of an SMD one", InterleaveSmd(md), md, "g.bin", FormKind::Interleaved,
         "in plain form (the patch is for it SMD-interleaved)"},
        {"a checksum a fixer set", stale, test::Fixed(stale, "g.gb"), "g.gb", FormKind::ChecksumSetBack,
         "is the file this patch is for but for its Global checksum, which a fix has set since", true},
    };
}

TEST(SourceForms, EachFormIsFoundAndItsViewIsThePatchsFile) {
    for (const FormCase& c : FormCases()) {
        SCOPED_TRACE(c.what);
        const MemorySource user(c.userFile);
        const SourceDiagnosis diagnosis = DiagnoseSource(Probe(NeedsOf(c.patchFile)), user, Named(c.name));
        ASSERT_TRUE(diagnosis.found);
        EXPECT_EQ(diagnosis.found->kind, c.kind);
        EXPECT_FALSE(diagnosis.found->isOutput);
        const VariantSource view(user, diagnosis.found->shape);
        std::string bytes(static_cast<std::size_t>(view.Size()), '\0');
        ASSERT_EQ(view.ReadAt(0, bytes.data(), bytes.size()), bytes.size());
        EXPECT_TRUE(bytes == c.patchFile) << "the view is not the patch's file";
        // Read in odd pieces, the view gives the same bytes.
        std::string pieces;
        for (std::uint64_t at = 0; at < view.Size(); at += 4093) pieces += view.View(at, 4093);
        EXPECT_TRUE(pieces == c.patchFile);
        EXPECT_NE(FormText(c.name, *diagnosis.found).find(c.words), std::string::npos) << FormText(c.name, *diagnosis.found);
    }
}

TEST(SourceForms, AnMd5AloneFindsTheFormsAsTheCrc32Does) {
    for (const FormCase& c : FormCases()) {
        if (c.byCrc32Only) continue;
        SCOPED_TRACE(c.what);
        const MemorySource user(c.userFile);
        const auto diagnosis = DiagnoseSource(Probe(NeedsOf(c.patchFile, false, true)), user, Named(c.name));
        ASSERT_TRUE(diagnosis.found);
        EXPECT_EQ(diagnosis.found->kind, c.kind);
    }
}

TEST(SourceForms, APlainInesHeaderIsFoundForAHeaderlessImage) {
    // Mapper 1, horizontal mirroring, a battery: a header no skipper holds, found by its CRC32.
    const std::string header("NES\x1A\x01\x01\x12\x00\0\0\0\0\0\0\0\0", 16);
    const std::string image = NesImage();
    const MemorySource user(image);
    const auto diagnosis = DiagnoseSource(Probe(NeedsOf(header + image)), user, Named("g.nes"));
    ASSERT_TRUE(diagnosis.found);
    EXPECT_EQ(diagnosis.found->kind, FormKind::HeaderAdded);
    EXPECT_EQ(diagnosis.found->shape.pieces.front().bytes, header);
}

TEST(SourceForms, TheFileThePatchMakesInAnotherFormIsAlreadyPatched) {
    const std::string n64 = test::N64Image(0x12345678);
    const std::string made = Hacked(n64, 0x2000);
    PatchNeeds needs = NeedsOf(n64);
    needs.targetSize = made.size();
    needs.targetCrc = Crc32(made);
    const std::string user = test::N64InOrder(made, N64Order::V64);
    const auto diagnosis = DiagnoseSource(Probe(needs), MemorySource(user), Named("a.v64"));
    ASSERT_TRUE(diagnosis.found);
    EXPECT_TRUE(diagnosis.found->isOutput);
    EXPECT_FALSE(FormCanBeCured(*diagnosis.found));
    EXPECT_EQ(FormText("a.v64", *diagnosis.found),
              "\"a.v64\" is the file this patch makes in v64 byte order (the patch is for z64). It is already patched.");
}

TEST(SourceForms, AFileOfNoFormIsSaidToBeNone) {
    const std::string n64 = test::N64Image(0x12345678);
    const struct {
        const char* what;
        std::string user;
    } cases[] = {
        {"another image of the same size and order", Hacked(n64, 0x3000)},
        {"another image in another order", test::N64InOrder(Hacked(n64, 0x3000), N64Order::V64)},
        {"a file of no system, a header's length longer", Pattern(n64.size() + 16, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DiagnoseSource(Probe(NeedsOf(n64)), MemorySource(c.user), Named("x.z64")).found);
    }
}

TEST(SourceForms, SizesNoFormCanHaveAreNotRead) {
    const std::string image = Pattern(0x40000, 3);
    const PatchNeeds needs = NeedsOf(image);
    const struct {
        std::size_t size;
        bool fits;
    } sizes[] = {
        {0x40000, true},          // the size itself
        {0x40000 + 16, true},     // an iNES or FDS header
        {0x40000 + 512, true},    // a copier header, an SMD file
        {0x40000 - 16, true},     // one to put on
        {0x30000, true},          // trimmed: padded up to the next power of two
        {0x80000, true},          // twice the size: an overdump
        {0x40000 + 100, false},
        {0x20000, false},         // padding to here would pass a power of two
        {0x90000, false},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.size);
        EXPECT_EQ(SizeCanFit(needs, s.size), s.fits);
        if (s.fits) continue;
        const CountingSource file(Pattern(s.size, 9));
        EXPECT_FALSE(DiagnoseSource(Probe(needs), file, Named("x.bin")).found);
        // What tells a system and a skipper is read, never the image.
        EXPECT_LT(file.Read(), 4096u);
    }
}

TEST(SourceForms, FormsOfTheFileAsItStandsAreSummedInOneRead) {
    // An iNES file 16 bytes longer than the patch's: the header off and the
    // file cut are two stretches of it that overlap; a second read would show.
    const CountingSource file(InesHeader() + Hacked(NesImage(), 0x100));
    EXPECT_FALSE(DiagnoseSource(Probe(NeedsOf(NesImage())), file, Named("g.nes")).found);
    EXPECT_LE(file.Read(), file.Size() + 4096);
}

TEST(SourceForms, AFormatsOwnCheckDecidesWhereThePatchNamesNoSums) {
    // A patch that carries no sums but its own check of the file, as a PPF
    // block check does: its CheckAgainst is asked of each form.
    class FirstBytesCheck final : public PatchFormat {
    public:
        explicit FirstBytesCheck(std::string wanted) : wanted_(std::move(wanted)) {}
        std::variant<PatchFacts, std::string> Describe(std::string_view) const override { return PatchFacts{}; }
        std::optional<std::string> CheckAgainst(std::string_view, const ByteSource& file) const override {
            std::string head(wanted_.size(), '\0');
            head.resize(file.ReadAt(0x20, head.data(), head.size()));
            if (head == wanted_) return std::nullopt;
            return "is not the file";
        }

    private:
        std::string wanted_;
    };
    const std::string n64 = test::N64Image(0x12345678);
    const FirstBytesCheck check(n64.substr(0x20, 20));  // the title
    PatchNeeds needs;
    needs.otherChecks.push_back("a block check");
    const auto diagnosis = DiagnoseSource(SourceProbe{needs, &check, {}}, MemorySource(test::N64InOrder(n64, N64Order::V64)), Named("a.v64"));
    ASSERT_TRUE(diagnosis.found);
    EXPECT_EQ(diagnosis.found->kind, FormKind::ByteOrder);
}

TEST(SourceForms, AUserSkipperThatSwapsBytesIsAFormToo) {
    // A skipper of the user's DATs: a 64-byte header, then the dump byteswapped.
    Skipper skipper;
    skipper.name = "swapping header";
    SkipRule rule;
    rule.start = 64;
    rule.operation = SkipOperation::Byteswap;
    SkipTest magic;
    magic.value = "SWAP";
    magic.mask = std::string(4, '\xFF');
    rule.tests.push_back(magic);
    skipper.rules.push_back(rule);
    const std::vector<Skipper> skippers{skipper};
    const std::string image = Pattern(0x4000, 29);
    std::string swapped = image;
    ApplySkipOperation(SkipOperation::Byteswap, swapped.data(), swapped.size());
    std::string user = "SWAP" + std::string(60, '\0') + swapped;
    DiagnoseOptions options;
    options.fileName = "x.bin";
    options.skippers = &skippers;
    const auto diagnosis = DiagnoseSource(Probe(NeedsOf(image)), MemorySource(user), options);
    ASSERT_TRUE(diagnosis.found);
    EXPECT_EQ(diagnosis.found->kind, FormKind::HeaderRemoved);
    EXPECT_EQ(diagnosis.found->headerName, "64-byte swapping header");
}

// ---- The cure ----

// The patch at `patchPath` applied through the front to the converted copy of `file`.
ApplyOutcome ApplyToCopy(const std::string& patchPath, const std::string& file, const std::string& output,
                         CuredForm cured = CuredForm::AsTheFile) {
    ApplyRequest request{{patchPath}, {}, file, output, false};
    request.toConvertedCopy = true;
    request.cured = cured;
    ApplyPlan plan = PlanApply(request);
    return ExecutePlan(plan);
}

struct CureCase {
    const char* what;
    std::string patchFile;  // the file the patch is for
    std::string userFile;
    const char* name;
    std::size_t changeAt;   // where the patch writes, in the patch's file
    CuredForm cured;
    std::string expected;   // the result written
    std::string note;       // what the apply says it did, in part
    std::string target = {};  // what the patch makes, when not the file hacked at changeAt: made a delta patch
};

// New bytes written twice, the second time at an odd place: a delta patch
// copies them from its own result, read back through the sink.
std::string Repeated(std::string image) {
    const std::string added = Pattern(0x1000, 31);
    image.replace(0x5000, added.size(), added);
    image.replace(0x6003, added.size(), added);
    return image;
}

std::vector<CureCase> CureCases() {
    const std::string n64 = test::N64Image(0x12345678);
    std::string md = test::MegaDriveImage();
    md.resize(0x8000, '\0');
    const std::string gba = test::GbaImage(0x600);
    std::string stale = test::Fixed(test::GameBoyImage(), "g.gb");
    stale[0x14F] = static_cast<char>(stale[0x14F] ^ 0x5A);
    const std::string padded = gba + std::string(0x200, '\xFF');
    return {
        {"v64, written back in v64", n64, test::N64InOrder(n64, N64Order::V64), "a.v64", 0x2000, CuredForm::AsTheFile,
         test::N64InOrder(Hacked(n64, 0x2000), N64Order::V64), "Applied to a z64 copy of \"%F\", which is as it was; the result was "
                                                      "written in v64 order."},
        {"v64, kept in z64 as asked", n64, test::N64InOrder(n64, N64Order::V64), "a.v64", 0x2000, CuredForm::AsThePatchMakes,
         Hacked(n64, 0x2000), "the result was written as the patch makes it"},
        {"n64, written back in n64", n64, test::N64InOrder(n64, N64Order::N64), "a.n64", 0x2001, CuredForm::AsTheFile,
         test::N64InOrder(Hacked(n64, 0x2001), N64Order::N64), "written in n64 order"},
        {"an iNES header put back", NesImage(), InesHeader() + NesImage(), "g.nes", 0x100, CuredForm::AsTheFile,
         InesHeader() + Hacked(NesImage(), 0x100), "given the header back"},
        {"an iNES header put on", InesHeader() + NesImage(), NesImage(), "g.nes", 0x100, CuredForm::AsTheFile,
         Hacked(InesHeader() + NesImage(), 0x100), "a copy with a 16-byte iNES header put on"},
        {"a trimmed image padded", padded, gba, "t.gba", 0x300, CuredForm::AsTheFile, Hacked(padded, 0x300),
         "a copy padded with FF bytes to 2,048 bytes"},
        {"an SMD file, written back interleaved", md, InterleaveSmd(md), "g.smd", 0x4001, CuredForm::AsTheFile,
         InterleaveSmd(Hacked(md, 0x4001)), "written in SMD interleave"},
        {"a plain image, written back plain", InterleaveSmd(md), md, "g.bin", 0x4201, CuredForm::AsTheFile,
         *DeinterleaveSmd(Hacked(InterleaveSmd(md), 0x4201)), "written in plain form"},
        {"v64, the patch copying from its own result", n64, test::N64InOrder(n64, N64Order::V64), "a.v64", 0, CuredForm::AsTheFile,
         test::N64InOrder(Repeated(n64), N64Order::V64), "written in v64 order", Repeated(n64)},
        {"an SMD file, the patch copying from its own result", md, InterleaveSmd(md), "g.smd", 0, CuredForm::AsTheFile,
         InterleaveSmd(Repeated(md)), "written in SMD interleave", Repeated(md)},
        {"a checksum set back", stale, test::Fixed(stale, "g.gb"), "g.gb", 0x3000, CuredForm::AsTheFile, Hacked(stale, 0x3000),
         "a copy with its Global checksum set back to"},
    };
}

TEST(SourceCure, ThePatchIsAppliedToTheConvertedCopyAndTheFileIsLeftAlone) {
    for (const CureCase& c : CureCases()) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        const std::string user = folder.Write(c.name, c.userFile);
        const std::string patch =
            c.target.empty() ? MakeBpsLinear(c.patchFile, Hacked(c.patchFile, c.changeAt)) : *MakeBpsDelta(c.patchFile, c.target);
        const std::string patchPath = folder.Write("hack.bps", patch);
        const std::string output = folder.File("out.bin");
        const ApplyOutcome outcome = ApplyToCopy(patchPath, user, output, c.cured);
        ASSERT_EQ(outcome.result, Status::Done) << outcome.refusal.words;
        EXPECT_TRUE(test::ReadFile(output) == c.expected) << "the result is not the patched file in the form asked";
        EXPECT_TRUE(test::ReadFile(user) == c.userFile) << "the user's file was changed";
        EXPECT_EQ(outcome.resultPath, output);
        std::string note = c.note;
        if (const auto at = note.find("%F"); at != std::string::npos) note.replace(at, 2, user);
        ASSERT_FALSE(outcome.notes.empty());
        EXPECT_NE(outcome.notes.front().find(note), std::string::npos) << outcome.notes.front();
    }
}

TEST(SourceCure, WritesANewFileBesideTheUsersAndNeverOverAnother) {
    test::TempFolder folder;
    const std::string n64 = test::N64Image(0x12345678);
    const std::string user = folder.Write("game.v64", test::N64InOrder(n64, N64Order::V64));
    const std::string patch = MakeBpsLinear(n64, Hacked(n64, 0x2000));
    const std::string patchPath = folder.Write("hack.bps", patch);
    const ApplyOutcome first = ApplyToCopy(patchPath, user, {});
    ASSERT_EQ(first.result, Status::Done) << first.refusal.words;
    EXPECT_EQ(first.resultPath, folder.File("hack.v64"));
    const auto before = test::FolderContents(folder.Path());
    const ApplyOutcome again = ApplyToCopy(patchPath, user, {});
    EXPECT_EQ(again.result, Status::Refused);
    EXPECT_EQ(ClosedWords(again.refusal), "\"" + folder.File("hack.v64") + "\" is already there, and the patched copy is never written "
                             "over a file it was not told to replace: name the file to write. Nothing was written.");
    EXPECT_EQ(ApplyToCopy(patchPath, user, user).result, Status::Refused);
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
}

TEST(SourceCure, AFileOfNoFormIsRefusedAndNothingWritten) {
    test::TempFolder folder;
    const std::string n64 = test::N64Image(0x12345678);
    const std::string other = Hacked(n64, 0x3000);
    const std::string user = folder.Write("game.z64", other);
    const std::string patch = MakeBpsLinear(n64, Hacked(n64, 0x2000));
    const std::string patchPath = folder.Write("hack.bps", patch);
    const auto before = test::FolderContents(folder.Path());
    const ApplyOutcome outcome = ApplyToCopy(patchPath, user, folder.File("out.z64"));
    EXPECT_EQ(outcome.result, Status::Refused);
    EXPECT_EQ(ClosedWords(outcome.refusal), "This patch is for a file of 1,052,672 bytes with CRC32 " + Crc32Text(Crc32(n64)) + "; \"" +
                                   user + "\" has 1,052,672 bytes with CRC32 " + Crc32Text(Crc32(other)) + ". " +
                                   NO_FORM_FITS_TEXT + " Nothing was written.");
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
}

}  // namespace
}  // namespace quibo
