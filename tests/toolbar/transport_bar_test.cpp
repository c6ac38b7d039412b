// The transport bar's rules: the Snap label, the clock's template, To start, Play's action and
// the speed factor handed to the engine.
#include <gtest/gtest.h>

#include "support/test_app.h"
#include "toolbar/transport_bar.h"

namespace dz {
namespace {

// Calls the transport bar's functions directly on the fixture's app, without drawing a frame, and
// checks what they return or leave in the app and engine state. The pure rules, such as labels and
// templates, are compared with literals. The others first set app fields, then make the call and
// read the result back.
class TransportBarTest : public TestApp {};

TEST_F(TransportBarTest, SnapLabel) {
    struct Case {
        Snap snap;
        const char* label;
    };
    // The flags are positional: grid, regions, samples, zero, pitch. Two set flags are already
    // enough for "Multiple".
    const Case cases[] = {
        {{}, "Snap: Off"},
        {{true, false, false, false, false}, "Snap: Grid"},
        {{false, true, false, false, false}, "Snap: Regions"},
        {{false, false, true, false, false}, "Snap: Samples"},
        {{false, false, false, true, false}, "Snap: Zero"},
        {{false, false, false, false, true}, "Snap: Pitch"},
        {{true, false, false, true, false}, "Snap: Multiple"},
        {{true, true, true, true, true}, "Snap: Multiple"},
    };
    for (const Case& c : cases) EXPECT_EQ(snap_label(c.snap), c.label);
}

TEST_F(TransportBarTest, ClockTemplates) {
    EXPECT_EQ(clock_template(TimeFormat::Seconds), "00:00:00.000");
    EXPECT_EQ(clock_template(TimeFormat::Samples), "00000000");
    EXPECT_EQ(clock_template(TimeFormat::Bars), "000.0.000");
}

TEST_F(TransportBarTest, ToStartMovesPlayheadSelectionAndView) {
    set_doc(make_doc(1, 1000));
    std::vector<Action> actions;
    // A view already at the start keeps its length.
    app.view_len = 5000.0;
    set_playhead(700.0);
    app.selection = Selection{100, 200};
    click_to_start(app, actions);
    EXPECT_EQ(app.engine.shared->play_pos.load(), 0.0);
    EXPECT_FALSE(app.selection);
    EXPECT_EQ(app.view_len, 5000.0);
    // Stops the test here if no action was queued, since the next line indexes the first one.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind(), Action::ToStart);
    // Scrolled further: back to 0 and the length clamped to the sample.
    app.view_start = 300.0;
    // With the view at 300, the length of 5000 is cut to the document's 1000 frames.
    click_to_start(app, actions);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 1000.0);
    app.view_len = 1000.0;

    EXPECT_EQ(play_click_action(true).kind(), Action::PlayHalfSpeed);
    EXPECT_EQ(play_click_action(false).kind(), Action::PlayPause);
}

TEST_F(TransportBarTest, RecordingAndPunchInPlayAtSpeedOne) {
    struct Case {
        bool recording, punching;
        float varispeed, factor;
    };
    // Outside recording and punch-in the speed is held to 0.5..2, so 3.0 gives 2.0 and 0.1 gives
    // 0.5, while NaN falls back to 1.
    const Case cases[] = {
        {false, false, 1.5f, 1.5f}, {true, false, 1.5f, 1.0f}, {false, true, 0.7f, 1.0f},
        {false, false, 3.0f, 2.0f}, {false, false, 0.1f, 0.5f}, {false, false, std::nanf(""), 1.0f},
    };
    for (const Case& c : cases) {
        app.recording = c.recording;
        // An empty buffer is enough: its presence marks the punch-in, not its contents.
        if (c.punching) app.punch_audio = std::vector<float>{};
        app.varispeed = c.varispeed;
        publish_rate_factor(app);
        EXPECT_EQ(app.engine.shared->rate_factor.load(), c.factor);
        // Only punching cases set this, so it must be cleared or later cases would also play at 1.
        app.punch_audio.reset();
    }
    app.recording = false;
    app.varispeed = 1.0f;
}

TEST_F(TransportBarTest, WidthNeeded) {
    // The terms add up to 1098, whole numbers a float holds exactly, so plain equality works.
    EXPECT_EQ(transport_needed_width(700.0f, 70.0f, 40.0f), 700.0f + 8 + 92 + 8 + 84 + 8 + 176 + 10 + 12);
}

}  // namespace
}  // namespace dz
