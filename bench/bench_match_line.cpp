// SPDX-License-Identifier: MIT
// The applier's match line on a large file with DAT files set: how long a
// user who picks another file at once waits for the window to take it, while
// the first file's match line is still at work. Runs offscreen with its own
// QApplication; the large file is read from the page cache, or from the disk
// once its pages are dropped.
#include "windows/dat/window_dats.h"
#include "windows/patch/frmPatchApply.h"
#include "common/crc32.h"
#include "dat/dat_library.h"
#include "formats/varint.h"
#include "platform/Dialogs.h"

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Answers nothing: the applier asks nothing while it matches.
class SilentDialogs final : public quibo::Dialogs {
public:
    bool unexpected = false;
    quibo::MessageAnswer Message(QWidget*, const QString&, const QString&, quibo::MessageIcon,
                                 quibo::MessageButtons) override {
        unexpected = true;
        return quibo::MessageAnswer::Yes;
    }
    QString Input(QWidget*, const QString&, const QString&, const QString&, bool) override { return {}; }
    QString OpenFile(QWidget*, const QString&, const QString&, const quibo::FileDialogPlaces&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const quibo::FileDialogPlaces&) override { return {}; }
    std::unique_ptr<quibo::ProgressReport> Progress(QWidget*, const QString&) override {
        struct NeverCancelled final : quibo::ProgressReport {
            bool Update(const QString&, qint64, qint64) override { return true; }
        };
        return std::make_unique<NeverCancelled>();
    }
};

void AppendLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

struct LargeSet {
    std::filesystem::path folder;
    std::string image, other, patch;
};

// A large image, a small other file, a BPS patch of one byte of the image,
// and a DAT naming the image, in a folder of their own.
LargeSet WriteLargeSet(std::uint64_t size) {
    LargeSet set;
    set.folder = std::filesystem::temp_directory_path() / "quibo-bench-match-line";
    std::filesystem::create_directories(set.folder);
    set.image = (set.folder / "large.bin").string();
    set.other = (set.folder / "small.bin").string();
    set.patch = (set.folder / "hack.bps").string();
    std::string block(std::size_t{1} << 20, '\0');
    std::uint32_t crc = 0;
    {
        std::ofstream out(set.image, std::ios::binary);
        for (std::uint64_t at = 0; at < size; at += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t word = (at + i) * 0x9E3779B97F4A7C15ULL;
                std::memcpy(block.data() + i, &word, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            crc = quibo::Crc32Update(crc, block.data(), block.size());
        }
    }
    {
        std::ofstream out(set.other, std::ios::binary);
        out << std::string(4096, 'x');
    }
    // The target: the image with its first byte changed to 0x5A.
    char first = 0;
    std::ifstream(set.image, std::ios::binary).read(&first, 1);
    const std::uint32_t change = quibo::Crc32Update(0, &first, 1) ^ quibo::Crc32Update(0, "\x5A", 1);
    const std::uint32_t targetCrc = crc ^ quibo::Crc32Combine(change, 0, size - 1);
    std::string bps = "BPS1";
    quibo::AppendVarint(bps, size);
    quibo::AppendVarint(bps, size);
    quibo::AppendVarint(bps, 0);
    quibo::AppendVarint(bps, ((1 - 1) << 2) | 1);  // TargetRead of one byte
    bps += '\x5A';
    quibo::AppendVarint(bps, ((size - 1 - 1) << 2) | 0);  // SourceRead of the rest
    AppendLe32(bps, crc);
    AppendLe32(bps, targetCrc);
    AppendLe32(bps, quibo::Crc32(bps));
    std::ofstream(set.patch, std::ios::binary) << bps;
    char crcText[9];
    std::snprintf(crcText, sizeof crcText, "%08x", crc);
    std::ofstream(set.folder / "large.dat")
        << "<?xml version=\"1.0\"?>\n<datafile><header><name>Bench</name></header>\n"
           "<game name=\"Large Game\"><rom name=\"large.bin\" size=\"" << size << "\" crc=\"" << crcText
        << "\"/></game></datafile>\n";
    return set;
}

// Asks the system to forget the file's pages, as for a file not read since it was copied.
void Evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Picks the large file, then at once the small one: the time until the
// window has taken the second choice (its match line started). The second
// argument 1: the large file is read from the disk, not from memory.
void ChooseAgainAfterLargeFile(benchmark::State& state) {
    const LargeSet set = WriteLargeSet(static_cast<std::uint64_t>(state.range(0)) << 20);
    quibo::SetWindowDats(std::make_shared<quibo::DatLibrary>(
        quibo::DatLibrary::Load({(set.folder / "large.dat").string()}, "")));
    SilentDialogs dialogs;
    quibo::frmPatchApply window(dialogs);
    window.ChoosePatch(QString::fromStdString(set.patch));
    for (auto _ : state) {
        if (state.range(1) != 0) Evict(set.image);
        window.ChooseTarget(QString::fromStdString(set.image));
        const auto start = std::chrono::steady_clock::now();
        window.ChooseTarget(QString::fromStdString(set.other));
        const auto taken = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(taken - start).count());
        while (window.MatchPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (dialogs.unexpected) state.SkipWithError("the applier asked something unexpected");
    quibo::SetWindowDats(nullptr);
    std::filesystem::remove_all(set.folder);
}

BENCHMARK(ChooseAgainAfterLargeFile)->Args({1024, 0})->Args({1024, 1})->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
