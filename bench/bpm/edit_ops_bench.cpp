// Whole-sample gain edits on ten minutes of stereo at 48 kHz, through the full edit frame
// (undo step, copy-on-write of the shared channels, hand-over to the engine).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/app_state.h"
#include "engine/audio_host.h"

namespace {

// No devices: an AppState needs a host from the start, the edits never open a stream.
class NoDeviceHost : public dz::AudioHost {
public:
    dz::Result<std::vector<dz::AudioDevice>> devices() override { return std::vector<dz::AudioDevice>{}; }
    std::optional<dz::AudioDevice> default_input_device() override { return std::nullopt; }
    std::optional<dz::AudioDevice> default_output_device() override { return std::nullopt; }
    dz::Result<dz::DeviceConfig> default_input_config(const dz::AudioDevice&) override {
        return dz::fail("no device");
    }
    dz::Result<dz::DeviceConfig> default_output_config(const dz::AudioDevice&) override {
        return dz::fail("no device");
    }
    dz::Result<std::unique_ptr<dz::AudioStream>> build_input_stream(
        const dz::AudioDevice&, const dz::StreamConfig&, dz::SampleFormat, dz::InputDataCallback,
        dz::StreamErrorCallback) override {
        return dz::fail("no device");
    }
    dz::Result<std::unique_ptr<dz::AudioStream>> build_output_stream(
        const dz::AudioDevice&, const dz::StreamConfig&, dz::SampleFormat, dz::OutputDataCallback,
        dz::StreamErrorCallback) override {
        return dz::fail("no device");
    }
    std::string name() const override { return "bench"; }
};

// shared (the real case): the previous document stays held by the undo step and the engine,
// so every edit writes new channel buffers; unshared: nobody else holds the document (undo for
// large samples off, engine slot emptied), so the edit works in place — the cost of the
// per-sample work alone.
template <typename Edit>
void run_whole_sample_edit(benchmark::State& state, Edit edit, bool shared = true) {
    NoDeviceHost host;
    dz::AppServices services;
    services.audio_host = &host;
    dz::AppState app(services);
    const std::uint64_t n = 600ull * 48000;
    auto doc = std::make_shared<dz::Doc>();
    doc->sample_rate = 48000;
    doc->channels = {dz::Channel(std::vector<float>(n, 0.25f)), dz::Channel(std::vector<float>(n, -0.5f))};
    app.doc = doc;
    doc.reset();
    if (!shared) app.undo_large = false;  // a large sample: no undo step holds the old one
    for (auto _ : state) {
        if (!shared) {
            // A deep copy that nobody else holds: the edit can work in place.
            state.PauseTiming();
            auto fresh = std::make_shared<dz::Doc>(*app.doc);
            for (dz::Channel& ch : fresh->channels) ch.assign(ch.to_vector());
            app.doc = std::move(fresh);
            app.undo_stack.clear();
            app.engine.shared->publish_doc(nullptr);
            app.engine.shared->release_retired();
            state.ResumeTiming();
        }
        edit(app, n);
        state.PauseTiming();
        // Keep the history short so memory stays bounded; each run still copies the
        // channels that the previous step holds.
        while (app.undo_stack.size() > 1) app.undo_stack.erase(app.undo_stack.begin());
        state.ResumeTiming();
    }
}

void BM_FadeIn10minStereo48k(benchmark::State& state) {
    run_whole_sample_edit(state, [](dz::AppState& app, std::uint64_t n) { app.edit_fade_in(0, n); });
}
BENCHMARK(BM_FadeIn10minStereo48k)->Unit(benchmark::kMillisecond);

void BM_Normalize10minStereo48k(benchmark::State& state) {
    run_whole_sample_edit(state, [](dz::AppState& app, std::uint64_t n) { app.edit_normalize(0, n); });
}
BENCHMARK(BM_Normalize10minStereo48k)->Unit(benchmark::kMillisecond);

void BM_FadeIn10minStereo48kUnshared(benchmark::State& state) {
    run_whole_sample_edit(state, [](dz::AppState& app, std::uint64_t n) { app.edit_fade_in(0, n); }, false);
}
BENCHMARK(BM_FadeIn10minStereo48kUnshared)->Unit(benchmark::kMillisecond);

void BM_Normalize10minStereo48kUnshared(benchmark::State& state) {
    run_whole_sample_edit(state, [](dz::AppState& app, std::uint64_t n) { app.edit_normalize(0, n); }, false);
}
BENCHMARK(BM_Normalize10minStereo48kUnshared)->Unit(benchmark::kMillisecond);

}  // namespace
