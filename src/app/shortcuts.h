// Keyboard shortcuts, the ":" prompt and the close request: the per-frame update's phases that
// turn the frame's key events into Action values (or open the command line), and Ctrl+W and
// the window's own close request into the close check.
//
// Matching rule of a shortcut entry against a key event: the event is a press of the entry's
// logical key (auto-repeated presses included); every Alt and Shift the entry names is held;
// an entry with Cmd needs Cmd held, an entry without Cmd needs neither Cmd nor Ctrl held
// (on Linux Cmd is Ctrl, so Ctrl+Space matches nothing). Extra Alt or Shift never prevent a
// match, so the tables are tried strictly in order and every Shift / Alt entry stands before
// the plain entry of its key. Every matching event of the frame is consumed, and the entry
// appends its action once when it consumed at least one.
//
// Callers: the per-frame update (handle_close_request in every state; handle_keys unless a
// widget holds the keyboard focus — it checks that itself). Main thread only.
#pragma once
#include <span>
#include <vector>

#include "app/action.h"
#include "app/frame_input.h"

namespace dz {

struct AppState;

// One entry of a shortcut table: the modifiers it names (Alt, Ctrl, Shift, Mac-Cmd, Cmd; only
// Alt, Shift and Cmd are used), its key and the action it appends.
struct Shortcut {
    Modifiers modifiers;
    Key key = Key::Unknown;
    Action action;
};

// The main table (55 entries) and the mini window's table (7 entries), in their order.
std::span<const Shortcut> main_shortcuts();
std::span<const Shortcut> mini_shortcuts();

// Whether `entry` matches `event` by the rule above.
bool shortcut_matches(const Shortcut& entry, const KeyEvent& event);
// Consumes every unconsumed event that matches `entry`; true when there was at least one.
bool consume_shortcut(std::vector<InputEvent>& events, const Shortcut& entry);

// Phase 15. Ctrl+W: the close check of close_window (ConfirmClose with unsaved audio, else
// close). The window's close request (its close button) while not already closing: with
// unsaved audio the close is cancelled and ConfirmClose opens; otherwise the window closes.
void handle_close_request(AppState& app, FrameInput& input);

// Phase 16. Skipped entirely while a widget holds the keyboard focus. Otherwise, in order: the
// ":" prompt (a Colon press, Shift+Semicolon without Cmd or Alt, or the text ":" — all of them
// consumed, the command line opened empty with the focus, and nothing else this frame); in
// the mini window only the mini table; else copy / cut / paste (Ctrl+C, X, V; paste by the
// modifiers held: Shift+Alt mix, Shift replace, else insert), the main table, S (waveform /
// spectrum, written at once), the Shift+digit loop keys, and the snap keys 0 to 5.
void handle_keys(AppState& app, FrameInput& input, std::vector<Action>& actions);

}  // namespace dz
