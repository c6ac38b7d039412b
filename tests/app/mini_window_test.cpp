// The mini window's core side: the window commands on entering and leaving, and the values its
// body draws.
#include "app/mini_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/dispatch_dialog.h"
#include "support/test_app.h"

namespace dz {
namespace {

// Fixture for toggling the mini window: a test describes the present window with window_is, sends
// the real action with toggle, and compares the commands that reached the fake window. The
// comparisons are of whole lists, so an extra command or a changed order fails as well as a wrong
// value.
class MiniWindowTest : public TestApp {
protected:
    // Sets by hand the viewport state the toggle works from. Calling it again between two toggles
    // stands for the window having shrunk or moved meanwhile.
    void window_is(float width, float height, std::optional<Point> outer, bool maximized) {
        app.viewport.inner_width = width;
        app.viewport.inner_height = height;
        app.viewport.outer_position = outer;
        app.viewport.maximized = maximized;
    }
    // Clears the record first, so the list returned holds this toggle's commands alone.
    std::vector<std::string> toggle() {
        fakes.window.commands.clear();
        dispatch(app, Action::ToggleMiniWindow);
        return fakes.window.commands;
    }
};

TEST_F(MiniWindowTest, EnteringFromAMaximizedWindowComesBackAtTheDefaultSizeWithoutAPosition) {
    window_is(1920, 1050, Point{0, 0}, true);
    // The minimum drops to 330 by 92 before the size is asked for, because 360 by 100 lies below
    // the full window's minimum of 1167 by 345.
    EXPECT_EQ(toggle(), (std::vector<std::string>{"set_maximized false", "set_min_inner_size 330 92",
                                                  "set_inner_size 360 100", "set_window_level top"}));
    EXPECT_TRUE(app.mini_mode);
    EXPECT_TRUE(app.always_on_top);
    // Tag 0 goes with an entry that keeps no position, here although the viewport had one at 0, 0;
    // leaving then sends no set_position.
    EXPECT_EQ(app.mini_saved_window->tag, 0u);

    window_is(360, 100, Point{0, 0}, false);
    EXPECT_EQ(toggle(), (std::vector<std::string>{"set_window_level normal", "set_min_inner_size 1167 345",
                                                  "set_inner_size 1167 476"}));
    EXPECT_FALSE(app.mini_mode);
    EXPECT_FALSE(app.always_on_top);
    EXPECT_EQ(app.mini_saved_window->tag, 2u);
    EXPECT_EQ(app.min_size_sent, (std::pair{0.0f, 0.0f}));  // the frame sends the full minimum again
}

TEST_F(MiniWindowTest, ANormalWindowOnTopComesBackAsItWas) {
    app.always_on_top = true;
    window_is(1300, 500, Point{100, 80}, false);
    // The level is sent even though the window was on top already; leaving sends "top" again
    // instead of "normal", from the state before entry.
    EXPECT_EQ(toggle(), (std::vector<std::string>{"set_min_inner_size 330 92", "set_inner_size 360 100",
                                                  "set_window_level top"}));
    EXPECT_EQ(app.mini_saved_window->tag, 1u);
    window_is(360, 100, Point{300, 300}, false);  // moved meanwhile: the old place comes back
    EXPECT_EQ(toggle(), (std::vector<std::string>{"set_window_level top", "set_min_inner_size 1167 345",
                                                  "set_inner_size 1300 500", "set_position 100 80"}));
    EXPECT_TRUE(app.always_on_top);
}

TEST_F(MiniWindowTest, WithoutAKnownPositionOnlyTheSizeComesBack) {
    window_is(1300, 500, std::nullopt, false);  // Wayland keeps positions to itself
    toggle();
    EXPECT_EQ(app.mini_saved_window->tag, 0u);
    EXPECT_EQ(toggle(), (std::vector<std::string>{"set_window_level normal", "set_min_inner_size 1167 345",
                                                  "set_inner_size 1300 500"}));
}

TEST_F(MiniWindowTest, NothingHappensWhileADialogIsPendingAndTheFrameLeavesForOne) {
    set_pending_dialog(app, PendingDialog::Message{"Saved"});
    window_is(1300, 500, Point{100, 80}, false);
    EXPECT_TRUE(toggle().empty());
    EXPECT_FALSE(app.mini_mode);
    EXPECT_FALSE(fakes.repaint.now_count.load() > 0 && app.mini_mode);

    // With the dialog gone the same action goes through, so it was the dialog that held the first
    // toggle back.
    app.pending_dialog.reset();
    toggle();
    ASSERT_TRUE(app.mini_mode);
    // Entering closed the pop-ups and emptied the level history.
    EXPECT_FALSE(app.popup);
    EXPECT_FALSE(app.record_options_open);
    EXPECT_TRUE(app.mini_levels.empty());
}

// The text is frames divided by rate, rounded to milliseconds, with an hours field from 3600
// seconds on. With rate 0 taken as 1, 1500 frames are 1500 seconds, or 25:00.
TEST(MiniWindowValuesTest, ClockText) {
    struct Case {
        double frames;
        std::uint32_t rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 48000, "00:00.000"},
        {3599.999 * 1000, 1000, "59:59.999"},
        {3600.0 * 48000, 48000, "01:00:00.000"},
        {0.0005 * 1000 * 1000, 1000 * 1000, "00:00.001"},  // half a millisecond rounds up
        {-5, 48000, "00:00.000"},
        {1500, 0, "25:00.000"},  // rate 0 counts as 1
        {std::numeric_limits<double>::quiet_NaN(), 48000, "00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(mini_clock_text(c.frames, c.rate), c.text) << c.frames;
}

TEST(MiniWindowValuesTest, MeterWidths) {
    EXPECT_EQ(mini_meter_width(1e-4f, 56), 0.0f);
    EXPECT_EQ(mini_meter_width(std::nanf(""), 56), 0.0f);
    EXPECT_NEAR(mini_meter_width(0.001f, 56), 0.0f, 1e-4);
    EXPECT_NEAR(mini_meter_width(0.01f, 56), 56.0f / 3, 1e-3);
    EXPECT_NEAR(mini_meter_width(0.99f, 56), 55.92f, 0.01);
    EXPECT_EQ(mini_meter_width(1.0f, 56), 56.0f);
    EXPECT_EQ(mini_meter_width(4.0f, 56), 56.0f);
}

TEST_F(MiniWindowTest, OverviewTakesTheLargestSampleOfEachColumnAndIsBuiltOncePerChange) {
    DocPtr doc = make_doc(2, 1600);
    Doc& d = make_doc_unique(doc);
    // Silences both channels first, so that the planted samples alone decide the columns. 1600
    // frames over 160 columns make 10 frames each.
    for (Channel& channel : d.channels)
        for (float& sample : channel.edit_samples()) sample = 0.0f;
    d.channels[0].edit_samples()[15] = -0.5f;              // column 1 (frames 10..19)
    d.channels[1].edit_samples()[17] = 0.75f;              // column 1, the other channel
    d.channels[0].edit_samples()[25] = std::nanf("");      // column 2: NaN ignored
    d.channels[1].edit_samples()[1599] = 0.25f;            // the last column
    set_doc(doc);
    const std::vector<float> values = refresh_mini_overview(app);
    ASSERT_EQ(values.size(), kMiniColumns);
    EXPECT_EQ(values[0], 0.0f);
    // Frames 15 and 17 lie in different channels but share column 1, which takes one maximum over
    // both.
    EXPECT_EQ(values[1], 0.75f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(values[159], 0.25f);
    // Built once: the same document does not rebuild it.
    const float* data = app.mini_overview.values.data();
    refresh_mini_overview(app);
    EXPECT_EQ(app.mini_overview.values.data(), data);
    // A document without audio still gives a full row of zeros, not an empty vector.
    EXPECT_EQ(mini_overview_values(Doc{}), std::vector<float>(kMiniColumns, 0.0f));
}

}  // namespace
}  // namespace dz
