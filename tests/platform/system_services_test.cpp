// Clocks, folders and the limit of open files.
#include "platform/system_services.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <vector>

#include "project/project_file.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

SystemPaths paths_with(std::map<std::string, std::string> environment) {
    return SystemPaths([environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    });
}

TEST(SystemPathsTest, ConfigFolderRule) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string config;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/x/conf/dezoruv"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/dezoruv"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/dezoruv"},
        // A relative XDG_CONFIG_HOME is not valid and is passed over.
        {{{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/u"}}, "/home/u/.config/dezoruv"},
    };
    for (const Case& c : cases) EXPECT_EQ(paths_with(c.environment).config_dir(), c.config);

    // Without HOME the user database names the home folder.
    const SystemPaths no_home = paths_with({});
    EXPECT_FALSE(no_home.home_dir().empty());
    EXPECT_EQ(no_home.config_dir(), no_home.home_dir() + "/.config/dezoruv");
}

TEST(SystemPathsTest, RuntimeFolderOnlyWhenAbsolute) {
    EXPECT_EQ(paths_with({{"XDG_RUNTIME_DIR", "/run/user/1000"}}).runtime_dir(), "/run/user/1000");
    EXPECT_EQ(paths_with({{"XDG_RUNTIME_DIR", "run"}}).runtime_dir(), "");
    EXPECT_EQ(paths_with({}).runtime_dir(), "");
    EXPECT_EQ(paths_with({{"HOME", "/home/u"}}).home_dir(), "/home/u");
}

TEST(SystemClockTest, MonotonicNeverGoesBackAndWallIsUnixTime) {
    SystemClock clock;
    double last = clock.monotonic_seconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = clock.monotonic_seconds();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_NEAR(clock.unix_seconds(), static_cast<double>(std::time(nullptr)), 2.0);
}

// A save of a project of 1,500 takes holds each take's file open until its switch: under a desktop's
// soft limit of 1,024 open files it fails, and once the program has raised its soft limit to its hard
// one it saves. In a child process, whose limits are its own.
TEST(OpenFileLimitTest, ASaveOfManyTakesFitsOnceTheSoftLimitIsRaised) {
    struct rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 4096) GTEST_SKIP() << "the hard limit of open files is " << files.rlim_max;
    test::TempFolder folder{"dz-open-files"};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit desktop = files;
        desktop.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &desktop) != 0) ::_exit(2);
        std::vector<Doc> docs(1500);
        ProjectWrite w;
        w.path = (folder.path() / "S" / "S.dezoruv").string();
        for (std::size_t i = 0; i < docs.size(); ++i) {
            docs[i].channels = {Channel(std::vector<float>(16, 0.5f))};
            w.takes.emplace_back(static_cast<std::uint32_t>(i + 1), &docs[i]);
        }
        w.take_counter = static_cast<std::uint32_t>(docs.size());
        const Status refused = write_project_files(w);
        if (refused || refused.error().find("Too many open files") == std::string::npos) ::_exit(3);
        raise_open_file_limit();
        ::_exit(write_project_files(w) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: saved under the soft limit, 4: not saved once raised";
}

}  // namespace
}  // namespace dz
