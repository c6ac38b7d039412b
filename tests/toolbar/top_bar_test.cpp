// The top bar's rules: pop-up buttons, Monitor, Linked playback, Record and the width needed.
#include <gtest/gtest.h>

#include "menu/popup_menu.h"
#include "support/test_app.h"
#include "toolbar/top_bar.h"

namespace dz {
namespace {

// Checks the decisions behind the top bar's buttons by calling the click functions on an app state
// set by hand. Monitor and Linked playback are switches whose result depends on fields left by
// earlier clicks, so those tests compare the state before and after. The Record button's label and
// colour are computed afresh from the recording and disinterleave flags. Device lists come from a
// scripted audio host, and the bar's width is plain arithmetic over the widths passed in.
class TopBarTest : public TestApp {};

// Monitoring that playback has suspended counts as on, so a plain click ends it instead of
// starting it again. Ctrl switches monitoring on together with the keep-during-playback flag; a
// second Ctrl+click drops that flag but leaves monitoring on. A missing output does not block the
// switch, it only adds the message, and only when monitoring is turned on.
TEST_F(TopBarTest, MonitorClicks) {
    const std::string none = "Monitoring needs an audio output, and the output is set to None.";
    struct Case {
        const char* name;
        bool monitoring, suspended, during, output_none, ctrl;
        bool monitoring_after, suspended_after, during_after;
        const char* status;
    };
    const Case cases[] = {
        {"on", false, false, false, false, false, true, false, false, ""},
        {"off", true, false, false, false, false, false, false, false, ""},
        {"on without output", false, false, false, true, false, true, false, false, none.c_str()},
        {"off without output: no message", true, false, false, true, false, false, false, false, ""},
        {"suspended by playback: off for good", false, true, false, false, false, false, false, false, ""},
        {"ctrl: on with playback", false, false, false, false, true, true, false, true, ""},
        {"ctrl again: keeps monitoring", true, false, true, false, true, true, false, false, ""},
        {"plain click clears everything", true, false, true, false, false, false, false, false, ""},
        {"ctrl without output", false, false, false, true, true, true, false, true, none.c_str()},
        {"ctrl while suspended", false, true, false, false, true, true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.monitoring = c.monitoring;
        app.monitoring_suspended = c.suspended;
        app.monitor_during_playback = c.during;
        app.engine.output_none = c.output_none;
        // Cleared so that a message can come only from this click and not from the row before.
        app.status = {};
        click_monitor(app, c.ctrl);
        EXPECT_EQ(app.monitoring, c.monitoring_after);
        EXPECT_EQ(app.monitoring_suspended, c.suspended_after);
        EXPECT_EQ(app.monitor_during_playback, c.during_after);
        EXPECT_EQ(app.status.text, c.status);
        // The light follows the monitoring state after the click, even when there is no output to
        // hear it through.
        EXPECT_EQ(monitor_lit(app), c.monitoring_after);
    }
    app.engine.output_none = false;
    EXPECT_NE(monitor_tooltip(false).find("Ctrl+click to keep monitoring"), std::string::npos);
    // rfind with position 0 tests for a prefix: it can match nowhere but at the start.
    EXPECT_EQ(monitor_tooltip(true).rfind("Always monitoring: ", 0), 0u);
}

// A click while linked unlinks but remembers the peer. A click while unlinked takes the remembered
// peer if it is still in the list, otherwise the first one, and remembers that instead.
TEST_F(TopBarTest, LinkedPlaybackPicksTheLastPeerWhenItStillRuns) {
    app.link_peers = {LinkPeer{.pid = 300}, LinkPeer{.pid = 200}};
    click_linked_playback(app);
    EXPECT_EQ(app.linked_peer, 300u);
    EXPECT_EQ(app.last_linked_peer, 300u);
    click_linked_playback(app);
    EXPECT_FALSE(app.linked_peer);
    EXPECT_EQ(app.last_linked_peer, 300u);
    // 200 is second in the list, so linking to it shows that the remembered peer goes before the
    // first.
    app.last_linked_peer = 200u;
    click_linked_playback(app);
    EXPECT_EQ(app.linked_peer, 200u);
    app.linked_peer.reset();
    app.last_linked_peer = 999u;  // gone
    click_linked_playback(app);
    EXPECT_EQ(app.linked_peer, 300u);
    EXPECT_EQ(app.last_linked_peer, 300u);
    app.linked_peer.reset();
    app.link_peers.clear();
    // With no peers there is nothing to pick, and the click leaves the link empty.
    click_linked_playback(app);
    EXPECT_FALSE(app.linked_peer);
}

// The cap counts characters, not bytes, and includes the three dots. A title of exactly that
// length stays whole, and an empty one gets a name of its own.
TEST_F(TopBarTest, LinkedWindowTitleIsCapped) {
    EXPECT_EQ(linked_window_text("", 42), "untitled (window 42)");
    EXPECT_EQ(linked_window_text("Drums", 7), "Drums (window 7)");
    const std::string exact(kLinkedTitleMaxChars, 'a');
    EXPECT_EQ(linked_window_text(exact, 1), exact + " (window 1)");
    // A long title is cut at a character boundary: 45 characters and "...".
    std::string long_title;
    // Two bytes per character, so a cut by byte count would give a different length and could
    // split one in half.
    for (int i = 0; i < 1000; ++i) long_title += "\xC3\xA9";  // é
    std::string expected;
    for (std::size_t i = 0; i < kLinkedTitleMaxChars - 3; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(linked_window_text(long_title, 9), expected + "... (window 9)");
    // Broken UTF-8 from a peer file is shown with replacement characters.
    EXPECT_EQ(linked_window_text("a\xFF", 3), "a\xEF\xBF\xBD (window 3)");
}

// Hovering mixes in 8% white, which is where 0.92 and 255 * 0.08 = 20.4 come from. Recording
// multiplies each channel by 0.8 instead: 239, 79, 91 become 191, 63, 73.
TEST_F(TopBarTest, RecordButton) {
    const ViewColors c = ViewColors::dark();
    EXPECT_EQ(record_button_label(app), "Record");
    EXPECT_EQ(record_button_fill(app, c, false), c.warning);
    const Color32 w = c.warning;  // 239, 79, 91
    EXPECT_EQ(record_button_fill(app, c, true),
              (Color32{scale_byte(w.r * 0.92f + 20.4f), scale_byte(w.g * 0.92f + 20.4f), scale_byte(w.b * 0.92f + 20.4f), 255}));
    app.recording = true;
    EXPECT_EQ(record_button_label(app), "Stop");
    // Darkened while recording, whether hovered or not.
    EXPECT_EQ(record_button_fill(app, c, true), (Color32{191, 63, 73, 255}));
    app.record_paused = true;
    EXPECT_EQ(record_button_label(app), "Paused");
    // A source set during recording changes the base colour, and the same darkening applies: 214,
    // 42, 200 times 0.8 is 171, 34, 160.
    app.disinterleave_source = app.doc;
    EXPECT_EQ(record_button_fill(app, c, false), (Color32{171, 34, 160, 255}));
    app.recording = app.record_paused = false;
    app.disinterleave_source = nullptr;
    // Before recording starts the armed flag alone gives that colour, at full strength.
    app.disinterleave_armed = true;
    EXPECT_EQ(record_button_fill(app, c, false), (Color32{214, 42, 200, 255}));
    app.disinterleave_armed = false;

    // The argument is whether Shift is held: with it the click appends, without it the click
    // starts or stops.
    EXPECT_EQ(record_click_action(true).kind(), Action::RecordAppend);
    EXPECT_EQ(record_click_action(false).kind(), Action::RecordToggle);
}

// A duplex device can both record and play, so one scripted entry must turn up in both lists.
TEST_F(TopBarTest, RecordOptionsRefreshDevicesBothWays) {
    fakes.audio_host.devices_script = {FakeAudioHost::duplex("Desk"), FakeAudioHost::duplex("Phones")};
    click_record_options(app);
    EXPECT_TRUE(app.record_options_open);
    EXPECT_EQ(app.input_devices, (std::vector<std::string>{"Desk", "Phones"}));
    EXPECT_EQ(app.output_devices, (std::vector<std::string>{"Desk", "Phones"}));
    fakes.audio_host.devices_script.pop_back();  // refreshed on closing too
    click_record_options(app);
    EXPECT_FALSE(app.record_options_open);
    EXPECT_EQ(app.input_devices, std::vector<std::string>{"Desk"});
}

// The terms after 200 are the buttons and the gaps between them: 6 before each, 28 for Monitor, 44
// for Record options and 92 for Record. The sum is 404. A peer adds the Linked playback button, 28
// and its gap of 6.
TEST_F(TopBarTest, WidthNeeded) {
    // First frame: the Record options button counts as 44; peers add 34.
    EXPECT_EQ(top_bar_needed_width(200.0f, false, Rect{}), 200.0f + 6 + 28 + 6 + 44 + 6 + 92 + 10 + 12);
    EXPECT_EQ(top_bar_needed_width(200.0f, true, Rect{}) - top_bar_needed_width(200.0f, false, Rect{}), 34.0f);
    // Once the Record options button has been laid out, its own width replaces the 44, so 51 gives
    // 411.
    EXPECT_EQ(top_bar_needed_width(200.0f, false, Rect{0, 0, 51, 28}), 200.0f + 6 + 28 + 6 + 51 + 6 + 92 + 10 + 12);
    // A width that is not a number is treated like a button not yet laid out; otherwise the whole
    // sum would be NaN.
    EXPECT_EQ(top_bar_needed_width(200.0f, false, Rect{0, 0, std::nanf(""), 0}), top_bar_needed_width(200.0f, false, Rect{}));
}

}  // namespace
}  // namespace dz
