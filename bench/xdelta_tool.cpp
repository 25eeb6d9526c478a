// SPDX-License-Identifier: MIT
// xdelta_tool: the xdelta format on files, streamed through a file-backed
// byte source and sink of its own, for bench/compare_xdelta.sh.
//   xdelta_tool make SOURCE TARGET PATCH [lzma]
//   xdelta_tool apply PATCH SOURCE OUTPUT
//   xdelta_tool show PATCH
//   xdelta_tool hack-pair SOURCE TARGET [SEED]   (the 4 -> 5 MiB hack pair)
//   xdelta_tool disc-pair SOURCE TARGET [MIB]    (a CD image of 2352-byte sectors and its hack)
#include "common/file_error.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "formats/vcdiff.h"
#include "formats/file_streams.h"
#include "hack_pair.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quibo::FileError;

// A file written in order, read back with pread.
class FileSink final : public quibo::ByteSink {
public:
    explicit FileSink(const char* path) : path_(path), fd_(open(path, O_RDWR | O_CREAT | O_TRUNC, 0644)) {
        if (fd_ < 0) throw FileError(path_, "cannot create");
    }
    ~FileSink() override { close(fd_); }
    void Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t put = write(fd_, bytes.data(), bytes.size());
            if (put <= 0) throw FileError(path_, "cannot write");
            bytes.remove_prefix(static_cast<std::size_t>(put));
            written_ += static_cast<std::uint64_t>(put);
        }
    }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override {
        if (pread(fd_, buffer, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
            throw FileError(path_, "cannot read back");
        }
    }

private:
    std::string path_;
    int fd_;
    std::uint64_t written_ = 0;
};

// One raw sector of the disc image: sync, address, mode 2, then either text
// (the script of the game) or data that looks compressed.
void Sector(std::uint64_t index, bool rewritten, std::string& out) {
    static constexpr std::string_view WORDS[] = {"THE ", "HERO ", "TOOK ", "SWORD ", "AND ", "LEFT ", "TOWN. ", "KING "};
    const std::size_t start = out.size();
    out += std::string_view("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
    const std::uint64_t frame = index + 150;
    out.push_back(static_cast<char>(frame / 4500));
    out.push_back(static_cast<char>(frame / 75 % 60));
    out.push_back(static_cast<char>(frame % 75));
    out.push_back(2);
    quibo::bench::SplitMix64 random(index * 7919 + (rewritten ? 1 : 0));
    if (index % 16 < 3) {
        while (out.size() - start < 2352) out += WORDS[random() % 8];
    } else {
        while (out.size() - start < 2352) out.push_back(static_cast<char>(random()));
    }
    out.resize(start + 2352);
}

// Writes a disc image of about `mib` MiB and its hack: the text of a few
// thousand sectors rewritten, 4 MiB inserted in the middle (everything after
// it shifted) and 16 MiB appended.
void DiscPair(const char* sourcePath, const char* targetPath, std::uint64_t mib) {
    const std::uint64_t sectors = (mib << 20) / 2352;
    FileSink source(sourcePath), target(targetPath);
    std::string a, b;
    quibo::bench::SplitMix64 random(99);
    for (std::uint64_t i = 0; i < sectors; ++i) {
        if (i == sectors / 2) {
            std::string inserted(4 << 20, '\0');
            for (char& c : inserted) c = static_cast<char>(random());
            target.Write(inserted);
        }
        a.clear();
        b.clear();
        Sector(i, false, a);
        // Every fifth text sector of the script is rewritten.
        const bool rewritten = i % 16 < 3 && i % 5 == 0 && i < sectors / 8;
        Sector(i, rewritten, b);
        source.Write(a);
        target.Write(b);
    }
    std::string appended(16 << 20, '\0');
    for (char& c : appended) c = static_cast<char>(random());
    target.Write(appended);
}

int Usage() {
    std::fputs("usage: xdelta_tool make SOURCE TARGET PATCH [lzma] | apply PATCH SOURCE OUTPUT | show PATCH | "
               "hack-pair SOURCE TARGET [SEED] | disc-pair SOURCE TARGET [MIB]\n",
               stderr);
    return 2;
}

int Run(int argc, char** argv) {
    using namespace quibo;
    if (argc < 3) return Usage();
    const std::string_view verb = argv[1];
    if (verb == "hack-pair" && argc >= 4) {
        const bench::FilePair pair = bench::MakeHackPair(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
        WriteFileReplacing(argv[2], pair.original);
        WriteFileReplacing(argv[3], pair.modified);
        return 0;
    }
    if (verb == "disc-pair" && argc >= 4) {
        DiscPair(argv[2], argv[3], argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 700);
        return 0;
    }
    if (verb == "make" && argc >= 5) {
        FileSource source(argv[2]), target(argv[3]);
        FileSink patch(argv[4]);
        FormatMakeOptions options;
        options.sourceName = FileNameOf(argv[2]);
        options.targetName = FileNameOf(argv[3]);
        if (argc > 5) options.secondary = argv[5];
        const FormatMakeResult made = XdeltaFormat().Make(source, target, patch, options, {});
        if (made.status != Status::Done) {
            std::fprintf(stderr, "xdelta_tool: %s\n", made.refusal.words.c_str());
            return 1;
        }
        return 0;
    }
    if ((verb == "apply" && argc >= 5) || verb == "show") {
        // The patch is mapped, as the front maps it.
        const int fd = open(argv[2], O_RDONLY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) throw FileError(argv[2], "cannot open");
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) throw FileError(argv[2], "cannot map");
        const std::string_view patch(static_cast<const char*>(map), size);
        if (verb == "show") {
            auto facts = XdeltaFormat().Describe(patch);
            if (auto* defect = std::get_if<std::string>(&facts)) {
                std::fprintf(stderr, "xdelta_tool: %s\n", defect->c_str());
                return 1;
            }
            for (const std::string& line : std::get<PatchFacts>(facts).lines) std::printf("%s\n", line.c_str());
            return 0;
        }
        FileSource source(argv[3]);
        if (auto wrong = XdeltaFormat().CheckAgainst(patch, source)) {
            std::fprintf(stderr, "xdelta_tool: \"%s\" %s\n", argv[3], wrong->c_str());
            return 1;
        }
        FileSink out(argv[4]);
        const FormatApplyResult result = XdeltaFormat().Apply(patch, source, out, {}, {});
        if (result.status != Status::Done) {
            std::fprintf(stderr, "xdelta_tool: %s\n", result.refusal.words.c_str());
            return 1;
        }
        for (const std::string& note : result.notes) std::fprintf(stderr, "%s\n", note.c_str());
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const FileError& error) {
        std::fprintf(stderr, "xdelta_tool: %s\n", error.what());
        return 1;
    }
}
