// The theme the user chose travels with the preferences file: written once chosen (never
// before, so an untouched file keeps its keys), read back at the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "prefs/prefs_file.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

class ThemePrefsTest : public TestApp {
protected:
    ThemePrefsTest() { fakes.paths.config = (folder / "dezoruv").string(); }
    test::TempFolder folder{"dz-theme"};
};

TEST_F(ThemePrefsTest, AChosenThemeIsWrittenAndReadBack) {
    app.load_prefs();
    EXPECT_EQ(app.prefs_json().find("dark_theme"), std::string::npos);  // not chosen: not written

    app.dark_theme = false;
    app.theme_chosen = true;
    app.save_prefs_if_changed();
    EXPECT_NE(app.last_prefs_json.find("  \"dark_theme\": false\n}"), std::string::npos);

    TestServices other;
    other.paths.config = fakes.paths.config;
    AppState next(other.services());
    ASSERT_TRUE(next.dark_theme);  // a new window starts dark
    next.load_prefs();
    EXPECT_FALSE(next.dark_theme);
    EXPECT_TRUE(next.theme_chosen);
    EXPECT_EQ(next.last_prefs_json, app.last_prefs_json);  // nothing to write at start

    EXPECT_EQ(parse_prefs("{\"dark_theme\": true}")->dark_theme, true);
    EXPECT_FALSE(parse_prefs("{\"dark_theme\": 1}"));  // booleans only, as every key
}

// View > "Switch to light theme" is a choice as the Preferences' Light is: the next frame's
// settings write keeps it for the next start.
TEST_F(ThemePrefsTest, TheViewMenuSwitchIsKeptOverARestart) {
    app.load_prefs();
    dispatch(Action::ToggleTheme);
    app.save_prefs_if_changed();

    TestServices other;
    other.paths.config = fakes.paths.config;
    AppState next(other.services());
    next.load_prefs();
    EXPECT_FALSE(next.dark_theme);
}

}  // namespace
}  // namespace dz
