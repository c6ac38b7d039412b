// Running the real program for a check of its window on a virtual display: start it on a file
// with fresh home and config folders, wait until its window is ready, read it until a check
// accepts the picture, and stop it; a program that ended by itself before (a crash, a sanitizer's
// report) fails the check, with how it ended.
// Include after the program's own headers (see x11_program.h).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "../../support/child_run.h"
#include "x11_program.h"

namespace dz_shot {

// A new folder "<stem>-XXXXXX" in the temporary folder for one run of the program, holding the
// runtime folder of its session ("run", the user's alone), which XDG_RUNTIME_DIR then names; none
// where it cannot be made.
inline std::optional<std::filesystem::path> session_folder(const char* stem) {
    namespace fs = std::filesystem;
    std::string name = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(name.data())) return std::nullopt;
    const fs::path runtime = fs::path(name) / "run";
    std::error_code ec;
    fs::create_directories(runtime, ec);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return fs::path(name);
}

// The program's standard error, kept in `log`, line by line on this one's.
inline void print_program_log(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
}

// Starts `program` on `argument` in a child with HOME and XDG_CONFIG_HOME in fresh folders
// under `folder` (so the default dark theme) and SDL's `audio_driver` (the dummy one unless
// given); its standard error goes to `log` when given; as the user `as_user` where not 0. Returns the
// child's pid, or -1.
inline pid_t start_program(const char* program, const std::filesystem::path& argument,
                           const std::filesystem::path& folder, const std::filesystem::path& log = {},
                           const char* audio_driver = "dummy", uid_t as_user = 0) {
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "config");
    const pid_t pid = fork();
    if (pid < 0) std::perror("fork");
    if (pid != 0) return pid;
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", audio_driver, 1);
    if (!log.empty()) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
    }
    // Another user (whose folders and display the caller made theirs), for the program alone.
    if (as_user != 0 && !dz::test::become_user(as_user)) _exit(126);
    execl(program, program, argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Waits until the program's window is ready for a check: it shows the file the program was
// started on (the window's title holds the file's stem, the title of the sample or of the
// project's take) and its picture has settled. False, with the reason, when it does not.
inline bool wait_until_ready(Display* display, Window window, const std::filesystem::path& argument) {
    const std::string stem = argument.stem().string();
    if (!stem.empty() && !wait_for_title(display, window, stem)) {
        std::fprintf(stderr, "FAIL: the window's title never named \"%s\": \"%s\"\n", stem.c_str(),
                     window_title(display, window).c_str());
        return false;
    }
    if (!settled_picture(display, window)) {
        std::fprintf(stderr, "FAIL: the window's picture never settled\n");
        return false;
    }
    return true;
}

// Stops the program `pid` where it still runs. False, said as a failure, where it had ended
// otherwise than cleanly.
inline bool stopped_cleanly(pid_t pid) {
    if (const std::optional<std::string> ended = dz::test::stop_unless_ended(pid)) {
        std::fprintf(stderr, "FAIL: %s\n", ended->c_str());
        return false;
    }
    return true;
}

// Whether the window answers a key: ":" opens its command line, which its picture then shows (a
// window stuck in a wait would show no change); Escape closes it again.
inline bool answers_a_key(Display* display, Window window) {
    const std::optional<dz_shot::Picture> before = dz_shot::settled_picture(display, window);
    if (!before) return false;
    const std::string id = std::to_string(window);
    if (std::system(("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 300 200").c_str()) != 0 ||
        std::system("xdotool key --delay 60 colon") != 0) {
        return false;
    }
    const bool changed =
        dz_shot::wait_for_picture(
            display, window, [&](const dz_shot::Picture& shot) { return !dz_shot::same_picture(*before, shot); },
            std::chrono::milliseconds(1500))
            .has_value();
    (void)std::system("xdotool key --delay 60 Escape");
    return changed;
}

// Runs `program` on `argument` (see start_program; standard error to `log` when given), waits
// until its window is ready (see wait_until_ready), runs `checks` on it and returns what they
// return (1 when there is no display or the window is not ready, or the program ended by itself, 2
// when it cannot start). The program is killed afterwards.
inline int run_program(const char* program, const std::filesystem::path& argument, const std::filesystem::path& folder,
                       const std::filesystem::path& log, const std::function<int(Display*, Window)>& checks,
                       const char* audio_driver = "dummy") {
    const pid_t pid = start_program(program, argument, folder, log, audio_driver);
    if (pid < 0) return 2;
    int status = 1;
    if (Display* display = open_display()) {
        const std::optional<Window> window = wait_for_window(display, pid);
        if (!window) std::fprintf(stderr, "FAIL: no window appeared\n");
        else if (wait_until_ready(display, *window, argument)) status = checks(display, *window);
        XCloseDisplay(display);
    } else {
        std::fprintf(stderr, "FAIL: no display (run under xvfb-run)\n");
    }
    if (!stopped_cleanly(pid)) status = 1;
    return status;
}

// One session of the program on the stereo sample of x11_program.h, in a temporary folder made
// from `folder_template` (removed afterwards), with SDL's `audio_driver`, as run_program.
inline int run_program_session(const char* program, const char* folder_template,
                               const std::function<int(Display*, Window)>& checks,
                               const char* audio_driver = "dummy") {
    namespace fs = std::filesystem;
    std::string name = folder_template;
    if (!mkdtemp(name.data())) return 2;
    const fs::path folder = name;
    const fs::path sample = folder / "Stereo.wav";
    const int status =
        write_stereo_wav(sample) ? run_program(program, sample, folder, {}, checks, audio_driver) : 2;
    fs::remove_all(folder);
    return status;
}

// Starts `program` on `argument` with HOME and XDG_CONFIG_HOME in fresh folders under `folder`
// (so the default dark theme) and the dummy audio driver, then reads its window every 300 ms
// (again while it is not viewable) until `check` accepts a picture, or until the window has
// not shown in its time (kWindowPatience) or has shown for kPatience without an accepted
// picture. Writes the last picture to `out_path` when given; on failure prints why and the
// program's standard error. Returns the exit status of the check: 0 when a picture was
// accepted and the program had not ended by itself.
inline int check_program_window(const char* program, const std::filesystem::path& argument,
                                const std::filesystem::path& folder, const std::function<bool(const Picture&)>& check,
                                const char* out_path) {
    namespace fs = std::filesystem;
    const fs::path log = folder / "stderr.txt";
    const pid_t pid = start_program(program, argument, folder, log);
    if (pid < 0) return 2;

    int status = 1;
    std::optional<int> ended;  // how the program ended, where it ended by itself
    Display* display = open_display();
    if (!display) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
    } else {
        std::optional<Window> window;
        std::optional<Picture> last;
        bool accepted = false;
        auto deadline = std::chrono::steady_clock::now() + kWindowPatience;
        while (!accepted && std::chrono::steady_clock::now() < deadline) {
            if ((ended = dz::test::wait_for_end(pid, std::chrono::milliseconds(0)))) break;
            if (!window && (window = find_window(display, pid)))
                deadline = std::chrono::steady_clock::now() + kPatience;
            if (window) {
                // A few frames: the first may come before the sample is drawn.
                if (auto picture = capture(display, *window)) {
                    accepted = check(*picture);
                    last = std::move(picture);
                }
            }
            if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (last && out_path) write_ppm(*last, out_path);
        if (ended) {
            std::fprintf(stderr, "the program ended before the check, with %s\n",
                         dz::test::ending_text(*ended).c_str());
        } else if (!window) {
            std::fprintf(stderr, "no window appeared\n");
        } else if (!last) {
            std::fprintf(stderr, "the window could not be read\n");
        } else if (accepted) {
            status = 0;
        }
        XCloseDisplay(display);
    }
    if (!ended) {
        if (const std::optional<std::string> ended_after = dz::test::stop_unless_ended(pid)) {
            std::fprintf(stderr, "%s\n", ended_after->c_str());
            status = 1;
        }
    }
    if (status != 0) print_program_log(log);
    return status;
}

}  // namespace dz_shot
