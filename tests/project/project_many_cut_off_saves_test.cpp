// A save that meets what 10,000 saves a crash cut off before their record left, each under its own
// token (a take in "Audio Files" and a project file, both under their temporary names), sets all of
// it aside and saves, under a desktop's limit of 1,024 open files: the folders it makes for them are
// held a bounded number at a time. Nothing is lost: each cut-off save's two files lie together in a
// folder of their own. The limit is set in a fresh process of this test program, which runs the case
// alone (support/address_space_limit.h, run_test_in_child).
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "copy_sweep.h"
#include "project/project_file.h"
#include "support/address_space_limit.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

constexpr int kCutOffSaves = 10'000;
constexpr rlim_t kDesktopsOpenFiles = 1024;
constexpr const char* kInTheChild = "DZ_MANY_CUT_OFF_SAVES_CHILD";

std::string token_of(int save) { return fmt::format("{:016x}", 0x2000000000000000ULL + static_cast<unsigned>(save)); }

// The bytes of each cut-off save's files, which tell whose they are.
std::string take_of(const std::string& token) { return "the take of " + token; }
std::string project_of(const std::string& token) { return "the project file of " + token; }

void save_among_cut_off_saves() {
    const struct rlimit limit {kDesktopsOpenFiles, kDesktopsOpenFiles};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    test::TempFolder root{"dz-many-cut-off-saves", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    const fs::path project = root / "S";
    fs::create_directories(project);
    const std::string path = (project / "S.dezoruv").string();
    const copy_sweep::Version one_take{{{100, 0.5f}}, 2};
    ASSERT_TRUE(copy_sweep::write_version(path, one_take));
    for (int save = 0; save < kCutOffSaves; ++save) {
        const std::string token = token_of(save);
        test::write_text(project / "Audio Files" / fmt::format("Take {}.wav.{}.tmp", save + 2, token),
                                take_of(token));
        test::write_text(project / fmt::format("S.dezoruv.{}.tmp", token), project_of(token));
    }

    const Status saved = copy_sweep::write_version(path, {{{200, 0.25f}}, 2});
    ASSERT_TRUE(saved) << saved.error();
    auto opened = open_project_files(path, std::uint64_t{1} << 30);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(copy_sweep::holds(*opened, {{{200, 0.25f}}, 2}));

    // Every cut-off save's files, together in a folder of their own.
    std::map<std::string, int> saves_found;  // by token
    for (const auto& folder : fs::directory_iterator(project / "Recovered after a crash")) {
        const std::string project_file = test::read_text(folder.path() / "S.dezoruv");
        const std::string token = project_file.substr(project_file.size() - 16);
        const fs::path take = fs::directory_iterator(folder.path() / "Audio Files")->path();
        const bool together = project_file == project_of(token) && test::read_text(take) == take_of(token);
        EXPECT_TRUE(together) << folder.path();
        saves_found[token] += together ? 1 : 0;
    }
    EXPECT_EQ(saves_found.size(), static_cast<std::size_t>(kCutOffSaves));
    for (int save = 0; save < kCutOffSaves; ++save) EXPECT_EQ(saves_found[token_of(save)], 1) << token_of(save);
    std::size_t left = 0;
    for (const fs::path& folder : {project, project / "Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) left += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    EXPECT_EQ(left, 0u);
}

TEST(ProjectManyCutOffSaves, ASaveSetsAsideTenThousandCutOffSavesUnderADesktopsLimitOfOpenFiles) {
    if (std::getenv(kInTheChild) != nullptr) {
        save_among_cut_off_saves();
        return;
    }
    EXPECT_EQ(test::run_test_in_child("ProjectManyCutOffSaves.*", {{kInTheChild, "1"}}), 0);
}

}  // namespace
}  // namespace dz
