// The per-frame update on TestApp: the order of the phases, the house-keeping phases, the
// actions after layout, and the repaint schedule.
#include "app/frame_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "app/dispatch_dialog.h"
#include "app/frame_phases.h"
#include "io/wav_writer.h"
#include "openfile/open_files.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

// A user-interface side that records what the frame asked of it and appends scripted actions
// in its layout phase.
class ScriptedUi : public FrameUi {
public:
    // Appends without ever being reset, so the length of `themes` is the number of theme builds
    // since the test began.
    void apply_theme(bool dark) override { themes.push_back(dark); }
    // -1 is no phase number, so it marks in `phases` where the toolkit starts among the numbered
    // phases.
    void begin_ui(FrameInput&) override { phases.push_back(-1); }
    // Hands over the scripted actions once and clears them, so a script set before one frame does
    // not run again in the next.
    void layout(AppState&, FrameInput&, std::vector<Action>& actions) override {
        for (const Action& a : next_actions) actions.push_back(a);
        next_actions.clear();
    }
    void phase_started(int phase) override { phases.push_back(phase); }

    std::vector<bool> themes;
    std::vector<int> phases;
    std::vector<Action> next_actions;
};

class FrameUpdateTest : public TestApp {
protected:
    // For tests that need no events or window facts: each call starts from a default FrameInput,
    // so nothing carries over from an earlier frame's input.
    void frame() {
        FrameInput input;
        frame(input);
    }
    // Takes the input by reference so that a test can read back what the frame did to it, such as
    // `consumed`. Only `phases` starts afresh here; `themes` goes on growing. The app's invariants
    // are checked after every frame, so each test covers them as well.
    void frame(FrameInput& input) {
        ui.phases.clear();
        update_frame(app, input, ui);
        EXPECT_TRUE(check_invariants(app));
    }
    // Without this call the fake host has no device and opening the input fails, which the retry
    // test relies on. Call it before the first frame that should find the card.
    void add_device() {
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Card"));
        fakes.audio_host.default_input = "Card";
        fakes.audio_host.default_output = "Card";
    }
    // Counts the input streams built since the test began, not those open now; an unchanged count
    // across a frame means that nothing was reopened.
    int input_builds() const {
        return static_cast<int>(std::count_if(fakes.audio_host.builds.begin(), fakes.audio_host.builds.end(),
                                              [](const FakeBuild& b) { return b.input; }));
    }
    ScriptedUi ui;
};

TEST_F(FrameUpdateTest, PhasesRunInOrderWithTheToolkitStartedBeforeLayout) {
    frame();
    std::vector<int> expected;
    // Phases 1 to 19 are announced before the toolkit starts, so the whole record reads 1…19, -1,
    // 20, 21. A phase added, dropped or moved must be matched here.
    for (int p = 1; p <= 19; ++p) expected.push_back(p);
    expected.push_back(-1);  // begin_ui, inside phase 19 before the layout
    expected.push_back(20);
    expected.push_back(21);
    EXPECT_EQ(ui.phases, expected);
}

TEST_F(FrameUpdateTest, ThemeIsBuiltOnceAndAgainOnlyAfterAToggle) {
    frame();
    frame();
    EXPECT_EQ(ui.themes, std::vector<bool>{true});
    ui.next_actions = {Action::ToggleTheme};
    frame();  // the toggle runs among the actions, after the theme phase
    // The toggle is handed over in the layout, when this frame's theme phase is already past; the
    // light theme is therefore built one frame later.
    EXPECT_EQ(ui.themes, std::vector<bool>{true});
    EXPECT_TRUE(app.theme_chosen);
    frame();
    EXPECT_EQ(ui.themes, (std::vector<bool>{true, false}));
}

TEST_F(FrameUpdateTest, ActionsRunAfterLayoutInTheirOrder) {
    set_doc(make_doc(2, 1000));
    app.selection = Selection{100, 200};
    // The cut takes out 100 to 200, the undo puts it back and leaves one redo step. The loop
    // toggle comes last, so its message is the one that stays, and it must not clear the redo
    // stack.
    ui.next_actions = {Action::Cut, Action::Undo, Action::ToggleLoop};
    frame();
    EXPECT_EQ(app.doc->length(), 1000u);  // cut, then undone
    EXPECT_EQ(app.status.text, "Loop on");  // the last message of the frame wins
    EXPECT_EQ(app.redo_stack.size(), 1u);
}

TEST_F(FrameUpdateTest, TitleIsSentOnlyWhenItChanges) {
    frame();
    // The three escaped bytes are an en dash in UTF-8; the space after them also ends the last hex
    // escape.
    EXPECT_EQ(fakes.window.title, "Dezoruv \xE2\x80\x93 Recording 01");
    // Counts the commands that begin with "set_title" instead of reading the title, since sending
    // the same title twice would leave the title looking right.
    const auto sent = std::count_if(fakes.window.commands.begin(), fakes.window.commands.end(),
                                    [](const std::string& c) { return c.rfind("set_title", 0) == 0; });
    frame();
    EXPECT_EQ(std::count_if(fakes.window.commands.begin(), fakes.window.commands.end(),
                            [](const std::string& c) { return c.rfind("set_title", 0) == 0; }),
              sent);
    // An empty title is shown as "Untitled", and the change is noticed by the next frame without
    // any further signal from the test.
    make_doc_unique(app.doc).title.clear();
    frame();
    EXPECT_EQ(fakes.window.title, "Dezoruv \xE2\x80\x93 Untitled");
}

TEST_F(FrameUpdateTest, QuitRequestClosesAtTheStartOfTheNextFrame) {
    app.quit_requested = true;
    frame();
    EXPECT_FALSE(app.quit_requested);
    EXPECT_TRUE(app.closing);
    EXPECT_TRUE(fakes.window.closed);
}

TEST_F(FrameUpdateTest, CloseRequestWithUnsavedAudioAsksInstead) {
    set_doc(make_doc(2, 100));
    app.dirty = true;
    FrameInput input;
    input.close_requested = true;
    frame(input);
    // Looks through the whole list, as the same frame may send other commands, such as the title.
    EXPECT_NE(std::find(fakes.window.commands.begin(), fakes.window.commands.end(), "cancel_close"),
              fakes.window.commands.end());
    ASSERT_TRUE(app.pending_dialog);
    EXPECT_TRUE(app.pending_dialog->is<PendingDialog::ConfirmClose>());

    // Ctrl+W on a clean sample closes at once.
    app.dirty = false;
    // The second way to close: a key press in place of the window's own close request. The unsaved
    // mark is gone by now, so nothing is asked.
    FrameInput keys;
    KeyEvent w;
    w.key = w.physical_key = Key::W;
    w.modifiers.ctrl = w.modifiers.command = true;
    keys.push(w);
    frame(keys);
    EXPECT_TRUE(keys.events[0].consumed);
    EXPECT_TRUE(app.closing);
    EXPECT_TRUE(fakes.window.closed);
}

TEST_F(FrameUpdateTest, ShortcutsQueueActionsThatRunAfterLayout) {
    FrameInput input;
    KeyEvent l;
    l.key = l.physical_key = Key::L;
    l.modifiers.ctrl = l.modifiers.command = true;
    input.push(l);
    frame(input);
    EXPECT_TRUE(input.events[0].consumed);
    EXPECT_TRUE(app.loop_on);
    EXPECT_EQ(app.status.text, "Loop on");

    // While a text field has the focus the key stays with it.
    FrameInput focused;
    focused.push(l);
    focused.widget_has_keyboard_focus = true;
    frame(focused);
    EXPECT_FALSE(focused.events[0].consumed);
    // A second toggle would have switched the loop off, so its still being on shows that the key
    // did nothing.
    EXPECT_TRUE(app.loop_on);
}

TEST_F(FrameUpdateTest, HandedOverFilesLoadInOrderAtTheNextFrame) {
    namespace fs = std::filesystem;
    const test::TempFolder folder("dz-frame-open");
    const fs::path& dir = folder.path();
    const std::vector<std::vector<float>> audio(1, std::vector<float>(50, 0.1f));
    ASSERT_TRUE(write_wav(dir / "First.wav", 44100, audio, WavFormat::int16()).ok());
    ASSERT_TRUE(write_wav(dir / "Second.wav", 44100, audio, WavFormat::int16()).ok());
    // Both files wait in a queue outside `app`. They load in the order given, each replacing the
    // sample before it, so "Second" is what remains; the last check of the test makes sure the
    // frame emptied the queue.
    pending_open_files().hand_over(std::vector<std::string>{(dir / "First.wav").string(), (dir / "Second.wav").string()});
    frame();
    EXPECT_EQ(app.doc->title, "Second");
    EXPECT_EQ(app.undo_stack.back().label, "Load sample");
    EXPECT_TRUE(pending_open_files().take_all().empty());
}

TEST_F(FrameUpdateTest, DeviceLabelRemembersTheLineUpDelayPerDevicePair) {
    frame();
    EXPECT_EQ(app.device_label, "fake|default|default|128");
    // The next frame files this delay under the current label. A pair with no entry starts at 0,
    // and going back to the first pair brings 12.5 back.
    app.lineup_delay_ms = 12.5f;
    frame();
    EXPECT_EQ(app.lineup_delays.at("fake|default|default|128"), 12.5f);
    app.input_device = "Other";
    frame();
    EXPECT_EQ(app.device_label, "fake|Other|default|128");
    EXPECT_EQ(app.lineup_delay_ms, 0.0f);
    app.input_device.reset();
    frame();
    EXPECT_EQ(app.lineup_delay_ms, 12.5f);
}

TEST_F(FrameUpdateTest, TempoMapIsPublishedOnlyWhenItChanges) {
    frame();
    const auto published = [&] {
        // The map is shared with the engine's side, so it is read under its own mutex.
        std::lock_guard lock(app.engine.shared->tempo_map.mutex);
        return app.engine.shared->tempo_map.value;
    };
    const auto first = published();
    frame();
    EXPECT_EQ(published(), first);
    app.bpm = 90.0f;
    frame();
    EXPECT_NE(published(), first);
    EXPECT_EQ(app.engine.shared->click_bpm.load(), 90.0f);
}

TEST_F(FrameUpdateTest, AudioSideFlagsAndViewFollowing) {
    set_doc(make_doc(2, 44100 * 60));
    EngineShared& e = *app.engine.shared;
    app.metronome = true;
    // Set by hand to the wrong value, so that the check after the frame proves the frame cleared
    // it.
    e.free_click.store(true);
    frame();
    EXPECT_FALSE(e.free_click.load());  // a sample with audio never clicks on its own
    EXPECT_FALSE(e.tape.load());        // no tape ramp with the metronome on
    app.metronome = false;
    // Minus infinity decibels must come out as a gain of exactly 0, not as a very small one.
    app.input_gain_db = -std::numeric_limits<float>::infinity();
    frame();
    EXPECT_TRUE(e.tape.load());
    EXPECT_EQ(e.input_gain.load(), 0.0f);

    // Following the playhead.
    app.view_start = 0.0;
    app.view_len = 44100.0;
    e.playing.store(true);
    e.play_pos.store(100000.0);
    frame();
    // The view is set so that the playhead stands a tenth of its length from the left edge: 44100
    // / 10 = 4410 frames, so it starts at 95590.
    EXPECT_DOUBLE_EQ(app.view_start, 100000.0 - 4410.0);
    app.auto_scroll = false;
    // Well outside the view, which ends at 95590 + 44100 = 139690; with auto-scroll off the view
    // stays all the same.
    e.play_pos.store(500000.0);
    frame();
    EXPECT_DOUBLE_EQ(app.view_start, 100000.0 - 4410.0);

    // Recording shows the last 5 to 30 s of the growing sample.
    e.playing.store(false);
    app.auto_scroll = true;
    app.recording = true;
    frame();
    // The sample is 60 s long, so the view is held at its upper limit of 30 s and starts at 60 -
    // 30 = 30 s, its end on the newest audio.
    EXPECT_DOUBLE_EQ(app.view_len, 30.0 * 44100);
    EXPECT_DOUBLE_EQ(app.view_start, 30.0 * 44100);
    EXPECT_TRUE(e.record_clock.load());
    app.recording = false;
}

TEST_F(FrameUpdateTest, PlayRangeFollowsSelectionThenLoop) {
    set_doc(make_doc(2, 10000));
    make_doc_unique(app.doc).loops = {{100, 200}, {300, 400}};
    app.loop_on = true;
    // Past the end of the two loops: the frame pulls it back to the last one, index 1, and so
    // plays 300 to 400.
    app.current_loop = 5;
    frame();
    EXPECT_EQ(app.current_loop, 1u);
    EXPECT_EQ(app.engine.shared->play_start.load(), 300u);
    EXPECT_EQ(app.engine.shared->play_end.load(), 400u);
    // The loop is still on; a selection goes before it in setting the range.
    app.selection = Selection{10, 20};
    frame();
    EXPECT_EQ(app.engine.shared->play_start.load(), 10u);
    EXPECT_EQ(app.engine.shared->play_end.load(), 20u);
}

TEST_F(FrameUpdateTest, FailedInputIsRetriedEveryThreeSecondsAndMonitoringReports) {
    frame();  // no device: the open fails
    ASSERT_TRUE(app.input_retry_at);
    const double failed_at = *app.input_retry_at;
    fakes.clock.advance(3.0);
    frame();  // exactly 3 s: not yet
    // The wait must be longer than 3 s, not equal to it, so an unchanged time of the last try
    // shows that no new one was made. One millisecond more brings the retry.
    EXPECT_EQ(app.input_retry_at, failed_at);
    fakes.clock.advance(0.001);
    frame();
    EXPECT_EQ(app.input_retry_at, fakes.clock.monotonic);

    // The clock has not moved since the last try, so the three-second wait would still hold this
    // one back; wanting the input overrides it. The failure then switches monitoring off again and
    // tells the user, where the silent retries before it showed nothing.
    app.monitoring = true;
    frame();  // wanted: tried at once, and the failure shows
    EXPECT_FALSE(app.monitoring);
    EXPECT_FALSE(app.engine.shared->monitoring.load());
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text.rfind("Cannot monitor the input: ", 0), 0u) << message->text;
}

TEST_F(FrameUpdateTest, InputOpensAndTheWindowRepaintsEvery33ms) {
    add_device();
    frame();
    EXPECT_TRUE(app.engine.has_input());
    EXPECT_EQ(input_builds(), 1);
    EXPECT_FALSE(app.engine.input_record);
    frame();
    EXPECT_EQ(input_builds(), 1);  // the same device stays open
    EXPECT_EQ(repaint_choice(app), RepaintChoice::After33ms);
    EXPECT_DOUBLE_EQ(fakes.repaint.last_delay.load(), 0.033);
}

TEST_F(FrameUpdateTest, ThePacedLookAtTheInputDrawsOnlyWhatIsNew) {
    add_device();
    // Opened here so that there is an output stream for the removed-device error at the end of the
    // test.
    app.engine.open_output();
    frame();
    ASSERT_EQ(repaint_choice(app), RepaintChoice::After33ms);
    // Silence, or input below the meters' threshold: nothing new to show, the window sleeps.
    EXPECT_FALSE(paced_look_wants_frame(app));
    // Only the second channel is raised, so a look that read the first channel alone would fail
    // the check at 0.01.
    app.engine.shared->in_peak[1] = 0.002f;
    EXPECT_FALSE(paced_look_wants_frame(app));
    // Input the meters show: a frame.
    app.engine.shared->in_peak[1] = 0.01f;
    EXPECT_TRUE(paced_look_wants_frame(app));
    EXPECT_FLOAT_EQ(app.engine.shared->in_peak[1].load(), 0.01f);  // the look leaves the peak to the frame
    // This frame takes up the peak, so the next look finds nothing new.
    frame();
    // A look that finds nothing asks for the next one 33 ms on, so the looks go on while
    // the stream stays open.
    const int looks = fakes.repaint.delayed_count.load();
    EXPECT_FALSE(paced_look_wants_frame(app));
    EXPECT_EQ(fakes.repaint.delayed_count.load(), looks + 1);
    EXPECT_DOUBLE_EQ(fakes.repaint.last_delay.load(), 0.033);
    // A device that went away is found at the look, not only at the next input event.
    ASSERT_TRUE(fakes.audio_host.output_stream());
    fakes.audio_host.output_stream()->report_error("the audio device Card was removed");
    EXPECT_TRUE(paced_look_wants_frame(app));
}

TEST_F(FrameUpdateTest, MetersFallAndStopAskingForFramesAtTheThreshold) {
    app.meter_levels[0] = 1.0f;
    int continuous = 0;
    // The bound of 200 only keeps a meter that never reaches zero from hanging the test; the fall
    // itself needs about 75 frames.
    for (int i = 0; i < 200 && repaint_choice(app) == RepaintChoice::Now; ++i) {
        frame();
        ++continuous;
    }
    EXPECT_EQ(app.meter_levels[0], 0.0f);  // the last frame draws the meter empty
    // 1.0 × 0.92^n falls to 0.002 after 75 frames.
    EXPECT_NEAR(continuous, 75, 1);
    const int now = fakes.repaint.now_count.load();
    frame();
    EXPECT_EQ(fakes.repaint.now_count.load(), now);  // idle: no request at all
}

TEST_F(FrameUpdateTest, AFrameThatRanActionsAsksForTheFrameThatShowsThem) {
    // The app is idle, so any request below can come only from the flag passed to the phase.
    ASSERT_EQ(repaint_choice(app), RepaintChoice::None);
    const int now = fakes.repaint.now_count.load();
    phase_repaint(app, false);
    EXPECT_EQ(fakes.repaint.now_count.load(), now);
    phase_repaint(app, true);
    EXPECT_EQ(fakes.repaint.now_count.load(), now + 1);
}

TEST_F(FrameUpdateTest, MiniWindowRepaintsEvery50msAndLeavesForADialog) {
    app.mini_mode = true;
    app.monitoring = true;
    EXPECT_EQ(repaint_choice(app), RepaintChoice::After50ms);
    // There is no device here: with monitoring left on, the frame would fail to open the input and
    // put up a message of its own, and the test could not tell which dialog ended the mini window.
    app.monitoring = false;
    set_pending_dialog(app, PendingDialog::About{});
    frame();
    EXPECT_FALSE(app.mini_mode);
    EXPECT_TRUE(app.pending_dialog);
}

TEST_F(FrameUpdateTest, RegionsSwitchOnWithTheFirstMarker) {
    set_doc(make_doc(2, 1000));
    frame();
    EXPECT_FALSE(app.show_regions);
    ui.next_actions = {Action::AddMarker};
    frame();
    // The marker is added after the layout of the frame before; it takes this second frame for the
    // phases to see it and switch the regions on.
    frame();
    EXPECT_TRUE(app.show_regions);
    app.show_regions = false;  // the user hides them again: it stays so
    frame();
    EXPECT_FALSE(app.show_regions);
}

TEST_F(FrameUpdateTest, WindowBesidePeerMovesWhenItRunsPastTheMonitor) {
    app.placed_beside_peer = true;
    FrameInput input;
    input.window.pixels_per_point = 2.0f;
    input.window.outer_position = Point{900, 100};
    frame(input);  // no size known yet: wait
    EXPECT_FALSE(app.first_frame_done);
    // The window now reaches from 900 to 900 + 1200 = 2100, past the monitor's 1920, so it is
    // moved to 30, 30.
    input.window.outer_size = Point{1200, 500};
    input.window.monitor_size = Point{1920, 1080};
    frame(input);
    EXPECT_TRUE(app.first_frame_done);
    EXPECT_EQ(fakes.window.commands.back().rfind("set_position 30 30", 0), 0u);
    // The position reported for this frame times the scale of 2, not the place the window was just
    // asked to move to.
    EXPECT_EQ(app.window_pos, (std::pair{1800.0f, 200.0f}));
}

TEST_F(FrameUpdateTest, MinimumSizeFollowsTheBars) {
    frame();
    EXPECT_EQ(fakes.window.min_inner_size, (std::pair{1167.0f, 345.0f}));
    // A fraction is rounded up, 1300.2 to 1301, so that the bar still fits; the height does not
    // depend on it.
    app.top_bar_min_width = 1300.2f;
    frame();
    EXPECT_EQ(fakes.window.min_inner_size, (std::pair{1301.0f, 345.0f}));
    // Counts commands of every kind: a frame in which nothing changed sends none at all.
    const auto count = fakes.window.commands.size();
    frame();
    EXPECT_EQ(fakes.window.commands.size(), count);
}

}  // namespace
}  // namespace dz
