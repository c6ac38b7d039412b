// Tests that run code in a process whose address space is limited as `ulimit -v` limits it.
//
// The limited code runs in a fresh process of the test binary (run_test_in_child: the same
// test, with variables in its environment that tell it to be the child), never in a plain fork:
// a forked copy of a process that has threads could inherit a lock one of them held, and wait
// forever. The child sets the limit itself, a number of bytes above what it maps by then
// (limit_address_space), and reports what it saw as its exit status. Sanitizer builds cannot
// run such a test (support/sanitizer_build.h, cannot_limit_address_space).
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace dz::test {

// The process's address space now, from /proc/self/status ("VmSize:  123456 kB").
inline std::uint64_t address_space_bytes() {
    std::ifstream in("/proc/self/status");
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key) {
        if (key == "VmSize:" && in >> kb) return kb * 1024;
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

// Limits this process's address space to what it maps now plus `room` bytes.
inline bool limit_address_space(std::uint64_t room) {
    const rlim_t limit = address_space_bytes() + room;
    const struct rlimit cap {limit, limit};
    return ::setrlimit(RLIMIT_AS, &cap) == 0;
}

// Runs the test `suite.name` of this binary in a fresh process with `variables` added to its
// environment, and returns its exit status; -1, with a failure recorded, when it ended by a
// signal (an abort is how an exception leaving the program shows).
inline int run_test_in_child(const std::string& suite_and_name,
                             const std::vector<std::pair<std::string, std::string>>& variables) {
    const std::string filter = "--gtest_filter=" + suite_and_name;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
        ::execl("/proc/self/exe", "test", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << suite_and_name << " in its child process ended by signal " << WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace dz::test
