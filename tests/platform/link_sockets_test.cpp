// The link's real sockets on 127.0.0.1: lines delivered and dropped, the probe, the owner of a
// socket, a listener under a flood of idle and garbage connections, and a connection of
// another user refused.
#include "platform/link_sockets.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/link_folder.h"
#include "platform/system_services.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain client connection (blocking), closed when it goes.
struct Client {
    explicit Client(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback_address(port);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& o) noexcept : fd(std::exchange(o.fd, -1)), connected(o.connected) {}
    void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Whether the other end closes within `timeout`.
    bool closed_by_listener(std::chrono::milliseconds timeout) const {
        const auto end = Clock::now() + timeout;
        char buffer[16];
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) return true;
            }
        }
        return false;
    }
    int fd = -1;
    bool connected = false;
};

class LinkSockets : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = net.listen(inbox);
        ASSERT_TRUE(opened) << opened.error();
        listener = std::move(*opened);
        port = listener->port();
        ASSERT_NE(port, 0);
    }
    // The messages that arrive within `timeout`, waiting for at least `count`.
    std::vector<LinkMessage> received(std::size_t count, std::chrono::milliseconds timeout = 2000ms) {
        const auto end = Clock::now() + timeout;
        while (got.size() < count && Clock::now() < end) {
            inbox->take_all(got);
            std::this_thread::sleep_for(2ms);
        }
        inbox->take_all(got);
        return got;
    }

    SocketLinkNet net;
    std::shared_ptr<LinkInbox> inbox = std::make_shared<LinkInbox>();
    std::unique_ptr<LinkListener> listener;
    std::uint16_t port = 0;
    std::vector<LinkMessage> got;
};

TEST_F(LinkSockets, DeliversWholeLinesAndDropsTheRest) {
    {
        Client c(port);
        ASSERT_TRUE(c.connected);
        c.send("PLAY 42\nSTOP\n");  // one line a connection: the second is ignored
        EXPECT_TRUE(c.closed_by_listener(2000ms));
    }
    {
        Client c(port);
        c.send("  REW");
        std::this_thread::sleep_for(20ms);
        c.send("IND");  // no line feed: the line ends with the connection
        ::shutdown(c.fd, SHUT_WR);
        EXPECT_TRUE(c.closed_by_listener(2000ms));
    }
    {
        Client c(port);
        c.send(std::string(65, 'A') + "\n");  // too long
        EXPECT_TRUE(c.closed_by_listener(2000ms));
    }
    {
        Client c(port);
        c.send("stop\n");  // not a command
        EXPECT_TRUE(c.closed_by_listener(2000ms));
    }
    {
        // Kept open without a line feed: given up after its 500 ms, nothing received.
        Client c(port);
        c.send("STOP");
        const auto before = Clock::now();
        EXPECT_TRUE(c.closed_by_listener(2000ms));
        EXPECT_GE(Clock::now() - before, 400ms);
    }
    const std::vector<LinkMessage> messages = received(2, 500ms);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (LinkMessage{LinkMessage::Play, 42, 0.0}));
    EXPECT_EQ(messages[1], (LinkMessage{LinkMessage::Rewind, 0, 0.0}));
}

TEST_F(LinkSockets, SendsLinesAndProbesPorts) {
    net.send_line(port, "STARTED 1700000000.250000\n");
    net.send_line(port, "PLAY 7\n");
    const std::vector<LinkMessage> messages = received(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (LinkMessage{LinkMessage::Started, 0, 1700000000.25}));
    EXPECT_EQ(messages[1], (LinkMessage{LinkMessage::Play, 7, 0.0}));

    EXPECT_EQ(net.probe(port), LinkProbe::Listening);
    // A port that was just free: nobody listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    EXPECT_EQ(net.probe(ntohs(a.sin_port)), LinkProbe::Refused);
    // Sending there fails quietly and quickly.
    const auto before = Clock::now();
    net.send_line(ntohs(a.sin_port), "STOP\n");
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST_F(LinkSockets, FindsTheOwnerOfASocket) {
    Client c(port);
    ASSERT_TRUE(c.connected);
    sockaddr_in local{}, remote{};
    socklen_t length = sizeof local;
    ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof remote;
    ::getpeername(c.fd, reinterpret_cast<sockaddr*>(&remote), &length);
    for (const std::optional<SocketOwner>& owner :
         {tcp_socket_owner(local, remote), tcp_socket_owner_from_proc(local, remote)}) {
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->uid, ::geteuid());
        EXPECT_NE(owner->inode, 0u);
    }
    // A socket that does not exist has no owner.
    sockaddr_in nowhere = loopback_address(1);
    EXPECT_FALSE(tcp_socket_owner(nowhere, remote));
    EXPECT_FALSE(tcp_socket_owner_from_proc(nowhere, remote));
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

TEST_F(LinkSockets, AFloodOfIdleAndGarbageConnectionsLeavesAFreshPlayAnswered) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2200);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 descriptors";
    const int baseline = thread_count();

    std::vector<Client> idle;
    idle.reserve(1000);
    for (int i = 0; i < 1000; ++i) idle.emplace_back(port);
    std::vector<Client> garbage;
    garbage.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        garbage.emplace_back(port);
        garbage.back().send(i % 2 ? std::string(200, '\x07') : "PLAY not-a-number\n");
    }
    // The flood is still open: a fresh Play gets through.
    const auto before = Clock::now();
    net.send_line(port, "PLAY 31337\n");
    const std::vector<LinkMessage> messages = received(1, 3000ms);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (LinkMessage{LinkMessage::Play, 31337, 0.0}));
    EXPECT_LT(Clock::now() - before, 1s);

    idle.clear();
    garbage.clear();
    const auto end = Clock::now() + 1s;
    while (thread_count() != baseline && Clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(thread_count(), baseline);
}

TEST_F(LinkSockets, RefusesAConnectionOfAnotherUser) {
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to connect as another user; the owner lookup is tested above";
    // Connects (status 3 when it cannot), sends "PLAY <its argument>" and keeps its end open
    // until the listener closes (which may come before the line went out: status 0 all the same).
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                               " || exit 3; printf \"PLAY %s\\n\" \"$0\" >&3 2>/dev/null; "
                               "cat <&3 >/dev/null 2>&1; exit 0";
    const auto run_as = [&](const std::string& prefix, int pid) {
        // From "/": the other user may not enter the test's working folder (a build in a home folder).
        const std::string command = "cd / && timeout 5 " + prefix + " bash -c '" + script + "' " + std::to_string(pid);
        return std::system(command.c_str());
    };
    EXPECT_EQ(run_as("setpriv --reuid=65534 --regid=65534 --clear-groups", 11), 0);
    EXPECT_EQ(run_as("", 22), 0);  // the same as this user: heard
    const std::vector<LinkMessage> messages = received(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].pid, 22u);
}

// Program start: the other windows' positions from the link folder of the runtime folder; the
// new window goes beside the one of the highest process id that reports a position.
TEST(LinkStart, FindsThePositionsOfTheRunningWindows) {
    test::TempFolder runtime("dz-linkstart");
    SystemPaths paths([&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_RUNTIME_DIR") return runtime.path().string();
        return std::nullopt;
    });
    const std::string folder = link_folder_path(paths.runtime_dir(), ::geteuid());
    ASSERT_TRUE(prepare_link_folder(folder));
    install_link_sockets();
    auto net = process_link_net();
    ASSERT_TRUE(net);
    std::vector<std::unique_ptr<LinkListener>> windows;
    const auto window = [&](std::uint32_t pid, std::optional<WindowPosition> position) {
        auto listener = net->listen(std::make_shared<LinkInbox>());
        ASSERT_TRUE(listener);
        write_peer_file_text(folder, pid, format_peer_file((*listener)->port(), "w", 120.0f, position));
        windows.push_back(std::move(*listener));
    };
    window(900, WindowPosition{300.0f, 200.0f});
    window(400, WindowPosition{10.0f, 20.0f});
    window(950, std::nullopt);  // newer, but reports no position
    const std::vector<PeerWindowPosition> peers = running_window_positions(paths);
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(start_position_beside(peers), std::make_optional(std::pair(330.0f, 230.0f)));
    set_process_link_net(nullptr);
}

}  // namespace
}  // namespace dz
