// The link's sockets. Index: [SECTION] Helpers  [SECTION] Socket owner  [SECTION] Listener
//                             [SECTION] Probe and send  [SECTION] Start-up helpers
#include "platform/link_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "link/link_folder.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

namespace {

constexpr std::size_t kMaxOpenConnections = 16;
constexpr double kConnectionDeadline = 0.5;  // seconds from accept to the whole line
constexpr int kProbeTimeoutMs = 150;
constexpr int kConnectTimeoutMs = 300;
constexpr int kWriteTimeoutMs = 300;
// How long the sender keeps its end open for the receiver to read the line and close first
// (the receiver's own deadline is 500 ms).
constexpr int kCloseWaitMs = 600;

double monotonic_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Polls one descriptor for `events`, retrying interruptions, until `deadline` (monotonic
// seconds). True when it became ready.
bool wait_for(int fd, short events, double deadline) {
    for (;;) {
        const double left = deadline - monotonic_now();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(left * 1000.0) + 1);
        if (n > 0) return true;
        if (n == 0) continue;  // re-checks the deadline
        if (errno != EINTR) return false;
    }
}

// Connects a fresh non-blocking socket to 127.0.0.1 at `port` within `timeout_ms`. The error
// is 0 on success, else the connection's errno (ETIMEDOUT when the time ran out).
UniqueFd connect_loopback(std::uint16_t port, int timeout_ms, int& error) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = errno;
        return UniqueFd();
    }
    const sockaddr_in address = loopback_address(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        error = 0;
        return fd;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        return UniqueFd();
    }
    if (!wait_for(fd.get(), POLLOUT, monotonic_now() + timeout_ms / 1000.0)) {
        error = ETIMEDOUT;
        return UniqueFd();
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) so_error = errno;
    error = so_error;
    return so_error == 0 ? std::move(fd) : UniqueFd();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Socket owner
// ---------------------------------------------------------------------------------------------

namespace {

// One exact-socket question to the kernel's socket diagnostics over netlink. Each thread keeps
// its netlink socket (the listener asks once per connection).
std::optional<std::optional<SocketOwner>> owner_by_sock_diag(const sockaddr_in& local, const sockaddr_in& remote) {
    thread_local UniqueFd fd;
    if (!fd) {
        fd = UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!fd) return std::nullopt;  // not available: the caller falls back
        const timeval timeout{0, 200'000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    thread_local std::uint32_t sequence = 0;
    const std::uint32_t asked = ++sequence;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = asked;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = local.sin_port;
    query.request.id.idiag_dport = remote.sin_port;
    query.request.id.idiag_src[0] = local.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    // Answers to earlier questions that timed out may still come first: read past them.
    for (int reads = 0; reads < 8; ++reads) {
        ssize_t n;
        do {
            n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            fd.reset();  // a lost answer must not be read as the next one's
            return std::nullopt;
        }
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(n));
             header = NLMSG_NEXT(header, n)) {
            if (header->nlmsg_seq != asked) continue;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                if (error->error == -ENOENT) return std::optional<SocketOwner>();  // no such socket
                return std::nullopt;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            return std::optional<SocketOwner>(SocketOwner{message->idiag_uid, message->idiag_inode});
        }
    }
    return std::nullopt;
}

bool parse_hex_address(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
    unsigned a = 0, p = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%8X:%4X%c", &a, &p, &tail) != 2) return false;
    address = a;
    port = static_cast<std::uint16_t>(p);
    return true;
}

}  // namespace

std::optional<SocketOwner> tcp_socket_owner_from_proc(const sockaddr_in& local, const sockaddr_in& remote) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_text, remote_text, state, queues, timer, retransmits;
        std::uint32_t uid = 0;
        std::uint64_t timeout = 0, inode = 0;
        if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        std::uint32_t local_address = 0, remote_address = 0;
        std::uint16_t local_port = 0, remote_port = 0;
        if (!parse_hex_address(local_text, local_address, local_port) ||
            !parse_hex_address(remote_text, remote_address, remote_port))
            continue;
        // The kernel prints each address as the raw 32-bit value and each port in host order.
        if (local_address == local.sin_addr.s_addr && local_port == ntohs(local.sin_port) &&
            remote_address == remote.sin_addr.s_addr && remote_port == ntohs(remote.sin_port))
            return SocketOwner{uid, inode};
    }
    return std::nullopt;
}

std::optional<SocketOwner> tcp_socket_owner(const sockaddr_in& local, const sockaddr_in& remote) {
    if (std::optional<std::optional<SocketOwner>> answer = owner_by_sock_diag(local, remote)) return *answer;
    return tcp_socket_owner_from_proc(local, remote);
}

namespace {

// Whether the other end of an accepted connection is a live socket of this user.
bool connection_of_this_user(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t length = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0 || ours.sin_family != AF_INET)
        return false;
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0 || theirs.sin_family != AF_INET)
        return false;
    // The peer's socket has our address as its other end.
    const std::optional<SocketOwner> owner = tcp_socket_owner(theirs, ours);
    return owner && owner->inode != 0 && owner->uid == ::geteuid();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Listener
// ---------------------------------------------------------------------------------------------

namespace {

class SocketLinkListener final : public LinkListener {
public:
    SocketLinkListener(UniqueFd socket, UniqueFd wake, std::uint16_t port, std::shared_ptr<LinkInbox> inbox)
        : socket_(std::move(socket)), wake_(std::move(wake)), port_(port), inbox_(std::move(inbox)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SocketLinkListener() override {
        const std::uint64_t one = 1;
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    std::uint16_t port() const override { return port_; }

private:
    struct Connection {
        UniqueFd fd;
        double deadline = 0.0;
        LinkLineReader reader;
    };

    void run();
    void accept_waiting(double now);
    // Reads what the connection has; false once it is finished (line handled or dropped).
    bool read_some(Connection& connection);

    UniqueFd socket_;
    UniqueFd wake_;
    std::uint16_t port_;
    std::shared_ptr<LinkInbox> inbox_;
    std::vector<Connection> open_;
    double accept_paused_until_ = 0.0;
    std::thread thread_;
};

bool SocketLinkListener::read_some(Connection& connection) {
    char buffer[128];
    for (;;) {
        const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        LinkLineReader::State state;
        if (n > 0) {
            state = connection.reader.add(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            state = connection.reader.end_of_stream();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else {
            return false;  // a failed read drops the connection
        }
        if (state == LinkLineReader::State::Complete) {
            if (std::optional<LinkMessage> message = parse_link_line(connection.reader.line()))
                inbox_->post(*message);
            return false;
        }
        if (state == LinkLineReader::State::TooLong) return false;
    }
}

void SocketLinkListener::accept_waiting(double now) {
    // A bounded batch per wake-up, so a flood of connections cannot starve the reading.
    for (int batch = 0; batch < 64; ++batch) {
        UniqueFd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: the waiting connection stays in the backlog; try again a
            // little later instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_paused_until_ = now + 0.05;
            return;
        }
        if (!connection_of_this_user(fd.get())) continue;  // closed at once
        if (open_.size() >= kMaxOpenConnections) {
            // Room for the newcomer: the oldest connection has had the most time to send.
            auto oldest = std::min_element(open_.begin(), open_.end(), [](const Connection& a, const Connection& b) {
                return a.deadline < b.deadline;
            });
            open_.erase(oldest);
        }
        Connection connection{std::move(fd), now + kConnectionDeadline, {}};
        // A sender writes its line right after connecting, so it is usually here already.
        if (read_some(connection)) open_.push_back(std::move(connection));
    }
}

void SocketLinkListener::run() {
    std::vector<pollfd> entries;
    for (;;) {
        const double now = monotonic_now();
        std::erase_if(open_, [now](const Connection& c) { return c.deadline <= now; });
        const bool accepting = now >= accept_paused_until_;

        entries.clear();
        entries.push_back({wake_.get(), POLLIN, 0});
        entries.push_back({socket_.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
        double next = accepting ? -1.0 : accept_paused_until_;
        for (const Connection& c : open_) {
            entries.push_back({c.fd.get(), POLLIN, 0});
            if (next < 0 || c.deadline < next) next = c.deadline;
        }
        const int timeout_ms = next < 0 ? -1 : static_cast<int>(std::max(0.0, next - now) * 1000.0) + 1;
        const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // should not happen; never spin
            continue;
        }
        if (ready <= 0) continue;
        if (entries[0].revents != 0) return;  // the listener is being destroyed

        // Connections first (the entries follow open_ in order), then newcomers.
        std::vector<Connection> still_open;
        still_open.reserve(open_.size());
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const short events = entries[i + 2].revents;
            if (events == 0 || read_some(open_[i])) {
                if (events & (POLLERR | POLLNVAL)) continue;
                still_open.push_back(std::move(open_[i]));
            }
        }
        open_ = std::move(still_open);
        if (entries[1].revents != 0) accept_waiting(monotonic_now());
    }
}

}  // namespace

Result<std::unique_ptr<LinkListener>> SocketLinkNet::listen(std::shared_ptr<LinkInbox> inbox) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(std::strerror(errno));
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(std::strerror(errno));
    sockaddr_in address = loopback_address(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(std::strerror(errno));
    if (::listen(fd.get(), 128) != 0) return fail(std::strerror(errno));
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(std::strerror(errno));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return fail(std::strerror(errno));
    return std::unique_ptr<LinkListener>(
        std::make_unique<SocketLinkListener>(std::move(fd), std::move(wake), ntohs(address.sin_port), std::move(inbox)));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Probe and send
// ---------------------------------------------------------------------------------------------

LinkProbe SocketLinkNet::probe(std::uint16_t port) {
    int error = 0;
    const UniqueFd fd = connect_loopback(port, kProbeTimeoutMs, error);
    if (fd) return LinkProbe::Listening;
    return error == ECONNREFUSED ? LinkProbe::Refused : LinkProbe::NoAnswer;
}

void SocketLinkNet::send_line(std::uint16_t port, std::string_view line) {
    int error = 0;
    const UniqueFd fd = connect_loopback(port, kConnectTimeoutMs, error);
    if (!fd) return;
    const double write_deadline = monotonic_now() + kWriteTimeoutMs / 1000.0;
    while (!line.empty()) {
        const ssize_t n = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
        if (n > 0) {
            line.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd.get(), POLLOUT, write_deadline)) return;
        } else {
            return;  // an error or a write of nothing stops the writing
        }
    }
    // Keep this end open until the receiver has read the line and closed: while it is open,
    // the receiver can still see that this socket is ours.
    ::shutdown(fd.get(), SHUT_WR);
    const double close_deadline = monotonic_now() + kCloseWaitMs / 1000.0;
    char buffer[64];
    while (wait_for(fd.get(), POLLIN, close_deadline)) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up helpers
// ---------------------------------------------------------------------------------------------

void install_link_sockets() { set_process_link_net(std::make_shared<SocketLinkNet>()); }

std::vector<PeerWindowPosition> running_window_positions(const Paths& paths) {
    std::vector<PeerWindowPosition> positions;
    const std::shared_ptr<LinkNet> net = process_link_net();
    if (!net) return positions;
    const std::string folder = link_folder_path(paths.runtime_dir(), ::geteuid());
    for (const LinkPeer& peer : discover_link_peers(folder, static_cast<std::uint32_t>(::getpid()), *net)) {
        PeerWindowPosition position;
        position.pid = peer.pid;
        if (peer.has_position) position.position = std::pair(peer.pos_x, peer.pos_y);
        positions.push_back(position);
    }
    return positions;
}

}  // namespace dz
