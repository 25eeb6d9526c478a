// SPDX-License-Identifier: MIT
// Building and parsing patch texts of many entries: both must stay linear.
#include "formats/qpt_format.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

quibo::PatchDocument ManyEntries(int count) {
    quibo::PatchDocument doc;
    doc.Name = "AutoPatch";
    char offset[16];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(offset, sizeof offset, "&H%X", i * 3);
        quibo::AppendEntry(doc, {offset, std::to_string(i % 256), "m:" + std::to_string(i * 3)});
    }
    return doc;
}

void BuildPatchText(benchmark::State& state) {
    const auto doc = ManyEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quibo::BuildPatchText(doc));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ParsePatchText(benchmark::State& state) {
    const std::string text = quibo::BuildPatchText(ManyEntries(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(quibo::ParsePatchText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BuildPatchText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsePatchText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
