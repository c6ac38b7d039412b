// The status bar: the sample's facts, the recording state, the ":" command line and the zoom
// slider.
#include <gtest/gtest.h>

#include "support/test_app.h"
#include "toolbar/status_bar.h"

namespace dz {
namespace {

// Checks the functions behind the status bar by calling them on an app state set by hand, with no
// toolkit frames. The label functions turn a document or the app into text, and give no value when
// there is nothing to show. run_command_line and step_command_line are judged by the fields they
// leave behind: the armed speed factor, the disinterleave flag, the status text and whether the
// line is open. Those fields carry over from call to call, so the order of commands within a test
// matters. The slider functions map between a fraction and a view length on a logarithmic scale.
class StatusBarTest : public TestApp {};

// The count alone picks the last word: 0, 1 and 2 have words of their own, and 3 and 6 print as a
// number.
TEST_F(StatusBarTest, FormatLabelNamesTheChannelCount) {
    struct Case {
        std::size_t channels;
        std::uint32_t rate;
        Depth depth;
        const char* label;
    };
    const Case cases[] = {
        {1, 44100, Depth::Float32, "44100 Hz \xC2\xB7 32-bit float \xC2\xB7 Mono"},
        {2, 48000, Depth::Int16, "48000 Hz \xC2\xB7 16-bit int \xC2\xB7 Stereo"},
        {3, 44100, Depth::Float32, "44100 Hz \xC2\xB7 32-bit float \xC2\xB7 3 channels"},
        {6, 96000, Depth::Int16, "96000 Hz \xC2\xB7 16-bit int \xC2\xB7 6 channels"},
        {0, 44100, Depth::Float32, "44100 Hz \xC2\xB7 32-bit float \xC2\xB7 No audio"},
    };
    for (const Case& c : cases) {
        DocPtr d = make_doc(c.channels, 10, c.rate);
        d->depth = c.depth;
        EXPECT_EQ(format_label(*d), c.label);
    }
    // A new document's two empty channels are still stereo.
    EXPECT_EQ(format_label(Doc{}), "44100 Hz \xC2\xB7 32-bit float \xC2\xB7 Stereo");
}

// Size is channels times frames times bytes per sample, in units of 1024 * 1024 bytes. Two
// channels of 88200 floats make 705600 bytes, which is 0.67 and prints as 0.7; at 44100 Hz the
// 88200 frames last 2.00 s.
TEST_F(StatusBarTest, SizeSelectionAndRecordingTexts) {
    EXPECT_EQ(size_label(*make_doc(2, 88200)), "\xC2\xB7  2.00 s  \xC2\xB7  0.7 MB");
    EXPECT_EQ(size_label(*make_doc(0, 0)), "\xC2\xB7  0.00 s  \xC2\xB7  0.0 MB");
    // A rate of 0 divides as 1.
    EXPECT_EQ(size_label(*make_doc(1, 3, 0)), "\xC2\xB7  3.00 s  \xC2\xB7  0.0 MB");

    set_doc(make_doc(2, 441000));
    app.time_fmt = TimeFormat::Samples;
    EXPECT_FALSE(selection_label(app));
    app.selection = Selection{500, 500};
    EXPECT_FALSE(selection_label(app));
    // The start prints in the chosen time format, here samples, while the length is always checked
    // in seconds: 110250 - 44100 = 66150 frames, and 66150 / 44100 = 1.500. Equal ends, as in the
    // case before, count as no selection.
    app.selection = Selection{44100, 88200 + 22050};
    EXPECT_EQ(selection_label(app), "Selection 44100  (1.500 s)");

    // The flags are added one at a time and never taken back, so this also fixes their priority:
    // paused wins over capturing, and capturing wins over merely recording.
    EXPECT_FALSE(record_state_label(app));
    app.recording = true;
    EXPECT_EQ(record_state_label(app), "\xE2\x97\x8F waiting for input");
    app.capturing = true;
    EXPECT_EQ(record_state_label(app), "\xE2\x97\x8F recording");
    app.record_paused = true;
    EXPECT_EQ(record_state_label(app), "\xE2\x97\x8F paused (Space to resume)");
    app.recording = app.capturing = app.record_paused = false;
}

// The speed word toggles: the same word again cancels, the other word replaces the factor. Speed
// and disinterleave exclude each other, so arming one clears the other. For a known command the
// first word decides and the rest is ignored; an unknown one is echoed whole, trimmed at both
// ends.
TEST_F(StatusBarTest, CommandWordsAndTheirTexts) {
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    const std::string half_armed = "Press Record: the take is turned into half speed when you stop";
    const std::string double_armed = "Press Record: the take is turned into double speed when you stop";
    struct Step {
        const char* typed;
        const char* status;
        std::optional<double> speed;
        bool disinterleave;
    };
    // One session of commands, each step seeing what the previous one left.
    const Step steps[] = {
        {"halfspeed", half_armed.c_str(), 2.0, false},
        {"halfspeed", "halfspeed cancelled", std::nullopt, false},
        {"doublespeed", double_armed.c_str(), 0.5, false},
        {"  halfspeed   now please ", half_armed.c_str(), 2.0, false},  // replaces 0.5 without "cancelled"
        {"disinterleave", "Disinterleave: press Record, and the new audio is interleaved with the sample when you stop",
         std::nullopt, true},
        {"doublespeed", double_armed.c_str(), 0.5, false},  // disarms disinterleave
        {"disinterleave", nullptr, std::nullopt, true},
        {"disinterleave", "Disinterleave cancelled", std::nullopt, false},
        {"HalfSpeed", "Unknown command: HalfSpeed", std::nullopt, false},
        {"\xE2\x80\x83rm -rf /\xC2\xA0", "Unknown command: rm -rf /", std::nullopt, false},  // em space, no-break space
        {"half\xE2\x80\x83speed", "Unknown command: half\xE2\x80\x83speed", std::nullopt, false},
    };
    // The sample must not be empty here, or disinterleave would be refused instead of armed.
    set_doc(make_doc(1, 1000));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        app.command_open = true;
        app.command_text = s.typed;
        run_command_line(app, app.command_text);
        // A null status marks a step whose message is not compared; its armed state still is.
        if (s.status) {
            EXPECT_EQ(app.status.text, s.status);
        }
        EXPECT_EQ(app.record_speed, s.speed);
        EXPECT_EQ(app.disinterleave_armed, s.disinterleave);
        EXPECT_FALSE(app.command_open);
        EXPECT_EQ(app.command_text, s.typed);  // kept until the next opening
    }
    // Nothing typed only closes.
    app.status = {};
    app.command_open = true;
    // Blank text counts as nothing typed, so it gives no "Unknown command" message.
    run_command_line(app, " \t ");
    EXPECT_FALSE(app.command_open);
    EXPECT_EQ(app.status.text, "");
}

// A refusal still has side effects: disinterleave drops an armed speed factor before it finds that
// the sample is empty.
TEST_F(StatusBarTest, CommandsRefuseWhileRecordingAndWithoutAudio) {
    set_doc(make_doc(2, 0));
    app.record_speed = 0.5;
    run_command_line(app, "disinterleave");
    EXPECT_EQ(app.status.text, "Disinterleave needs something already recorded to splice with");
    EXPECT_FALSE(app.record_speed);  // still cleared
    EXPECT_FALSE(app.disinterleave_armed);

    // With 100 frames present the empty-sample refusal cannot apply, so the message must come from
    // the recording check.
    set_doc(make_doc(2, 100));
    app.recording = true;
    run_command_line(app, "disinterleave");
    EXPECT_EQ(app.status.text, "Stop recording first, then enter :disinterleave");
    EXPECT_FALSE(app.disinterleave_armed);
    run_command_line(app, "doublespeed");
    EXPECT_EQ(app.status.text, "Stop recording first, then enter :doublespeed");
    EXPECT_FALSE(app.record_speed);
    app.record_speed = 2.0;  // an armed factor can still be cancelled
    run_command_line(app, "halfspeed");
    EXPECT_EQ(app.status.text, "halfspeed cancelled");
    EXPECT_FALSE(app.record_speed);
    app.recording = false;
}

// The second flag alone closes the line without running it, yet it is also set in the Enter and
// Escape rows, so the keys have to be looked at before the loss of focus. In the last row the line
// stays open although that flag is set, because the field is still waiting for its focus.
TEST_F(StatusBarTest, CommandLineKeys) {
    set_doc(make_doc(1, 100));
    struct Case {
        const char* name;
        CommandLineKeys keys;
        bool open_after;
        bool ran;
    };
    const Case cases[] = {
        {"typing", {true, false, false, false, false, false, false}, true, false},
        {"escape", {true, true, false, true, false, false, false}, false, false},
        {"backspace on empty", {true, false, false, false, true, true, false}, false, false},
        {"backspace on text", {true, false, false, false, true, false, false}, true, false},
        {"enter", {true, true, true, false, false, false, false}, false, true},
        {"click elsewhere", {true, true, false, false, false, false, false}, false, false},
        {"focus still pending", {false, true, false, false, false, false, true}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.command_open = true;
        // The text is the same in each round, even for "backspace on empty": whether the line is
        // empty comes from the keys passed in, not from this string.
        app.command_text = "halfspeed";
        // Must be cleared each round. A factor of 2.0 left from the "enter" row would make a
        // second halfspeed cancel it, and has_value() would no longer tell whether the command
        // ran.
        app.record_speed.reset();
        app.status = {};
        step_command_line(app, c.keys);
        EXPECT_EQ(app.command_open, c.open_after);
        EXPECT_EQ(app.record_speed.has_value(), c.ran);
    }
}

// The closest zoom is 16 samples, so the slider needs at least 17 to have a range. An empty
// document counts as length 1, which keeps the ratio of lengths defined.
TEST_F(StatusBarTest, ZoomSliderScaleAndAnchor) {
    // Below 17 samples the slider is inert and changes nothing.
    set_doc(make_doc(1, 10));
    EXPECT_FALSE(zoom_slider_active(*app.doc));
    zoom_from_slider(app, 1.0f);
    EXPECT_EQ(app.view_len, 16.0);
    set_doc(make_doc(1, 17));
    EXPECT_TRUE(zoom_slider_active(*app.doc));
    EXPECT_FALSE(zoom_slider_active(Doc{}));
    EXPECT_EQ(zoom_slider_length(Doc{}), 1.0);

    set_doc(make_doc(1, 160000));  // the scale spans a ratio of 10000
    // The fraction is log(length / view) / log(length / 16). For a view of 1600 that is log(100) /
    // log(10000) = 0.5. A view of 4 would pass the end and is held at 1, and NaN reads as fully
    // zoomed out.
    EXPECT_EQ(zoom_slider_fraction(160000, 160000), 0.0f);
    EXPECT_FLOAT_EQ(zoom_slider_fraction(160000, 1600), 0.5f);
    EXPECT_EQ(zoom_slider_fraction(160000, 4), 1.0f);
    EXPECT_EQ(zoom_slider_fraction(160000, std::nan("")), 0.0f);

    // The playhead in view keeps its place on screen.
    set_playhead(4000.0);
    zoom_from_slider(app, 0.5f);
    EXPECT_NEAR(app.view_len, 1600.0, 1e-6);
    // The playhead stood at 4000 / 160000 = 0.025 of the old view, so the new one starts 0.025 *
    // 1600 = 40 samples before it, at 3960.
    EXPECT_NEAR(app.view_start, 4000.0 - 0.025 * 1600.0, 1e-6);
    // Out of view: the middle stays; the whole-sample end of the scale shows everything.
    set_playhead(100.0);
    // The view now covers 3960 to 5560, so a playhead at 100 lies outside it and the middle, 4760,
    // is the anchor.
    const double middle = app.view_start + app.view_len / 2;
    zoom_from_slider(app, 0.75f);
    EXPECT_NEAR(app.view_start + app.view_len / 2, middle, 1e-6);
    zoom_from_slider(app, 0.0f);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 160000.0);
    zoom_from_slider(app, 7.0f);  // clamped to the closest zoom
    EXPECT_NEAR(app.view_len, 16.0, 1e-9);
}

}  // namespace
}  // namespace dz
