// The link's sockets over loopback TCP: the listener, the probe of a peer scan and the
// delivery of one line (the LinkNet seam of link/link_net.h), plus the two start-up helpers of
// the program's main.
//
// Done: one listener thread per window that polls the listening socket and at most 16 open
// connections (the oldest is closed when a 17th arrives), each with one 500 ms deadline and
// lines of at most 64 bytes; a connection is kept only when the socket at its other end
// belongs to this user (looked up with sock_diag, or in /proc/net/tcp where netlink is not
// available); every descriptor close-on-exec and every send without SIGPIPE. The sender waits
// for the receiver to close before closing its own end, so the receiver can still see whose
// socket it is.
// Missing: IPv6 (the link is IPv4 loopback only, as the peer files' ports are).
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "link/link_net.h"
#include "platform/start_position.h"

namespace dz {

class SocketLinkNet final : public LinkNet {
public:
    Result<std::unique_ptr<LinkListener>> listen(std::shared_ptr<LinkInbox> inbox) override;
    LinkProbe probe(std::uint16_t port) override;
    void send_line(std::uint16_t port, std::string_view line) override;
};

// 127.0.0.1 at `port`.
sockaddr_in loopback_address(std::uint16_t port);

// Who holds a TCP socket of this machine: its owner's user id and its inode (0 when no
// process holds it any more, e.g. a socket closed and waiting out its last packets).
struct SocketOwner {
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

// The owner of the TCP socket whose own address is `local` and whose other end is `remote`.
// Nothing when no such socket is found.
std::optional<SocketOwner> tcp_socket_owner(const sockaddr_in& local, const sockaddr_in& remote);
// The same lookup in /proc/net/tcp alone (the fallback where netlink is not available).
std::optional<SocketOwner> tcp_socket_owner_from_proc(const sockaddr_in& local, const sockaddr_in& remote);

// Main, once at start: makes these sockets the process's link sockets (the creator opens the
// window's listener with them).
void install_link_sockets();
// Main, at start: the positions of the other running windows, from the link folder's peer
// files (only those whose port answers).
std::vector<PeerWindowPosition> running_window_positions(const Paths& paths);

}  // namespace dz
