// Command runner seam: child processes, run with an argument vector (never through a shell).
// Called from worker threads (update check and download) as well as the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/result.h"

namespace dz {

// Bounds of one run.
struct RunOptions {
    // The most bytes of standard output taken. One byte more and the child is ended (killed),
    // and `CommandOutput::output_cut` is set; what was taken up to the limit is kept.
    std::uint64_t output_limit = std::numeric_limits<std::uint64_t>::max();
    // When not negative, standard output is written to this descriptor as it arrives instead of
    // being kept in `CommandOutput::standard_output` (still counted against the limit).
    int output_fd = -1;
    // Looked at while the child runs (at least every 50 ms): once true, the child is ended and
    // `CommandOutput::stopped` is set.
    const std::atomic<bool>* stop = nullptr;
};

struct CommandOutput {
    int exit_code = -1;
    std::string standard_output;
    std::string standard_error;
    bool output_cut = false;  // ended because its output passed RunOptions::output_limit
    bool stopped = false;     // ended because RunOptions::stop became true
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv[0] (looked up in PATH) with the arguments and waits for it; an error when the
    // program could not be started, or when the output descriptor could not be written.
    virtual Result<CommandOutput> run(const std::vector<std::string>& argv, const RunOptions& options) = 0;
    Result<CommandOutput> run(const std::vector<std::string>& argv) { return run(argv, RunOptions{}); }
    // Starts a program detached (the restart after an update); an error when it could not start.
    virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
};

}  // namespace dz
