/*
 * Runs one command to its end and reduces the outcome to its captured output or one message. The
 * outcomes are tested in order: failed start, stop, cut output, exit code. A stopped or cut-off
 * run therefore reports that cause, whatever its exit code.
 */
#include "update/run_command.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "update/text_rules.h"
#include "update/update.h"

namespace dz {

Result<std::string> run_command(CommandRunner& runner, const std::vector<std::string>& argv,
                                const RunOptions& options, std::string_view too_large) {
    // An empty argv still goes to the runner; only the name in the messages is then empty.
    const std::string program = argv.empty() ? std::string() : argv[0];
    Result<CommandOutput> ran = runner.run(argv, options);
    if (!ran) {
        // The runner says "could not run {program}: {reason}"; the message names it once.
        constexpr std::string_view kRunnerPrefix = "could not run ";
        std::string reason = ran.error();
        const std::string runner_head = std::string(kRunnerPrefix) + program + ": ";
        // Only this exact head is removed, so a reason worded otherwise is kept whole.
        if (reason.starts_with(runner_head)) reason.erase(0, runner_head.size());
        return fail(fmt::format("Could not run {}: {}", program, reason));
    }
    if (ran->stopped) return fail(std::string(kClosedBeforeFinished));
    if (ran->output_cut) return fail(std::string(too_large));
    if (ran->exit_code != 0) {
        const std::string error_text = utf8_lossy(ran->standard_error);
        std::string message(trim_unicode_space(error_text));
        if (message.empty()) return fail(fmt::format("{} failed", program));
        return fail(std::move(message));
    }
    return std::move(ran->standard_output);
}

}  // namespace dz
