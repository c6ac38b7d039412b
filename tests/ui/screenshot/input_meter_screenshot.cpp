// The input meter of the real program on a virtual display (run under xvfb-run), with SDL's
// disk audio driver reading the input from a pipe this check writes: silence until the window
// is ready and its picture taken, then a tone, then the pipe's end (which the driver reads as
// silence). With no input event at all after the window shows, the drawn meter must move while
// the tone comes in, and after it the window must show again exactly what it showed before
// (the meter empty, nothing left of the frames drawn meanwhile).
// Usage: input_meter_screenshot <dezoruv>; status 0 when the checks hold.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_check.h"

namespace {

using namespace dz_shot;

// Set by the check once it has the window's picture before the tone: the tone comes then.
std::atomic<bool> g_tone_wanted{false};

// Writes the input into the pipe at `path` as 32-bit float stereo at 48 kHz, the disk driver's
// usual stream (read in another format the tone is still far from silence and the silence
// still silence): silence while the tone is not wanted, then `tone_seconds` of a tone, then
// the end. The pipe paces the writing to the driver's reading. Runs on its own thread.
void write_input(const fs::path& path, double tone_seconds) {
    std::FILE* out = std::fopen(path.c_str(), "wb");  // waits for the program to open its end
    if (!out) return;
    constexpr long kBlock = 480;
    const std::vector<float> silence(kBlock * 2, 0.0f);
    while (!g_tone_wanted.load())
        if (std::fwrite(silence.data(), sizeof(float), silence.size(), out) != silence.size()) break;
    const long tone_frames = static_cast<long>(tone_seconds * 48000);
    std::vector<float> block;
    for (long i = 0; i < tone_frames; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
        block.push_back(v);
        block.push_back(v);
    }
    std::fwrite(block.data(), sizeof(float), block.size(), out);
    std::fclose(out);
}

// How many pixels differ in the window's right-hand strip, where the meters stand.
int strip_difference(const Picture& a, const Picture& b) {
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = std::max(a.width - 48, 0); x < a.width; ++x) count += a.at(x, y) != b.at(x, y);
    return count;
}

// How many pixels differ above the status bar (whose message times out meanwhile). The frames
// while the meter moved were drawn only where they changed, so this also shows that those
// partial redraws add up to the picture a whole one draws.
int window_difference(const Picture& a, const Picture& b) {
    int count = 0;
    for (int y = 0; y < a.height - 40; ++y)
        for (int x = 0; x < a.width; ++x) count += a.at(x, y) != b.at(x, y);
    return count;
}

int checks(Display* display, Window window) {
    const std::optional<Picture> silent = capture(display, window);
    if (!silent) return std::fprintf(stderr, "FAIL: the window could not be read\n"), 1;
    g_tone_wanted = true;
    // The tone: the meter moves, with no input event to bring a frame.
    const bool moved = wait_for_picture(
                           display, window,
                           [&](const Picture& shot) {
                               return shot.width == silent->width && strip_difference(*silent, shot) > 20;
                           },
                           std::chrono::seconds(45), 200)
                           .has_value();
    std::printf("meter %s while the tone came in\n", moved ? "moved" : "stood still");
    if (!moved) return std::fprintf(stderr, "FAIL: the meter did not move with the tone\n"), 1;
    // After the tone: the meter falls and is drawn empty, as before it.
    const bool empty = wait_for_picture(
                           display, window,
                           [&](const Picture& shot) {
                               return shot.width == silent->width && window_difference(*silent, shot) == 0;
                           },
                           std::chrono::seconds(30), 200)
                           .has_value();
    std::printf("after the tone: %s\n", empty ? "meter drawn empty, window as before" : "window not as before");
    if (const char* folder = std::getenv("DZ_METER_SHOT_DEBUG")) {
        write_ppm(*silent, (std::string(folder) + "/silent.ppm").c_str());
        if (auto shot = capture(display, window)) write_ppm(*shot, (std::string(folder) + "/after.ppm").c_str());
    }
    if (!empty) return std::fprintf(stderr, "FAIL: the window did not come back to its picture before the tone\n"), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: input_meter_screenshot <dezoruv>\n");
        return 2;
    }
    char folder_template[] = "/tmp/dz_input_meter.XXXXXX";
    if (!mkdtemp(folder_template)) return 2;
    const fs::path folder = folder_template;
    const fs::path input = folder / "input.raw";
    if (mkfifo(input.c_str(), 0600) != 0) return 2;
    // Left running at the end: it may still wait for a reader that never came.
    std::thread(write_input, input, 3.0).detach();
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    const int status = run_program_session(argv[1], "/tmp/dz_input_meter_session.XXXXXX", checks, "disk");
    fs::remove_all(folder);
    return status;
}
