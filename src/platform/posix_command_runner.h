// Child processes through posix_spawnp: an argument vector, never a shell.
//
// Done: run and wait, collecting standard output and standard error (read together through
// poll, so a chatty child cannot dead-lock on a full pipe); standard output bounded, or
// streamed to a descriptor, with the child killed once it passes the bound or once the
// caller's stop flag is set; standard input from /dev/null; detached start in a new session,
// reaped by a short-lived thread so no zombie is left. The child inherits no descriptor of ours
// besides 0, 1 and 2 (every pipe is close-on-exec).
//
// Any thread.
#pragma once
#include "base/command_runner.h"

namespace dz {

class PosixCommandRunner : public CommandRunner {
public:
    using CommandRunner::run;
    Result<CommandOutput> run(const std::vector<std::string>& argv, const RunOptions& options) override;
    Status spawn_detached(const std::vector<std::string>& argv) override;
};

}  // namespace dz
