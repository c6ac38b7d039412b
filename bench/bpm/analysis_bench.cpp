// Speed of the analyses on realistic lengths: tempo detection over two minutes and over a
// 10 s loop, onsets over ten minutes of stereo (mix of the range included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "bpm/mono_mix.h"
#include "bpm/onsets.h"
#include "bpm/tempo_detect.h"

namespace {

// Clicks at 123 BPM over quiet noise, so the analysis has real work to do.
std::vector<float> drum_like(std::uint64_t length, std::uint32_t rate, unsigned seed) {
    std::vector<float> x(length);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    const double period = rate * 60.0 / 123.0;
    for (std::uint64_t i = 0; i < length; ++i) {
        double phase = std::fmod(double(i), period);
        float hit = phase < 400 ? float(std::exp(-phase / 80.0) * std::sin(0.3 * phase)) : 0.0f;
        x[i] = 0.7f * hit + noise(rng);
    }
    return x;
}

void BM_DetectBpm120sMono44k(benchmark::State& state) {
    auto x = drum_like(120ull * 44100, 44100, 1);
    for (auto _ : state) benchmark::DoNotOptimize(dz::detect_bpm(x, 44100));
}
BENCHMARK(BM_DetectBpm120sMono44k)->Unit(benchmark::kMillisecond);

void BM_DetectBpm10sLoop44k(benchmark::State& state) {
    auto x = drum_like(10ull * 44100, 44100, 2);
    for (auto _ : state) benchmark::DoNotOptimize(dz::detect_bpm(x, 44100));
}
BENCHMARK(BM_DetectBpm10sLoop44k)->Unit(benchmark::kMillisecond);

void BM_DetectOnsets10minStereo48k(benchmark::State& state) {
    const std::uint64_t n = 600ull * 48000;
    auto l = drum_like(n, 48000, 3), r = drum_like(n, 48000, 4);
    std::vector<std::span<const float>> channels{l, r};
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::detect_onsets(channels, 0, n, 48000, 1));
    }
}
BENCHMARK(BM_DetectOnsets10minStereo48k)->Unit(benchmark::kMillisecond);

}  // namespace
