// SPDX-License-Identifier: MIT
// bdf_tool: the BDF core and the archive reader on files, for
// bench/compare_bdf.sh (until quibo-cli's front streams every format).
//   bdf_tool make SOURCE TARGET PATCH
//   bdf_tool apply PATCH SOURCE OUTPUT          (the patch a loose file)
//   bdf_tool apply-member ARCHIVE SOURCE OUTPUT (the archive's one patch)
//   bdf_tool zip ARCHIVE FILE...                (a zip of the files, deflated)
// The source is read whole, as quibo-cli does; the output is streamed to a
// temporary file that replaces OUTPUT when it is complete.
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/bdf.h"
#include "archive/archive_input.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The output file, written in order.
class FileSinkOf final : public quibo::ByteSink {
public:
    explicit FileSinkOf(const std::string& path) : writer_(path) {}
    void Write(std::string_view bytes) override {
        writer_.Write(bytes);
        written_ += bytes.size();
    }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t, char*, std::size_t) override { throw quibo::FileError("output", "bdf_tool reads nothing back"); }
    void Commit() { writer_.Commit(); }

private:
    quibo::ReplacingFileWriter writer_;
    std::uint64_t written_ = 0;
};

int Apply(std::string_view patch, const char* sourcePath, const char* outputPath) {
    using namespace quibo;
    const auto described = BdfPatchFormat().Describe(patch);
    if (const auto* defect = std::get_if<std::string>(&described)) {
        std::fprintf(stderr, "bdf_tool: %s\n", defect->c_str());
        return 1;
    }
    const std::string source = ReadWholeFile(sourcePath);
    FileSinkOf sink(outputPath);
    const FormatApplyResult result = BdfPatchFormat().Apply(patch, MemorySource(source), sink, {}, {});
    if (result.status != Status::Done) {
        std::fprintf(stderr, "bdf_tool: %s\n", result.refusal.words.c_str());
        return 1;
    }
    sink.Commit();
    return 0;
}

int Zip(int count, char** paths) {
    struct archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, paths[0]) != ARCHIVE_OK) {
        std::fprintf(stderr, "bdf_tool: %s\n", archive_error_string(writer));
        return 1;
    }
    for (int i = 1; i < count; ++i) {
        const std::string bytes = quibo::ReadWholeFile(paths[i]);
        struct archive_entry* entry = archive_entry_new();
        const char* name = std::strrchr(paths[i], '/');
        archive_entry_set_pathname(entry, name != nullptr ? name + 1 : paths[i]);
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(writer, entry);
        archive_write_data(writer, bytes.data(), bytes.size());
        archive_entry_free(entry);
    }
    const int closed = archive_write_close(writer);
    archive_write_free(writer);
    return closed == ARCHIVE_OK ? 0 : 1;
}

int Usage() {
    std::fputs("usage: bdf_tool make SOURCE TARGET PATCH | apply PATCH SOURCE OUTPUT | "
               "apply-member ARCHIVE SOURCE OUTPUT | zip ARCHIVE FILE...\n",
               stderr);
    return 2;
}

int Run(int argc, char** argv) {
    using namespace quibo;
    if (argc < 4) return Usage();
    const std::string_view verb = argv[1];
    if (verb == "zip") return Zip(argc - 2, argv + 2);
    if (argc < 5) return Usage();
    if (verb == "make") {
        const std::string source = ReadWholeFile(argv[2]), target = ReadWholeFile(argv[3]);
        WriteFileReplacing(argv[4], *MakeBdf(source, target));
        return 0;
    }
    if (verb == "apply") return Apply(ReadWholeFile(argv[2]), argv[3], argv[4]);
    if (verb == "apply-member") {
        const ResolvedInput patch = ResolvePatchInput(argv[2]);
        if (!patch.problem.empty() || !patch.fromArchive) {
            std::fprintf(stderr, "bdf_tool: %s\n", patch.fromArchive ? patch.problem.c_str() : "not an archive");
            return 1;
        }
        return Apply(ReadWholeFile(patch.file->Path()), argv[3], argv[4]);
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const quibo::FileError& error) {
        std::fprintf(stderr, "bdf_tool: %s\n", error.what());
        return 1;
    }
}
