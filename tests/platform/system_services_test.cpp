// Clocks and folders.
#include "platform/system_services.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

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

}  // namespace
}  // namespace dz
