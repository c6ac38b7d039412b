/*
 * Feeds hand-built input frames to handle_keys and handle_close_request and checks what comes out:
 * the actions appended, the events marked consumed, and the state changed directly on the app. A
 * key press is answered in one of three ways: it becomes an action found through the main or the
 * mini table, it changes app state at once (the display, the command prompt), or it is left
 * unconsumed. The order of the table entries matters, so one test inspects the tables themselves
 * instead of pressing keys. Closing is a separate phase with its own fixture, because Ctrl+W and
 * the window's close button must work even where the key phase stays silent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/close_new.h"
#include "app/dispatch_dialog.h"
#include "app/shortcuts.h"
#include "support/test_app.h"

namespace dz {
namespace {

constexpr Modifiers kNone{};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kShift{.shift = true};
// Ctrl on Linux: the command key, reported as both.
constexpr Modifiers kCtrl{.ctrl = true, .command = true};
constexpr Modifiers kShiftCtrl{.ctrl = true, .shift = true, .command = true};
constexpr Modifiers kShiftAlt{.alt = true, .shift = true};
constexpr Modifiers kAltShiftCtrl{.alt = true, .ctrl = true, .shift = true, .command = true};

// Sets the physical key equal to the logical one, as on a layout where the two agree. A case in
// which they differ has to build its KeyEvent by hand, as the "physical semicolon" case does.
KeyEvent press(Key key, Modifiers m, bool repeat = false) {
    KeyEvent k;
    k.key = key;
    k.physical_key = key;
    k.modifiers = m;
    k.repeat = repeat;
    return k;
}

// Each call of keys() is one complete frame. App state such as the display or an open prompt
// carries over from one call to the next within a test, so a test that loops over cases resets
// whatever its cases change.
class ShortcutsTest : public TestApp {
protected:
    // Runs the key phase over one frame holding `events`; returns the actions appended.
    std::vector<Action> keys(std::vector<InputEventData> events, Modifiers held = {}) {
        // A fresh FrameInput drops the events and consumed flags of the previous call, so index 0
        // is the first event of this frame.
        input = FrameInput{};
        // The modifiers held during the frame are separate from those stored in each key event.
        // They default to none even when a press carries some, which lets a test make the two
        // disagree.
        input.modifiers = held;
        for (auto& e : events) input.push(std::move(e));
        std::vector<Action> actions;
        handle_keys(app, input, actions);
        return actions;
    }
    // Keeps the frame of the last keys() call, so that a test can look at the consumed flags after
    // the actions are returned.
    FrameInput input;
};

// The main table, chord by chord: what one press appends.
TEST_F(ShortcutsTest, ChordsAndTheirActions) {
    using A = Action;
    struct Case {
        Key key;
        Modifiers mods;
        std::vector<Action> actions;
    } cases[] = {
        {Key::Space, kShiftCtrl, {A::PunchIn}},
        {Key::M, kShiftCtrl, {A::ToggleMiniWindow}},
        {Key::Delete, kShiftCtrl, {A::DeleteAtCursor}},
        {Key::Left, kShiftCtrl, {A::GotoPrevRegion}},
        {Key::Right, kShiftCtrl, {A::GotoNextRegion}},
        {Key::Comma, kCtrl, {A::OpenPreferences}},
        {Key::Z, kShiftCtrl, {A::Redo}},
        {Key::S, kShiftCtrl, {A::SaveProject}},
        {Key::T, kShiftCtrl, {A::ToggleAlwaysOnTop}},
        {Key::T, kCtrl, {A::NewTake}},
        {Key::F2, kCtrl, {A::RenameAll}},
        {Key::F2, kAlt, {A::QuickRenameAll}},
        {Key::F2, kNone, {A::EditProperties}},
        {Key::Delete, kCtrl, {A::Trim}},
        {Key::Delete, kAlt, {A::DeleteAfterLoop}},
        {Key::Delete, kShift, {A::Clear}},
        {Key::Delete, kNone, {A::Delete}},
        {Key::Backspace, kNone, {A::Delete}},
        {Key::O, kCtrl, {A::OpenDialog}},
        {Key::S, kCtrl, {A::SaveSample}},
        {Key::Z, kCtrl, {A::Undo}},
        {Key::Y, kCtrl, {A::Redo}},
        {Key::Insert, kNone, {A::InsertSilenceHere}},
        {Key::I, kAlt, {A::InsertSilenceDialog}},
        {Key::A, kAlt, {A::AmpDialog}},
        {Key::N, kCtrl, {A::Normalize}},
        {Key::F, kCtrl, {A::FadeIn}},
        {Key::F, kAlt, {A::FadeOut}},
        {Key::Left, kAlt, {A::Reverse}},
        {Key::Left, kShiftAlt, {A::Reverse}},  // entry 29 takes it before Shift+Left
        {Key::Left, kCtrl, {A::ZoomSelectionLeft}},
        {Key::Right, kCtrl, {A::ZoomSelectionRight}},
        {Key::A, kCtrl, {A::SelectZoomed}},
        {Key::M, kShiftAlt, {A::SplitRegion}},
        {Key::M, kAlt, {A::AddRegion}},
        {Key::L, kAlt, {A::AddLoop}},
        {Key::L, kCtrl, {A::ToggleLoop}},
        {Key::Left, kShift, {A::PrevLoop}},
        {Key::Right, kShift, {A::NextLoop}},
        {Key::S, kAlt, {A::with_code(A::AutoSlice, 1)}},
        {Key::M, kNone, {A::AddMarker}},
        {Key::C, kNone, {A::ToggleSmoothEditing}},
        {Key::Space, kShift, {A::PlayHalfSpeed}},
        {Key::Space, kAlt, {A::PlayLooped}},
        {Key::Space, kNone, {A::PlayPause}},
        {Key::Space, kCtrl, {}},  // no entry without Cmd accepts a held Ctrl
        {Key::R, kShift, {A::RecordAppend}},
        {Key::R, kNone, {A::RecordToggle}},
        {Key::Period, kCtrl, {A::CancelRecording}},
        {Key::Up, kNone, {A::Deselect}},
        {Key::Down, kNone, {A::Deselect}},
        {Key::Left, kNone, {A::SelectPrevRegion}},
        {Key::Right, kNone, {A::SelectNextRegion}},
        {Key::PageUp, kNone, {A::ZoomIn}},
        {Key::PageDown, kNone, {A::ZoomOut}},
        {Key::Home, kNone, {A::ZoomFull}},
        {Key::End, kNone, {A::ZoomSelection}},
        {Key::Num0, kNone, {A::SnapOff}},
        {Key::Num1, kNone, {A::with_code(A::ToggleSnap, 0)}},
        {Key::Num3, kNone, {A::with_code(A::ToggleSnap, 2)}},
        {Key::Num5, kNone, {A::with_code(A::ToggleSnap, 4)}},
        {Key::Num3, kShift, {A::with_index(A::SelectLoop, 2)}},  // and no snap toggle
        {Key::Num9, kShift, {A::with_index(A::SelectLoop, 8)}},
        {Key::Num3, kCtrl, {}},
        {Key::C, kCtrl, {A::Copy}},
        {Key::X, kCtrl, {A::Cut}},
        {Key::V, kCtrl, {A::PasteInsert}},
        {Key::Q, kNone, {}},
        {Key::W, kCtrl, {}},  // Ctrl+W is the close phase's
    };
    // The chord is given both in the event and as held, since most entries are matched by the
    // event but paste looks at the held modifiers.
    for (const Case& c : cases) {
        const std::vector<Action> got = keys({press(c.key, c.mods)}, c.mods);
        EXPECT_EQ(got, c.actions) << key_name(c.key) << " alt " << c.mods.alt << " shift "
                                  << c.mods.shift << " ctrl " << c.mods.ctrl;
        // A press is consumed exactly when it produced an action. An unused chord such as Ctrl+3
        // or Ctrl+W has to stay unconsumed so that a later phase can still see it.
        EXPECT_EQ(input.events[0].consumed, !c.actions.empty()) << key_name(c.key);
    }
}

// An entry without Shift or Alt also accepts a press that holds them, and the first match takes
// the press. With plain Space ahead of Shift+Space, for instance, Shift+Space would play at normal
// speed and the half-speed entry would never be reached.
TEST_F(ShortcutsTest, EveryShiftOrAltEntryStandsBeforeThePlainEntryOfItsKey) {
    for (auto table : {main_shortcuts(), mini_shortcuts()}) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Modifiers& m = table[i].modifiers;
            // Only plain entries are tested as the one that shadows. The order among entries that
            // need Shift or Alt is not checked here: Alt+Left taking Alt+Shift+Left from
            // Shift+Left is intended.
            if (m.alt || m.shift) continue;
            for (std::size_t j = i + 1; j < table.size(); ++j) {
                const Modifiers& later = table[j].modifiers;
                // Entries that differ in the command key cannot take each other's presses, so
                // Ctrl+Delete may stand on either side of plain Delete. A second plain entry for
                // the same key fails as well.
                EXPECT_FALSE(table[j].key == table[i].key && later.command == m.command)
                    << key_name(table[i].key) << ": entry " << j << " is shadowed by entry " << i;
            }
        }
    }
}

TEST_F(ShortcutsTest, RepeatsAndSeveralPressesInOneFrame) {
    // Auto-repeat counts as a press; all presses of a frame give the action once.
    EXPECT_EQ(keys({press(Key::Delete, kNone, true)}), std::vector<Action>{Action::Delete});
    // The second press adds no second Delete, yet it must be consumed too; otherwise it would be
    // left over for whatever reads the frame next.
    EXPECT_EQ(keys({press(Key::Delete, kNone), press(Key::Delete, kNone, true)}),
              std::vector<Action>{Action::Delete});
    EXPECT_TRUE(input.events[0].consumed && input.events[1].consumed);
    // A held Shift+3: its repeats select no loop and never reach the snap key 3.
    EXPECT_TRUE(keys({press(Key::Num3, kShift, true)}).empty());
    // Consumed although it yields no action: this is what keeps the repeat away from plain 3,
    // which would toggle a snap setting.
    EXPECT_TRUE(input.events[0].consumed);
    // Two loop keys in one frame: one SelectLoop each, in order.
    EXPECT_EQ(keys({press(Key::Num2, kShift), press(Key::Num1, kShift)}),
              (std::vector<Action>{Action::with_index(Action::SelectLoop, 1),
                                   Action::with_index(Action::SelectLoop, 0)}));
}

// The three paste variants share the V key and are told apart by the frame's held modifiers, not
// by those stored in the event.
TEST_F(ShortcutsTest, PasteFollowsTheModifiersHeldNow) {
    EXPECT_EQ(keys({press(Key::V, kShiftCtrl)}, kShiftCtrl), std::vector<Action>{Action::PasteReplace});
    EXPECT_EQ(keys({press(Key::V, kAltShiftCtrl)}, kAltShiftCtrl), std::vector<Action>{Action::PasteMix});
    // Shift was down at the press but is no longer held, so the plain insert is chosen.
    EXPECT_EQ(keys({press(Key::V, kShiftCtrl)}, kCtrl), std::vector<Action>{Action::PasteInsert});
    // Clipboard events are not merged as repeated Deletes are: each gives its own action in order,
    // so the second Copy is kept.
    EXPECT_EQ(keys({press(Key::C, kCtrl), press(Key::X, kCtrl), press(Key::C, kCtrl)}, kCtrl),
              (std::vector<Action>{Action::Copy, Action::Cut, Action::Copy}));
}

// S appends no action; the key phase sets app.display itself, so the test reads the display and
// not the returned list.
TEST_F(ShortcutsTest, STogglesWaveformAndSpectrum) {
    EXPECT_TRUE(keys({press(Key::S, kNone)}).empty());
    EXPECT_EQ(app.display, DisplayMode::Spectrum);
    keys({press(Key::S, kShift)});
    EXPECT_EQ(app.display, DisplayMode::Waveform);
    // Dual is left for Spectrum, the same step as from Waveform. Only Spectrum leads back to
    // Waveform.
    app.display = DisplayMode::Dual;
    keys({press(Key::S, kNone)});
    EXPECT_EQ(app.display, DisplayMode::Spectrum);
    keys({press(Key::S, kCtrl)});  // Ctrl+S saves, the display stays
    EXPECT_EQ(app.display, DisplayMode::Spectrum);
}

TEST_F(ShortcutsTest, ThePromptOpensEmptyAndSwallowsTheColon) {
    struct Case {
        const char* name;
        std::vector<InputEventData> events;
        bool opens;
    };
    // The colon may arrive as a shifted semicolon, as a key of its own, or only as text, depending
    // on the layout. Ctrl or Alt rules the chord out, and text counts only when it is exactly one
    // colon.
    const Case cases[] = {
        {"Shift+; with its text", {press(Key::Semicolon, kShift), TextEvent{":"}}, true},
        {"Colon key", {press(Key::Colon, kNone), TextEvent{":"}}, true},
        {"text only (AZERTY)", {press(Key::Unknown, kNone), TextEvent{":"}}, true},
        {"physical semicolon", {KeyEvent{Key::Unknown, Key::Semicolon, true, false, kShift}}, true},
        {"Ctrl+Shift+;", {press(Key::Semicolon, kShiftCtrl)}, false},
        {"Alt+Shift+;", {press(Key::Semicolon, kShiftAlt)}, false},
        {"plain ;", {press(Key::Semicolon, kNone), TextEvent{";"}}, false},
        {"text ::", {TextEvent{"::"}}, false},
    };
    for (const Case& c : cases) {
        app.command_open = false;
        app.command_focus = false;
        // Leftover text shows both outcomes: opening has to clear it, and a case that does not
        // open has to leave it alone.
        app.command_text = "old";
        keys(c.events);
        EXPECT_EQ(app.command_open, c.opens) << c.name;
        EXPECT_EQ(app.command_focus, c.opens) << c.name;
        EXPECT_EQ(app.command_text, c.opens ? "" : "old") << c.name;
        if (c.opens) {
            for (const InputEvent& e : input.events) {
                if (std::holds_alternative<TextEvent>(e.data)) {
                    EXPECT_TRUE(e.consumed) << c.name << ": the command line would get the ':'";
                }
            }
        }
    }
    // The prompt ends the phase: a Space in the same frame does nothing.
    EXPECT_TRUE(keys({press(Key::Semicolon, kShift), press(Key::Space, kNone)}).empty());
    // The Space stays unconsumed as well, so it is not lost to whatever handles the frame after
    // the key phase.
    EXPECT_FALSE(input.events[1].consumed);
}

// The frame is built by hand because keys() starts from a new FrameInput and would drop the focus
// flag. Without focus each of the three events would have an effect: play, open the prompt, switch
// the display.
TEST_F(ShortcutsTest, AFocusedWidgetKeepsEveryKey) {
    input = FrameInput{};
    input.widget_has_keyboard_focus = true;
    input.push(press(Key::Space, kNone));
    input.push(TextEvent{":"});
    input.push(press(Key::S, kNone));
    std::vector<Action> actions;
    handle_keys(app, input, actions);
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(app.command_open);
    EXPECT_EQ(app.display, DisplayMode::Waveform);
    for (const InputEvent& e : input.events) EXPECT_FALSE(e.consumed);
}

TEST_F(ShortcutsTest, TheMiniWindowHasItsOwnTable) {
    app.mini_mode = true;
    struct Case {
        Key key;
        Modifiers mods;
        std::vector<Action> actions;
    } cases[] = {
        {Key::M, kShiftCtrl, {Action::ToggleMiniWindow}},
        {Key::Escape, kNone, {Action::ToggleMiniWindow}},
        {Key::Space, kShift, {Action::PlayHalfSpeed}},
        {Key::Space, kNone, {Action::PlayPause}},
        {Key::R, kShift, {Action::RecordAppend}},
        {Key::R, kNone, {Action::RecordToggle}},
        {Key::Period, kCtrl, {Action::CancelRecording}},
        {Key::Z, kCtrl, {}},
        {Key::C, kCtrl, {}},
        {Key::Num3, kShift, {}},
        {Key::S, kNone, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys({press(c.key, c.mods)}, c.mods), c.actions) << key_name(c.key);
    // Needed besides the empty action list: S yields no action in the main window either, so only
    // the display shows that the mini window ignores it.
    EXPECT_EQ(app.display, DisplayMode::Waveform);
}

class CloseRequestTest : public TestApp {
protected:
    // Runs one close phase with Ctrl+W, the window's close button, or both. Ctrl+W has to be
    // consumed whatever the outcome, whether the app closes or asks first.
    void frame(bool ctrl_w, bool close_button, bool focus = false) {
        FrameInput input;
        if (ctrl_w) input.push(press(Key::W, kCtrl));
        input.close_requested = close_button;
        input.widget_has_keyboard_focus = focus;
        handle_close_request(app, input);
        if (ctrl_w) {
            EXPECT_TRUE(input.events[0].consumed);
        }
    }
    bool confirm_pending() const {
        return app.pending_dialog && app.pending_dialog->is<PendingDialog::ConfirmClose>();
    }
    void unsaved_audio() {
        set_doc(make_doc(2, 100));
        app.dirty = true;
    }
};

// With a text field focused handle_keys leaves every key alone, but the close phase still takes
// Ctrl+W. While the question is open, app.closing stays false and the window gets no command.
TEST_F(CloseRequestTest, CtrlWWithUnsavedAudioAsksEvenFromATextField) {
    unsaved_audio();
    frame(true, false, true);
    EXPECT_TRUE(confirm_pending());
    EXPECT_FALSE(app.closing);
    EXPECT_TRUE(fakes.window.commands.empty());
}

TEST_F(CloseRequestTest, CtrlWWithoutUnsavedAudioCloses) {
    frame(true, false);
    EXPECT_TRUE(app.closing);
    // Ctrl+W is only a key, so the app has to tell the window to close. The close button needs no
    // such command, as the next test shows.
    EXPECT_EQ(fakes.window.commands, std::vector<std::string>{"close"});
}

TEST_F(CloseRequestTest, TheCloseButtonIsCancelledOnlyForUnsavedAudio) {
    frame(false, true);  // nothing unsaved: the window just closes
    EXPECT_TRUE(fakes.window.commands.empty());
    EXPECT_FALSE(app.pending_dialog);

    unsaved_audio();
    frame(false, true);
    // The window is already closing by itself, so it must be told to stop before the question can
    // be asked.
    EXPECT_EQ(fakes.window.commands, std::vector<std::string>{"cancel_close"});
    EXPECT_TRUE(confirm_pending());

    // Once the close was decided (Don't Save), the request goes through.
    fakes.window.commands.clear();
    // With closing set, the request must not be cancelled again, or the user's decision to discard
    // the audio would never let the window go.
    app.closing = true;
    frame(false, true);
    EXPECT_TRUE(fakes.window.commands.empty());
}

}  // namespace
}  // namespace dz
