// Child processes: argument vectors only, both output streams, exit codes, detached starts.
#include "platform/posix_command_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace dz {
namespace {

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
    EXPECT_EQ(result->standard_output.find_first_not_of('o'), std::string::npos);

    // Standard input is empty: a child that reads it ends at once.
    const auto cat = runner.run({"cat"});
    ASSERT_TRUE(cat.ok());
    EXPECT_EQ(cat->standard_output, "");

    const auto killed = runner.run({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->exit_code, 128 + 15);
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
    std::filesystem::remove(marker);
    ASSERT_TRUE(runner.spawn_detached({"touch", marker.string()}).ok());
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
}

}  // namespace
}  // namespace dz
