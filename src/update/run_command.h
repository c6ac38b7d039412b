// Runs an outside program (curl) through the CommandRunner seam and turns its outcome into the
// captured standard output or one message for the user. Any thread; blocks while it runs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.h"
#include "base/result.h"

namespace dz {

// argv[0] is the program (looked up in PATH), never a shell; `options` bound its output and
// can stop it. Errors: "Could not run {}: {}" when it cannot start; `too_large` when its output
// passed `options.output_limit`; "Dezoruv was closed before the update finished" when it was
// stopped; its standard error, decoded as UTF-8 and trimmed, when it ends with anything but
// exit code 0; "{} failed" when that text is empty.
Result<std::string> run_command(CommandRunner& runner, const std::vector<std::string>& argv,
                                const RunOptions& options = {}, std::string_view too_large = {});

}  // namespace dz
