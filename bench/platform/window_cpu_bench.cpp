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
// DZ_BENCH_PROGRAM names another build of the program to measure (a before and after).
// The program runs with SDL's disk audio driver (output to /dev/null, input from a file of a
// tone whose loudness swells and fades, or silence when idle or playing), so no sound device is
// needed. CPU is counted per thread from /proc; SDL's audio pacing threads ("SDLAudio…"), which
// stand in for a sound card's, are left out.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Sixty seconds of a 16-bit stereo 440 Hz tone.
void write_sample(const fs::path& path) {
    constexpr std::uint32_t rate = 44100, frames = rate * 60;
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

void BM_WindowCpu(benchmark::State& state, State what) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under xvfb-run -a -s \"-screen 0 1920x1200x24\"");
        return;
    }
    const char* program = std::getenv("DZ_BENCH_PROGRAM") ? std::getenv("DZ_BENCH_PROGRAM") : DZ_PROGRAM;
    std::string folder_name = (fs::temp_directory_path() / "dz_window_cpu.XXXXXX").string();
    if (!mkdtemp(folder_name.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = folder_name;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "config");
    write_sample(folder / "Tone.wav");
    const bool live = what == State::LiveInput || records(what);
    if (live) write_live_input(folder / "input.raw");
    const fs::path count_file = folder / "frames";

    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("SDL_DISKAUDIOFILEIN", live ? (folder / "input.raw").c_str() : "/dev/zero", 1);
        setenv("DZ_FRAME_COUNT_FILE", count_file.c_str(), 1);
#ifdef DZ_FRAME_COUNTER
        setenv("LD_PRELOAD", DZ_FRAME_COUNTER, 1);
#endif
        execl(program, program, (folder / "Tone.wav").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string window;
    for (int i = 0; i < 300 && window.empty(); ++i) {
        sleep_s(0.1);
        window = run_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -n 1");
        while (!window.empty() && window.back() == '\n') window.pop_back();
    }
    if (window.empty()) {
        state.SkipWithError("the program's window did not show");
    } else {
        sleep_s(1.5);  // the first frames set the window's minimum size
        const long width = state.range(0), height = width >= 1900 ? 1100 : 1000;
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
        if (!sized) state.SkipWithError(("the window did not take the size " + size).c_str());
        if (sized && what == State::Playing) run("xdotool key --clearmodifiers space");
        if (sized && records(what)) run("xdotool key --clearmodifiers r");
        if (sized) sleep_s(settle_seconds(what));
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        for (auto _ : state) {
            const long ticks0 = window_ticks(pid), frames0 = presented(count_file);
            const auto start = std::chrono::steady_clock::now();
            sleep_s(kMeasureSeconds);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long ticks1 = window_ticks(pid), frames1 = presented(count_file);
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
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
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

}  // namespace
