// SPDX-License-Identifier: MIT
#include "patch/find_source.h"

#include "common/bytes.h"
#include "common/checksums.h"
#include "common/content_quote.h"
#include "common/file_error.h"
#include "common/file_paths.h"
#include "dat/identify.h"
#include "archive/archive_input.h"
#include "patch/any_patch.h"
#include "formats/file_streams.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace quibo {
namespace {

namespace fs = std::filesystem;

// An archive by its name, so that a file need not be read to be told one.
bool HasArchiveExtension(const std::string& path) {
    for (const FormatRow* row : ArchiveRows()) {
        for (const std::string_view extension : row->extensions) {
            if (HasExtension(path, "." + std::string(extension))) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<CollectionItem> ListCollection(const std::vector<std::string>& roots) {
    std::vector<CollectionItem> items;
    for (const std::string& root : roots) {
        std::error_code error;
        const fs::file_status status = fs::status(root, error);
        if (error || !fs::exists(status)) {
            items.push_back({root, root, {}, 0, FileError(root, "no such file or folder").what()});
            continue;
        }
        FolderFiles listing;
        if (fs::is_directory(status)) {
            listing = FilesUnder(root);
        } else {
            listing.files.push_back(root);
        }
        const std::vector<std::string>& files = listing.files;
        for (const std::string& file : files) {
            if (HasArchiveExtension(file)) {
                const ArchiveListing listing = ListArchiveFile(file);
                if (!listing.problem.empty()) {
                    items.push_back({file, file, {}, 0, listing.problem});
                    continue;
                }
                for (const ArchiveMember& member : listing.members) {
                    if (!IsImageMember(member)) continue;
                    items.push_back({file + ARCHIVE_MEMBER_SEPARATOR + member.name, file, member.name, member.size, {}});
                }
                continue;
            }
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(file, sizeError);
            if (sizeError) {
                items.push_back({file, file, {}, 0, FileError(file, CannotReason("tell its size", sizeError)).what()});
            } else {
                items.push_back({file, file, {}, static_cast<std::uint64_t>(size), {}});
            }
        }
        for (auto& [folder, why] : listing.unlisted) items.push_back({folder, folder, {}, 0, std::move(why)});
    }
    return items;
}

void ForEachCollectionItem(const std::vector<CollectionItem>& items, const std::function<bool(std::uint64_t)>& wanted,
                           const std::function<void(const CollectionItem&, const ByteSource&, const std::string&)>& use,
                           const std::function<void(const CollectionItem&, const std::string&)>& failed, unsigned threads,
                           const SourceOpener& open) {
    std::atomic<std::size_t> next{0};
    const auto openSource = [&open](const std::string& path) -> std::unique_ptr<ByteSource> {
        if (open) return open(path);
        return std::make_unique<FileSource>(path);
    };
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < items.size();) {
            const CollectionItem& item = items[i];
            if (!item.problem.empty()) {
                failed(item, item.problem);
                continue;
            }
            if (!wanted(item.size)) continue;
            if (item.member.empty()) {
                try {
                    const std::unique_ptr<ByteSource> source = openSource(item.path);
                    use(item, *source, item.path);
                } catch (const FileError& error) {
                    failed(item, error.what());
                }
                continue;
            }
            const MemberFile member(item.path, item.member, item.name, MAX_IMAGE_MEMBER_SIZE);
            if (!member.Problem().empty()) {
                failed(item, member.Problem());
                continue;
            }
            try {
                const std::unique_ptr<ByteSource> source = openSource(member.Path());
                use(item, *source, member.Path());
            } catch (const FileError& error) {
                failed(item, member.Named(error.what()));
            }
        }
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(items.size(), 1)));
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    work();
}

std::string BareTitle(std::string_view game) {
    const std::size_t tag = std::min(game.find(" ("), game.find(" ["));
    return std::string(game.substr(0, tag));
}

std::string DatNameOnlyText(const std::string& name, const std::string& found, const std::string& datName,
                            const std::string& needed) {
    return QuotedPath(name) + " is '" + EscapedText(found) + "' (" + EscapedText(datName) +
           ") by the DATs: another dump of '" + EscapedText(needed) + "', the one this patch is for.";
}

FindSourceResult FindSource(const SourceProbe& probe, const std::vector<std::string>& roots, const FindSourceOptions& options) {
    FindSourceResult result;
    const PatchNeeds& needs = probe.needs;
    // With DATs, the other dumps of the game the patch is for are worth a read too.
    std::optional<DumpName> needed;
    std::string title;
    std::set<std::int64_t> relativeSizes;
    if (options.dats != nullptr && needs.sourceSize && (needs.sourceCrc || needs.sourceMd5)) {
        needed = NameOfDump(*options.dats, static_cast<std::int64_t>(*needs.sourceSize), needs.sourceCrc, needs.sourceMd5);
    }
    if (needed) {
        title = BareTitle(needed->game);
        for (const DatIndexEntry& entry : options.dats->Entries()) {
            const std::string_view game = options.dats->GameName(entry);
            if (game != needed->game && BareTitle(game) == title) relativeSizes.insert(entry.size);
        }
    }
    const bool probed = CanProbe(probe);
    const auto fits = [&](std::uint64_t size) { return probed && SizeCanFit(needs, size, options.skippers); };
    const auto wanted = [&](std::uint64_t size) {
        return fits(size) || relativeSizes.count(static_cast<std::int64_t>(size)) != 0;
    };
    std::mutex mutex;
    std::atomic<std::size_t> read{0};
    ForEachCollectionItem(
        ListCollection(roots), wanted,
        [&](const CollectionItem& item, const ByteSource& source, const std::string&) {
            ++read;
            if (fits(item.size)) {
                DiagnoseOptions diagnose;
                const std::string fileName = FileNameOf(item.member.empty() ? item.path : MemberFileName(item.member));
                diagnose.fileName = fileName;
                diagnose.skippers = options.skippers;
                diagnose.parallel = false;  // the files themselves are read side by side
                const SourceDiagnosis diagnosis = DiagnoseSource(probe, source, diagnose);
                if (diagnosis.found && !diagnosis.found->isOutput) {
                    FoundSource found;
                    found.rank = diagnosis.found->kind == FormKind::Exact ? FoundSource::Rank::Exact : FoundSource::Rank::OtherForm;
                    found.name = item.name;
                    found.words = FormText(item.name, *diagnosis.found);
                    found.form = diagnosis.found;
                    const std::lock_guard lock(mutex);
                    result.found.push_back(std::move(found));
                    return;
                }
            }
            if (!needed || relativeSizes.count(static_cast<std::int64_t>(source.Size())) == 0) return;
            for (const DatMatch& match : MatchSums(*options.dats, static_cast<std::int64_t>(source.Size()), SumsOfSource(source))) {
                if (match.game == needed->game || BareTitle(match.game) != title) continue;
                FoundSource found;
                found.rank = FoundSource::Rank::DatNameOnly;
                found.name = item.name;
                found.words = DatNameOnlyText(item.name, match.game, match.datName, needed->game);
                const std::lock_guard lock(mutex);
                result.found.push_back(std::move(found));
                return;
            }
        },
        [&](const CollectionItem&, const std::string& words) {
            const std::lock_guard lock(mutex);
            result.problems.push_back(words);
        },
        options.threads, options.open);
    std::sort(result.found.begin(), result.found.end(), [](const FoundSource& a, const FoundSource& b) {
        return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
    });
    std::sort(result.problems.begin(), result.problems.end());
    result.filesRead = read;
    return result;
}

std::variant<FindSourceResult, std::string> FindSourceForPatch(const std::string& patchPath, const std::string& shownAs,
                                                               const std::vector<std::string>& roots,
                                                               const FindSourceOptions& options) {
    const PatchFile patch = ReadPatchKindAndBytes(patchPath);
    if (!patch.problem.empty()) return patch.problem;
    if (!IsBytePatch(patch.kind)) return QuotedPath(shownAs) + NOTHING_TO_FIND_BY_TEXT;
    const BytePatchJob job{patch.bytes, patch.kind, patchPath, {}, {}, false};
    const FileCheck check = CheckPatchOfJob(job);
    if (check.refusal) return check.refusal->refusal.words;
    const SourceProbe probe{check.needs, check.format, patch.bytes};
    if (!CanProbe(probe)) return QuotedPath(shownAs) + NOTHING_TO_FIND_BY_TEXT;
    return FindSource(probe, roots, options);
}

}  // namespace quibo
