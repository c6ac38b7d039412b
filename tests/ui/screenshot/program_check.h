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

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// child's pid, or -1 where it could not start, said at once on standard error ("could not start …:
// <the step>: <the system's reason>"), with the error number in `start_error` where given.
//
// The program is opened here and run from that descriptor (fexecve): another user runs it also
// where the build lies under a folder that user may not enter (a home folder of mode 0700), as
// long as the file itself is theirs to run.
inline pid_t start_program(const char* program, const std::filesystem::path& argument,
                           const std::filesystem::path& folder, const std::filesystem::path& log = {},
                           const char* audio_driver = "dummy", uid_t as_user = 0, int* start_error = nullptr) {
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "config");
    const auto could_not_start = [&](const char* step, int error) {
        std::fprintf(stderr, "could not start %s%s: %s: %s\n", program,
                     as_user != 0 ? (" as user " + std::to_string(as_user)).c_str() : "", step, std::strerror(error));
        if (start_error) *start_error = error;
        return pid_t{-1};
    };
    const int image = open(program, O_RDONLY | O_CLOEXEC);
    if (image < 0) return could_not_start("open", errno);
    // The child writes the step that failed and its error here; the pipe closes empty when the
    // program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close(image);
        return could_not_start("pipe", error);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(image);
        close(report[0]);
        close(report[1]);
        return could_not_start("fork", error);
    }
    if (pid == 0) {
        close(report[0]);
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", audio_driver, 1);
        if (!log.empty()) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        const auto failed = [&](int step, int code) {
            const int said[2] = {step, errno};
            (void)!write(report[1], said, sizeof said);
            _exit(code);
        };
        // Another user (whose folders and display the caller made theirs), for the program alone.
        if (as_user != 0 && !dz::test::become_user(as_user)) failed(0, 126);
        char* const args[] = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
        fexecve(image, args, environ);
        failed(1, 127);
    }
    close(image);
    close(report[1]);
    int said[2] = {0, 0};
    ssize_t got;
    while ((got = read(report[0], said, sizeof said)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got <= 0) return pid;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return could_not_start(said[0] == 0 ? "become the user" : "run it", said[1]);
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
        if (!window) std::fprintf(stderr, "FAIL: %s\n", no_window_text(pid));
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
