// The stored records at their sizes of use: a sidecar with 10,000 markers written to disk and
// read back (target under 50 ms), and the preferences text rendered as every frame does
// (target under 20 µs a call).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/app_state.h"
#include "prefs/sidecar.h"
#include "support/fake_audio_host.h"

namespace dz {
namespace {

// Each marker gets 100 frames of its own, so all positions fall inside the channels: with 10,000
// markers the channels hold 1,000,000 frames and the last marker sits at 999,900. The second loop
// ends at 8820, so a count below 89 would leave it past the end.
Doc doc_with_markers(std::size_t count) {
    Doc doc;
    doc.channels = {Channel::zeros(count * 100), Channel::zeros(count * 100)};
    doc.title = "Bench take";
    doc.loops = {{0, 4410}, {4410, 8820}};
    for (std::size_t i = 0; i < count; ++i) {
        Marker m;
        m.pos = i * 100;
        m.name = "Slice " + std::to_string(i + 1);
        // Odd markers become regions covering the first half of their 100 frames, so regions never
        // overlap: marker 3 runs from 300 to 350.
        if (i % 2) m.end = i * 100 + 50;
        // The remainder keeps notes between 36 and 83, well within a byte: marker 51 gets 36 + 3 =
        // 39.
        if (i % 3 == 0) m.trigger_note = static_cast<std::uint8_t>(36 + i % 48);
        // Steps of a quarter are exact in a float: marker 100 gets 120 + 2 * 0.25 = 120.5.
        if (i % 100 == 0) m.bpm = 120.0f + static_cast<float>(i % 7) * 0.25f;
        m.purpose = static_cast<Purpose>(i % 6);
        doc.markers.push_back(std::move(m));
    }
    return doc;
}

// Building the record and copying the document happen inside the loop, so their cost is part of
// the time reported.
void BM_SidecarWriteAndRead(benchmark::State& state) {
    const Doc doc = doc_with_markers(static_cast<std::size_t>(state.range(0)));
    std::string folder = (std::filesystem::temp_directory_path() / "dz-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string audio = folder + "/take.wav";
    for (auto _ : state) {
        Status written = write_sidecar(audio, SampleFile::for_doc(doc, 120.0f, 4));
        Doc loaded = doc;
        // Emptied so that markers present after the read come from the file, not from the copy.
        loaded.markers.clear();
        SidecarResult read = read_sidecar(audio, loaded);
        if (!written || read.kind != SidecarResult::Kind::Applied) {
            // Leaving by break rather than return still reaches the removal of the folder below.
            state.SkipWithError("sidecar round trip failed");
            break;
        }
        benchmark::DoNotOptimize(loaded.markers.data());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SidecarWriteAndRead)->Arg(10000)->Unit(benchmark::kMillisecond);

// The record is built once before the loop, so only rendering and parsing the text are timed,
// without any file access.
void BM_SidecarTextOnly(benchmark::State& state) {
    const SampleFile file =
        SampleFile::for_doc(doc_with_markers(static_cast<std::size_t>(state.range(0))), 120.0f, 4);
    for (auto _ : state) {
        std::string text = sample_file_json(file);
        auto back = parse_sample_file(text);
        benchmark::DoNotOptimize(back.ok());
    }
}
BENCHMARK(BM_SidecarTextOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PrefsJson(benchmark::State& state) {
    FakeAudioHost host;
    AppServices services;
    // The services hold a plain pointer, so the host is declared first and outlives the app.
    services.audio_host = &host;
    AppState app(services);
    // A realistic state: named devices and a handful of remembered line-up delays.
    app.input_device = "USB Audio Interface";
    app.engine.output_device = "USB Audio Interface";
    for (int i = 0; i < 6; ++i) {
        app.lineup_delays["sdl|USB Audio Interface|device " + std::to_string(i) + "|128"] =
            static_cast<float>(i) * 1.25f;
    }
    for (auto _ : state) {
        std::string text = app.prefs_json();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_PrefsJson)->Unit(benchmark::kMicrosecond);

void BM_PrefsSaveRuleUnchanged(benchmark::State& state) {
    FakeAudioHost host;
    AppServices services;
    services.audio_host = &host;
    AppState app(services);
    // Storing the current text as the last one sets up the unchanged case before timing starts.
    app.last_prefs_json = app.prefs_json();
    for (auto _ : state) app.save_prefs_if_changed();  // what every frame costs
}
BENCHMARK(BM_PrefsSaveRuleUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
