// Where a new window opens when other windows of the program run: 30 points right of and
// below the window of the highest process id among those that report a position.
//
// Main thread, at start; the list comes from the link folder's peer files.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace dz {

struct PeerWindowPosition {
    std::uint32_t pid = 0;
    // The peer's outer top-left corner; absent (or not finite) when it reports none.
    std::optional<std::pair<float, float>> position;
};

inline std::optional<std::pair<float, float>> start_position_beside(std::span<const PeerWindowPosition> peers) {
    const PeerWindowPosition* chosen = nullptr;
    for (const PeerWindowPosition& peer : peers) {
        if (!peer.position || !std::isfinite(peer.position->first) || !std::isfinite(peer.position->second))
            continue;
        if (!chosen || peer.pid > chosen->pid) chosen = &peer;
    }
    if (!chosen) return std::nullopt;
    return std::pair(chosen->position->first + 30.0f, chosen->position->second + 30.0f);
}

}  // namespace dz
