#include "prefs/recent_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "prefs/program_folder.h"
#include "temp_folder.h"

namespace dz {
namespace {

std::vector<std::string> lines_of(std::initializer_list<const char*> lines) {
    return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(RecentList, ReadingSkipsMissingAndStopsAtTen) {
    std::set<std::string> existing;
    std::string text;
    for (int i = 0; i < 3; ++i) text += "/gone/" + std::to_string(i) + "\n";
    for (int i = 0; i < 12; ++i) {
        const std::string p = "/here/" + std::to_string(i);
        existing.insert(p);
        text += p + (i % 2 ? "\r\n" : "\n\n");
    }
    int asked = 0;
    auto list = recent_list_from_text(text, [&](const std::string& p) {
        ++asked;
        return existing.count(p) > 0;
    });
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/here/0");
    EXPECT_EQ(list.back(), "/here/9");
    EXPECT_EQ(asked, 13);  // later lines are not looked at

    auto twice = recent_list_from_text("/a\n/a", [](const std::string&) { return true; });
    EXPECT_EQ(twice, lines_of({"/a", "/a"}));
    EXPECT_TRUE(recent_list_from_text("/a\n\xff\n", [](const std::string&) { return true; }).empty());
}

TEST(RecentList, RememberNormalisesAndKeepsTen) {
    TempFolder folder;
    const std::string file = folder / "sub/recent.txt";  // the folder is created on demand
    std::vector<std::string> list = {"/a//b.wav", "/x.wav", "/a/./b.wav/"};
    remember_recent_path(list, "/a/b.wav", file);
    EXPECT_EQ(list, lines_of({"/a/b.wav", "/x.wav"}));
    EXPECT_EQ(TempFolder::read(file), "/a/b.wav\n/x.wav");

    remember_recent_path(list, "/A/b.wav", file);  // letter case counts
    EXPECT_EQ(list.size(), 3u);
    for (int i = 0; i < 10; ++i) remember_recent_path(list, "/n" + std::to_string(i), file);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/n9");
    EXPECT_EQ(list.back(), "/n0");
    std::filesystem::remove(file);
    remember_recent_path(list, "/n9", file);  // unchanged list, file still rewritten
    EXPECT_EQ(list.front(), "/n9");
    EXPECT_TRUE(std::filesystem::exists(file));

    std::vector<std::string> none;
    remember_recent_path(none, "/only", std::nullopt);
    EXPECT_EQ(none, lines_of({"/only"}));
}

TEST(RecentList, FileRoundTripWithLossyText) {
    TempFolder folder;
    const std::string file = folder / "recent.txt";
    TempFolder::write(file, "\xff not utf8");
    const std::string real = folder / "song.wav";
    TempFolder::write(real, "");
    EXPECT_TRUE(read_recent_list(file).empty());
    std::vector<std::string> list;
    remember_recent_path(list, folder / "bad\xff.wav", file);
    remember_recent_path(list, real, file);
    EXPECT_EQ(TempFolder::read(file), real + "\n" + folder.path() + "/bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(read_recent_list(file), lines_of({real.c_str()}));  // the other is not there
    EXPECT_TRUE(read_recent_list(std::nullopt).empty());
}

TEST(ProgramFolder, Rule) {
    const struct {
        std::optional<std::string> xdg, home, user;
        std::optional<std::string> folder;
    } cases[] = {
        {"/x/cfg", "/home/u", "/db", "/x/cfg/dezoruv"},
        {"relative", "/home/u", "/db", "/home/u/.config/dezoruv"},
        {"", "/home/u/", "/db", "/home/u/.config/dezoruv"},
        {std::nullopt, "", "/db", "/db/.config/dezoruv"},
        {std::nullopt, std::nullopt, "/db", "/db/.config/dezoruv"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_folder(HomeEnvironment{c.xdg, c.home, c.user}), c.folder)
            << c.home.value_or("(unset)");
    }
    EXPECT_EQ(recent_list_path("/c/dezoruv"), "/c/dezoruv/recent.txt");
    EXPECT_EQ(prefs_path("/c/dezoruv"), "/c/dezoruv/settings.json");
    EXPECT_FALSE(prefs_path(""));
    EXPECT_TRUE(current_home_environment().user_database_home.has_value());
}

}  // namespace
}  // namespace dz
