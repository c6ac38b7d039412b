// Speed of the file layer on long material:
//   - a 10-minute stereo 44.1 kHz 16-bit WAV file into a Doc, against `sox f.wav -t f32
//     /dev/null` reading the same file (target: ratio at most 1.0),
//   - the same audio as FLAC and as MP3 through the decoder, against `ffmpeg -i f -f f32le
//     /dev/null` (target: ratio at most 1.1 each),
//   - the fresh channels of such a load, mapped at once,
//   - write_wav of it, flushed to the disk (under 0.3 s plus the disk's flush),
//   - the display picture of a 1-hour stereo sample in full view (under 0.6 s),
//   - the refusal of a 33-byte file that claims a 2 GB metadata chunk and of an hour of
//     silence in 53 KB of FLAC beyond the budget (each well under 1 s).
// The peers run as child processes in the same run, turn about with our load, so the ratio
// holds while the machine's speed drifts. Each load starts from fresh memory (the recycled
// buffers of the previous one are let go first), as a program's first load does. The loads
// and the fresh channels run twice: with the channels advised for huge pages (argument 1, the
// program's way) and in normal pages (0). bench/io/memory_in_use.sh runs them on a machine
// whose page cache is full while another process allocates; with
// --benchmark_repetitions=4 --benchmark_enable_random_interleaving=true the two ways take turns.
// The fixture files are made once per run in a private temporary folder (the FLAC and MP3
// files with the ffmpeg program; those benchmarks are skipped without it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doc/buffer_pool.h"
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
    std::filesystem::path mp3;
    std::filesystem::path hour_flac;
    std::filesystem::path tiny;
    bool have_flac = false;
    bool have_mp3 = false;
    bool have_hour = false;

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
        mp3 = folder / "ten-minutes.mp3";
        const std::string to_mp3 = "ffmpeg -nostdin -v error -y -i '" + wav.string() + "' -c:a libmp3lame -b:a 192k '" +
                                   mp3.string() + "' >/dev/null 2>&1";
        have_mp3 = std::system(to_mp3.c_str()) == 0;
        hour_flac = folder / "hour-of-silence.flac";
        const std::string hour = "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 3600 -c:a flac '" +
                                 hour_flac.string() + "' >/dev/null 2>&1";
        have_hour = std::system(hour.c_str()) == 0;
        tiny = folder / "tiny.wav";
        // RIFF, WAVE, and a LIST/INFO chunk whose entry claims about 2 GB: 33 bytes.
        const unsigned char bytes[] = {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 0xE0,
                                       0xFF, 0xFF, 0x7F, 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 0x00, 0xFF, 0xFF, 0x7F, 'x'};
        std::ofstream(tiny, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a peer program (argv) to its end, its output thrown away; the wall time in seconds, or
// a negative number when it could not be run or failed.
double run_peer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double took = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1.0;
}

// The benchmark's argument: 1, the fresh channels advised for huge pages; 0, normal pages.
// Each benchmark sets the program's way (huge pages) again at its end.
void set_pages(benchmark::State& state) {
    const bool huge = state.range(0) != 0;
    buffer_pool::set_huge_page_advice(huge);
    state.SetLabel(huge ? "huge pages" : "normal pages");
}

// Our load of `path` against the peer's whole run on the same file, turn about. The reported
// time is ours; the counters give the peer's time and the ratio of the sums.
void load_against_peer(benchmark::State& state, const std::filesystem::path& path, const std::vector<std::string>& peer) {
    set_pages(state);
    double ours = 0.0;
    double worst = 0.0;
    double theirs = 0.0;
    for (auto _ : state) {
        buffer_pool::release_all();  // fresh memory, as the program's first load has
        const auto start = Clock::now();
        auto doc = load_audio_file(path);
        const double took = seconds_since(start);
        if (!doc.ok()) {
            state.SkipWithError(doc.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(doc);
        state.SetIterationTime(took);
        ours += took;
        worst = std::max(worst, took);
        const double peer_took = run_peer(peer);
        if (peer_took < 0.0) {
            state.SkipWithError((peer[0] + " could not be run").c_str());
            return;
        }
        theirs += peer_took;
    }
    state.counters["peer_ms"] = benchmark::Counter(theirs * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
    state.counters["worst_ms"] = worst * 1000.0;
    buffer_pool::set_huge_page_advice(true);
}

void BM_LoadWav10MinStereo16VsSox(benchmark::State& state) {
    const auto& f = fixtures();
    load_against_peer(state, f.wav, {"sox", f.wav.string(), "-t", "f32", "/dev/null"});
}
BENCHMARK(BM_LoadWav10MinStereo16VsSox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same audio compressed (FLAC, MP3) through the decoder, against ffmpeg decoding it.
void BM_LoadCompressed10MinStereoVsFfmpeg(benchmark::State& state, const char* format) {
    const auto& f = fixtures();
    const bool flac = std::string(format) == "flac";
    if (!(flac ? f.have_flac : f.have_mp3)) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const std::string path = (flac ? f.flac : f.mp3).string();
    load_against_peer(state, path, {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-y", "/dev/null"});
}
BENCHMARK_CAPTURE(BM_LoadCompressed10MinStereoVsFfmpeg, flac, "flac")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LoadCompressed10MinStereoVsFfmpeg, mp3, "mp3")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The two fresh channels of a 10-minute stereo load (2 x 106 MB), each mapped at once as the
// WAV reader maps them.
void BM_FreshChannels10MinStereo(benchmark::State& state) {
    set_pages(state);
    double worst = 0.0;
    for (auto _ : state) {
        buffer_pool::release_all();
        const auto start = Clock::now();
        std::vector<float> left = buffer_pool::take(kTenMinutes);
        std::vector<float> right = buffer_pool::take(kTenMinutes);
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        worst = std::max(worst, took);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["worst_ms"] = worst * 1000.0;
    buffer_pool::set_huge_page_advice(true);
}
BENCHMARK(BM_FreshChannels10MinStereo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Hostile files: how long the refusal takes (the memory it takes is checked by a test).
void BM_RefuseHostileFiles(benchmark::State& state) {
    const auto& f = fixtures();
    if (!f.have_hour) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const std::filesystem::path path = state.range(0) == 0 ? f.tiny : f.hour_flac;
    // The hour decodes to 1.4 GB: a budget of 1 GiB stands for a machine it does not fit.
    const std::uint64_t budget = state.range(0) == 0 ? UINT64_MAX : std::uint64_t{1} << 30;
    for (auto _ : state) {
        auto doc = load_audio_file(path, budget);
        if (doc.ok()) state.SkipWithError("the file was loaded");
    }
    state.SetLabel(state.range(0) == 0 ? "33-byte RIFF with a 2 GB INFO entry" : "1 hour of silence in FLAC");
}
BENCHMARK(BM_RefuseHostileFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
