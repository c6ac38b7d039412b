// Linked playback, the window's side. Main thread only.
// Index: [SECTION] Set-up and the recorder's seam  [SECTION] Commands  [SECTION] Frame phases
#include "app/linked_playback.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "app/recording.h"
#include "app/transport.h"
#include "link/link_folder.h"
#include "tempo/tempo_map.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Set-up and the recorder's seam
// ---------------------------------------------------------------------------------------------

namespace {

class RecorderLinkOverLink final : public RecorderLink {
public:
    explicit RecorderLinkOverLink(std::uint32_t pid) : pid_(pid) {}
    void send_link_command(AppState& app, std::uint32_t peer, const LinkMessage& message) override {
        dz::send_link_command(app, peer, message);
    }
    void match_linked_tempo(AppState& app) override { dz::match_linked_tempo(app); }
    std::uint32_t own_pid() const override { return pid_; }

private:
    std::uint32_t pid_;
};

const LinkPeer* listed_peer(const AppState& app, std::uint32_t pid) {
    for (const LinkPeer& peer : app.link_peers)
        if (peer.pid == pid) return &peer;
    return nullptr;
}

}  // namespace

void open_link(AppState& app, LinkSetup setup) {
    const std::uint32_t pid = setup.pid;
    app.link = LinkState::open(std::move(setup));
    if (app.link) recorder_state(app).link = std::make_shared<RecorderLinkOverLink>(pid);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Commands
// ---------------------------------------------------------------------------------------------

void send_link_command(AppState& app, std::uint32_t pid, const LinkMessage& message) {
    if (!app.link) return;
    std::optional<std::uint16_t> port;
    if (const LinkPeer* peer = listed_peer(app, pid)) {
        port = peer->port;
    } else if (const std::optional<LinkPeer> fresh = read_peer_file(app.link->folder, pid)) {
        // Not in the list (yet): its peer file as it reads now. Reading it never waits on the
        // other window; when that window has gone, the delivery fails silently and the next
        // scan removes the link.
        port = fresh->port;
    }
    if (!port) {
        if (app.linked_peer == pid) {
            app.linked_peer.reset();
            app.set_status(kLinkedWindowClosed);
        }
        return;
    }
    app.link->sender->send(*port, message);
}

void match_linked_tempo(AppState& app) {
    if (!app.linked_peer || !app.link) return;
    const std::optional<LinkPeer> peer = read_peer_file(app.link->folder, *app.linked_peer);
    if (!peer || !peer->has_tempo) return;
    if (!(std::fabs(static_cast<double>(peer->tempo) - static_cast<double>(app.bpm)) > 0.0005)) return;
    app.bpm = round_bpm(peer->tempo);
    app.set_status(fmt::format("Tempo set to {:.3f} to match the linked window", app.bpm));
}

void toggle_linked_playback(AppState& app) {
    if (app.linked_peer) {
        app.linked_peer.reset();
    } else if (!app.link_peers.empty()) {
        const std::uint32_t pid = app.last_linked_peer && listed_peer(app, *app.last_linked_peer)
                                      ? *app.last_linked_peer
                                      : app.link_peers.front().pid;
        app.linked_peer = pid;
        app.last_linked_peer = pid;
    }
    match_linked_tempo(app);
}

void link_to_window(AppState& app, std::uint32_t pid) {
    app.linked_peer = pid;
    app.last_linked_peer = pid;
    match_linked_tempo(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame phases
// ---------------------------------------------------------------------------------------------

void phase_link_started(AppState& app) {
    if (!app.started_reply) return;
    const StartedReply reply = *app.started_reply;
    const EngineShared& e = *app.engine.shared;
    // The output callback moves the generation on (release) after it stored the start time.
    if (e.generation.load(std::memory_order_acquire) != reply.generation) {
        app.started_reply.reset();
        send_link_command(app, reply.pid, LinkMessage{LinkMessage::Started, 0, e.out_start_wall.load()});
    } else if (elapsed_more_than(app.now(), reply.at, 1.5)) {
        app.started_reply.reset();  // the output never started: no answer
    }
}

namespace {

// The peer file follows the title, the tempo and (beyond 4 pixels) the window position.
void rewrite_peer_file_if_changed(AppState& app, LinkState& link) {
    const std::string_view title =
        app.doc && !app.doc->title.empty() ? std::string_view(app.doc->title) : std::string_view("Untitled");
    const std::optional<WindowPosition> written =
        link.has_position ? std::optional<WindowPosition>(link.position) : std::nullopt;
    const bool moved = peer_position_moved(written, app.window_pos);
    if (title == link.title && app.bpm == link.tempo && !moved) return;  // a NaN tempo differs
    link.title.assign(title);
    link.tempo = app.bpm;
    if (moved) {
        link.has_position = app.window_pos.has_value();
        if (app.window_pos) link.position = *app.window_pos;
    }
    link.write_peer_file();
}

// A Play is obeyed only from a running window of this user: one in the peer list, or (when
// the list is older than that window) one whose peer file is there now.
bool known_window(const AppState& app, std::uint32_t pid) {
    return listed_peer(app, pid) || read_peer_file(app.link->folder, pid).has_value();
}

void play_for_linked_window(AppState& app, std::uint32_t pid) {
    EngineShared& e = *app.engine.shared;
    if (e.playing.load() || !known_window(app, pid)) return;
    app.link_play_at = app.now();
    e.tape.store(false);  // the linked start sounds at full speed at once
    const std::uint32_t generation = e.generation.load(std::memory_order_acquire);
    toggle_playback(app, 1.0f);
    if (e.playing.load()) {
        app.link_start_pos = e.play_pos.load();
        app.started_reply = StartedReply{app.now(), generation, pid};
    }
}

void stop_for_linked_window(AppState& app) {
    EngineShared& e = *app.engine.shared;
    if (!e.playing.load()) return;
    if (app.link_start_pos) {
        // Ramp down, then back to where the linked playback began.
        e.seek_after_stop.store(*app.link_start_pos);
        app.link_start_pos.reset();
        e.seek_pending.store(true);
        e.stopping.store(true);
    } else {
        toggle_playback(app, 1.0f);
    }
}

void rewind_for_linked_window(AppState& app) {
    EngineShared& e = *app.engine.shared;
    e.play_pos.store(0.0);
    if (e.playing.load()) app.link_start_pos = 0.0;
    if (app.view_start > 0.0) {
        app.view_start = 0.0;
        app.clamp_view();
    }
}

}  // namespace

void phase_link_messages(AppState& app) {
    if (!app.link) return;
    LinkState& link = *app.link;
    rewrite_peer_file_if_changed(app, link);

    std::vector<LinkMessage> messages;
    link.receiver->take_all(messages);

    if (elapsed_more_than(app.now(), app.peer_scan_at, 1.5)) {
        app.peer_scan_at = app.now();
        // Another window's scan may have taken this window's file for a stale one.
        if (!peer_file_present(link.folder, link.pid)) link.write_peer_file();
        link.scanner->request();
    }
    if (std::optional<std::vector<LinkPeer>> peers = link.scanner->take_result()) {
        app.link_peers = std::move(*peers);
        if (app.linked_peer && !listed_peer(app, *app.linked_peer)) {
            app.linked_peer.reset();
            app.set_status(kLinkedWindowClosed);
        }
    }

    for (const LinkMessage& message : messages) {
        switch (message.kind) {
            case LinkMessage::Play:
                if (!app.recording) play_for_linked_window(app, message.pid);
                break;
            case LinkMessage::Stop:
                if (!app.recording) stop_for_linked_window(app);
                break;
            case LinkMessage::Rewind:
                rewind_for_linked_window(app);
                break;
            case LinkMessage::Started:
                if (app.recording) accept_link_started(app, message.time);
                break;
            default:
                break;
        }
    }
}

}  // namespace dz
