// The position-ordered index of a million markers, built once per change of the marker list:
// from a list kept in position order, from a shuffled one, and repaired after one marker moved
// (each frame of a marker drag).
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "app/marker_index.h"

namespace dz {
namespace {

std::vector<Marker> million_markers(bool shuffled) {
    std::vector<Marker> markers(1000000);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        markers[i].pos = i * 26;
        if (i % 2) markers[i].end = i * 26 + 20;
        markers[i].name = "Marker " + std::to_string(i + 1);
    }
    if (shuffled) {
        std::uint64_t seed = 7;
        for (std::size_t i = markers.size(); i > 1; --i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(markers[i - 1], markers[(seed >> 33) % i]);
        }
    }
    return markers;
}

void BM_MarkerIndexBuild(benchmark::State& state) {
    const std::vector<Marker> markers = million_markers(state.range(0) == 1);
    MarkerIndex index;
    for (auto _ : state) {
        index.update({});  // forgets the list, keeps its storage
        index.update(markers);
    }
}
BENCHMARK(BM_MarkerIndexBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MarkerIndexRepairAfterDrag(benchmark::State& state) {
    std::vector<Marker> markers = million_markers(state.range(0) == 1);
    MarkerIndex index = MarkerIndex::build(markers);
    std::uint64_t step = 0;
    for (auto _ : state) {
        markers[500000].pos = 13000000 + (step++ % 400) * 50;
        index.update(markers);
    }
}
BENCHMARK(BM_MarkerIndexRepairAfterDrag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz
