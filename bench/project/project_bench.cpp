// Saving and opening a project of 10 takes of 3 minutes, stereo, 48 kHz, 32-bit float, in a
// folder on tmpfs (/dev/shm when present). Targets: the save under 1.5 s, the open under 3 s,
// and the open's peak extra memory (live heap above the finished result) no more than the
// largest take's floats (the takes are streamed from their files, never held as bytes).
// And a project of two 10-minute takes (stereo, 48 kHz, 32-bit float) opened from fresh
// memory in under 1.5 s.
//
// The heap is counted by replacing the global operator new and delete of this program.
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "doc/buffer_pool.h"
#include "project/project_file.h"
#include "project_bench_util.h"

// The replaced operators pair malloc with free themselves; the compiler only sees new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void count_in(void* p) {
    if (!p) return;
    const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void count_out(void* p) {
    if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    count_in(p);
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size ? size : 1);
    count_in(p);
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    count_out(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using dz::project_bench::ProjectWindow;

constexpr int kTakes = 10;
constexpr std::size_t kFrames = 3 * 60 * 48000;

std::string bench_folder() {
    const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/dz-project-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void BM_SaveProject(benchmark::State& state) {
    const std::string folder = bench_folder();
    ProjectWindow window(folder + "/Song/Song.dezoruv", kTakes, kFrames);
    for (auto _ : state) {
        dz::Status saved = dz::write_project_files(window.write);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.SetBytesProcessed(state.iterations() * kTakes * 2 * kFrames * 4);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenProject(benchmark::State& state) {
    const std::string folder = bench_folder();
    const std::string path = folder + "/Song/Song.dezoruv";
    std::int64_t largest_file = 0;
    {
        ProjectWindow window(path, kTakes, kFrames);
        if (!dz::write_project_files(window.write)) std::abort();
        for (int t = 1; t <= kTakes; ++t) {
            struct stat info {};
            ::stat((folder + "/Song/Audio Files/Take " + std::to_string(t) + ".wav").c_str(),
                   &info);
            largest_file = std::max<std::int64_t>(largest_file, info.st_size);
        }
    }
    std::int64_t worst_extra = 0;
    for (auto _ : state) {
        auto bytes = dz::read_regular_file(path);
        if (!bytes) std::abort();
        const std::int64_t before = g_live.load();
        g_peak.store(before);
        auto loaded = dz::read_project(path, *bytes);
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        const std::int64_t result = g_live.load() - before;
        worst_extra = std::max(worst_extra, g_peak.load() - before - result);
        benchmark::DoNotOptimize(loaded);
    }
    const std::int64_t floats = static_cast<std::int64_t>(2 * kFrames * sizeof(float));
    state.counters["extra_MiB"] = static_cast<double>(worst_extra) / (1 << 20);
    state.counters["take_floats_MiB"] = static_cast<double>(floats) / (1 << 20);
    state.counters["file_MiB"] = static_cast<double>(largest_file) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * kTakes * 2 * kFrames * 4);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenProjectTwoTenMinuteTakes(benchmark::State& state) {
    const std::string folder = bench_folder();
    const std::string path = folder + "/Song/Song.dezoruv";
    constexpr std::size_t kTenMinutes = 10 * 60 * 48000;
    {
        const ProjectWindow window(path, 2, kTenMinutes);
        if (!dz::write_project_files(window.write)) std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        dz::buffer_pool::release_all();  // fresh memory, as the program's first open has
        state.ResumeTiming();
        auto bytes = dz::read_regular_file(path);
        if (!bytes) std::abort();
        auto loaded = dz::read_project(path, *bytes);
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        loaded = dz::fail("dropped");  // freed outside the timing
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 2 * 2 * kTenMinutes * 4);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenProjectTwoTenMinuteTakes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
