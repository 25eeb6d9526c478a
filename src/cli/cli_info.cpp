// SPDX-License-Identifier: MIT
// quibo-cli info: what each image is (its system, or unknown), its decoded
// header, whether each of its checksums holds, its RetroAchievements hash, and
// the four sums of the file and of the image after its header.
#include "cli/cli_chd.h"
#include "cli/cli_dat.h"
#include "cli/cli_support.h"
#include "disc/disc_set.h"
#include "archive/archive_input.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/checksums.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/file_paths.h"
#include "console/console_table.h"
#include "console/image_info.h"
#include "dat/identify.h"
#include "disc/chd_header.h"
#include "common/refusal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quibo::cli {
namespace {

constexpr char FOLDER_WITHOUT_RECURSIVE[] = "it is a folder (--recursive describes the files in it)";

struct Description {
    std::string path;
    ImageInfo info;
    std::optional<InfoName> name;     // from the DATs, when some are set
    std::string problem;              // a check of the file's own that failed: the description stands
};

// What info needs beyond the file for some kinds: the parent of a child CHD,
// and the DATs that name a CHD's tracks.
struct DescribeExtras {
    std::string chdParent;
    const DatLibrary* dats = nullptr;
};

// One file's outcome: a description, or why there is none.
struct Outcome {
    std::optional<Description> description;
    std::string error;
};

// Each worker's memory, kept for all its files: a fresh buffer per file would
// cost its pages' faults and zeroing every time. calloc hands out a block this
// large as fresh zero pages: only the pages a file touches ever take memory.
struct FreeMemory {
    void operator()(char* memory) const { std::free(memory); }
};
using Buffer = std::unique_ptr<char[], FreeMemory>;
Buffer ZeroBuffer() {
    Buffer buffer(static_cast<char*>(std::calloc(IMAGE_KEEP_LIMIT, 1)));
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

// A CHD image: the file's sums, and its tracks and checks as the CHD reader gives them.
std::optional<Description> DescribeIfChd(const std::string& path, SumThreads threads, const DescribeExtras& extras) {
    CheckInputFile(path);  // an edit of it cut short is said, not undone
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    char head[64];
    const std::string_view start(head, file.ReadAt(0, head, sizeof head));
    if (!LooksLikeChd(start)) return std::nullopt;
    // A CHD that cannot be read is still described as a file, its problem beside it.
    ChdDescription chd = DescribeChd(path, extras.chdParent, extras.dats);
    Description d;
    d.path = path;
    d.info.sums = SumFile(file, 0, threads, start);
    d.info.kind = chd.opened ? chd.kind : "CHD";
    d.info.facts = std::move(chd.fields);
    d.problem = std::move(chd.problem);
    return d;
}

Description Describe(const std::string& path, const std::string& name, SumThreads threads,
                     const DescribeExtras& extras) {
    if (auto chd = DescribeIfChd(path, threads, extras)) return std::move(*chd);
    thread_local Buffer image = ZeroBuffer();
    return Description{path, DescribeImage(path, name, threads, std::span<char>(image.get(), IMAGE_KEEP_LIMIT)),
                       std::nullopt, {}};
}

// Describe, where `path` may also be an archive holding one image, or
// ARCHIVE//MEMBER: the member is unpacked and named as such. An archive of
// several files, or none, is described as the file it is; a damaged one is
// the error it is.
std::optional<Description> DescribeMemberOr(const std::string& path, SumThreads threads, const DescribeExtras& extras,
                                            std::string& error) {
    const ResolvedInput member = ResolveImageInput(path);
    if (!member.fromArchive || (member.noChoice && !SplitArchivePath(path))) {
        return Describe(path, FileNameOf(path), threads, extras);
    }
    if (!member.problem.empty()) {
        error = ClosedWords(member.problem);
        return std::nullopt;
    }
    try {
        Description d = Describe(member.file->Path(), member.displayName, threads, extras);
        d.path = member.displayName;
        return d;
    } catch (const FileError& failure) {
        error = member.file->Named(failure.what());
        return std::nullopt;
    }
}

// Every file the arguments name, in their order; a folder gives its files
// sorted by path when `recursive`. What cannot be listed becomes an error.
std::vector<std::pair<std::string, std::string>> ListFiles(const QStringList& arguments, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> files;  // path, and the error that stands for it
    for (const QString& argument : arguments) {
        const std::string path = ArgumentBytes(argument);
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            files.emplace_back(path, std::string());
            continue;
        }
        if (!recursive) {
            files.emplace_back(path, FileError(path, FOLDER_WITHOUT_RECURSIVE).what());
            continue;
        }
        FolderFiles found = FilesUnder(path);
        for (auto& file : found.files) files.emplace_back(std::move(file), std::string());
        for (auto& item : found.unlisted) files.push_back(std::move(item));
    }
    return files;
}

std::string JsonString(std::string_view raw) {
    // A name's bytes that are no UTF-8 appear as \xNN, as on the terminal: JSON is UTF-8.
    const std::string text = Printable(raw);
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

struct SumRow {
    const char* name;
    const char* key;
    std::string (*text)(const ImageSums&);
};
constexpr SumRow SUM_ROWS[] = {
    {"CRC32", "crc32", [](const ImageSums& s) { return Crc32Text(s.crc32); }},
    {"MD5", "md5", [](const ImageSums& s) { return DigestText(s.md5); }},
    {"SHA-1", "sha1", [](const ImageSums& s) { return DigestText(s.sha1); }},
    {"SHA-256", "sha256", [](const ImageSums& s) { return DigestText(s.sha256); }},
};

std::string AsText(const Description& d) {
    std::string out = "File: " + Field(d.path) + "\nSize: " + std::to_string(d.info.sums.size) + "\nKind: " + d.info.kind +
                      (d.name ? "\nName: " + Field(d.name->name) : std::string()) +
                      (d.name && d.name->form != ImageLayout::Plain ? "\nForm: " + FormText(d.name->form) : std::string()) +
                      "\nHeader length: " + std::to_string(d.info.sums.headerLength) + '\n';
    if (!d.info.imageForm.empty()) out += "Image form: " + d.info.imageForm + '\n';
    for (const SumRow& row : SUM_ROWS) out += std::string(row.name) + ": " + row.text(d.info.sums.whole) + '\n';
    for (const SumRow& row : SUM_ROWS) out += std::string("Image ") + row.name + ": " + row.text(d.info.sums.image) + '\n';
    out += "System: " + (d.info.system.empty() ? std::string(NO_SYSTEM_TEXT) : d.info.system) + '\n';
    for (const HeaderField& field : d.info.facts) out += field.name + ": " + Field(field.value) + '\n';
    for (const ChecksumCheck& check : d.info.checksums) out += ChecksumLine(check) + '\n';
    if (!d.info.raHash.empty()) out += "RA hash: " + d.info.raHash + '\n';
    return out;
}

// One JSON object: members in the order added, each value already written as JSON.
class JsonObject {
public:
    JsonObject& Add(std::string_view key, const std::string& json) {
        text_ += text_.size() == 1 ? "" : ",";
        text_ += JsonString(key);
        text_ += ':';
        text_ += json;
        return *this;
    }
    std::string Close() const { return text_ + '}'; }

private:
    std::string text_ = "{";
};

std::string AsJson(const Description& d) {
    JsonObject object;
    object.Add("file", JsonString(d.path))
        .Add("size", std::to_string(d.info.sums.size))
        .Add("kind", JsonString(d.info.kind));
    if (d.name) object.Add("name", JsonString(d.name->name));
    if (d.name && d.name->form != ImageLayout::Plain) {
        const FormNames names = NamesOfForm(d.name->form);
        object.Add("form", JsonString(names.fileKey)).Add("datForm", JsonString(names.datKey));
    }
    object.Add("headerLength", std::to_string(d.info.sums.headerLength));
    if (!d.info.imageForm.empty()) object.Add("imageForm", JsonString(IMAGE_FORM_DEINTERLEAVED_KEY));
    JsonObject image;
    for (const SumRow& row : SUM_ROWS) {
        object.Add(row.key, JsonString(row.text(d.info.sums.whole)));
        image.Add(row.key, JsonString(row.text(d.info.sums.image)));
    }
    object.Add("image", image.Close());
    object.Add("system", d.info.system.empty() ? std::string("null") : JsonString(d.info.system));
    JsonObject fields;
    for (const HeaderField& field : d.info.facts) fields.Add(field.name, field.number ? field.value : JsonString(field.value));
    object.Add("fields", fields.Close());
    std::string checksums = "[";
    for (const ChecksumCheck& check : d.info.checksums) {
        JsonObject one;
        one.Add("name", JsonString(check.name))
            .Add("stored", JsonString(ChecksumValueText(check.stored, check.digits)))
            .Add("expected", check.expected ? JsonString(ChecksumValueText(*check.expected, check.digits)) : "null")
            .Add("holds", check.expected ? (check.Holds() ? "true" : "false") : "null")
            .Add("fixable", check.fixable ? "true" : "false");
        if (!check.note.empty()) one.Add("note", JsonString(check.note));
        if (checksums.size() > 1) checksums += ',';
        checksums += one.Close();
    }
    object.Add("checksums", checksums + "]");
    return object.Add("raHash", d.info.raHash.empty() ? std::string("null") : JsonString(d.info.raHash)).Close();
}

}  // namespace

// A cue sheet: its files, each with its tracks, size and sums (and, with
// DAT files, its name in them).
int DescribeDiscSet(const std::string& cuePath, const std::optional<DatLibrary>& dats) {
    const DiscSetResult opened = OpenDiscSet(cuePath);
    if (!opened.set) {
        PrintError(Printable(opened.problem));
        return EXIT_FAILED;
    }
    const DiscSet& set = *opened.set;
    PrintLine("Kind: CUE/BIN set");
    PrintLine("Tracks: " + std::to_string(set.sheet.TrackCount()));
    PrintLine("Size: " + std::to_string(set.TotalBytes()));
    std::size_t t = 0;
    for (std::size_t f = 0; f < set.files.size(); ++f) {
        const DiscFile& file = set.files[f];
        FileSums sums;
        try {
            const RandomAccessFile handle(file.path, RandomAccessFile::Mode::Read);
            sums = SumFile(handle, 0, SumThreads::SideBySide);
        } catch (const FileError& error) {
            PrintError(Printable(QuotedPath(error.Path()) + ": " + error.Reason() + "."));
            return EXIT_FAILED;
        }
        PrintLine("");
        PrintLine("File: " + Printable(set.sheet.files[f].name));
        for (; t < set.tracks.size() && set.tracks[t].file == f; ++t) {
            const DiscTrack& track = set.tracks[t];
            PrintLine("Track " + std::to_string(track.number) + ": " + std::string(TrackModeText(track.mode)) + ", " +
                      std::to_string(track.sectors) + " sectors from LBA " + std::to_string(track.discLba));
        }
        PrintLine("Size: " + std::to_string(file.size));
        for (const SumRow& row : SUM_ROWS) PrintLine(std::string(row.name) + ": " + row.text(sums.whole));
        if (dats) PrintLine("Name: " + Printable(NameForInfo(*dats, file.path, sums).name));
    }
    return EXIT_OK;
}

int Info(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per file, each on a line of its own."));
    const QCommandLineOption recursive(QStringLiteral("recursive"),
                                       QStringLiteral("Describe every file in the folders given, and in their "
                                                      "folders, sorted by path."));
    parser.addOption(json);
    parser.addOption(recursive);
    const QCommandLineOption dat = DatOption();
    parser.addOption(dat);
    const QCommandLineOption parent = ChdParentOption();
    parser.addOption(parent);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Describes each FILE: its size, its kind (iNES 1.0, NES 2.0, SNES "
                                             "LoROM, HiROM or ExHiROM, the system of another console image, CHD, "
                                             "or Unknown), its CRC32, MD5, SHA-1 and SHA-256, the same of the image "
                                             "after its header (the iNES header and trainer, a copier header, an "
                                             "FDS, Lynx or 7800 header; an SMD file's 512-byte header, its image summed "
                                             "de-interleaved, as the DATs list it: \"Image form:\"), its system, the fields of its header, "
                                             "each checksum it carries (\"Checksum: 0x3A1C, holds\" or \"Header "
                                             "checksum: 0x4E, should be 0x52\") and its RetroAchievements hash "
                                             "(\"RA hash:\"), one \"Name: value\" line each; a blank line between files. "
                                             "A CHD image is read whole: its hunks and the SHA-1 of its header are "
                                             "checked, and each CD track is listed with its kind, length and sums "
                                             "as its own BIN file holds it (a child CHD needs --parent). "
                                             "Files are read in parallel and described in the order given. A "
                                             "file that cannot be read, or a CHD whose check fails, is reported on "
                                             "standard error, the others still are, and the exit code is 1."),
                              {QStringLiteral("FILE")}, 0, true)) {
        return *done;
    }
    const QStringList given = parser.positionalArguments();
    if (given.size() == 1 && !parser.isSet(json) && IsCuePath(ArgumentBytes(given[0])))
        return DescribeDiscSet(ArgumentBytes(given[0]), LoadDats(parser, dat));
    const auto files = ListFiles(given, parser.isSet(recursive));
    const bool asJson = parser.isSet(json);
    const auto dats = LoadDats(parser, dat);
    const DescribeExtras extras{ArgumentBytes(parser.value(parent)), dats ? &*dats : nullptr};

    std::vector<Outcome> outcomes(files.size());
    std::vector<char> ready(files.size(), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    // Many files fill every core one file each; a single file gets its sums side by side.
    const SumThreads threads = files.size() == 1 ? SumThreads::SideBySide : SumThreads::One;
    const std::size_t workerCount =
        std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));

    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < workerCount; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                Outcome outcome;
                if (!files[i].second.empty()) {
                    outcome.error = files[i].second;
                } else {
                    try {
                        outcome.description = DescribeMemberOr(files[i].first, threads, extras, outcome.error);
                        if (dats && outcome.description) {
                            outcome.description->name = NameForInfo(*dats, files[i].first, outcome.description->info.sums);
                        }
                    } catch (const FileError& error) {
                        outcome.error = error.what();
                    } catch (const std::exception& error) {
                        outcome.error = files[i].first + ": " + error.what();
                    }
                }
                std::lock_guard lock(mutex);
                outcomes[i] = std::move(outcome);
                ready[i] = 1;
                changed.notify_all();
            }
        });
    }

    // Printed in the order given, each as soon as it and those before it are done.
    bool failed = false;
    bool first = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready[i] != 0; });
            outcome = std::move(outcomes[i]);
        }
        if (!outcome.description) {
            failed = true;
            PrintError(outcome.error);
            continue;
        }
        if (asJson) {
            PrintJson(AsJson(*outcome.description));
        } else {
            if (!first) PrintLine("");
            std::string text = AsText(*outcome.description);
            text.pop_back();
            PrintLine(text);
        }
        first = false;
        if (!outcome.description->problem.empty()) {
            failed = true;
            PrintError(Printable(outcome.description->problem));
        }
    }
    for (std::thread& worker : workers) worker.join();
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace quibo::cli
