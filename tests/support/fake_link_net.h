// FakeLinkNet: the link's sockets in memory, for tests of the link without a network.
//
// Listeners get ports from 41000 up. A line sent to a port that listens is read the way the
// real listener reads it (LinkLineReader, parse_link_line) and posted to that listener's
// inbox, so several windows of one test process can talk to each other. A probe finds
// Listening for a port that listens, NoAnswer for a port in `silent_ports` and Refused for any
// other. Thread-safe: the link's sender and scan threads call it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/link_net.h"

namespace dz {

class FakeLinkNet : public LinkNet {
public:
    Result<std::unique_ptr<LinkListener>> listen(std::shared_ptr<LinkInbox> inbox) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->fail_listen) return fail("bind failed");
        const std::uint16_t port = shared_->next_port++;
        shared_->listeners[port] = std::move(inbox);
        return std::unique_ptr<LinkListener>(std::make_unique<Listener>(shared_, port));
    }
    LinkProbe probe(std::uint16_t port) override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->probes;
        if (shared_->listeners.count(port)) return LinkProbe::Listening;
        if (shared_->silent_ports.count(port)) return LinkProbe::NoAnswer;
        return LinkProbe::Refused;
    }
    void send_line(std::uint16_t port, std::string_view line) override {
        std::shared_ptr<LinkInbox> inbox;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sent.emplace_back(port, std::string(line));
            auto it = shared_->listeners.find(port);
            if (it != shared_->listeners.end()) inbox = it->second;
        }
        if (!inbox) return;
        LinkLineReader reader;
        if (reader.add(line) == LinkLineReader::State::NeedMore) reader.end_of_stream();
        if (reader.state() != LinkLineReader::State::Complete) return;
        if (std::optional<LinkMessage> message = parse_link_line(reader.line())) inbox->post(*message);
    }

    // --- Script ----------------------------------------------------------------------------
    void set_fail_listen(bool fail) {
        std::lock_guard lock(shared_->mutex);
        shared_->fail_listen = fail;
    }
    void add_silent_port(std::uint16_t port) {
        std::lock_guard lock(shared_->mutex);
        shared_->silent_ports.insert(port);
    }
    // A port where something listens without a window's inbox (a peer of another process).
    std::uint16_t open_port() {
        std::lock_guard lock(shared_->mutex);
        const std::uint16_t port = shared_->next_port++;
        shared_->listeners[port] = std::make_shared<LinkInbox>();
        return port;
    }
    void close_port(std::uint16_t port) {
        std::lock_guard lock(shared_->mutex);
        shared_->listeners.erase(port);
    }

    // --- Observations ----------------------------------------------------------------------
    std::vector<std::pair<std::uint16_t, std::string>> sent() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent;
    }
    int probes() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->probes;
    }
    bool listening(std::uint16_t port) const {
        std::lock_guard lock(shared_->mutex);
        return shared_->listeners.count(port) != 0;
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::map<std::uint16_t, std::shared_ptr<LinkInbox>> listeners;
        std::set<std::uint16_t> silent_ports;
        std::vector<std::pair<std::uint16_t, std::string>> sent;
        std::uint16_t next_port = 41000;
        bool fail_listen = false;
        int probes = 0;
    };
    class Listener : public LinkListener {
    public:
        Listener(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}
        ~Listener() override {
            std::lock_guard lock(shared_->mutex);
            shared_->listeners.erase(port_);
        }
        std::uint16_t port() const override { return port_; }

    private:
        std::shared_ptr<Shared> shared_;
        std::uint16_t port_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace dz
