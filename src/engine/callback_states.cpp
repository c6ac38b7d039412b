// Construction of the callback states (main thread: this is where their buffers are sized).
#include <cmath>

#include "engine/callbacks.h"

namespace dz {

// Both constructors take shared ownership of the engine record and allocate buffers up front, so
// that blocks within the reserved sizes need no allocation on the audio threads.
OutputCallbackState::OutputCallbackState(std::shared_ptr<EngineShared> shared_record,
                                         std::shared_ptr<std::atomic<std::size_t>> route_word,
                                         std::size_t device_channels, double rate,
                                         std::size_t max_block_frames)
    : shared(std::move(shared_record)),
      route(std::move(route_word)),
      channels(device_channels),
      out_rate(rate) {
    const double len = std::trunc(0.03 * rate);
    // A zero, negative or NaN rate fails the test and gives 0, avoiding an undefined cast; 48000
    // gives 1440 frames.
    click_len = len > 0.0 ? static_cast<std::uint64_t>(len) : 0;
    // Reserves at least two samples per frame even for mono: 4096 frames give 8192 floats.
    scratch.reserve(max_block_frames * std::max<std::size_t>(device_channels, 2));
    positions.reserve(max_block_frames);
}

// A reported count of 0 becomes 1, but the route is stored as passed.
InputCallbackState::InputCallbackState(std::shared_ptr<EngineShared> shared_record,
                                       ChunkSender sender, std::size_t device_channels,
                                       ChannelRoute input_route)
    : channels(std::max<std::size_t>(device_channels, 1)),
      route(input_route),
      shared(std::move(shared_record)),
      chunk_tx(std::move(sender)) {
    monitor_scratch.reserve(8192);
}

}  // namespace dz
