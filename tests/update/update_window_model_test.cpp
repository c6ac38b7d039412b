// The Software update window as data: its lines and buttons in every state, and what clicks,
// Enter and Escape ask for.
#include "update/update_window_model.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

using Style = UpdateLineStyle;
using R = UpdateRequest;

// Two table-driven tests feed hand-built update states to update_window_layout, compare the result
// with literal text, then pass such layouts to update_window_request and compare the request that
// comes back. The layout is the link between the two functions: a request is worked out from it,
// the clicked button and two key flags. Each table runs in one loop inside one test, so its rows
// carry a name that is printed when they fail. The offered update has a fixed version, and just
// its notes vary.
UpdateInfo offered(std::vector<std::string> notes) { return {"1.11.0", "D.zip", "00", std::move(notes)}; }

// One row holds the three inputs of update_window_layout, then the expected lines and buttons.
// Rows are filled by position, so a field that moves here must move in the rows too.
struct LayoutCase {
    const char* name;
    UpdateState state;
    bool unsaved;
    // Empty in all rows but one. The row with a path also has unsaved work, and expects the path
    // in the text, the advice to save first and OK as its single button.
    std::optional<std::string> installed_path;
    std::vector<UpdateLine> lines;
    std::vector<std::string> buttons;
};

TEST(UpdateWindowModelTest, LayoutOfEveryState) {
    // Two notes give four lines: the heading, the current version and one line per note. Empty
    // notes leave just the first two. The row with notes also sets unsaved, yet still expects
    // Update now and Later, so unsaved work does not hold back the download.
    const LayoutCase cases[] = {
        {"idle (a state lock that could not be read) shows the checking text", {UpdateState::Idle{}}, false, {},
         {{Style::Plain, "Checking for a new version..."}}, {}},
        {"checking", {UpdateState::Checking{}}, false, {}, {{Style::Plain, "Checking for a new version..."}}, {}},
        {"up to date", {UpdateState::UpToDate{}}, false, {}, {{Style::Plain, "Dezoruv 1.10.0 is the latest version."}}, {"OK"}},
        {"available with notes", {UpdateState::Available{offered({"Faster", "Safer"})}}, true, {},
         {{Style::Strong, "Dezoruv 1.11.0 is available"},
          {Style::Plain, "You have 1.10.0."},
          {Style::Plain, "\xE2\x80\xA2  Faster"},
          {Style::Plain, "\xE2\x80\xA2  Safer"}},
         {"Update now", "Later"}},
        {"available without notes", {UpdateState::Available{offered({})}}, false, {},
         {{Style::Strong, "Dezoruv 1.11.0 is available"}, {Style::Plain, "You have 1.10.0."}}, {"Update now", "Later"}},
        {"installing", {UpdateState::Installing{}}, false, {}, {{Style::Progress, "Downloading and installing..."}}, {}},
        {"installed in place", {UpdateState::Installed{"1.11.0"}}, false, {},
         {{Style::Plain, "Dezoruv 1.11.0 is installed."}, {Style::Plain, "Restart Dezoruv to start using it."}},
         {"Restart now", "Later"}},
        {"installed elsewhere with unsaved work", {UpdateState::Installed{"1.11.0"}}, true, "/home/u/Applications/Dezoruv.app",
         {{Style::Plain, "Dezoruv 1.11.0 is installed."},
          {Style::Plain,
           "This copy of Dezoruv could not be changed, so the new version was installed at /home/u/Applications/Dezoruv.app."},
          {Style::Plain, "Save your work, then restart Dezoruv to use it."}},
         {"OK"}},
        {"failed", {UpdateState::Failed{"curl: (6) Could not resolve host: x"}}, false, {},
         {{Style::Warning, "The update did not finish"},
          {Style::Plain, "curl: (6) Could not resolve host: x"},
          {Style::Plain, "You can also download the latest version from https://dezoruv.example/download."}},
         {"OK"}},
    };
    for (const LayoutCase& c : cases) {
        const UpdateWindowLayout layout = update_window_layout(c.state, c.unsaved, c.installed_path);
        // Whole vectors are compared, so the order, the style and the number of lines count as
        // well as the text.
        EXPECT_EQ(layout.lines, c.lines) << c.name;
        EXPECT_EQ(layout.buttons, c.buttons) << c.name;
        // The flag follows from the state alone, so the table needs no column for it.
        EXPECT_EQ(layout.installing, c.state.is<UpdateState::Installing>()) << c.name;
    }
}

TEST(UpdateWindowModelTest, ButtonsEnterAndEscape) {
    const auto available = update_window_layout({UpdateState::Available{offered({"x"})}}, false, {});
    const auto installed = update_window_layout({UpdateState::Installed{"1.11.0"}}, false, {});
    // Differs from the layout above just in the unsaved flag, which turns Enter from Restart into
    // Close.
    const auto installed_unsaved = update_window_layout({UpdateState::Installed{"1.11.0"}}, true, {});
    const auto installing = update_window_layout({UpdateState::Installing{}}, false, {});
    const auto checking = update_window_layout({UpdateState::Checking{}}, false, {});
    const auto failed = update_window_layout({UpdateState::Failed{"x"}}, false, {});

    struct Case {
        const char* name;
        // A reference, so the layouts must be named locals that outlive the table; a temporary
        // here would be easy to leave dangling.
        const UpdateWindowLayout& layout;
        // An index into the layout's buttons: for the available layout 0 is Update now and 1 is
        // Later. Empty means no click.
        std::optional<std::size_t> clicked;
        bool enter, escape;
        R expected;
    };
    // The "Enter restarts" row sets both keys and expects Restart, which fixes that Enter wins
    // over Escape.
    const Case cases[] = {
        {"Update now", available, 0, false, false, R::Update},
        {"Later", available, 1, true, false, R::Close},  // a click wins over Enter
        {"Enter offers the update", available, {}, true, false, R::Update},
        {"Restart now", installed, 0, false, false, R::Restart},
        {"Enter restarts", installed, {}, true, true, R::Restart},
        {"Enter with unsaved work only closes", installed_unsaved, {}, true, false, R::Close},
        {"Escape while installing is ignored", installing, {}, false, true, R::None},
        {"Enter while installing does nothing", installing, {}, true, false, R::None},
        {"Escape while checking closes", checking, {}, false, true, R::Close},
        {"Escape after a failure closes", failed, {}, false, true, R::Close},
        {"nothing", available, {}, false, false, R::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update_window_request(c.layout, c.clicked, c.enter, c.escape), c.expected) << c.name;
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(available.offered);
    EXPECT_EQ(available.offered->notes, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace dz
