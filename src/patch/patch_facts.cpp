// SPDX-License-Identifier: MIT
#include "patch/patch_facts.h"

#include "common/bytes.h"
#include "common/checksums.h"
#include "common/content_quote.h"
#include "common/file_error.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/crc32.h"
#include "dat/identify.h"
#include "disc/sector_checks.h"
#include "disc/sector_keeper.h"
#include "formats/ips.h"
#include "formats/ips_ranges.h"
#include "formats/qpt_format.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "formats/file_streams.h"
#include "qpt/qpt_apply.h"

#include <cctype>

namespace quibo {
namespace {

// The offer to apply a patch behind the header is made only for a file at least this long: 512
// bytes pass, 511 do not.
constexpr std::uint64_t COPIER_HEADER_BYTES = 512;

// ---- The words of the facts, in one place. ----
constexpr char NO_CHECKSUM_TEXT[] = "no checksum: Quibo cannot tell whether a file is the right one";
constexpr char MATCHES_TEXT[] = " is the file this patch is for.";
constexpr char MATCHES_BEHIND_TEXT[] =
    " is the file this patch is for behind its 512-byte copier header, which is kept.";
constexpr char ALREADY_PATCHED_TEXT[] = " is already patched: it is the file this patch makes.";
constexpr char TAKEN_BACK_TEXT[] = " The patch works both ways: applying it takes it back.";
constexpr char CANNOT_TELL_TEXT[] = " carries no checksum: Quibo cannot tell whether ";
constexpr char CANNOT_TELL_END_TEXT[] = " is the right file.";
// Said only where the match line has not already said that the patch goes behind the header.
constexpr char DUMP_HEADERLESS_TEXT[] =
    " The patch is for the headerless dump and this file carries a header of %N bytes before it: take the header "
    "off first.";
constexpr char SNES_HEADER_REMOVE_TEXT[] = " (quibo-cli snes-header remove does it)";
constexpr char DUMP_HEADERED_TEXT[] =
    " The patch is for the headered dump and this file has no header: add one (quibo-cli snes-header add).";
constexpr char MADE_FOR_HEADERED_TEXT[] =
    " It writes in the file's first 512 bytes, so it was most likely made for an image with a copier header, "
    "as this one is: apply it as it is.";
constexpr char MADE_FOR_HEADERLESS_TEXT[] =
    " It writes nothing in the file's 512-byte copier header nor in the last 512 bytes, so it was most likely "
    "made for a headerless image: apply it behind the header.";

std::string Bytes(std::uint64_t size) { return GroupedNumber(static_cast<std::int64_t>(size)) + " bytes"; }

std::string HeaderlessDumpText(std::int64_t headerLength) {
    std::string text = DUMP_HEADERLESS_TEXT;
    text.replace(text.find("%N"), 2, GroupedNumber(headerLength));
    // Only the SNES copier header has a verb of its own to take it off.
    if (headerLength == static_cast<std::int64_t>(COPIER_HEADER_BYTES)) {
        text.insert(text.size() - 1, SNES_HEADER_REMOVE_TEXT);
    }
    return text;
}


// "1,024 bytes, CRC32 0A1B2C3D, MD5 ...": of what is known.
std::string SizeAndSums(std::optional<std::uint64_t> size, std::optional<std::uint32_t> crc,
                        const std::optional<Md5Digest>& md5) {
    // Only known values become parts, so a patch that says nothing gives an empty text.
    // PatchFactLines tests for that to word its "Makes" line.
    std::vector<std::string> parts;
    if (size) parts.push_back(Bytes(*size));
    if (crc) parts.push_back("CRC32 " + Crc32Text(*crc));
    if (md5) parts.push_back("MD5 " + DigestText(*md5));
    std::string text;
    // The comma goes before a part only when text is already there, so a CRC32 without a size
    // starts the line cleanly.
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The names a DAT gives, as they read: a DAT is a stranger's file.
std::string DumpText(const DumpName& name) {
    return "'" + EscapedText(name.game) + "' (" + EscapedText(name.datName) + ")" +
           (name.badDump ? ", which the DAT marks as a bad dump" : "");
}

// A size alone never names a dump: at least one source checksum is needed too. A result also
// proves that `dats` is not null and `sourceSize` is set, and MatchLine dereferences both on the
// strength of it.
std::optional<DumpName> SourceDump(const DatLibrary* dats, const PatchNeeds& needs) {
    if (dats == nullptr || !needs.sourceSize || (!needs.sourceCrc && !needs.sourceMd5)) return std::nullopt;
    return NameOfDump(*dats, static_cast<std::int64_t>(*needs.sourceSize), needs.sourceCrc, needs.sourceMd5);
}

// What a patch is, read once.
struct ReadPatch {
    // The bytes stay here after parsing, so MatchLine checks the file against the very bytes that
    // were described.
    PatchFile file;
    // Empty together with an empty `problem` means the patch was read but is not a byte-level
    // kind.
    std::optional<PatchFacts> facts;  // byte-level kinds
    // When this is set, `facts` is empty and callers must return before using it.
    std::string problem;
};

ReadPatch Read(const std::string& patchPath) {
    ReadPatch read;
    read.file = ReadPatchKindAndBytes(patchPath);
    if (!read.file.problem.empty()) {
        read.problem = read.file.problem;
        return read;
    }
    if (!IsBytePatch(read.file.kind)) return read;
    const FormatRow* row = FormatRowOf(read.file.kind);
    auto described = row->format->Describe(read.file.bytes);
    if (auto* defect = std::get_if<std::string>(&described)) {
        read.problem = PatchDefectMessage(read.file.kind, patchPath, *defect);
        return read;
    }
    read.facts = std::move(std::get<PatchFacts>(described));
    if (read.facts->needs.writes.empty() &&
        (read.file.kind == PatchKind::Ips || read.file.kind == PatchKind::Ips32)) {
        auto ranges = IpsWriteRanges(read.file.bytes);
        if (auto* found = std::get_if<ByteRanges>(&ranges)) read.facts->needs.writes = std::move(*found);
    }
    return read;
}

// "Writes: 3 stretches within 0x001000-0x007FDF", of sorted, merged ranges.
std::string WritesLine(const ByteRanges& writes) {
    return "Writes: " + GroupedNumber(static_cast<std::int64_t>(writes.size())) +
           (writes.size() == 1 ? " stretch" : " stretches") + " within " +
           ByteRangeText(writes.front().begin, writes.back().end);
}

// Where a Quibo patch's entries write, from its offsets (1-based), as merged
// 0-based ranges; an offset that is no position is left to the apply to refuse.
ByteRanges QuiboWrites(const std::string& patchPath) {
    const LoadedPatch loaded = LoadPatchFile(patchPath, APPLIER_FIELD_COUNT);
    if (!loaded.patch) return {};
    ByteRanges writes;
    for (const std::string& offset : loaded.patch->Document.Offsets) {
        if (const auto position = ParseOffset(offset); position && *position >= 1) {
            const auto at = static_cast<std::uint64_t>(*position) - 1;
            writes.push_back({at, at + 1});
        }
    }
    return MergedRanges(std::move(writes));
}

bool CarriesChecksum(const PatchNeeds& needs) {
    return needs.sourceCrc || needs.sourceMd5 || needs.targetCrc || needs.targetMd5 || !needs.otherChecks.empty();
}

}  // namespace

PatchFactList PatchFactLines(const std::string& patchPath, const DatLibrary* dats, FactDetail detail) {
    PatchFactList list;
    ReadPatch read = Read(patchPath);
    if (!read.problem.empty()) {
        list.problem = read.problem;
        return list;
    }
    list.lines.push_back("Kind: " + std::string(PatchKindName(read.file.kind)));
    if (!read.facts) {
        list.lines.push_back(std::string("Needs: ") + NO_CHECKSUM_TEXT);
        if (read.file.kind == PatchKind::Quibo) {
            list.writes = QuiboWrites(patchPath);
            if (!list.writes.empty()) list.lines.push_back(WritesLine(list.writes));
        }
        return list;
    }
    const PatchNeeds& needs = read.facts->needs;
    if (!needs.sourceCrc && !needs.sourceMd5 && needs.otherChecks.empty()) {
        list.lines.push_back(std::string("Needs: ") +
                             (needs.sourceSize ? "a file of " + Bytes(*needs.sourceSize) + "; " : std::string()) +
                             NO_CHECKSUM_TEXT);
    } else {
        std::string needed = SizeAndSums(needs.sourceSize, needs.sourceCrc, needs.sourceMd5);
        for (const std::string& check : needs.otherChecks) needed += (needed.empty() ? "" : ", ") + check;
        list.lines.push_back("Needs: " + needed);
    }
    if (const auto dump = SourceDump(dats, needs)) list.lines.push_back("Made for: " + DumpText(*dump));
    const std::string makes = SizeAndSums(needs.targetSize, needs.targetCrc, needs.targetMd5);
    list.lines.push_back("Makes: " + (makes.empty() ? std::string("a file whose size the patch does not say") : makes));
    if (!needs.writes.empty()) list.lines.push_back(WritesLine(needs.writes));
    // What the format describes holds the patch's own texts (a title, metadata): each stays one line. Its
    // sizes and checksums are the needs and makes above, told again in its own terms.
    for (const std::string& line : detail == FactDetail::Full ? read.facts->lines : read.facts->ownWords) {
        list.lines.push_back(EscapedText(line));
    }
    list.writes = needs.writes;
    return list;
}

namespace {

// The sectors line of the plan's patch against its file when that is a raw
// disc image, else empty: where the patch's kind says it writes (a .qpt's
// entries), the file read only there.
std::string SectorsLine(const PlannedPatch& patch, const std::string& filePath) {
    try {
        const FileSource source(filePath);
        const std::string_view head = source.View(0, RAW_SECTOR_SIZE);
        if (!LooksLikeRawDiscImage({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, source.Size())) return {};
        std::optional<ByteRanges> written;
        if (patch.kind == PatchKind::Quibo) {
            if (patch.quibo.problem) return {};
            ByteRanges places;
            for (const PatchWrite& w : patch.quibo.writes) {
                places.push_back({static_cast<std::uint64_t>(w.position - 1), static_cast<std::uint64_t>(w.position)});
            }
            written = MergedRanges(std::move(places), RAW_SECTOR_SIZE);
        } else {
            const BytePatchJob job{patch.bytes, patch.kind, patch.path, filePath, {}, false};
            written = PlannedWrites(job, CheckPatchOfJob(job), RAW_SECTOR_SIZE);
        }
        return SectorPlanText(PlanSectorWrites(source, written));
    } catch (const FileError&) {
        return {};  // the match line says what there is to say of a file that cannot be read
    }
}

// The sums the plan's check took of the file, and the MD5 known of its image
// behind a header: behind the copier header, or where the form the check
// found of the file is that image as the patch needs it.
KnownFileSums KnownSums(const FileCheck& check, const PatchNeeds& needs, std::uint64_t fileSize) {
    KnownFileSums known;
    known.size = static_cast<std::int64_t>(check.fileSums->size);
    known.crc32 = check.fileSums->crc32;
    known.md5 = check.fileSums->md5;
    if (check.behindSums && check.behindSums->md5) {
        known.tailMd5s.push_back({static_cast<std::int64_t>(fileSize - check.behindSums->size), *check.behindSums->md5});
    }
    if (check.form && check.form->kind == FormKind::HeaderRemoved && !check.form->isOutput && needs.sourceMd5) {
        const VariantShape& shape = check.form->shape;
        const bool tail = shape.setBytes.empty() && shape.pieces.size() == 1 &&
                          shape.pieces[0].from == VariantPiece::From::File && shape.pieces[0].order == UnitOrder::Same &&
                          shape.pieces[0].offset + shape.pieces[0].length == fileSize;
        if (tail) known.tailMd5s.push_back({static_cast<std::int64_t>(shape.pieces[0].offset), *needs.sourceMd5});
    }
    return known;
}

}  // namespace

namespace {

MatchFacts MatchLineOfPlan(const ApplyPlan& plan, const DatLibrary* dats, const std::stop_token& stop) {
    MatchFacts facts;
    if (plan.Patches().empty()) {
        facts.result = MatchResult::Unreadable;
        facts.line = plan.Refusal() ? plan.Refusal()->refusal.words : std::string();
        return facts;
    }
    const PlannedPatch& patch = plan.Patches().front();
    const std::string& filePath = plan.FilePath();
    facts.sectors = SectorsLine(patch, filePath);
    const std::string file = QuotedPath(filePath);
    const std::string kindName(PatchKindName(patch.kind));
    const FormatRow* row = FormatRowOf(patch.kind);
    std::string named = row != nullptr ? KindWithArticle(*row) : "A patch";
    if (!named.empty()) named[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(named[0])));
    if (patch.kind == PatchKind::Quibo) {
        facts.line = named + CANNOT_TELL_TEXT + file + CANNOT_TELL_END_TEXT;
        return facts;
    }
    if (!plan.FirstCheck()) {
        facts.result = MatchResult::Unreadable;
        facts.line = !plan.FileProblem().empty() ? plan.FileProblem()
                                                 : plan.Refusal() ? plan.Refusal()->refusal.words : std::string();
        return facts;
    }
    // The plan went on past a failed check; the line says how the file stood when it failed.
    FileCheck check = *plan.FirstCheck();
    if (check.failed) {
        check.standing = check.failed->standing;
        check.expected = check.failed->expected;
        check.refusal = check.failed->refusal;
    }
    const std::uint64_t fileSize = plan.FileSize();
    PatchNeeds needs = check.needs;
    if (needs.writes.empty() && (patch.kind == PatchKind::Ips || patch.kind == PatchKind::Ips32)) {
        auto ranges = IpsWriteRanges(patch.bytes);
        if (auto* found = std::get_if<ByteRanges>(&ranges)) needs.writes = std::move(*found);
    }
    switch (check.standing) {
        case FileStanding::Source:
            facts.result = MatchResult::Matches;
            facts.line = file + MATCHES_TEXT;
            break;
        case FileStanding::SourceBehindHeader:
            facts.result = MatchResult::MatchesBehindHeader;
            facts.line = file + MATCHES_BEHIND_TEXT;
            break;
        case FileStanding::Output:
            facts.result = MatchResult::AlreadyPatched;
            facts.line = file + ALREADY_PATCHED_TEXT + (check.backward ? TAKEN_BACK_TEXT : "");
            break;
        case FileStanding::WrongFile:
            facts.result = MatchResult::DoesNotMatch;
            facts.line = check.expected;
            facts.form = check.form;
            break;
        case FileStanding::Refused:
            facts.result = MatchResult::Unreadable;
            facts.line = check.refusal ? check.refusal->refusal.words : std::string();
            break;
        case FileStanding::Unchecked: {
            facts.result = MatchResult::CannotTell;
            facts.line = (CarriesChecksum(needs) ? "This " + kindName + " patch" : named) + CANNOT_TELL_TEXT + file + CANNOT_TELL_END_TEXT;
            if (patch.kind == PatchKind::Ips || patch.kind == PatchKind::Ips32) {
                switch (GuessIpsHeader(needs.writes, fileSize)) {
                    case IpsHeaderGuess::MadeForHeadered: facts.line += MADE_FOR_HEADERED_TEXT; break;
                    case IpsHeaderGuess::MadeForHeaderless:
                        facts.line += MADE_FOR_HEADERLESS_TEXT;
                        facts.offerBehindHeader = fileSize >= COPIER_HEADER_BYTES;
                        break;
                    case IpsHeaderGuess::FileHasNoCopierHeader:
                    case IpsHeaderGuess::CannotTell: break;
                }
            }
            break;
        }
    }
    // The DATs' names of the dump the patch is for and of the file, by the sums the plan took of it.
    const std::optional<DumpName> dump = check.fileSums ? SourceDump(dats, needs) : std::nullopt;
    if (dump) {
        try {
            const Identification id = IdentifyFromSums(*dats, filePath, KnownSums(check, needs, fileSize), stop);
            if (id.matches.empty()) {
                facts.names = "This patch is for " + DumpText(*dump) + "; this file is " + NOT_IN_DATS_TEXT + ".";
            } else if (id.matches.front().game == dump->game) {
                facts.names = "This patch is for " + DumpText(*dump) + ", and so is this file.";
            } else {
                const DatMatch& match = id.matches.front();
                facts.names = "This patch is for " + DumpText(*dump) + "; this file is " +
                              DumpText(DumpName{match.game, match.datName, match.badDump}) + ".";
            }
            const SourceFit fit =
                FitToSource(*dats, id, static_cast<std::int64_t>(*needs.sourceSize), needs.sourceCrc, needs.sourceMd5);
            switch (fit.fit) {
                case HeaderFit::FileHasHeader:
                    // A copier header the apply goes behind is the match line's to tell, once.
                    if (facts.result != MatchResult::MatchesBehindHeader) facts.names += HeaderlessDumpText(fit.headerLength);
                    break;
                case HeaderFit::FileLacksHeader: facts.names += DUMP_HEADERED_TEXT; break;
                case HeaderFit::Whole:
                case HeaderFit::Unrelated: break;
            }
        } catch (const FileError&) {
            // The match line has said what there is to say of a file that cannot be read.
        } catch (const WorkCancelled&) {
            facts.names.clear();  // a match line asked to stop is shown to no one
        }
    }
    return facts;
}

}  // namespace

MatchFacts MatchLine(const ApplyPlan& plan, const DatLibrary* dats, const std::stop_token& stop) {
    MatchFacts facts = MatchLineOfPlan(plan, dats, stop);
    // A patch or a file read out of an archive is named as the user named it, ARCHIVE//MEMBER.
    facts.line = plan.Named(std::move(facts.line));
    facts.names = plan.Named(std::move(facts.names));
    return facts;
}

MatchFacts MatchLine(const std::string& patchPath, const std::string& filePath, const DatLibrary* dats) {
    ApplyRequest request{{patchPath}, {}, filePath, {}, false};
    request.outputLater = true;
    // The DATs outlive the plan, which goes with this call: their skippers are lent.
    if (dats != nullptr) request.skippers = std::shared_ptr<const std::vector<Skipper>>(std::shared_ptr<void>(), &dats->Skippers());
    return MatchLine(PlanApply(request), dats);
}

}  // namespace quibo
