// SPDX-License-Identifier: MIT
// quibo-cli identify: names each image from the DAT files, telling whether the
// whole file or the dump after its header matched and how far it is proven.
#include "cli/cli_chd.h"
#include "cli/cli_dat.h"
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "console/console_file.h"
#include "dat/fixdat.h"
#include "dat/identify.h"
#include "patch/find_source.h"
#include "disc/chd_disc.h"
#include "disc/chd_header.h"
#include "archive/archive_input.h"

#include <QFile>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <filesystem>
#include <future>
#include <thread>

namespace quibo::cli {
namespace {

constexpr char WHOLE_FILE[] = "the whole file";
constexpr char WHOLE_TRACK[] = "the track as its own BIN file holds it";
constexpr char NO_DATS[] =
    "no DAT files are set: name one with --dat PATH, or add them under \"DAT Files...\" in Quibo's launcher";
constexpr char NO_DAT_LOADED[] = "none of the DAT files named could be loaded";
constexpr char FOLDER_NEEDS_RECURSIVE[] = "it is a folder (--recursive identifies the files in it)";

std::string PathOf(const QString& argument) { return ArgumentBytes(argument); }

const char* ProofText(DatProof proof) {
    switch (proof) {
    case DatProof::Sha256: return "SHA-256";
    case DatProof::Sha1: return "SHA-1";
    case DatProof::Md5: return "MD5";
    case DatProof::Crc32Only: return "CRC32 only (the DAT gives no SHA-1 or MD5)";
    }
    return "";
}

const char* ProofKey(DatProof proof) {
    switch (proof) {
    case DatProof::Sha256: return "sha256";
    case DatProof::Sha1: return "sha1";
    case DatProof::Md5: return "md5";
    case DatProof::Crc32Only: return "crc32";
    }
    return "";
}

// What a bad dump's match adds.
constexpr char BAD_DUMP_TEXT[] = "bad dump (the DAT marks this dump as bad: a good one may be had)";

std::string MatchedText(const Identification& id, const IdentifiedImage& image, const char* whole) {
    switch (image.form) {
        case ImageLayout::N64ByteSwapped:
        case ImageLayout::N64LittleEndian: return "the whole file, put in z64 order";
        case ImageLayout::SmdInterleaved:
            return "the image after the SMD header (" + std::to_string(image.range.start) + " bytes), de-interleaved";
        case ImageLayout::Plain: break;
    }
    if (image.paddedTo != 0) {
        return "the image padded with " + Hex2(static_cast<std::uint8_t>(image.fill)) + " to " +
               GroupedNumber(image.paddedTo) + " bytes (it was trimmed)";
    }
    if (image.skipper == nullptr) return whole;
    const SkipRange& r = image.range;
    if (r.end == id.size && r.operation == SkipOperation::None)
        return "the image after the header (" + image.skipper->name + ", " + std::to_string(r.start) + " bytes)";
    std::string text = "bytes " + std::to_string(r.start) + " to " + std::to_string(r.end) + " of the file";
    if (r.operation != SkipOperation::None) text += std::string(", ") + SkipOperationName(r.operation);
    return text + " (" + image.skipper->name + ")";
}

// An identified file and its RetroAchievements hash, as the output shows it.
struct Found {
    Identification id;
    RaHash ra;
};

// `ra`: the file's RetroAchievements hash; none for a CHD image's track, which is no file of a cartridge system.
std::string AsText(const std::string& path, const Identification& id, const RaHash* ra,
                   const char* whole = WHOLE_FILE) {
    std::string out = "File: " + Field(path);
    const std::string raLine = ra != nullptr ? "\nRA hash: " + RaHashText(*ra) : std::string();
    if (id.matches.empty()) return out + "\nName: " + NOT_IN_DATS_TEXT + raLine;
    for (const DatMatch& m : id.matches) {
        out += "\nName: " + Field(m.game) + "\nDAT: " +
               Field(m.datName.empty() ? m.datPath : m.datName + " (" + m.datPath + ")") +
               "\nMatched: " + Field(MatchedText(id, id.images[m.image], whole));
        if (const ImageLayout form = id.images[m.image].form; form != ImageLayout::Plain) {
            out += "\nForm: " + FormText(form);
        }
        out += std::string("\nProof: ") + ProofText(m.proof);
        if (m.badDump) out += std::string("\nStatus: ") + BAD_DUMP_TEXT;
    }
    return out + raLine;
}

std::string AsJson(const std::string& path, const Identification& id, const RaHash* ra) {
    nlohmann::ordered_json object;
    object["file"] = path;
    object["size"] = id.size;
    object["matches"] = nlohmann::ordered_json::array();
    for (const DatMatch& m : id.matches) {
        const IdentifiedImage& image = id.images[m.image];
        nlohmann::ordered_json match;
        match["name"] = m.game;
        match["rom"] = m.rom;
        match["dat"] = m.datName;
        match["datFile"] = m.datPath;
        match["matched"] = image.form != ImageLayout::Plain ? "form"
                           : image.paddedTo != 0            ? "padded"
                           : image.skipper == nullptr       ? "whole"
                                                            : "image";
        if (image.form != ImageLayout::Plain) {
            const FormNames names = NamesOfForm(image.form);
            match["form"] = names.fileKey;
            match["datForm"] = names.datKey;
            match["start"] = image.range.start;
            match["end"] = image.range.end;
        }
        if (image.paddedTo != 0) {
            match["paddedTo"] = image.paddedTo;
            match["fill"] = Hex2(static_cast<std::uint8_t>(image.fill));
        }
        if (image.skipper != nullptr) {
            match["skipper"] = image.skipper->name;
            match["start"] = image.range.start;
            match["end"] = image.range.end;
            match["operation"] = SkipOperationName(image.range.operation);
        }
        match["proof"] = ProofKey(m.proof);
        match["status"] = m.badDump ? "baddump" : "good";
        object["matches"].push_back(std::move(match));
    }
    if (ra != nullptr) {
        if (ra->md5) {
            object["raHash"] = DigestText(*ra->md5);
        } else {
            object["raHash"] = nullptr;
        }
    }
    // File names are bytes: what is not UTF-8 shows as U+FFFD rather than failing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One file to identify: a file on disk, or a member of an archive (read into
// memory when its turn comes). A target that stands for an error carries it.
struct Target {
    std::string path;     // as the output names it: the file, or "ARCHIVE//MEMBER"
    std::string error;
    std::string archive;  // the archive it is inside; empty: a file on disk
    std::string member;
};

// A file, or each member of it when it is an archive, or the one member an
// "ARCHIVE//MEMBER" argument names.
void AddFile(const std::string& path, std::vector<Target>& targets) {
    if (const auto split = SplitArchivePath(path); split && IsArchivePath(split->archive)) {
        targets.push_back({path, {}, split->archive, split->member});
        return;
    }
    if (!IsArchivePath(path)) {
        targets.push_back({path, {}, {}, {}});
        return;
    }
    const ArchiveListing listing = ListArchiveFile(path);
    if (!listing.problem.empty()) {
        targets.push_back({path, ClosedWords(listing.problem), {}, {}});
        return;
    }
    for (const ArchiveMember& member : listing.members)
        targets.push_back({path + ARCHIVE_MEMBER_SEPARATOR + member.name, {}, path, member.name});
}

// The files to identify, in order: a folder's files sorted by path with
// --recursive, an archive's members in the archive's order.
std::vector<Target> FilesToIdentify(const QStringList& arguments, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<Target> files;
    for (const QString& argument : arguments) {
        const std::string path = PathOf(argument);
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            AddFile(path, files);
        } else if (!recursive) {
            files.push_back({path, FileError(path, FOLDER_NEEDS_RECURSIVE).what(), {}, {}});
        } else {
            std::vector<std::string> found;
            fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
            for (; !error && it != end; it.increment(error)) {
                std::error_code kind;
                if (it->is_regular_file(kind)) found.push_back(it->path().string());
            }
            std::sort(found.begin(), found.end());
            for (const std::string& file : found) AddFile(file, files);
            if (error) files.push_back({path, FileError(path, CannotReason("list the folder", error)).what(), {}, {}});
        }
    }
    return files;
}

// What is printed of a file, and a problem to report after it.
struct Identified {
    std::string text;
    std::string problem;
};

// A CHD image's CD tracks, each named as its own BIN file would be; a
// blank line (or, in JSON, a line) between them. Nothing for a file that is
// no CHD image.
std::optional<Identified> IdentifyChdTracks(const Target& target, const std::string& parent,
                                            const std::shared_future<DatLibrary>& library, bool asJson) {
    if (!target.archive.empty()) return std::nullopt;
    CheckInputFile(target.path);
    if (!LooksLikeChd(ReadFirstBytes(target.path, CHD_MAGIC.size()))) return std::nullopt;
    auto opened = OpenChd(target.path, parent);
    if (auto* problem = std::get_if<std::string>(&opened)) throw std::runtime_error(*problem);
    const ChdImage& image = *std::get<std::unique_ptr<ChdImage>>(opened);
    if (!image.IsCd()) throw std::runtime_error(QuotedPath(target.path) + " is a CHD image that holds no CD tracks.");
    if (image.NeedsParent() && image.Parent() == nullptr) {
        throw std::runtime_error(QuotedPath(target.path) + " " + ChdNeedsParentText(image.Header()) + ".");
    }
    const ChdImageCheck check = CheckChdImage(image);
    if (check.tracks.empty()) throw std::runtime_error(QuotedPath(target.path) + " " + check.problem.value_or("") + ".");
    std::string out;
    for (std::size_t i = 0; i < check.tracks.size(); ++i) {
        const ChdTrack& track = image.Tracks()[i];
        Identification id;
        id.size = static_cast<std::int64_t>(ChdTrackBytes(track));
        id.images.push_back(IdentifiedImage{nullptr, SkipRange{0, id.size, SkipOperation::None}, check.tracks[i]});
        MatchImages(library.get(), id);
        const std::string name = target.path + " (track " + std::to_string(track.number) + ")";
        if (i > 0) out += asJson ? "\n" : "\n\n";
        out += asJson ? AsJson(name, id, nullptr) : AsText(name, id, nullptr, WHOLE_TRACK);
    }
    // A SHA-1 that fails after every hunk was read leaves the names standing; it is said on standard error.
    return Identified{out, check.problem ? QuotedPath(target.path) + " " + *check.problem + "." : std::string()};
}

// The hash by the rule of the file's system, from the whole file's sums and
// those of a plain tail a skipper found, where they are what it hashes.
RaHash RaHashFor(const std::string& path, const std::string& name, const Identification& id) {
    KnownSums known;
    known.size = id.size;
    known.wholeMd5 = id.images[0].sums.md5;
    known.headerLength = -1;
    for (std::size_t i = 1; i < id.images.size(); ++i) {
        const IdentifiedImage& image = id.images[i];
        if (image.paddedTo == 0 && image.form == ImageLayout::Plain && image.range.end == id.size &&
            image.range.operation == SkipOperation::None) {
            known.headerLength = image.range.start;
            known.imageMd5 = image.sums.md5;
            break;
        }
    }
    return RaHashOfFile(path, name, known);
}

// Sums a target and matches it (`match`, while a padded image may still be
// read): a file where it stands, a member unpacked into a temporary file,
// within the archive reader's limit for an image.
Found SumTarget(const std::vector<Skipper>& skippers, const Target& target, SumThreads threads,
                const std::function<void(Identification&)>& match) {
    if (target.archive.empty()) {
        Identification id = SumImages(skippers, target.path, threads);
        RaHash ra = RaHashFor(target.path, FileNameOf(target.path), id);
        match(id);
        return {std::move(id), std::move(ra)};
    }
    const MemberFile file(target.archive, target.member, target.path, MAX_IMAGE_MEMBER_SIZE);
    if (!file.Problem().empty()) throw std::runtime_error(file.Problem());
    try {
        Identification id = SumImages(skippers, file.Path(), threads);
        RaHash ra = RaHashFor(file.Path(), FileNameOf(target.member), id);
        match(id);
        return {std::move(id), std::move(ra)};
    } catch (const FileError& error) {
        throw std::runtime_error(file.Named(error.what()));
    }
}

// The sizes at which a file may be a DAT's dump: its own, with a header a
// skipper takes off, or trimmed of its padding.
bool MayBeListed(const std::set<std::int64_t>& sizes, std::uint64_t size) {
    const auto listed = [&](std::uint64_t s) { return sizes.count(static_cast<std::int64_t>(s)) != 0; };
    if (listed(size) || listed(NextPowerOfTwo(size))) return true;
    for (const std::uint64_t header : {16u, 64u, 128u, 512u, 528u}) {
        if (size > header && listed(size - header)) return true;
    }
    return false;
}

// identify --missing DAT FILE...: the fixdat of the DAT's games the files lack.
int WriteMissing(const std::string& datPath, const QStringList& arguments, const std::string& outputPath) {
    const DatRead read = ReadDatFile(datPath);
    if (!read.dat) {
        PrintError(Field(read.error));
        return EXIT_FAILED;
    }
    const DatLibrary library = DatLibrary::Load({datPath}, DefaultDatCacheFolder());
    ReportDatProblems(library);
    std::set<std::int64_t> sizes;
    for (const DatIndexEntry& entry : library.Entries()) sizes.insert(entry.size);
    std::vector<std::string> roots;
    for (const QString& argument : arguments) roots.push_back(PathOf(argument));
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> found;  // game, rom
    bool failed = false;
    ForEachCollectionItem(
        ListCollection(roots), [&sizes](std::uint64_t size) { return MayBeListed(sizes, size); },
        [&](const CollectionItem&, const ByteSource&, const std::string& path) {
            Identification id = SumImages(library.Skippers(), path, SumThreads::One);
            MatchImages(library, id);
            const std::lock_guard lock(mutex);
            for (const DatMatch& match : id.matches) found.insert({match.game, match.rom});
        },
        [&](const CollectionItem&, const std::string& problem) {
            const std::lock_guard lock(mutex);
            PrintError(problem);
            failed = true;
        });
    std::size_t games = 0, missing = 0;
    std::string last;
    std::set<std::string> lacking;
    for (const DatRom& rom : read.dat->roms) {
        if (rom.game != last) ++games;
        last = rom.game;
        if (found.count({rom.game, rom.rom}) == 0) lacking.insert(rom.game);
    }
    missing = lacking.size();
    std::string where;
    for (const std::string& root : roots) where += (where.empty() ? "" : ", ") + root;
    const std::string xml = FixdatXml(
        *read.dat, [&found](const DatRom& rom) { return found.count({rom.game, rom.rom}) != 0; },
        read.dat->name + " (missing)", "The games of " + read.dat->name + " not found in " + where);
    const std::string summary = "Found " + std::to_string(games - missing) + " of " + std::to_string(games) +
                                " games; the fixdat lists the " + std::to_string(missing) + " not found.";
    if (outputPath.empty()) {
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        PrintError(summary);
    } else {
        try {
            WriteFileReplacing(outputPath, xml);
        } catch (const FileError& error) {
            PrintError(error.what());
            return EXIT_FAILED;
        }
        PrintLine(summary);
    }
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

QCommandLineOption DatOption() {
    return QCommandLineOption(QStringLiteral("dat"),
                              QStringLiteral("A DAT file, or a folder of them (and of header skippers), to name "
                                             "images from; may be given more than once. Without it, the DAT files "
                                             "set in Quibo's windows."),
                              QStringLiteral("PATH"));
}

std::vector<std::string> DatPaths(const QCommandLineParser& parser, const QCommandLineOption& datOption) {
    QStringList named = parser.values(datOption);
    // The setting is a fallback, not an addition: a single --dat leaves the stored paths out
    // altogether.
    if (named.isEmpty()) {
        named = QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo")).value(QLatin1String(DAT_PATHS_KEY)).toStringList();
    }
    std::vector<std::string> paths;
    for (const QString& path : named) paths.push_back(PathOf(path));
    return paths;
}

void ReportDatProblems(const DatLibrary& library) {
    for (const BadDatFile& bad : library.Bad()) PrintError(Field(bad.error));
    for (const DatSummary& summary : library.Dats()) {
        if (summary.skipped > 0)
            PrintError(Field(summary.firstSkip) + " (entries left out: " + std::to_string(summary.skipped) + ")");
        if (summary.skipperMissing) PrintError(Field(summary.path) + ": " + Field(SkipperMissingText(summary.skipper)));
    }
}

// Nothing means that no DAT was named. When DATs were named but none loaded, the caller gets a
// library without DATs and the problems have already been printed.
std::optional<DatLibrary> LoadDats(const QCommandLineParser& parser, const QCommandLineOption& datOption) {
    const std::vector<std::string> paths = DatPaths(parser, datOption);
    if (paths.empty()) return std::nullopt;
    DatLibrary library = DatLibrary::Load(paths, DefaultDatCacheFolder());
    ReportDatProblems(library);
    return library;
}

InfoName NameForInfo(const DatLibrary& library, const std::string& path, const FileSums& sums) {
    const auto match = FirstMatchOfFile(library, path, sums);
    return match ? InfoName{match->game, match->form} : InfoName{NOT_IN_DATS_TEXT, ImageLayout::Plain};
}

int Identify(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption dat = DatOption();
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per file, each on a line of its own."));
    const QCommandLineOption recursive(QStringLiteral("recursive"),
                                       QStringLiteral("Identify every file in the folders given, and in their folders, "
                                                      "sorted by path."));
    parser.addOption(dat);
    parser.addOption(json);
    parser.addOption(recursive);
    const QCommandLineOption parent = ChdParentOption();
    parser.addOption(parent);
    const QCommandLineOption missing(QStringLiteral("missing"),
                                     QStringLiteral("Instead: write a fixdat of the DAT file DAT, the Logiqx XML of its "
                                                    "games of which no file in the FILEs (folders walked through, "
                                                    "archives' members too) is a dump, to standard output or --output; "
                                                    "only files of a size one of its dumps may have are read."),
                                     QStringLiteral("DAT"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("With --missing: write the fixdat to OUT."),
                                    QStringLiteral("OUT"));
    parser.addOption(missing);
    parser.addOption(output);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Names each FILE from the DAT files: the entry's name and its DAT's "
                                             "system, whether the whole file, the image after its header (and which "
                                             "header), a trimmed GBA or DS image padded back to its dump, or, when none of those "
                                             "is listed, the file in its other form (an N64 image in v64 or n64 order put in z64 "
                                             "order, an SMD file de-interleaved: \"Form:\" says which) matched, "
                                             "whether SHA-256, SHA-1 or MD5 confirm the CRC32, and a bad dump as the "
                                             "DAT marks it (\"Status: bad dump\"), one "
                                             "\"Name: value\" line each, or \"Name: not in the DATs\"; a blank line "
                                             "between files. Each file inside an archive (zip, 7z, RAR, tar; gzip, xz, bzip2, zstd, lzip) is "
                                             "unpacked into a temporary file, identified and named ARCHIVE//MEMBER; ARCHIVE//MEMBER names "
                                             "one. Each file's RetroAchievements hash follows, by the rule of its system (\"RA hash:\"). "
                                             "A CHD image is named track by track, each track as its own BIN file holds it "
                                             "(a child CHD needs --parent). A file that cannot be read is reported on standard "
                                             "error, the others still are, and the exit code is 1."),
                              {QStringLiteral("FILE")}, 0, true)) {
        return *done;
    }
    if (parser.isSet(output) && !parser.isSet(missing)) {
        PrintError("--output goes with --missing; see --help");
        return EXIT_USAGE;
    }
    if (parser.isSet(missing)) {
        if (parser.isSet(dat) || parser.isSet(json)) {
            PrintError("--missing names the one DAT it writes the fixdat of, and writes no JSON; see --help");
            return EXIT_USAGE;
        }
        return WriteMissing(PathOf(parser.value(missing)), parser.positionalArguments(), PathOf(parser.value(output)));
    }
    const std::vector<std::string> datPaths = DatPaths(parser, dat);
    if (datPaths.empty()) {
        PrintError(NO_DATS);
        return EXIT_USAGE;
    }
    // The files are summed while the DATs load; only the skippers must be known first.
    const std::vector<Skipper> skippers = DatLibrary::LoadSkippers(datPaths);
    std::shared_future<DatLibrary> library =
        std::async(std::launch::async, [&datPaths] { return DatLibrary::Load(datPaths, DefaultDatCacheFolder()); }).share();
    const auto files = FilesToIdentify(parser.positionalArguments(), parser.isSet(recursive));
    const bool asJson = parser.isSet(json);
    const SumThreads threads = files.size() == 1 ? SumThreads::SideBySide : SumThreads::One;
    const std::string chdParent = ArgumentBytes(parser.value(parent));

    // Each file's outcome is promised in order; the workers take files as they free up.
    std::vector<std::promise<Identified>> promises(files.size());
    std::vector<std::future<Identified>> results;
    for (auto& promise : promises) results.push_back(promise.get_future());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            try {
                if (!files[i].error.empty()) throw std::runtime_error(files[i].error);
                if (auto tracks = IdentifyChdTracks(files[i], chdParent, library, asJson)) {
                    promises[i].set_value(std::move(*tracks));
                    continue;
                }
                Found found = SumTarget(skippers, files[i], threads,
                                        [&library](Identification& id) { MatchImages(library.get(), id); });
                promises[i].set_value(Identified{asJson ? AsJson(files[i].path, found.id, &found.ra)
                                                        : AsText(files[i].path, found.id, &found.ra),
                                                 {}});
            } catch (...) {
                promises[i].set_exception(std::current_exception());
            }
        }
    };
    std::vector<std::jthread> workers;
    const std::size_t count = std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    for (std::size_t w = 0; w < count; ++w) workers.emplace_back(work);

    ReportDatProblems(library.get());
    if (library.get().Dats().empty()) {
        PrintError(NO_DAT_LOADED);
        next = files.size();  // the workers stop after the file each has
        return EXIT_FAILED;
    }
    bool failed = false;
    bool first = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            const Identified identified = results[i].get();
            if (!asJson && !first) PrintLine("");
            if (asJson) {
                PrintJson(identified.text);
            } else {
                PrintLine(identified.text);
            }
            first = false;
            if (!identified.problem.empty()) {
                failed = true;
                PrintError(identified.problem);
            }
        } catch (const FileError& error) {
            failed = true;
            PrintError(error.what());
        } catch (const std::runtime_error& error) {
            failed = true;
            PrintError(error.what());  // the whole message, naming the file or member
        } catch (const std::exception& error) {
            failed = true;
            PrintError(Field(files[i].path) + ": " + error.what());
        }
    }
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace quibo::cli
