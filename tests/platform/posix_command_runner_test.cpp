// Child processes: argument vectors only, both output streams, exit codes, bounded output, the
// stop flag, detached starts.
#include "platform/posix_command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <chrono>
#include <filesystem>
#include <thread>

namespace dz {
namespace {

// Runs real programs through PosixCommandRunner and checks what comes back. A call to run returns
// either an error text or a result with the exit code, the captured streams and the flags
// output_cut and stopped, so the tests assert ok() before they read those fields. A child that ran
// and failed, or was killed, still counts as ok; a program that cannot be started does not. The
// limit, an output descriptor and the stop flag go in through RunOptions. For spawn_detached only
// the start is reported, so its test looks for a file that the child leaves.
TEST(PosixCommandRunnerTest, RunsWithArgumentsAndNoShell) {
    PosixCommandRunner runner;
    const auto result = runner.run({"echo", "$(id)", "a b", ";", "*"});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->standard_output, "$(id) a b ; *\n");
    EXPECT_EQ(result->standard_error, "");
}

TEST(PosixCommandRunnerTest, CollectsBothStreamsAndTheExitCode) {
    PosixCommandRunner runner;
    // More than a pipe holds on both streams at once: reading one after the other would hang.
    const auto result = runner.run(
        {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3"});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->standard_output.size(), 300000u);
    EXPECT_EQ(result->standard_error.size(), 300000u);
    // The child sends only 'o' here and only 'e' to standard error, so one other byte would mean
    // the streams were mixed.
    EXPECT_EQ(result->standard_output.find_first_not_of('o'), std::string::npos);

    // Standard input is empty: a child that reads it ends at once.
    const auto cat = runner.run({"cat"});
    ASSERT_TRUE(cat.ok());
    EXPECT_EQ(cat->standard_output, "");

    const auto killed = runner.run({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(killed.ok());
    // The shell ends itself with SIGTERM, signal 15, and a death by signal is reported as 128 plus
    // its number, here 143.
    EXPECT_EQ(killed->exit_code, 128 + 15);
}

TEST(PosixCommandRunnerTest, OutputIsBoundedAndCanGoToAFile) {
    PosixCommandRunner runner;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::uint64_t limit;
        bool to_file;
        std::size_t kept;
        bool cut;
    };
    // `yes` never ends by itself, so its rows finish only because the limit ends the child. The
    // third row writes exactly 70,000 bytes against a limit of 70,000: reaching the limit must not
    // count as a cut.
    const Case cases[] = {
        {"endless output is cut at the limit", {"yes"}, 100'000, false, 100'000, true},
        {"endless output into a file", {"yes"}, 300'000, true, 300'000, true},
        {"exactly the limit is whole", {"head", "-c", "70000", "/dev/zero"}, 70'000, false, 70'000, false},
        {"into a file, unbounded", {"head", "-c", "200000", "/dev/zero"}, UINT64_MAX, true, 200'000, false},
    };
    for (const Case& c : cases) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        RunOptions options;
        options.output_limit = c.limit;
        if (c.to_file) options.output_fd = ::fileno(file);
        const auto result = runner.run(c.argv, options);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
        EXPECT_EQ(result->output_cut, c.cut) << c.name;
        EXPECT_EQ(result->exit_code, c.cut ? 128 + 9 : 0) << c.name;  // a cut child is killed
        // Seeking to the end returns the file's size, which shows what reached the descriptor
        // without going through the FILE buffer.
        const std::size_t kept = c.to_file ? static_cast<std::size_t>(::lseek(::fileno(file), 0, SEEK_END))
                                           : result->standard_output.size();
        EXPECT_EQ(kept, c.kept) << c.name;
        if (c.to_file) {
            EXPECT_EQ(result->standard_output, "") << c.name;
        }
        std::fclose(file);
    }

    // A descriptor that refuses the output is an error, and the child is ended.
    RunOptions closed;
    // Opened for reading only, so a write to it fails although /dev/null itself would accept the
    // output.
    closed.output_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto refused = runner.run({"yes"}, closed);
    ::close(closed.output_fd);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("could not write the output of yes: ")) << refused.error();
}

TEST(PosixCommandRunnerTest, TheStopFlagEndsTheChild) {
    PosixCommandRunner runner;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    RunOptions options;
    options.stop = &stop;
    const auto result = runner.run({"sleep", "1000"}, options);
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable terminates the whole process.
    stopper.join();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->exit_code, 128 + 9);

    // Set before the start: the child never gets to run long.
    const auto at_once = runner.run({"sleep", "1000"}, options);
    ASSERT_TRUE(at_once.ok());
    EXPECT_TRUE(at_once->stopped);
}

TEST(PosixCommandRunnerTest, AMissingProgramIsAnError) {
    PosixCommandRunner runner;
    const auto missing = runner.run({"dezoruv-no-such-program-here"});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("dezoruv-no-such-program-here"), std::string::npos);
    EXPECT_FALSE(runner.run({}).ok());
    EXPECT_FALSE(runner.spawn_detached({"dezoruv-no-such-program-here"}).ok());
    EXPECT_FALSE(runner.spawn_detached({}).ok());
}

TEST(PosixCommandRunnerTest, DetachedStartRunsOnItsOwn) {
    PosixCommandRunner runner;
    const auto marker = std::filesystem::temp_directory_path() /
                        ("dezoruv-detached-" + std::to_string(::getpid()));
    // A file left by an earlier process with the same id would let the test pass without the child
    // having run.
    std::filesystem::remove(marker);
    ASSERT_TRUE(runner.spawn_detached({"touch", marker.string()}).ok());
    // Waits at most 200 × 10 ms, about two seconds, and goes on as soon as the file is there.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
}

}  // namespace
}  // namespace dz
