// Crash tests of saves: a child process saves and is killed (SIGKILL) at a moment chosen by the
// test (after a delay, or at one step of the durable writer), as a crash or a power cut would
// stop the program.
//
// The child is a fork of the test process, so call this before the test starts any thread.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "base/replace_file.h"

namespace dz::test {

// Runs save(first_version), save(first_version + 1), ... in a child process until it is killed
// after `delay`. False when the child ended by itself (a save failed) instead.
inline bool kill_while_saving(const std::function<bool(int version)>& save, int first_version,
                              std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        for (int version = first_version;; ++version) {
            if (!save(version)) ::_exit(1);
        }
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Random moments to kill a save at: uniform over one and a half times the duration of one save.
class KillMoments {
public:
    explicit KillMoments(std::chrono::steady_clock::duration one_save)
        : moment_(0, std::chrono::duration_cast<std::chrono::microseconds>(one_save * 3 / 2).count() + 1) {}
    std::chrono::microseconds next() { return std::chrono::microseconds(moment_(random_)); }

private:
    std::mt19937 random_{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> moment_;
};

// Runs save(version) once in a child process that is killed right after the `step`-th durable
// step of the writer (1: the first file flushed, ...). False when the child was not killed
// there (the save has fewer steps, or failed).
inline bool kill_at_step(const std::function<bool(int version)>& save, int version, int step) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        int seen = 0;
        set_durable_step_observer([&](DurableStep, const std::filesystem::path&) {
            if (++seen == step) ::raise(SIGKILL);
        });
        ::_exit(save(version) ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace dz::test
