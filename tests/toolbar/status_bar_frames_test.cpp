// The status bar over scripted toolkit frames: the texts it lays out, the markers flag, the
// zoom slider, the ":" command line and the status message's time.
#include <gtest/gtest.h>

#include "bar_frames.h"

namespace dz {
namespace {

class StatusBarFrames : public BarFrames {
protected:
    void SetUp() override {
        panel = Panel::Bottom;
        set_doc(make_doc(6, 88200));
        idle();
    }
    // The right part from the right edge: 14, the flag (22), the spacing of 8, 10, the slider.
    static Point flag() { return {1200 - 14 - 11, 580}; }
    static constexpr float kSliderRight = 1200 - 14 - 22 - 8 - 10;
    void open_command_line() {
        app.command_open = true;
        app.command_focus = true;
        app.command_text.clear();
        idle();
        EXPECT_NE(GImGui->ActiveId, 0u);  // the field has the focus in the frame that opens it
    }
    void type(const char* text, Key key) {
        frame({-1e6f, -1e6f}, false, {}, text);
        frame({-1e6f, -1e6f}, false, {key});
        idle();
    }
};

TEST_F(StatusBarFrames, LeftPartTexts) {
    EXPECT_TRUE(painter.find_text("44100 Hz \xC2\xB7 32-bit float \xC2\xB7 6 channels"));
    EXPECT_EQ(painter.find_text("44100 Hz \xC2\xB7 32-bit float \xC2\xB7 6 channels")->points[0].x, 14.0f);
    EXPECT_TRUE(painter.find_text("\xC2\xB7  2.00 s  \xC2\xB7  2.0 MB"));
    app.recording = true;
    app.capturing = true;
    idle();
    ASSERT_TRUE(painter.find_text("\xE2\x97\x8F recording"));
    EXPECT_EQ(painter.find_text("\xE2\x97\x8F recording")->color, ViewColors::dark().warning);
    app.recording = app.capturing = false;
}

TEST_F(StatusBarFrames, MarkersFlagAndZoomSlider) {
    click(flag());
    EXPECT_TRUE(app.show_regions);
    click(flag());
    EXPECT_FALSE(app.show_regions);

    // A click halfway along the track zooms to the middle of the scale.
    const float left = kSliderRight - 110 + 6, right = kSliderRight - 6;
    click({(left + right) / 2, 580});
    EXPECT_NEAR(app.view_len, 88200.0 * std::exp(-std::log(88200.0 / 16) * 0.5), 1e-6);

    // Ten samples: the slider is dimmed and ignores the pointer.
    set_doc(make_doc(1, 10));
    click({right, 580});
    EXPECT_EQ(app.view_len, 16.0);
    const auto circles = painter.of(PaintedShape::Kind::Circle);
    ASSERT_FALSE(circles.empty());
    EXPECT_EQ(circles.back().color, scale(ViewColors::dark().weak_text, 0.5f));
}

TEST_F(StatusBarFrames, CommandLineRunsOnlyItsWords) {
    open_command_line();
    ASSERT_TRUE(painter.find_text(":"));
    type("halfspeed", Key::Enter);
    EXPECT_FALSE(app.command_open);
    EXPECT_EQ(app.record_speed, 2.0);
    EXPECT_EQ(app.status.text, "Press Record: the take is turned into half speed when you stop");
    ASSERT_TRUE(painter.find_text("Press Record: the take is turned into half speed when you stop"));

    open_command_line();
    type("quit; rm -rf ~", Key::Enter);
    EXPECT_EQ(app.status.text, "Unknown command: quit; rm -rf ~");
    EXPECT_EQ(app.record_speed, 2.0);

    // Escape closes without running; so does Backspace on an empty line.
    open_command_line();
    type("doublespeed", Key::Escape);
    EXPECT_FALSE(app.command_open);
    EXPECT_EQ(app.record_speed, 2.0);
    open_command_line();
    frame({-1e6f, -1e6f}, false, {Key::Backspace});
    EXPECT_FALSE(app.command_open);

    // A click elsewhere closes it without running the text.
    open_command_line();
    frame({-1e6f, -1e6f}, false, {}, "disinterleave");
    click({400, 580});
    idle();
    EXPECT_FALSE(app.command_open);
    EXPECT_FALSE(app.disinterleave_armed);
}

TEST_F(StatusBarFrames, StatusMessageShowsForSixSeconds) {
    app.set_status("Saved");
    fakes.clock.advance(5.9);
    const int before = fakes.repaint.delayed_count.load();
    idle();
    EXPECT_TRUE(painter.find_text("Saved"));
    EXPECT_EQ(fakes.repaint.delayed_count.load(), before + 1);  // so it goes on time without input
    EXPECT_NEAR(fakes.repaint.last_delay.load(), 0.1, 1e-9);
    fakes.clock.advance(0.1);
    idle();
    EXPECT_FALSE(painter.find_text("Saved"));
}

}  // namespace
}  // namespace dz
