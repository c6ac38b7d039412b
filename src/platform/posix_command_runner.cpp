/*
 * Starts child processes and, for run, gathers what they print. Both entry points build a
 * SpawnSetup, fill its file actions and signal settings, and pass it to posix_spawnp with a
 * null-terminated argument array. From there run drains two pipes in one poll loop until both
 * reach end of file or the child has to be ended, and only then waits for the exit code. The
 * detached start returns as soon as the spawn succeeds and leaves the waiting to a thread.
 */
#include "platform/posix_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace dz {
namespace {

// Closes its descriptor on every path out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes the held descriptor before taking the new one; with no argument it just closes and
    // leaves -1, so a second reset or the destructor does nothing more.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Ties the init and destroy calls of both spawn objects to one scope, so an early return after a
// failed spawn still releases them. Copying is off because a copy would destroy the same objects
// twice.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The pointers borrow the strings of argv, which must stay alive and unchanged until the spawn
// call returns. The closing null marks the end of the array for exec.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The child starts with default signal handling and no blocked signals, whatever this
// process set up for itself.
void reset_signals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
}

// Turns the wait status into one number in the shell's manner: a normal exit gives its own code,
// death by a signal gives 128 plus the signal, so SIGKILL (9) reads as 137. A failed waitpid gives
// -1.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Writes all of `data` to `fd`; false on an error (errno tells).
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A pipe or socket may accept only part of the data, so the loop goes on from the first
        // unwritten byte.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

Result<CommandOutput> PosixCommandRunner::run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty() || argv[0].empty()) return fail("no program to run");
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(fmt::format("could not run {}: {}", argv[0], std::strerror(errno)));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(fmt::format("could not run {}: {}", argv[0], std::strerror(errno)));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added: the pipe ends must be copied to 1 and 2
    // before everything from 3 up is closed. The copies lose the close-on-exec flag, so they
    // survive into the program.
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    reset_signals(setup.attributes);
    // Without these flags the signal mask and default set stored in the attributes are ignored.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    auto args = c_argv(argv);
    const int spawn_error = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    // posix_spawnp returns the error number itself, so the message is built from that and not from
    // errno.
    if (spawn_error != 0) return fail(fmt::format("could not run {}: {}", argv[0], std::strerror(spawn_error)));
    // The parent must drop its own write ends: while one is open, the read end never reports end
    // of file and the loop below would not finish.
    out_write.reset();
    err_write.reset();

    CommandOutput output;
    std::optional<std::string> sink_error;  // the output descriptor refused a write
    std::uint64_t taken = 0;                // bytes of standard output so far
    // Standard output within the limit goes to the descriptor or the string; false ends the child.
    const auto take_output = [&](const char* data, std::size_t size) {
        // Cannot wrap below zero, since taken grows by at most the room left. With a limit of 100
        // and 90 taken, a block of 25 keeps 10, sets output_cut and ends the child; a block of
        // exactly 10 fits and cuts nothing.
        const std::uint64_t room = options.output_limit - taken;
        const bool over = size > room;
        const std::size_t kept = over ? static_cast<std::size_t>(room) : size;
        taken += kept;
        if (options.output_fd >= 0) {
            if (!write_all(options.output_fd, data, kept)) {
                sink_error = std::strerror(errno);
                return false;
            }
        } else {
            output.standard_output.append(data, kept);
        }
        if (over) output.output_cut = true;
        return !over;
    };

    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    int open_count = 2;
    bool end_child = false;
    char buffer[65536];
    // With a stop flag, poll wakes at least every 50 ms so that the flag is looked at even when
    // the child is silent; without one it blocks until there is output.
    const int wait_ms = options.stop ? 50 : -1;
    while (open_count > 0 && !end_child) {
        if (options.stop && options.stop->load()) {
            // Being stopped is not a failure: the caller still gets the output collected so far,
            // with this mark set.
            output.stopped = true;
            end_child = true;
            break;
        }
        if (poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2 && !end_child; ++i) {
            // Any event leads to a read, a hang-up included, so data left in the pipe is drained
            // before read returns 0 and the entry is retired.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                if (i == 0) end_child = !take_output(buffer, static_cast<std::size_t>(count));
                else output.standard_error.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_count;
            }
        }
    }
    // A child that is cut off or stopped is killed: it has nothing left to do for us, and
    // killing it is the one way that cannot be ignored.
    if (end_child) ::kill(pid, SIGKILL);
    // Runs after a kill too, which reaps the child; the exit code is then usually 137.
    output.exit_code = wait_for(pid);
    if (sink_error) return fail(fmt::format("could not write the output of {}: {}", argv[0], *sink_error));
    return output;
}

// Success means only that the program was started; its exit code is discarded. Standard output and
// error are not redirected, so the child shares ours.
Status PosixCommandRunner::spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return fail("no program to start");
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    reset_signals(setup.attributes);
    // A session of its own: the child outlives us and our terminal's signals.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    auto args = c_argv(argv);
    const int spawn_error = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (spawn_error != 0) return fail(fmt::format("could not start {}: {}", argv[0], std::strerror(spawn_error)));
    // Reap the child whenever it ends, so it never lingers as a zombie of ours.
    std::thread([pid] { wait_for(pid); }).detach();
    return Ok{};
}

}  // namespace dz
