// The spectrogram of ten minutes of stereo at 44.1 kHz over lanes of 1800 × 600 pixels, 1024
// bands, on 8 threads: cold (the mono mix of the view and the picture) and warm (a new
// picture over a mix already made: a setting or a zoom within the mixed range). The texture
// upload is left out (a service that keeps nothing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/app_state.h"
#include "spectrum/spectrogram.h"
#include "spectrum/spectrogram_cache.h"
#include "support/fake_audio_host.h"
#include "support/fake_texture_upload.h"

namespace dz {
namespace {

constexpr std::size_t kTenMinutes = 44100u * 600u;

DocPtr ten_minutes() {
    static DocPtr doc = [] {
        auto d = std::make_shared<Doc>();
        std::vector<float> left(kTenMinutes), right(kTenMinutes);
        for (std::size_t i = 0; i < kTenMinutes; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * (200.0 + 20.0 * t) * t));
            right[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 3000.0 * t) * std::sin(t));
        }
        d->channels = {Channel(std::move(left)), Channel(std::move(right))};
        d->take_revision();
        return d;
    }();
    return doc;
}

struct Bench {
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    NullTextureUpload textures;
    DocPtr engine_reference = ten_minutes();  // the engine's: the document is shared

    Bench() {
        AppServices services;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        app->doc = engine_reference;
        app->view_start = 0.0;
        app->view_len = static_cast<double>(kTenMinutes);
        app->display = DisplayMode::Spectrum;
    }
    void update() { benchmark::DoNotOptimize(update_spectrogram(*app, 1800, 600, textures, 8)); }
};

void BM_SpectrogramCold(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        b.app->spec_cache.reset();
        b.app->mono_mix.reset();
        b.update();
    }
}
BENCHMARK(BM_SpectrogramCold)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrogramWarm(benchmark::State& state) {
    Bench b;
    b.update();
    for (auto _ : state) {
        b.app->spec.enhanced = !b.app->spec.enhanced;  // a new key over the same mix
        b.update();
    }
}
BENCHMARK(BM_SpectrogramWarm)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrogramUnchanged(benchmark::State& state) {
    Bench b;
    b.update();
    for (auto _ : state) b.update();
}
BENCHMARK(BM_SpectrogramUnchanged)->Unit(benchmark::kMicrosecond);

// The picture alone, on 1 and 8 threads, from the mix of the whole view (made once).
void BM_SpectrogramPicture(benchmark::State& state) {
    const DocPtr doc = ten_minutes();
    const std::vector<float> mix = mono_mix_range(doc->channels, 0, kTenMinutes, 8);
    SpectrogramRequest r;
    r.mono = mix;
    r.view_end = kTenMinutes;
    r.width = 1800;
    r.height = 600;
    const auto threads = static_cast<unsigned>(state.range(0));
    RgbaImage image;  // reused, as the cache reuses its picture
    for (auto _ : state) {
        make_spectrogram_image(r, image, threads);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_SpectrogramPicture)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MonoMixTenMinutes(benchmark::State& state) {
    const DocPtr doc = ten_minutes();
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(mono_mix_range(doc->channels, 0, kTenMinutes, threads).data());
}
BENCHMARK(BM_MonoMixTenMinutes)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dz
