// SPDX-License-Identifier: MIT
// quibo-cli chd: a CD inside a CHD image written out as the BIN/CUE set
// that chdman extractcd writes, byte for byte.
#include "cli/cli_chd.h"
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/checksums.h"
#include "common/file_error.h"
#include "common/number_text.h"
#include "common/refusal.h"
#include "dat/identify.h"
#include "disc/chd_disc.h"
#include "disc/chd_image.h"
#include "disc/disc_set.h"

namespace quibo::cli {
namespace {

std::string CodecList(const ChdHeader& header) {
    std::string list;
    for (const ChdCodec codec : header.codecs) {
        if (codec == ChdCodec::None) continue;
        list += (list.empty() ? "" : ", ") + ChdCodecName(codec);
    }
    return list.empty() ? "none" : list;
}

std::string TrackText(const ChdTrack& track) {
    std::string text = ChdTrackModeText(track.type) + ", " + std::to_string(track.frames) + " sectors, " +
                       std::to_string(ChdTrackBytes(track)) + " bytes";
    if (track.pregap > 0) {
        text += ", pregap " + std::to_string(track.pregap) + (track.pregapHeld ? " sectors held" : " sectors not held");
    }
    if (track.postgap > 0) text += ", postgap " + std::to_string(track.postgap) + " sectors";
    return text;
}

}  // namespace

ChdDescription DescribeChd(const std::string& path, const std::string& parentPath, const DatLibrary* dats) {
    ChdDescription d;
    auto opened = OpenChd(path, parentPath);
    if (auto* problem = std::get_if<std::string>(&opened)) {
        d.problem = *problem;
        return d;
    }
    d.opened = true;
    const ChdImage& image = *std::get<std::unique_ptr<ChdImage>>(opened);
    const ChdHeader& h = image.Header();
    d.kind = image.IsCd() ? "CHD CD-ROM" : image.Geometry() ? "CHD hard disk" : "CHD";
    const auto text = [&d](std::string name, std::string value) { d.fields.push_back({std::move(name), std::move(value), false}); };
    const auto number = [&d](std::string name, std::uint64_t value) { d.fields.push_back({std::move(name), std::to_string(value), true}); };
    number("CHD version", h.version);
    text("Codecs", CodecList(h));
    number("Hunk size", h.hunkBytes);
    number("Hunks", h.hunkCount);
    number("Logical size", h.logicalBytes);
    text("Data SHA-1", DigestText(h.rawSha1));
    if (h.version >= 4) text("SHA-1", DigestText(h.sha1));
    if (h.needsParent) text("Parent SHA-1", DigestText(h.parentSha1));
    if (const auto& g = image.Geometry()) {
        text("Geometry", std::to_string(g->cylinders) + " cylinders, " + std::to_string(g->heads) + " heads, " +
                             std::to_string(g->sectors) + " sectors of " + std::to_string(g->sectorBytes) + " bytes");
    }
    ChdImageCheck check;
    if (h.needsParent && image.Parent() == nullptr) {
        text("Data SHA-1 check", "not made: the image needs its parent (--parent)");
    } else if (const auto unread = image.UnreadCodecs()) {
        text("Data SHA-1 check", "not made: it " + *unread);
    } else {
        try {
            check = CheckChdImage(image);
            if (check.problem) d.problem = QuotedPath(path) + " " + *check.problem + ".";
        } catch (const FileError& error) {
            d.problem = QuotedPath(error.Path()) + ": " + error.Reason() + ".";
        }
        text("Data SHA-1 check", d.problem.empty() ? "holds" : "fails");
    }
    if (image.IsCd()) number("Tracks", image.Tracks().size());
    for (std::size_t i = 0; i < image.Tracks().size(); ++i) {
        const ChdTrack& track = image.Tracks()[i];
        const std::string name = "Track " + std::to_string(track.number);
        text(name, TrackText(track));
        if (i >= check.tracks.size()) continue;
        const ImageSums& sums = check.tracks[i];
        text(name + " CRC32", Crc32Text(sums.crc32));
        text(name + " MD5", DigestText(sums.md5));
        text(name + " SHA-1", DigestText(sums.sha1));
        if (dats != nullptr) {
            const auto matches = MatchSums(*dats, static_cast<std::int64_t>(ChdTrackBytes(track)), sums);
            text(name + " name", matches.empty() ? std::string(NOT_IN_DATS_TEXT) : matches.front().game);
        }
    }
    return d;
}

QCommandLineOption ChdParentOption() {
    return QCommandLineOption(QStringLiteral("parent"),
                              QStringLiteral("The parent CHD of a child CHD, whose hunks the child takes from it."),
                              QStringLiteral("PARENT"));
}

std::optional<std::unique_ptr<ChdImage>> OpenChdForVerb(const std::string& path, const QCommandLineParser& parser,
                                                        const QCommandLineOption& parentOption, bool needsWhole) {
    auto opened = OpenChd(path, ArgumentBytes(parser.value(parentOption)));
    if (auto* problem = std::get_if<std::string>(&opened)) {
        PrintError(Printable(ClosedWords(*problem)));
        return std::nullopt;
    }
    auto image = std::move(std::get<std::unique_ptr<ChdImage>>(opened));
    if (needsWhole && image->NeedsParent() && image->Parent() == nullptr) {
        PrintError(Printable(ClosedWords(QuotedPath(path) + " " + ChdNeedsParentText(image->Header()) + ".")));
        return std::nullopt;
    }
    return image;
}

int Chd(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          QStringLiteral("extract: the cue sheet to write; its image goes beside it, "
                                                         "named as the sheet with .bin."),
                                          QStringLiteral("OUT"));
    const QCommandLineOption parentOption = ChdParentOption();
    parser.addOption(outputOption);
    parser.addOption(parentOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("extract writes the CD inside the CHD image IMAGE as one BIN file and its "
                                             "cue sheet OUT, byte for byte as chdman extractcd writes them: each "
                                             "track's sectors as its kind keeps them, audio in little-endian order. "
                                             "A child CHD needs its parent, given with --parent. Every hunk is "
                                             "checked against its CRC; a damaged one writes nothing."),
                              {QStringLiteral("extract"), QStringLiteral("IMAGE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    if (args[0] != QLatin1String("extract")) {
        PrintError("the first argument must be extract, not \"" + Printable(ArgumentBytes(args[0])) + "\"");
        return EXIT_USAGE;
    }
    if (!parser.isSet(outputOption)) {
        PrintError("chd extract needs --output; see --help");
        return EXIT_USAGE;
    }
    const std::string output = ArgumentBytes(parser.value(outputOption));
    if (!IsCuePath(output)) {
        PrintError("chd extract writes a cue sheet: --output must end in .cue");
        return EXIT_USAGE;
    }
    auto image = OpenChdForVerb(ArgumentBytes(args[1]), parser, parentOption, true);
    if (!image) return EXIT_FAILED;
    const DiscWriteResult written = ExtractChdDisc(**image, output);
    if (!written.problem.empty()) {
        PrintError(Printable(ClosedWords(written.problem)));
        return EXIT_FAILED;
    }
    for (const std::string& file : written.written) PrintLine("Written: " + Printable(file));
    return EXIT_OK;
}

}  // namespace quibo::cli
