// A piece of a test run in a forked child, as another user where asked, under a deadline: what it
// wrote, and how it ended. A child still running at the deadline is a hang; it is killed.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "program_exit.h"

namespace dz::test {

// The unprivileged user a test run as root becomes to meet what a normal user meets: root reads,
// searches and writes everything, and hides permission faults.
inline constexpr uid_t kNobody = 65534;

// In a forked child only: drops its groups and becomes `user`, with the group of the same number,
// for good. Whether it did.
inline bool become_user(uid_t user) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

struct ChildRun {
    std::string said;    // what the child wrote
    std::string ending;  // "" where it ended with status 0, else how ("signal 11 (Segmentation fault)")
    bool signalled = false;
    bool hung = false;
};

// Reads `fd` to its end, or until `deadline`; false when the deadline came first.
inline bool read_until_end(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ask{fd, POLLIN, 0};
        const int ready = ::poll(&ask, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs `work` in a forked child, which writes what it has to say to the descriptor it is given and
// then ends with status 0 (or ends itself), and waits for it at most `patience`.
inline ChildRun run_in_child(const std::function<void(int out)>& work, std::chrono::seconds patience) {
    ChildRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.ending = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        work(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        run.ending = std::string("no process: ") + std::strerror(errno);
        return run;
    }
    const bool ended = read_until_end(ends[0], run.said, deadline);
    ::close(ends[0]);
    const std::optional<int> status =
        ended ? wait_for_end(child, std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
                                        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})))
              : std::nullopt;
    if (!status) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        run.ending = "still running after " + std::to_string(patience.count()) + " s";
        run.hung = true;
        return run;
    }
    if (!ended_cleanly(*status)) {
        run.ending = ending_text(*status);
        run.signalled = WIFSIGNALED(*status);
    }
    return run;
}

// Why the user `user` may not enter the folder `folder`, asked as that user in a child process (a
// folder on its way closed to them: a temporary folder set inside a home folder of mode 0700, say);
// none where they may. A test that runs a piece as another user gives it a folder it may enter, or
// says why it leaves that piece out.
inline std::optional<std::string> closed_to(uid_t user, const std::string& folder) {
    const ChildRun child = run_in_child(
        [&](int out) {
            if (!become_user(user)) ::_exit(3);
            if (::access(folder.c_str(), X_OK) != 0) {
                const std::string why = folder + ": " + std::strerror(errno);
                (void)!::write(out, why.data(), why.size());
            }
            ::_exit(0);
        },
        std::chrono::seconds(10));
    if (!child.ending.empty()) return "the child that tried to enter " + folder + " " + child.ending;
    if (!child.said.empty()) return child.said;
    return std::nullopt;
}

}  // namespace dz::test
