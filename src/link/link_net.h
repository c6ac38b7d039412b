// The link's sockets, as a seam: the listener on 127.0.0.1 that turns each accepted
// connection's line into a LinkMessage, the connection probe of the peer scan, and the
// delivery of one line to a port. The platform implements it over TCP
// (platform/link_sockets.h); tests use an in-memory one (tests/support/fake_link_net.h).
//
// Threads: `listen` and the returned listener are used by the main thread; the listener runs
// its own thread and reports through the LinkInbox. `probe` runs on the peer scan's worker
// (and on the main thread at program start), `send_line` on the link's one sender thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/repaint.h"
#include "base/result.h"
#include "link/wire.h"

namespace dz {

// Where the listener delivers messages for the per-frame update: an unbounded queue that any
// thread may post to (a short lock, never a wait on the frame) and the frame drains. Each post
// asks for a repaint, so an idle window wakes and handles the message in its next frame.
class LinkInbox {
public:
    explicit LinkInbox(std::shared_ptr<Repaint> repaint = nullptr) : repaint_(std::move(repaint)) {}

    // Any thread.
    void post(const LinkMessage& message);
    // Main thread: moves every waiting message, in arrival order, to the end of `out`.
    void take_all(std::vector<LinkMessage>& out);

private:
    std::mutex mutex_;
    std::vector<LinkMessage> waiting_;
    std::shared_ptr<Repaint> repaint_;
};

// A running listener. Destroying it stops accepting, closes every open connection and waits
// for its thread.
class LinkListener {
public:
    virtual ~LinkListener() = default;
    // The port on 127.0.0.1 the system picked.
    virtual std::uint16_t port() const = 0;
};

// What a connection attempt to a peer's port found.
enum class LinkProbe {
    Listening,  // connected: a window listens there
    Refused,    // nobody listens there: the window has gone
    NoAnswer,   // time-out or any other failure: proves nothing
};

class LinkNet {
public:
    virtual ~LinkNet() = default;
    // Opens a listener on 127.0.0.1 at a port the system picks (address reuse on, backlog 128)
    // and starts its thread. It accepts only connections of this user, reads one line from
    // each (at most 16 connections at once, one 500 ms deadline each) and posts every line
    // that parses to `inbox`.
    virtual Result<std::unique_ptr<LinkListener>> listen(std::shared_ptr<LinkInbox> inbox) = 0;
    // Connects to 127.0.0.1 at `port` with a 150 ms time-out and closes at once.
    virtual LinkProbe probe(std::uint16_t port) = 0;
    // Delivers one line to 127.0.0.1 at `port` (300 ms to connect), then waits briefly for the
    // receiver to close. Blocks; failures are silent.
    virtual void send_line(std::uint16_t port, std::string_view line) = 0;
};

// The sockets of this process, installed once by the program's main; null until then (and in
// tests, which hand their own to the creator), which leaves the window without a link.
void set_process_link_net(std::shared_ptr<LinkNet> net);
std::shared_ptr<LinkNet> process_link_net();

}  // namespace dz
