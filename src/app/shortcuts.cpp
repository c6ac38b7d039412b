// Keyboard shortcuts, the ":" prompt and the close request. Main thread only.
//
// Index: [SECTION] Tables  [SECTION] Matching  [SECTION] Close request  [SECTION] Keys
#include "app/shortcuts.h"

#include <array>

#include "app/app_state.h"
#include "app/close_new.h"
#include "app/dispatch_dialog.h"
#include "app/view_commands.h"

namespace dz {

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Tables
// ---------------------------------------------------------------------------------------------

constexpr Modifiers kNone{};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kCmd{.command = true};
constexpr Modifiers kShiftCmd{.shift = true, .command = true};
constexpr Modifiers kShiftAlt{.alt = true, .shift = true};

const std::vector<Shortcut>& main_table() {
    using A = Action;
    // Extra Alt or Shift does not stop a match, so position in the table settles combinations that
    // fit two entries. Shift+Alt+Left fits both the Alt entry and the Shift entry for Left;
    // Reverse stands first, so PrevLoop never sees that press. Move a line only after checking the
    // other entries of its key.
    static const std::vector<Shortcut> table = {
        {kShiftCmd, Key::Space, A::PunchIn},
        {kShiftCmd, Key::M, A::ToggleMiniWindow},
        {kShiftCmd, Key::Delete, A::DeleteAtCursor},
        {kShiftCmd, Key::Left, A::GotoPrevRegion},
        {kShiftCmd, Key::Right, A::GotoNextRegion},
        {kCmd, Key::Comma, A::OpenPreferences},
        {kShiftCmd, Key::Z, A::Redo},
        {kShiftCmd, Key::S, A::SaveProject},
        {kShiftCmd, Key::T, A::ToggleAlwaysOnTop},
        {kCmd, Key::T, A::NewTake},
        {kCmd, Key::F2, A::RenameAll},
        {kAlt, Key::F2, A::QuickRenameAll},
        {kNone, Key::F2, A::EditProperties},
        {kCmd, Key::Delete, A::Trim},
        {kAlt, Key::Delete, A::DeleteAfterLoop},
        {kShift, Key::Delete, A::Clear},
        {kNone, Key::Delete, A::Delete},
        {kNone, Key::Backspace, A::Delete},
        {kCmd, Key::O, A::OpenDialog},
        {kCmd, Key::S, A::SaveSample},
        {kCmd, Key::Z, A::Undo},
        {kCmd, Key::Y, A::Redo},
        {kNone, Key::Insert, A::InsertSilenceHere},
        {kAlt, Key::I, A::InsertSilenceDialog},
        {kAlt, Key::A, A::AmpDialog},
        {kCmd, Key::N, A::Normalize},
        {kCmd, Key::F, A::FadeIn},
        {kAlt, Key::F, A::FadeOut},
        {kAlt, Key::Left, A::Reverse},
        {kCmd, Key::Left, A::ZoomSelectionLeft},
        {kCmd, Key::Right, A::ZoomSelectionRight},
        {kCmd, Key::A, A::SelectZoomed},
        {kShiftAlt, Key::M, A::SplitRegion},
        {kAlt, Key::M, A::AddRegion},
        {kAlt, Key::L, A::AddLoop},
        {kCmd, Key::L, A::ToggleLoop},
        {kShift, Key::Left, A::PrevLoop},
        {kShift, Key::Right, A::NextLoop},
        {kAlt, Key::S, A::with_code(A::AutoSlice, 1)},  // the middle sharpness
        {kNone, Key::M, A::AddMarker},
        {kNone, Key::C, A::ToggleSmoothEditing},
        {kShift, Key::Space, A::PlayHalfSpeed},
        {kAlt, Key::Space, A::PlayLooped},
        {kNone, Key::Space, A::PlayPause},
        {kShift, Key::R, A::RecordAppend},
        {kNone, Key::R, A::RecordToggle},
        {kCmd, Key::Period, A::CancelRecording},
        {kNone, Key::Up, A::Deselect},
        {kNone, Key::Down, A::Deselect},
        {kNone, Key::Left, A::SelectPrevRegion},
        {kNone, Key::Right, A::SelectNextRegion},
        {kNone, Key::PageUp, A::ZoomIn},
        {kNone, Key::PageDown, A::ZoomOut},
        {kNone, Key::Home, A::ZoomFull},
        {kNone, Key::End, A::ZoomSelection},
    };
    return table;
}

const std::vector<Shortcut>& mini_table() {
    using A = Action;
    // Shift+Space must stay above plain Space and Shift+R above plain R, since the plain entries
    // accept an extra Shift and would take the press first.
    static const std::vector<Shortcut> table = {
        {kShiftCmd, Key::M, A::ToggleMiniWindow},
        {kNone, Key::Escape, A::ToggleMiniWindow},
        {kShift, Key::Space, A::PlayHalfSpeed},
        {kNone, Key::Space, A::PlayPause},
        {kShift, Key::R, A::RecordAppend},
        {kNone, Key::R, A::RecordToggle},
        {kCmd, Key::Period, A::CancelRecording},
    };
    return table;
}

// The snap keys, tried in this order after the loop keys.
const std::vector<Shortcut>& snap_table() {
    using A = Action;
    // The code passed to ToggleSnap is the digit minus one, so Num3 carries 2. Num0 has an action
    // of its own and carries no code.
    static const std::vector<Shortcut> table = {
        {kNone, Key::Num0, A::SnapOff},
        {kNone, Key::Num1, A::with_code(A::ToggleSnap, 0)},  // grid
        {kNone, Key::Num2, A::with_code(A::ToggleSnap, 1)},  // regions
        {kNone, Key::Num3, A::with_code(A::ToggleSnap, 2)},  // samples
        {kNone, Key::Num4, A::with_code(A::ToggleSnap, 3)},  // zero crossing
        {kNone, Key::Num5, A::with_code(A::ToggleSnap, 4)},  // pitch period
    };
    return table;
}

// Kept out of main_table because it is tested in handle_close_request, which does not look at
// keyboard focus. Shift+Ctrl+W matches as well, as the entry does not forbid Shift.
const Shortcut& close_shortcut() {
    static const Shortcut entry{kCmd, Key::W, Action::CloseWindow};
    return entry;
}

const Shortcut& display_shortcut() {
    static const Shortcut entry{kNone, Key::S, Action::SetDisplay};  // the action is not used
    return entry;
}

// Either flag counts as Cmd, both for what an entry needs and for what is held.
bool held_command(const Modifiers& m) { return m.command || m.mac_cmd; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Prompt and clipboard
// ---------------------------------------------------------------------------------------------

bool opens_prompt(const InputEvent& event) {
    // The whole text must be ":"; a text event carrying "a:" does not open the prompt.
    if (const auto* text = std::get_if<TextEvent>(&event.data)) return text->text == ":";
    const auto* key = std::get_if<KeyEvent>(&event.data);
    if (!key || !key->pressed) return false;
    if (key->key == Key::Colon) return true;
    const Modifiers& m = key->modifiers;
    // The physical key is accepted too, so Shift with that key counts even where the layout
    // reports another logical key for it.
    const bool semicolon = key->key == Key::Semicolon || key->physical_key == Key::Semicolon;
    return semicolon && m.shift && !held_command(m) && !m.ctrl && !m.alt;
}

// Opens the ":" command line when the frame holds a ":" in any form; consumes every one.
bool take_prompt(AppState& app, std::vector<InputEvent>& events) {
    bool found = false;
    // The loop does not stop at the first hit: one keystroke can arrive both as a key press and as
    // text, and whichever stayed unconsumed could still be typed into the command line.
    for (InputEvent& event : events) {
        if (event.consumed || !opens_prompt(event)) continue;
        event.consumed = true;  // the command line must not receive the character
        found = true;
    }
    if (!found) return false;
    app.command_open = true;
    app.command_focus = true;
    app.command_text.clear();
    return true;
}

// Ctrl+C, Ctrl+X and Ctrl+V, in the order of the events.
void take_clipboard_keys(const FrameInput& input, std::vector<InputEvent>& events,
                         std::vector<Action>& actions) {
    // Events form the outer loop here, unlike in try_table, so each press appends its own action
    // in typing order. Ctrl+C followed by Ctrl+V in one frame gives Copy, then PasteInsert, and
    // two Ctrl+V presses paste twice.
    for (InputEvent& event : events) {
        if (event.consumed) continue;
        const auto* key = std::get_if<KeyEvent>(&event.data);
        if (!key || !key->pressed || !held_command(key->modifiers)) continue;
        if (key->key == Key::C) {
            actions.push_back(Action::Copy);
        } else if (key->key == Key::X) {
            actions.push_back(Action::Cut);
        } else if (key->key == Key::V) {
            // Shift and Alt come from the frame's modifiers, not from the key event. Both together
            // must be tested before Shift alone, or PasteMix could not be reached; Alt alone still
            // inserts.
            const Modifiers& now = input.modifiers;
            actions.push_back(now.shift && now.alt ? Action::PasteMix
                              : now.shift          ? Action::PasteReplace
                                                   : Action::PasteInsert);
        } else {
            // Leaves other Cmd presses unconsumed, so Cmd+S, for one, still reaches the main
            // table.
            continue;
        }
        event.consumed = true;
    }
}

void try_table(std::span<const Shortcut> table, std::vector<InputEvent>& events,
               std::vector<Action>& actions) {
    // Actions come out in table order, not in typing order: R and then Space pressed within one
    // frame append PlayPause before RecordToggle.
    for (const Shortcut& entry : table)
        if (consume_shortcut(events, entry)) actions.push_back(entry.action);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Matching
// ---------------------------------------------------------------------------------------------

std::span<const Shortcut> main_shortcuts() { return main_table(); }
std::span<const Shortcut> mini_shortcuts() { return mini_table(); }

bool shortcut_matches(const Shortcut& entry, const KeyEvent& event) {
    if (!event.pressed || event.key != entry.key) return false;
    const Modifiers& need = entry.modifiers;
    const Modifiers& held = event.modifiers;
    if (need.alt && !held.alt) return false;
    if (need.shift && !held.shift) return false;
    // An entry with Cmd is decided here, so an extra Ctrl does not matter to it. A plain entry
    // goes on to the stricter test below, which keeps Cmd+Z from also counting as a bare Z.
    if (held_command(need)) return held_command(held);
    return !held_command(held) && !held.ctrl;
}

bool consume_shortcut(std::vector<InputEvent>& events, const Shortcut& entry) {
    bool any = false;
    // Runs through the whole frame instead of stopping at the first match. Three Delete presses in
    // one frame are all consumed and return a single true, so the table appends one action and no
    // later entry can pick up the leftovers.
    for (InputEvent& event : events) {
        if (event.consumed) continue;
        const auto* key = std::get_if<KeyEvent>(&event.data);
        if (key && shortcut_matches(entry, *key)) {
            event.consumed = true;
            any = true;
        }
    }
    return any;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Close request
// ---------------------------------------------------------------------------------------------

void handle_close_request(AppState& app, FrameInput& input) {
    // Handled before the window's own request, so that app.closing is read after close_window has
    // run. The W press is consumed here and does not reach handle_keys.
    if (consume_shortcut(input.events, close_shortcut())) close_window(app);
    if (input.close_requested && !app.closing) {
        if (has_unsaved_audio(app)) {
            // Without the cancel the window would close after this frame while the question is
            // still open. With no window service only the dialog is set.
            if (app.services.window) app.services.window->cancel_close();
            set_pending_dialog(app, PendingDialog::ConfirmClose{});
        }
        // Otherwise the window closes after this frame.
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys
// ---------------------------------------------------------------------------------------------

void handle_keys(AppState& app, FrameInput& input, std::vector<Action>& actions) {
    if (input.widget_has_keyboard_focus) return;
    std::vector<InputEvent>& events = input.events;
    // Returning here leaves the frame's other events unconsumed and appends no action for them.
    if (take_prompt(app, events)) return;
    // The mini window stops after its own table, so clipboard, display, loop and snap keys have no
    // effect there.
    if (app.mini_mode) {
        try_table(mini_table(), events, actions);
        return;
    }
    take_clipboard_keys(input, events, actions);
    try_table(main_table(), events, actions);
    // Must follow the main table: this entry names no modifier and would otherwise take Alt+S from
    // AutoSlice. Several S presses in one frame are consumed together and switch the display once.
    if (consume_shortcut(events, display_shortcut()))
        app.display = app.display == DisplayMode::Spectrum ? DisplayMode::Waveform : DisplayMode::Spectrum;
    // Read before the snap keys because their entries ignore an extra Shift: Shift+1 would
    // otherwise match the plain Num1 entry and toggle a snap mode.
    for (std::uint64_t loop : shift_digit_keys(events))
        actions.push_back(Action::with_index(Action::SelectLoop, loop));
    try_table(snap_table(), events, actions);
}

}  // namespace dz
