// The peer scan of a window, on a worker thread of its own: probing the other windows' ports
// may wait up to 150 ms for each one that does not answer, which the frame never does. The
// per-frame update asks for a scan and takes the result in a later frame; the worker asks for
// a repaint when one is ready.
//
// `request` and `take_result` are main-thread calls; they only take a short lock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/repaint.h"
#include "link/link_net.h"
#include "link/peer_file.h"

namespace dz {

class PeerScanner {
public:
    PeerScanner(std::string folder, std::uint32_t own_pid, std::shared_ptr<LinkNet> net,
                std::shared_ptr<Repaint> repaint);
    // Waits for a scan in progress, then ends the thread.
    ~PeerScanner();
    PeerScanner(const PeerScanner&) = delete;
    PeerScanner& operator=(const PeerScanner&) = delete;

    // Asks for a scan; nothing more when one is already asked for or running.
    void request();
    // The newest finished scan, once (nothing while none finished since the last take).
    std::optional<std::vector<LinkPeer>> take_result();
    // Waits until no scan is asked for or running, at most `seconds`; true when idle.
    bool wait_idle(double seconds);

private:
    void run();

    const std::string folder_;
    const std::uint32_t own_pid_;
    std::shared_ptr<LinkNet> net_;
    std::shared_ptr<Repaint> repaint_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool wanted_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::optional<std::vector<LinkPeer>> result_;
    std::thread thread_;
};

}  // namespace dz
