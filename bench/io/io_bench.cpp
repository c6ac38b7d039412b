// Speed of the file layer on long material:
//   - a 10-minute stereo 44.1 kHz 16-bit WAV file into a Doc (target under 0.5 s),
//   - the same audio as FLAC through the decoder (under 1.5 s),
//   - write_wav of it (under 0.3 s),
//   - the display picture of a 1-hour stereo sample in full view (under 0.6 s).
// The fixture files are made once per run in a private temporary folder (the FLAC file with
// the ffmpeg program; that benchmark is skipped without it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/audio_file.h"
#include "io/display_picture.h"
#include "io/wav_writer.h"

namespace dz {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kTenMinutes = 10 * 60 * kRate;

// Music-like material: a few partials and a little noise, so FLAC compresses as it would on
// real audio rather than on a pure tone.
std::vector<float> material(std::size_t frames, float phase) {
    std::vector<float> out(frames);
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(phase * 1000);
    for (std::size_t i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i % (kRate * 8)) / kRate;
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
        out[i] = 0.3f * std::sin(6.2831853f * 110.0f * t + phase) + 0.2f * std::sin(6.2831853f * 441.0f * t) +
                 0.1f * std::sin(6.2831853f * 1750.0f * t * (1.0f + 0.01f * std::sin(t))) + 0.05f * noise;
    }
    return out;
}

struct Fixtures {
    std::filesystem::path folder;
    std::filesystem::path wav;
    std::filesystem::path flac;
    bool have_flac = false;

    Fixtures() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dz-io-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        wav = folder / "ten-minutes.wav";
        flac = folder / "ten-minutes.flac";
        const std::vector<std::vector<float>> channels = {material(kTenMinutes, 0.0f), material(kTenMinutes, 1.0f)};
        if (!write_wav(wav, kRate, channels, WavFormat::int16()).ok()) std::abort();
        const std::string command =
            "ffmpeg -nostdin -v error -y -i '" + wav.string() + "' -c:a flac '" + flac.string() + "' >/dev/null 2>&1";
        have_flac = std::system(command.c_str()) == 0;
        std::printf("fixtures in %s (WAV %ju bytes, FLAC %ju bytes)\n", folder.c_str(),
                    static_cast<std::uintmax_t>(std::filesystem::file_size(wav)),
                    have_flac ? static_cast<std::uintmax_t>(std::filesystem::file_size(flac)) : 0);
    }
    // DZ_IO_BENCH_KEEP=1 keeps the files, to time other programs on the same material.
    ~Fixtures() {
        if (const char* keep = std::getenv("DZ_IO_BENCH_KEEP"); keep && *keep == '1') return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

void BM_LoadWav10MinStereo16(benchmark::State& state) {
    const auto& f = fixtures();
    for (auto _ : state) {
        auto doc = load_audio_file(f.wav);
        if (!doc.ok()) state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_LoadWav10MinStereo16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFlac10MinStereo(benchmark::State& state) {
    const auto& f = fixtures();
    if (!f.have_flac) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    for (auto _ : state) {
        auto doc = load_audio_file(f.flac);
        if (!doc.ok()) state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_LoadFlac10MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteWav10MinStereo16(benchmark::State& state) {
    const auto& f = fixtures();
    auto doc = load_audio_file(f.wav);
    if (!doc.ok()) {
        state.SkipWithError(doc.error().c_str());
        return;
    }
    const auto out = f.folder / "written.wav";
    for (auto _ : state) {
        auto status = write_wav(out, doc->sample_rate, doc->channels, WavFormat::of(doc->depth));
        if (!status.ok()) state.SkipWithError(status.error().c_str());
    }
}
BENCHMARK(BM_WriteWav10MinStereo16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportDisplay1HourStereo(benchmark::State& state) {
    const auto& f = fixtures();
    const std::size_t hour = 60 * 60 * kRate;
    // Two distinct channels of one hour (1.27 GB of samples).
    const Channels channels = {Channel(material(hour, 0.0f)), Channel(material(hour, 1.0f))};
    const auto out = f.folder / "waveform.png";
    for (auto _ : state) {
        auto status = export_display_png(channels, 0, hour, out, true);
        if (!status.ok()) state.SkipWithError(status.error().c_str());
    }
}
BENCHMARK(BM_ExportDisplay1HourStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dz
