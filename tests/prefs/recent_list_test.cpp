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
    // The name with a bad byte stays in memory but is not written: as U+FFFD it would name
    // another file.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(TempFolder::read(file), real);
    EXPECT_EQ(read_recent_list(file), lines_of({real.c_str()}));
    EXPECT_TRUE(read_recent_list(std::nullopt).empty());
}

// A name the text cannot hold as it is stays in the list in memory and is left out of the
// file, even when a file of that name exists; every other name reads back as it was.
TEST(RecentList, NamesTheTextCannotHoldAreLeftOutOfTheFile) {
    TempFolder folder;
    const std::string file = folder / "recent.txt";
    const std::string kept = folder / "kept.wav";
    TempFolder::write(kept, "");
    using namespace std::string_literals;
    const struct {
        std::string name;  // in the folder
        bool held;
    } cases[] = {
        {"plain.wav", true},
        {"return\rinside.wav", true},
        {"tab\tand\x7f.wav", true},
        {"ends in a return\r", false},    // would read back one character short
        {"line\nfeed.wav", false},        // would read back as two lines
        {"kept.wav\0tail"s, false},       // would name the file before the NUL
        {"bad\xff.wav", false},           // would be written with U+FFFD
        {"half\xE2\x82.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::string name = folder.path() + "/" + c.name;
        if (c.name.find('\0') == std::string::npos) TempFolder::write(name, "");
        std::vector<std::string> list;
        remember_recent_path(list, kept, file);
        remember_recent_path(list, name, file);
        EXPECT_EQ(list, (std::vector<std::string>{name, kept}));
        EXPECT_EQ(TempFolder::read(file), c.held ? name + "\n" + kept : kept);
        EXPECT_EQ(read_recent_list(file), c.held ? list : std::vector<std::string>{kept});
        EXPECT_EQ(recent_text_can_hold(name), c.held);
    }
    EXPECT_FALSE(recent_text_can_hold(""));
}

// A line holding a NUL byte is no path, though the part before the NUL names a file.
TEST(RecentList, ALineWithANulByteIsNoPath) {
    TempFolder folder;
    const std::string real = folder / "song.wav";
    TempFolder::write(real, "");
    const std::string with_nul = real + std::string(1, '\0') + "tail";
    EXPECT_TRUE(path_exists(real));
    EXPECT_FALSE(path_exists(with_nul));
    const std::string file = folder / "recent.txt";
    TempFolder::write(file, with_nul + "\n" + real + "\r\n" + with_nul);
    EXPECT_EQ(read_recent_list(file), lines_of({real.c_str()}));
    using namespace std::string_view_literals;
    EXPECT_EQ(recent_list_from_text("/a\n/b\0\n/c"sv, [](const std::string&) { return true; }), lines_of({"/a", "/c"}));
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
