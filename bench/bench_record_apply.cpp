// SPDX-License-Identifier: MIT
// PPF, APS (N64 and GBA) and RUP apply of a 64 MiB image next to the BPS apply
// of the same change, in one run: each format's apply through its
// PatchFormat, from bytes in memory to a sink in memory, so that the formats
// are compared and not the disk.
#include "formats/aps_gba.h"
#include "formats/aps_n64.h"
#include "formats/bps.h"
#include "formats/ppf.h"
#include "formats/rup.h"
#include "pair_maker.h"

#include <benchmark/benchmark.h>

namespace {

using quibo::bench::SplitMix64;

constexpr std::size_t IMAGE = std::size_t{64} << 20;

// A 64 MiB z64 image and a hack of it: 4,000 scattered edits of 1 to 16 bytes,
// and four 64 KiB stretches rewritten.
struct Pair {
    std::string original, modified;
};
const Pair& TheChange() {
    static const Pair pair = [] {
        SplitMix64 random(17);
        Pair p;
        p.original = quibo::bench::RandomBytes(IMAGE, random);
        p.original.replace(0, 4, quibo::N64_Z64_START);
        p.modified = p.original;
        for (int i = 0; i < 4000; ++i) {
            const std::size_t at = 0x1000 + random() % (IMAGE - 0x2000);
            const std::size_t length = 1 + random() % 16;
            for (std::size_t k = 0; k < length; ++k) p.modified[at + k] = static_cast<char>(random());
        }
        for (int i = 0; i < 4; ++i) {
            const std::size_t at = (1 + random() % 1000) * 0x10000;
            for (std::size_t k = 0; k < 0x10000; ++k) p.modified[at + k] = static_cast<char>(random());
        }
        return p;
    }();
    return pair;
}

void ApplyBps(benchmark::State& state) {
    const Pair& pair = TheChange();
    const std::string patch = quibo::MakeBpsLinear(pair.original, pair.modified);
    for (auto _ : state) {
        const quibo::PatchOutput output = quibo::ApplyBps(patch, pair.original);
        if (output.bytes.size() != IMAGE) state.SkipWithError("BPS apply failed");
        benchmark::DoNotOptimize(output.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * IMAGE));
}

void ApplyFormat(benchmark::State& state, const quibo::PatchFormat& format) {
    const Pair& pair = TheChange();
    quibo::MemorySource original(pair.original), modified(pair.modified);
    quibo::MemorySink made;
    format.Make(original, modified, made, {}, {});
    const std::string patch = made.Take();
    for (auto _ : state) {
        // The sink BPS builds its output in, taken at once for the whole output (in huge pages where the
        // system has them) as BPS's apply asks of it.
        quibo::MemorySink sink;
        sink.Expect(IMAGE);
        // The format's own check (PPF block, APS cart ID or block CRC16s, RUP MD5) is part of its apply.
        const auto result = format.Apply(patch, original, sink, {}, {});
        if (result.status != quibo::Status::Done || sink.Written() != IMAGE) {
            state.SkipWithError("apply failed");
        }
        benchmark::DoNotOptimize(sink.Bytes().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * IMAGE));
}

BENCHMARK(ApplyBps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyFormat, Ppf, quibo::PpfFormat())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyFormat, ApsN64, quibo::ApsN64Format())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyFormat, ApsGba, quibo::ApsGbaFormat())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ApplyFormat, Rup, quibo::RupFormat())->Unit(benchmark::kMillisecond);

}  // namespace
