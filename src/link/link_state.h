// LinkState: a window's end of the link between running windows, held by AppState::link
// (null when the link could not be set up). It owns the listener (and so the link's inbox),
// the sender thread, the peer scan's worker and the window's own peer file.
//
// Built once by the application creator (`open`); released with the window's state, which
// stops the threads and deletes the peer file. Main thread only, apart from what its parts
// document for themselves.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/repaint.h"
#include "link/link_net.h"
#include "link/link_sender.h"
#include "link/peer_file.h"
#include "link/peer_scanner.h"

namespace dz {

// What a window's link is built from.
struct LinkSetup {
    std::shared_ptr<LinkNet> net;
    std::string folder;            // the link folder (link_folder_path)
    std::uint32_t pid = 0;         // this window's process id: its peer file's name
    std::shared_ptr<Repaint> repaint;  // woken when a message or a scan arrives; may be null
};

struct LinkState {
    // Opens the listener, makes and checks the link folder, starts the sender and the scan
    // worker and writes the first peer file (empty title, tempo 0, no position). Null when the
    // listener cannot be opened or the folder is not safe to use: the window then runs
    // without a link, silently.
    static std::shared_ptr<LinkState> open(LinkSetup setup);
    ~LinkState();
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // Writes the peer file whole from the fields below; errors are ignored.
    void write_peer_file();

    // --- What the peer file holds --------------------------------------------------------
    std::shared_ptr<LinkInbox> receiver;  // where the listener delivers messages
    std::string peer_file;                // the path of this window's own peer file
    std::string title;                    // the title last written
    bool has_position = false;            // a position was written
    WindowPosition position{0.0f, 0.0f};  // the position last written
    float tempo = 0.0f;                   // the tempo last written
    std::uint16_t port = 0;               // the listener's port on 127.0.0.1

    // --- The link's own parts ------------------------------------------------------------
    std::string folder;
    std::uint32_t pid = 0;
    std::shared_ptr<LinkNet> net;
    std::unique_ptr<LinkListener> listener;
    std::unique_ptr<LinkSender> sender;
    std::unique_ptr<PeerScanner> scanner;

private:
    LinkState() = default;
};

}  // namespace dz
