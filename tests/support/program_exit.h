// How the real program ended under a check of its window on a virtual display: the check fails on
// anything but status 0 (a signal, a crash at exit, a sanitizer's report, which ends the program
// with status 1; tests/support/xvfb_run.sh makes the undefined-behaviour sanitizer stop at its
// first), and on a program that ended by itself before the check stopped it.
#pragma once
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace dz::test {

// "status 1", "signal 6 (Aborted)": how a wait status says the program ended.
inline std::string ending_text(int wait_status) {
    if (WIFEXITED(wait_status)) return "status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return "wait status " + std::to_string(wait_status);
}

inline bool ended_cleanly(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// The wait status of the child `pid` once it ended, within `patience`; none while it still runs.
inline std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Ends the child `pid` as a check does once it has seen what it needs (SIGKILL), unless it ended by
// itself before: then how it ended, for the check to fail with.
inline std::optional<std::string> stop_unless_ended(pid_t pid) {
    if (const std::optional<int> ended = wait_for_end(pid, std::chrono::milliseconds(0))) {
        return "the program ended by itself with " + ending_text(*ended);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

}  // namespace dz::test
