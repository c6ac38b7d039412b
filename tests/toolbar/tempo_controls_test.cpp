// The tempo field, the speed knob and the Waveform/Spectrum switch: their texts and rules.
#include <gtest/gtest.h>

#include <cmath>

#include "support/test_app.h"
#include "toolbar/tempo_controls.h"

namespace dz {
namespace {

// Checks the rules of the tempo field, the speed knob, the view switch and the time signature
// without drawing them. Typing, dragging, scrolling and stepping all start from the tempo at the
// playhead and store their result in app.bpm, or in the tempo marker that governs the playhead.
// Drag and scroll keep a fraction in the app between calls, so several small movements add up to
// one step. Tests that chain such calls depend on their order, since each expected tempo builds on
// the last.
class TempoControlsTest : public TestApp {
protected:
    // A document with a tempo marker at 1000 holding `bpm`, the playhead after it.
    void with_tempo_marker(float bpm) {
        set_doc(make_doc(1, 10000));
        Marker m = make_marker(1000);
        m.bpm = bpm;
        make_doc_unique(app.doc).markers.push_back(m);
        // Past the marker at 1000, so that its tempo and not app.bpm applies at the playhead.
        set_playhead(2000.0);
    }
    // Needs with_tempo_marker() first: the first marker is read and its tempo dereferenced without
    // a check.
    float marker_bpm() const { return *app.doc->markers[0].bpm; }
};

TEST_F(TempoControlsTest, DisplayAndTypingTexts) {
    struct Case {
        float tempo;
        const char* whole;
        const char* fraction;
        const char* typing;
    };
    const Case cases[] = {
        {120.0f, "120", ".000", "120"},
        {98.25f, "98", ".250", "98.25"},
        {999.999f, "999", ".999", "999.999"},
        {72.1239f, "72", ".124", "72.124"},
        {140.5f, "140", ".500", "140.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tempo_display_text(c.tempo).whole, c.whole);
        EXPECT_EQ(tempo_display_text(c.tempo).fraction, c.fraction);
        EXPECT_EQ(tempo_typing_text(c.tempo), c.typing);
    }
}

// The whole text must be one decimal number, apart from blanks around it and a leading plus. 1e39
// is too large for a float but fits a double, so it is held at the largest float; 1e400 overflows
// a double as well and is refused. Limiting to the tempo range comes later, so 1e9 still reads
// here.
TEST_F(TempoControlsTest, OnlyFiniteNumbersRead) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"150", 150.0f},  {"  98.5\t", 98.5f}, {"+72", 72.0f},  {"1e9", 1e9f},    {"1e39", 3.4028235e38f},
        {"nan", {}},      {"NaN", {}},         {"inf", {}},     {"-inf", {}},     {"infinity", {}},
        {"", {}},         {"   ", {}},         {"abc", {}},     {"120bpm", {}},   {"1e400", {}},
        {"0x10", {}},     {"1,5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_typed_tempo(c.text), c.value);
    }
}

// Escape is weighed before the loss of focus that comes with it, otherwise the second row would
// commit 150. Text that does not read as a number ends the typing and leaves the tempo alone. A
// number is rounded to three decimals and held between 20 and 999.999.
TEST_F(TempoControlsTest, TypingEndsOnEnterEscapeOrClickAway) {
    set_doc(make_doc(1, 1000));
    struct Case {
        const char* typed;
        bool enter, escape, lost_focus;
        float bpm_after;
        bool still_typing;
    };
    const Case cases[] = {
        {"150", true, false, false, 150.0f, false},
        {"150", false, true, true, 120.0f, false},      // Escape after editing: no change
        {"150", false, false, true, 150.0f, false},     // clicking elsewhere commits
        {"150", false, false, false, 120.0f, true},     // still typing
        {"letters", true, false, false, 120.0f, false},
        {"nan", true, false, false, 120.0f, false},
        {"inf", false, false, true, 120.0f, false},
        {"1e9", true, false, false, 999.999f, false},   // clamped
        {"5", true, false, false, 20.0f, false},
        {"98.25049", true, false, false, 98.25f, false},  // three decimals
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each round starts from 120, which is also the result expected when nothing is committed.
        app.bpm = 120.0f;
        start_tempo_typing(app, app.tempo_at_playhead());
        EXPECT_EQ(app.tempo_edit_text, "120");
        EXPECT_TRUE(app.tempo_focus_pending);
        finish_tempo_typing(app, tempo_typing_outcome(c.enter, c.escape, c.lost_focus), c.typed);
        EXPECT_FLOAT_EQ(app.bpm, c.bpm_after);
        EXPECT_EQ(app.tempo_edit_text.has_value(), c.still_typing);
        if (c.still_typing) {
            // While typing goes on, the app keeps the unfinished text for the next frame.
            EXPECT_EQ(*app.tempo_edit_text, c.typed);
        }
        // The "still typing" row leaves the field open; closing it here gives the next row a fresh
        // start.
        app.tempo_edit_text.reset();
    }
}

// The tempo shown is the stored one times the speed factor, and a typed tempo is divided by it
// again. Committing the 150 on display therefore stores 150 / 1.5 = 100 and changes nothing, and
// 300 stores 200.
TEST_F(TempoControlsTest, VarispeedShowsAndStoresTheMapTempo) {
    set_doc(make_doc(1, 1000));
    app.bpm = 100.0f;
    app.varispeed = 1.5f;
    EXPECT_FLOAT_EQ(app.tempo_at_playhead(), 150.0f);
    finish_tempo_typing(app, TempoTyping::Commit, "150");
    EXPECT_FLOAT_EQ(app.bpm, 100.0f);
    finish_tempo_typing(app, TempoTyping::Commit, "300");
    EXPECT_FLOAT_EQ(app.bpm, 200.0f);
}

TEST_F(TempoControlsTest, DragScrollAndSteps) {
    set_doc(make_doc(1, 1000));
    // Three points of drag make one BPM, with up as negative. After 2 points 2/3 is collected and
    // the tempo stays; the third point completes a step, which goes from 120.4 rounded to 120 and
    // gives 121.
    app.bpm = 120.4f;
    start_tempo_drag(app);
    drag_tempo(app, app.tempo_at_playhead(), -2.0f, false);  // 2 points up: not yet
    EXPECT_FLOAT_EQ(app.bpm, 120.4f);
    drag_tempo(app, app.tempo_at_playhead(), -1.0f, false);  // 1 more: one BPM from the rounded tempo
    EXPECT_FLOAT_EQ(app.bpm, 121.0f);
    drag_tempo(app, app.tempo_at_playhead(), 6.0f, false);   // 6 down: two BPM slower
    EXPECT_FLOAT_EQ(app.bpm, 119.0f);
    drag_tempo(app, app.tempo_at_playhead(), 10.0f, true);   // Shift: 0.01 per point
    EXPECT_FLOAT_EQ(app.bpm, 118.9f);
    // A new drag forgets the old fraction.
    app.tempo_drag_acc = 0.9f;
    start_tempo_drag(app);
    EXPECT_EQ(app.tempo_drag_acc, 0.0f);

    app.bpm = 100.0f;
    app.tempo_scroll_acc = 0.0f;
    // Scrolling collects 0.05 BPM per point: 10 points give 0.5, and the next 10 complete one
    // step.
    scroll_tempo(app, app.tempo_at_playhead(), 10.0f, false);  // 0.5 collected
    EXPECT_FLOAT_EQ(app.bpm, 100.0f);
    scroll_tempo(app, app.tempo_at_playhead(), 10.0f, false);
    EXPECT_FLOAT_EQ(app.bpm, 101.0f);
    scroll_tempo(app, app.tempo_at_playhead(), -20.0f, true);  // Shift: 0.005 per point
    EXPECT_FLOAT_EQ(app.bpm, 100.9f);
    // A non-finite fraction starts again from nothing.
    app.tempo_scroll_acc = std::nanf("");
    scroll_tempo(app, app.tempo_at_playhead(), 1.0f, false);
    EXPECT_FLOAT_EQ(app.bpm, 100.9f);
    // Were the NaN kept, each later sum would be NaN too and scrolling would stop working.
    EXPECT_TRUE(std::isfinite(app.tempo_scroll_acc));

    // Steps go from the tempo shown, not from a rounded one.
    app.bpm = 98.25f;
    step_tempo(app, app.tempo_at_playhead(), true, false);
    EXPECT_FLOAT_EQ(app.bpm, 99.25f);
    step_tempo(app, app.tempo_at_playhead(), false, true);
    EXPECT_FLOAT_EQ(app.bpm, 99.15f);
}

TEST_F(TempoControlsTest, TypedTempoGoesIntoTheMarkerWithAnUndoStep) {
    with_tempo_marker(90.0f);
    // A redo entry is planted so that its removal by the edit can be seen.
    app.redo_stack.push_back(UndoStep{"x", app.doc, {}});
    finish_tempo_typing(app, TempoTyping::Commit, "95");
    EXPECT_FLOAT_EQ(marker_bpm(), 95.0f);
    EXPECT_EQ(app.bpm, 120.0f);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack[0].label, "Edit tempo");
    EXPECT_TRUE(app.redo_stack.empty());
    finish_tempo_typing(app, TempoTyping::Commit, "inf");
    EXPECT_FLOAT_EQ(marker_bpm(), 95.0f);
    EXPECT_EQ(app.undo_stack.size(), 1u);
}

// The knob works in octaves: its value is the base-2 logarithm of the speed, held at 1 for 2x, and
// NaN reads as the centre. A drag covers one octave in 80 points and scrolling one in 400, so a
// scroll of -200 gives 2^-0.5 = 0.7071. A drag of 1.5 points moves 0.019 octave, near enough to
// the centre to snap back to 1x.
TEST_F(TempoControlsTest, SpeedKnob) {
    EXPECT_EQ(varispeed_text(1.0f), "1.00x");
    EXPECT_EQ(varispeed_text(1.5f), "1.50x");
    EXPECT_EQ(speed_knob_value(std::nanf("")), 0.0f);
    EXPECT_EQ(speed_knob_value(8.0f), 1.0f);

    // Empty input reports that nothing moved.
    EXPECT_FALSE(move_speed_knob(app, {}));
    struct Case {
        const char* name;
        float start;
        SpeedKnobInput input;
        float after;
    };
    const Case cases[] = {
        {"80 up reaches 2x", 1.0f, {true, -80.0f, 0.0f, false}, 2.0f},
        {"and stops there", 2.0f, {true, -40.0f, 0.0f, false}, 2.0f},
        {"80 down from 2x back to 1x", 2.0f, {true, 80.0f, 0.0f, false}, 1.0f},
        {"near the centre snaps", 1.0f, {true, -1.5f, 0.0f, false}, 1.0f},
        {"scroll half an octave", 1.0f, {false, 0.0f, -200.0f, false}, 0.70710677f},
        {"double click resets", 1.7f, {false, 0.0f, 0.0f, true}, 1.0f},
        {"a NaN drag changes nothing", 1.5f, {true, std::nanf(""), 0.0f, false}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.varispeed = c.start;
        move_speed_knob(app, c.input);
        EXPECT_FLOAT_EQ(app.varispeed, c.after);
    }
}

// The number is the side clicked, 0 for Waveform and 1 for Spectrum, and the flag is Shift. A
// plain click shows that side alone; Shift adds it to what is shown and never takes one away.
TEST_F(TempoControlsTest, ViewSwitch) {
    using D = DisplayMode;
    EXPECT_EQ(display_after_click(D::Waveform, 1, true), D::Dual);
    EXPECT_EQ(display_after_click(D::Dual, 0, false), D::Waveform);
    EXPECT_EQ(display_after_click(D::Spectrum, 1, true), D::Spectrum);  // Shift on the one shown keeps it
    EXPECT_EQ(display_after_click(D::Dual, 0, true), D::Dual);
    EXPECT_EQ(display_after_click(D::Waveform, 1, false), D::Spectrum);
}

TEST_F(TempoControlsTest, TimeSignatureLabelAndChoices) {
    EXPECT_EQ(time_signature_label(7), "7/4");
    // The choices offered need not include every number: 8 is left out on purpose of this check.
    EXPECT_EQ(std::count(kTimeSignatureChoices.begin(), kTimeSignatureChoices.end(), 8u), 0);
    app.beats_per_bar = 3;
    EXPECT_EQ(beats_per_bar_at_playhead(app), 3u);
}

}  // namespace
}  // namespace dz
