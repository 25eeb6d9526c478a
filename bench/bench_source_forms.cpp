// SPDX-License-Identifier: MIT
// The diagnosis of a wrong 64 MiB image, read from a file as the applier reads
// it: a v64 image of the patch's z64 file (found among the other byte orders),
// an N64 image that is no form of the patch's file, where every form is
// tried, and an image with a header and bytes to cut, whose forms share one read. The
// page cache holds the file after the first run, so the figures are of the
// sums and not of the disk.
#include "common/crc32.h"
#include "formats/n64_order.h"
#include "pair_maker.h"
#include "formats/file_streams.h"
#include "patch/source_diagnosis.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using quibo::bench::SplitMix64;

constexpr std::size_t IMAGE = std::size_t{64} << 20;

// A 64 MiB z64 image.
const std::string& Image() {
    static const std::string image = [] {
        SplitMix64 random(5);
        std::string bytes = quibo::bench::RandomBytes(IMAGE, random);
        bytes.replace(0, 4, quibo::N64_Z64_START);
        return bytes;
    }();
    return image;
}

quibo::SourceProbe ProbeFor(const std::string& patchFile) {
    quibo::SourceProbe probe;
    probe.needs.sourceSize = patchFile.size();
    probe.needs.sourceCrc = quibo::Crc32(patchFile);
    return probe;
}

// A file of the bench's own in the temporary folder, removed at the end.
class BenchFile {
public:
    BenchFile(const std::string& bytes, const char* name) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quibo-bench-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        folder_ = pattern + ".d";
        std::filesystem::create_directory(folder_);
        std::filesystem::remove(pattern);
        path_ = folder_ + "/" + name;
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~BenchFile() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    const std::string& Path() const { return path_; }

private:
    std::string folder_, path_;
};

void Diagnose(benchmark::State& state, const std::string& patchFile, const std::string& user, const char* name,
              bool found) {
    const BenchFile file(user, name);
    const quibo::SourceProbe probe = ProbeFor(patchFile);
    quibo::DiagnoseOptions options;
    options.fileName = name;
    for (auto _ : state) {
        const quibo::FileSource source(file.Path());
        const quibo::SourceDiagnosis diagnosis = quibo::DiagnoseSource(probe, source, options);
        if (diagnosis.found.has_value() != found) state.SkipWithError("the diagnosis is not what it should be");
        benchmark::DoNotOptimize(diagnosis.bytesRead);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * user.size()));
}

void V64OfTheImage(benchmark::State& state) {
    std::string user = Image();
    quibo::ConvertN64Order(user, quibo::N64Order::Z64, quibo::N64Order::V64);
    Diagnose(state, Image(), user, "game.v64", true);
}

void NoFormOfTheImage(benchmark::State& state) {
    // Another N64 image of the same size: both other byte orders and the
    // checksums are tried, and none is the patch's file.
    std::string user = Image();
    user[IMAGE / 2] = static_cast<char>(user[IMAGE / 2] ^ 1);
    Diagnose(state, Image(), user, "other.z64", false);
}

void HeaderedAndLonger(benchmark::State& state) {
    // A 60 MiB patch's file and another image 16 bytes longer with an iNES
    // header: the header off and the file cut, two stretches of one read.
    const std::string patchFile = Image().substr(0, IMAGE - (std::size_t{4} << 20));
    std::string user = std::string("NES\x1A", 4) + std::string(12, '\0') + patchFile;
    user[600] = static_cast<char>(user[600] ^ 1);
    Diagnose(state, patchFile, user, "game.nes", false);
}

BENCHMARK(V64OfTheImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NoFormOfTheImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HeaderedAndLonger)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
