// Command runner seam: child processes, run with an argument vector (never through a shell).
// Called from worker threads (update check and download) as well as the main thread.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"

namespace dz {

struct CommandOutput {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv[0] (looked up in PATH) with the arguments and waits for it; an error when the
    // program could not be started.
    virtual Result<CommandOutput> run(const std::vector<std::string>& argv) = 0;
    // Starts a program detached (the restart after an update); an error when it could not start.
    virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
};

}  // namespace dz
