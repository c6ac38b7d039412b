// The mini window's body with scripted pointer frames: the buttons' actions, seeking on the
// strip, the meters' colours and the state words.
#include "mini/mini_window.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "scripted_frames.h"
#include "support/test_app.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

class MiniBodyTest : public TestApp {
protected:
    // One frame of the body in a 360 × 100 window at the origin.
    std::vector<Action> frame(Mouse mouse, bool shift = false, float width = 360.0f, float height = 100.0f) {
        std::vector<Action> actions;
        ImGui::GetIO().KeyShift = shift;
        frames.frame(mouse, [&] {
            painter = RecordingPainter();
            Layout ui(painter, ViewRect{0, 0, width, height}, ui_id("mini"));
            draw_mini_window(app, actions, ui);
        });
        return actions;
    }
    std::vector<Action> click(Point at, bool shift = false) {
        frame({at, false}, shift);  // the pointer arrives: the window is hovered from now on
        frame({at, true}, shift);
        return frame({at, false}, shift);
    }

    ScriptedFrames frames;
    RecordingPainter painter;
};

TEST_F(MiniBodyTest, ButtonsQueueTheirActions) {
    EXPECT_EQ(click({24, 24}), std::vector<Action>{Action::RecordToggle});
    EXPECT_EQ(click({24, 24}, true), std::vector<Action>{Action::RecordAppend});
    EXPECT_EQ(click({62, 24}), std::vector<Action>{Action::Stop});
    EXPECT_EQ(click({100, 24}), std::vector<Action>{Action::PlayPause});
    EXPECT_EQ(click({336, 24}), std::vector<Action>{Action::ToggleMiniWindow});
    app.recording = true;
    EXPECT_EQ(click({62, 24}), std::vector<Action>{Action::RecordToggle});  // Stop stops the recording
    EXPECT_TRUE(click({200, 24}).empty());  // the clock is no button
}

TEST_F(MiniBodyTest, TheStripSeeksButNeverPastTheLastFrame) {
    set_doc(make_doc(1, 1000));
    // A drag from inside the strip out past its right end (x1 − 8 = 352).
    frame({{300, 70}, false});
    frame({{300, 70}, true});
    frame({{359, 70}, true});
    EXPECT_DOUBLE_EQ(app.engine.shared->play_pos.load(), 999.0);
    frame({{359, 70}, false});
    click({8 + 344.0f / 4, 70});
    EXPECT_NEAR(app.engine.shared->play_pos.load(), 250.0, 1.0);
}

TEST_F(MiniBodyTest, MetersTurnToTheWarningColourAt099) {
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    app.meter_levels[0] = 0.99f;
    app.meter_levels[1] = 0.98f;
    frame({});
    std::vector<PaintedShape> bars;
    for (const PaintedShape& s : painter.of(Kind::RectFilled))
        if (s.points[0].x == 360.0f - 106.0f && s.points[1].x < 360.0f - 106.0f + 56.0f) bars.push_back(s);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].color, colors.warning);
    EXPECT_EQ(bars[1].color, colors.accent);
    EXPECT_NEAR(bars[0].points[1].x - bars[0].points[0].x, 55.92f, 0.01f);
}

TEST_F(MiniBodyTest, StateWordsAndANarrowStrip) {
    set_doc(std::make_shared<Doc>());
    frame({});
    EXPECT_TRUE(painter.find_text("Press R to record"));
    app.recording = true;
    frame({});
    EXPECT_TRUE(painter.find_text("waiting for input"));
    app.capturing = true;
    frame({});
    EXPECT_TRUE(painter.find_text("recording"));
    app.record_paused = true;
    frame({});
    EXPECT_TRUE(painter.find_text("paused"));
    // A strip narrower than 40 points: no strip, no word.
    frame({}, false, 55.0f);
    EXPECT_FALSE(painter.find_text("paused"));
    app.recording = app.capturing = app.record_paused = false;
}

TEST_F(MiniBodyTest, RecordingShowsTheInputLevelsInTheWarningColour) {
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    set_doc(std::make_shared<Doc>());
    app.recording = true;
    app.mini_levels = {0.5f, 0.0f, 1.0f};
    frame({});
    std::vector<PaintedShape> columns;
    for (const PaintedShape& s : painter.of(Kind::Line))
        if (s.color == colors.warning && s.points[0].x == s.points[1].x) columns.push_back(s);
    ASSERT_EQ(columns.size(), 2u);  // the zero level draws nothing
    const float column = 344.0f / 160.0f;
    EXPECT_FLOAT_EQ(columns[0].points[0].x, 8.0f + 0.5f * column);
    EXPECT_FLOAT_EQ(columns[1].points[0].x, 8.0f + 2.5f * column);
    app.recording = false;
}

TEST_F(MiniBodyTest, AStatusMessageGoesAwayWithoutInput) {
    app.set_status_text("Recorded 2.34 s");
    frame({});
    EXPECT_TRUE(painter.find_text("Recorded 2.34 s"));
    // The strip asks for the frame that hides the message, at most a second ahead.
    EXPECT_GT(fakes.repaint.delayed_count.load(), 0);
    EXPECT_DOUBLE_EQ(fakes.repaint.last_delay.load(), 1.0);
    fakes.clock.advance(3.5);
    frame({});
    EXPECT_TRUE(painter.find_text("Recorded 2.34 s"));
    EXPECT_NEAR(fakes.repaint.last_delay.load(), 0.5, 1e-9);
    fakes.clock.advance(0.5);
    frame({});
    EXPECT_FALSE(painter.find_text("Recorded 2.34 s"));
}

}  // namespace
}  // namespace dz
