// Building the tempo map: it is rebuilt on demand several times per frame.
#include <benchmark/benchmark.h>

#include "tempo/tempo_map.h"

namespace dz {
namespace {

// 1,000 changes every two seconds: tempo, time signature and ramps mixed.
std::vector<dz::TempoChange> many_changes() {
    std::vector<TempoChange> changes;
    for (int i = 0; i < 1000; ++i) {
        TempoChange c;
        c.pos = 88200.0 * (i + 1);
        c.bpm = 90.0f + static_cast<float>(i % 60);
        if (i % 7 == 0) c.beats_per_bar = 3 + static_cast<std::uint32_t>(i % 3);
        c.ramp = i % 5 == 0;
        changes.push_back(c);
    }
    return changes;
}

void BM_TempoMapBuild1000Changes(benchmark::State& state) {
    const std::vector<TempoChange> changes = many_changes();
    for (auto _ : state) {
        TempoMap map = TempoMap::build(44100, 4, changes, 120.0f, 0.0);
        benchmark::DoNotOptimize(map.segments.data());
    }
}
BENCHMARK(BM_TempoMapBuild1000Changes)->Unit(benchmark::kMicrosecond);

void BM_TempoMapSnap1000Changes(benchmark::State& state) {
    const TempoMap map = TempoMap::build(44100, 4, many_changes(), 120.0f, 0.0);
    double x = 12345.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.snap(x, 0.25));
        x += 40000.0;
        if (x > 88e6) x = 12345.0;
    }
}
BENCHMARK(BM_TempoMapSnap1000Changes);

}  // namespace
}  // namespace dz
