// Linked playback, the window's side: the commands and frame phases through which a window
// that records drives another running window's playback, and through which a window answers
// the one that drives it. The link's own parts (peer files, wire, sockets, sender, scan) are
// src/link; this file joins them to AppState.
//
// Who calls what (main thread only):
//   - the application creator: open_link;
//   - the per-frame update: phase_link_started (phase 8), phase_link_messages (phase 9);
//   - the recorder, through its link seam (RecorderLink), and the dispatcher's To start:
//     send_link_command, match_linked_tempo;
//   - the top bar's Linked playback button and the record options' checkbox:
//     toggle_linked_playback; the record options' linked-window list: link_to_window.
#pragma once
#include <cstdint>

#include "app/app_state.h"
#include "link/link_state.h"
#include "link/wire.h"

namespace dz {

inline constexpr const char* kLinkedWindowClosed = "The linked window has closed, so the link was removed";

// Opens this window's end of the link (listener, peer file, sender, scan worker) and gives the
// recorder its link. Leaves AppState::link absent when that fails: the window then runs
// without linked playback, and every link operation does nothing.
void open_link(AppState& app, LinkSetup setup);

// Sends a message to the window of process `pid` and returns at once. Its port comes from the
// peer list, else from its peer file as it reads now. When the window is not found and it is
// the linked one, the link is removed with kLinkedWindowClosed. Does nothing without a link.
void send_link_command(AppState& app, std::uint32_t pid, const LinkMessage& message);

// Takes the linked window's tempo, as its peer file tells it now, when it differs from the
// base tempo by more than 0.0005 BPM ("Tempo set to {:.3} to match the linked window").
void match_linked_tempo(AppState& app);

// Linked playback on or off: on links the window linked last when it still runs, else the
// first listed window (nothing when none runs); off keeps the memory of the window linked
// last. Then matches the tempo.
void toggle_linked_playback(AppState& app);
// Links the window of process `pid` (and remembers it), then matches the tempo.
void link_to_window(AppState& app, std::uint32_t pid);

// Phase 8: sends the Started answer owed to the window whose Play started playback here, once
// the output has begun to sound (dropped after 1.5 s without sound).
void phase_link_started(AppState& app);
// Phase 9: rewrites the peer file when the title, tempo or position changed; asks for a peer
// scan every 1.5 s and takes a finished one (removing the link when the linked window has
// gone); then handles the received messages in arrival order.
void phase_link_messages(AppState& app);

}  // namespace dz
