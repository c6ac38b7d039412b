/*
 * Runs peer discovery on one worker thread that sleeps until a scan is requested or the destructor
 * stops it. The flags and the finished list share one mutex, which the worker releases while it
 * discovers peers and asks for a repaint. Requests made before the worker picks them up merge into
 * one scan.
 */
#include "link/peer_scanner.h"

#include <chrono>

#include "link/link_folder.h"

namespace dz {

PeerScanner::PeerScanner(std::string folder, std::uint32_t own_pid, std::shared_ptr<LinkNet> net,
                         std::shared_ptr<Repaint> repaint)
    : folder_(std::move(folder)), own_pid_(own_pid), net_(std::move(net)), repaint_(std::move(repaint)) {
    thread_ = std::thread([this] { run(); });
}

PeerScanner::~PeerScanner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PeerScanner::request() {
    {
        std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

std::optional<std::vector<LinkPeer>> PeerScanner::take_result() {
    std::lock_guard lock(mutex_);
    std::optional<std::vector<LinkPeer>> result = std::move(result_);
    // Moving from an optional leaves it engaged, so without the reset the next take would return a
    // moved-from list.
    result_.reset();
    return result;
}

bool PeerScanner::wait_idle(double seconds) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !wanted_ && !running_; });
}

void PeerScanner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || wanted_; });
        // Stopping is tested first, so a request still pending at destruction is dropped.
        if (stopping_) return;
        // Cleared before the unlock, so a request arriving during the scan survives and starts
        // another.
        wanted_ = false;
        running_ = true;
        lock.unlock();
        std::vector<LinkPeer> peers = discover_link_peers(folder_, own_pid_, *net_);
        lock.lock();
        result_ = std::move(peers);
        running_ = false;
        done_.notify_all();
        lock.unlock();
        if (repaint_) repaint_->request_repaint();
        lock.lock();
    }
}

}  // namespace dz
