// What the real program's window costs while it runs: processor time per second of the run, and
// frames presented per second, with software OpenGL at 1600 × 1000 and 1900 × 1100, in five
// states: idle, playing a loaded sample, recording, recording past 30 seconds, and only the
// input meters moving (a live input). Target: under one core while playing and while recording.
//
// Recording with auto-scroll shows the take's last 5 to 30 seconds: while the take is between 5
// and 30 seconds long the view grows with it and everything in the lanes rescales each frame
// (measured from second 6 to 16 of the take); past 30 seconds the view slides along with the
// take, under a pixel a frame (measured from second 32 to 42). Both record the tone below.
//
// Run under a virtual display large enough for the window, for instance
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/platform/bench_platform
// The marks' cost in the same window at 1600 × 1000: ten minutes of the tone without markers,
// with 200,000 markers of which every fourth is a region 100 to 96,000 frames long (about
// eighty regions over any point), or with those regions laid end to end. Twelve zoom steps in
// (Page Up) from the whole sample, each timed from the key to the first frame presented after
// it (steps_in_mean_s), then three steps out and in again there (zoom_step_s, and the slowest);
// then playing, the frames presented in 3 seconds. Target: the overlapping regions keep at
// least 0.8 of the frames of the sample without markers.
//
// DZ_BENCH_PROGRAM names another build of the program to measure (a before and after).
// The program runs with SDL's disk audio driver (output to /dev/null, input from a file of a
// tone whose loudness swells and fades, or silence when idle or playing), so no sound device is
// needed. CPU is counted per thread from /proc; SDL's audio pacing threads ("SDLAudio…"), which
// stand in for a sound card's, are left out.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class State : int { Idle, Playing, Recording, RecordingPast30s, LiveInput };
constexpr double kMeasureSeconds = 10.0;

// Seconds from the key that starts the state to the start of the measurement.
double settle_seconds(State state) {
    switch (state) {
        case State::Recording:
            return 6.0;
        case State::RecordingPast30s:
            return 32.0;
        default:
            return 1.0;
    }
}
bool records(State state) { return state == State::Recording || state == State::RecordingPast30s; }

void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) out += buffer.data();
        pclose(pipe);
    }
    return out;
}
void run(const std::string& command) { (void)std::system(command.c_str()); }

// `seconds` of a 16-bit stereo 440 Hz tone.
void write_sample(const fs::path& path, std::uint32_t seconds = 60) {
    constexpr std::uint32_t rate = 44100;
    const std::uint32_t frames = rate * seconds;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
    out.write("data", 4);
    u32(frames * 4);
    std::vector<std::int16_t> block(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        block[2 * i] = block[2 * i + 1] =
            static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / rate));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

// Float stereo at 48 kHz: a tone whose loudness swells and fades about once a second, long
// enough for every state.
void write_live_input(const fs::path& path) {
    constexpr int rate = 48000;
    std::ofstream out(path, std::ios::binary);
    std::vector<float> block(static_cast<std::size_t>(rate) * 2 * 50);
    for (std::size_t i = 0; i < block.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        block[2 * i] = block[2 * i + 1] =
            static_cast<float>(0.5 * (0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t)) * std::sin(2 * M_PI * 440.0 * t));
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
}

// CPU ticks of the program's threads but SDL's audio pacing threads.
long window_ticks(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("SDLAudio", 0) == 0) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        std::string field;
        for (char c : text.substr(close + 2)) {
            if (c == ' ') fields.push_back(std::move(field)), field.clear();
            else field += c;
        }
        // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12) total += std::stol(fields[11]) + std::stol(fields[12]);
    }
    return total;
}

long presented(const fs::path& count_file) {
    std::ifstream in(count_file);
    long frames = 0;
    in >> frames;
    return frames;
}

// The program in its window, started on a sample in a folder of its own with SDL's disk audio
// driver, the frames it presents counted in count_file().
struct ProgramWindow {
    fs::path folder;
    pid_t pid = -1;
    std::string window;

    // Checks for a display and makes a fresh folder with a home and a configuration folder:
    // false, the benchmark skipped, when either is missing.
    bool prepare(benchmark::State& state) {
        if (!std::getenv("DISPLAY")) {
            state.SkipWithError("needs a display: run under xvfb-run -a -s \"-screen 0 1920x1200x24\"");
            return false;
        }
        std::string name = (fs::temp_directory_path() / "dz_window_cpu.XXXXXX").string();
        if (!mkdtemp(name.data())) {
            state.SkipWithError("no temporary folder");
            return false;
        }
        folder = name;
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "config");
        return true;
    }

    fs::path count_file() const { return folder / "frames"; }

    // Starts the program on `sample`, recording from `input`, and waits for its window to show,
    // then puts it at the screen's top left at `width` × 1000 (1100 from 1900 on) and focuses
    // it. An error, or nothing.
    std::string open(const fs::path& sample, const fs::path& input, long width) {
        const char* program = std::getenv("DZ_BENCH_PROGRAM") ? std::getenv("DZ_BENCH_PROGRAM") : DZ_PROGRAM;
        pid = fork();
        if (pid == 0) {
            setenv("HOME", (folder / "home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
            setenv("DZ_FRAME_COUNT_FILE", count_file().c_str(), 1);
#ifdef DZ_FRAME_COUNTER
            setenv("LD_PRELOAD", DZ_FRAME_COUNTER, 1);
#endif
            execl(program, program, sample.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 600 && window.empty(); ++i) {
            sleep_s(0.1);
            window = run_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -n 1");
            while (!window.empty() && window.back() == '\n') window.pop_back();
        }
        if (window.empty()) return "the program's window did not show";
        sleep_s(1.5);  // the first frames set the window's minimum size
        const long height = width >= 1900 ? 1100 : 1000;
        // The whole window on the screen, at the size asked for (a busy window manager may
        // drop a request: asked again until the window has it).
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        bool sized = false;
        for (int attempt = 0; attempt < 5 && !sized; ++attempt) {
            run("xdotool windowmove " + window + " 0 0");
            run("xdotool windowsize --sync " + window + " " + std::to_string(width) + " " + std::to_string(height));
            sleep_s(0.5);
            sized = run_output("xdotool getwindowgeometry " + window).find(size) != std::string::npos;
        }
        run("xdotool windowfocus " + window + " 2>/dev/null");
        sleep_s(1.5);
        return sized ? std::string() : "the window did not take the size " + size;
    }

    void key(const std::string& name) const { run("xdotool key --clearmodifiers " + name); }

    ~ProgramWindow() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty()) fs::remove_all(folder);
    }
};

void BM_WindowCpu(benchmark::State& state, State what) {
    ProgramWindow program;
    if (!program.prepare(state)) return;
    const fs::path& folder = program.folder;
    write_sample(folder / "Tone.wav");
    const bool live = what == State::LiveInput || records(what);
    if (live) write_live_input(folder / "input.raw");
    const std::string error = program.open(folder / "Tone.wav", live ? folder / "input.raw" : fs::path("/dev/zero"), state.range(0));
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (what == State::Playing) program.key("space");
    if (records(what)) program.key("r");
    sleep_s(settle_seconds(what));
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        const long ticks0 = window_ticks(program.pid), frames0 = presented(program.count_file());
        const auto start = std::chrono::steady_clock::now();
        sleep_s(kMeasureSeconds);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long ticks1 = window_ticks(program.pid), frames1 = presented(program.count_file());
        state.SetIterationTime(seconds);
        state.counters["cores"] = static_cast<double>(ticks1 - ticks0) / hz / seconds;
        state.counters["fps"] = static_cast<double>(frames1 - frames0) / seconds;
        // What a frame costs, which holds better than cores on a busy machine, where the
        // window makes fewer frames than it asks for.
        if (frames1 > frames0)
            state.counters["cpu_ms_per_frame"] = 1000.0 * static_cast<double>(ticks1 - ticks0) / hz /
                                                 static_cast<double>(frames1 - frames0);
    }
}

#define DZ_WINDOW_CPU(name, state)                   \
    BENCHMARK_CAPTURE(BM_WindowCpu, name, state) \
        ->ArgName("width")                       \
        ->Arg(1600)                              \
        ->Arg(1900)                              \
        ->Iterations(1)                          \
        ->UseManualTime()                        \
        ->Unit(benchmark::kSecond)
DZ_WINDOW_CPU(idle, State::Idle);
DZ_WINDOW_CPU(playing, State::Playing);
DZ_WINDOW_CPU(recording, State::Recording);
DZ_WINDOW_CPU(recording_past_30s, State::RecordingPast30s);
DZ_WINDOW_CPU(live_input, State::LiveInput);
#undef DZ_WINDOW_CPU

enum class Marks : int { None, OverlappingRegions, RegionsEndToEnd };

// The sidecar of a sample of `frames` frames: 200,000 unnamed markers at even steps, every
// fourth a region, 100 to 96,000 frames long or up to the next region.
void write_markers(const fs::path& path, std::uint32_t frames, Marks marks) {
    constexpr std::uint64_t kMarkers = 200000;
    std::ofstream out(path);
    out << R"({"format":"dezoruv-sample","version":1,"len":)" << frames
        << R"(,"rate":44100,"bpm":120.0,"beats_per_bar":4,"meta":{"title":"","comments":"","filename":"","rate":44100,)"
        << R"("depth":"Int16","tempo":120.0,"beats":0.0,"tempo_synced":false,"downbeat":null,"loops":[],"frozen":false,)"
        << R"("markers":[)";
    std::uint32_t seed = 12345;
    for (std::uint64_t i = 0; i < kMarkers; ++i) {
        const std::uint64_t pos = i * frames / kMarkers;
        std::string end = "null";
        if (i % 4 == 0) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint64_t length = marks == Marks::OverlappingRegions ? 100 + (seed >> 8) % 95901
                                                                            : (i + 4) * frames / kMarkers - pos;
            end = std::to_string(std::min<std::uint64_t>(pos + length, frames));
        }
        out << (i ? "," : "") << R"({"pos":)" << pos << R"(,"end":)" << end
            << R"(,"name":"","info":"","purpose":"Basic","trigger_note":null,"bpm":null,"beats_per_bar":null,"ramp":false})";
    }
    out << "]}}";
}

// Waits until the window has presented no frame for `quiet` seconds (at most 60 seconds).
void wait_quiet(const fs::path& count_file, double quiet) {
    long last = presented(count_file);
    auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 6000; ++i) {
        sleep_s(0.01);
        const long now = presented(count_file);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() >= quiet) {
            return;
        }
    }
}

void BM_MarksWindow(benchmark::State& state, Marks marks) {
    ProgramWindow program;
    if (!program.prepare(state)) return;
    constexpr std::uint32_t kSeconds = 600;
    write_sample(program.folder / "Tone.wav", kSeconds);
    if (marks != Marks::None) write_markers(program.folder / "Tone.plx", 44100 * kSeconds, marks);
    const std::string error = program.open(program.folder / "Tone.wav", "/dev/zero", 1600);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path count_file = program.count_file();
    // Seconds from a key to the first frame presented after it.
    const auto shown_after = [&](const char* key) {
        const long before = presented(count_file);
        const auto start = std::chrono::steady_clock::now();
        program.key(key);
        while (presented(count_file) == before && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wait_quiet(count_file, 0.3);
        return seconds;
    };
    for (auto _ : state) {
        wait_quiet(count_file, 1.0);
        double steps_in = 0.0;
        for (int step = 0; step < 12; ++step) steps_in += shown_after("Page_Up");
        // Out and in again between 11 and 12 steps in.
        double there = 0.0, slowest = 0.0;
        for (int step = 0; step < 6; ++step) {
            const double shown = shown_after(step % 2 ? "Page_Up" : "Page_Down");
            there += shown;
            slowest = std::max(slowest, shown);
        }
        program.key("space");
        sleep_s(1.0);
        const long ticks0 = window_ticks(program.pid), frames0 = presented(count_file);
        const auto start = std::chrono::steady_clock::now();
        sleep_s(3.0);
        const long ticks1 = window_ticks(program.pid), frames1 = presented(count_file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames_in_3s"] = static_cast<double>(frames1 - frames0) * 3.0 / seconds;
        // What a frame costs, which holds better on a busy machine than the frames it makes.
        if (frames1 > frames0)
            state.counters["cpu_ms_per_frame"] = 1000.0 * static_cast<double>(ticks1 - ticks0) /
                                                 static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                                 static_cast<double>(frames1 - frames0);
        state.counters["zoom_step_s"] = there / 6.0;
        state.counters["slowest_zoom_step_s"] = slowest;
        state.counters["steps_in_mean_s"] = steps_in / 12.0;
        program.key("space");
    }
}

#define DZ_MARKS_WINDOW(name, marks)                  \
    BENCHMARK_CAPTURE(BM_MarksWindow, name, marks) \
        ->Iterations(1)                            \
        ->UseManualTime()                          \
        ->Unit(benchmark::kSecond)
DZ_MARKS_WINDOW(no_markers, Marks::None);
DZ_MARKS_WINDOW(overlapping_regions, Marks::OverlappingRegions);
DZ_MARKS_WINDOW(regions_end_to_end, Marks::RegionsEndToEnd);
#undef DZ_MARKS_WINDOW

}  // namespace
