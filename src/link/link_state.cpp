#include "link/link_state.h"

#include "link/link_folder.h"

namespace dz {

std::shared_ptr<LinkState> LinkState::open(LinkSetup setup) {
    if (!setup.net || !prepare_link_folder(setup.folder)) return nullptr;
    auto inbox = std::make_shared<LinkInbox>(setup.repaint);
    Result<std::unique_ptr<LinkListener>> listener = setup.net->listen(inbox);
    if (!listener) return nullptr;

    std::shared_ptr<LinkState> link(new LinkState());
    link->receiver = std::move(inbox);
    link->port = (*listener)->port();
    link->listener = std::move(*listener);
    link->folder = setup.folder;
    link->pid = setup.pid;
    link->peer_file = setup.folder + "/" + std::to_string(setup.pid);
    link->net = setup.net;
    link->sender = std::make_unique<LinkSender>(setup.net);
    link->scanner = std::make_unique<PeerScanner>(setup.folder, setup.pid, setup.net, setup.repaint);
    link->write_peer_file();
    return link;
}

LinkState::~LinkState() {
    // Gone from the others' lists first; then no more messages; then what is still queued
    // goes out (a Stop of a recording cut short by the close).
    remove_peer_file(folder, pid);
    listener.reset();
    scanner.reset();
    sender.reset();
}

void LinkState::write_peer_file() {
    const std::optional<WindowPosition> written =
        has_position ? std::optional<WindowPosition>(position) : std::nullopt;
    write_peer_file_text(folder, pid, format_peer_file(port, title, tempo, written));
}

}  // namespace dz
