// The real-time side of the engine: the callback states, the output render and the input and
// output data callbacks, one per device sample format.
//
// Audio thread: everything declared here except the constructors runs on the host's real-time
// threads. No allocation after warm-up, no waiting lock (try_lock only), no I/O, and no document
// is freed here (EngineShared retires replaced references to the main thread). The
// implementations live in the *_rt.cpp files of this folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "engine/audio_host.h"
#include "engine/chunk_channel.h"
#include "engine/engine_shared.h"

namespace dz {

// State of one output stream's callback, owned by the stream and touched by no other thread.
struct OutputCallbackState {
    // Sized for blocks of up to `max_block_frames` frames (buffers grow, never shrink, when a
    // block is larger).
    OutputCallbackState(std::shared_ptr<EngineShared> shared,
                        std::shared_ptr<std::atomic<std::size_t>> route, std::size_t channels,
                        double out_rate, std::size_t max_block_frames = 4096);

    std::shared_ptr<EngineShared> shared;
    std::shared_ptr<std::atomic<std::size_t>> route;  // live output route code
    std::size_t channels = 2;                         // interleave stride of a device block
    double out_rate = 48000.0;
    double wall_now = 0.0;       // wall clock of the current block (Unix seconds)
    std::vector<float> scratch;  // render target, reused; only grows
    bool was_playing = false;
    double ramp_level = 0.0;
    double monitor_phase = 0.0;
    bool monitor_primed = false;
    bool click_anchored = false;
    std::int64_t last_beat = 0;
    double click_countdown = 0.0;
    std::int64_t click_counter = 0;
    std::uint64_t click_index = std::numeric_limits<std::uint64_t>::max();  // max: silent
    std::uint64_t click_len = 0;  // trunc(0.03 × out_rate)
    float click_freq = 1000.0f;
    std::shared_ptr<const TempoMap> tempo_map;  // cached copy of EngineShared::tempo_map
    double clock_pos = 0.0;
    double voice_time = 0.0;
    bool append_active = false;
    double append_next_pos = 0.0;
    // Document positions of the frames played in this block (metronome); reused.
    std::vector<double> positions;
};

// State of one input stream's callback, owned by the stream.
struct InputCallbackState {
    InputCallbackState(std::shared_ptr<EngineShared> shared, ChunkSender chunk_tx,
                       std::size_t channels, ChannelRoute route);

    std::size_t channels = 2;  // device channel count, at least 1
    ChannelRoute route;        // first + count <= channels, count 1 or 2
    std::shared_ptr<EngineShared> shared;
    ChunkSender chunk_tx;
    std::vector<StereoFrame> monitor_scratch;  // room for 8192 frames, reused
};

// Adds everything that sounds into `block` (n interleaved samples of `ch` channels, zeroed by
// the caller) and advances the shared and callback state.
void render(EngineShared& shared, float* block, std::size_t n, std::size_t ch,
            OutputCallbackState& state, double out_rate) noexcept;

// Adds every play-along document's sound at `time` seconds into frame `frame` of `block`.
void mix_voices(float* block, std::size_t n, std::size_t ch, std::size_t frame,
                const VoiceList& voices, double time, double gain) noexcept;

// Output data callbacks, one per device sample format.
void output_callback_f64(OutputCallbackState& state, std::span<double> out,
                         const BlockTiming& timing) noexcept;
void output_callback_f32(OutputCallbackState& state, std::span<float> out,
                         const BlockTiming& timing) noexcept;
void output_callback_i32(OutputCallbackState& state, std::span<std::int32_t> out,
                         const BlockTiming& timing) noexcept;
void output_callback_i16(OutputCallbackState& state, std::span<std::int16_t> out,
                         const BlockTiming& timing) noexcept;
void output_callback_u16(OutputCallbackState& state, std::span<std::uint16_t> out,
                         const BlockTiming& timing) noexcept;

// Input data callbacks, one per device sample format.
void input_callback_f64(InputCallbackState& state, std::span<const double> in,
                        const BlockTiming& timing) noexcept;
void input_callback_f32(InputCallbackState& state, std::span<const float> in,
                        const BlockTiming& timing) noexcept;
void input_callback_i32(InputCallbackState& state, std::span<const std::int32_t> in,
                        const BlockTiming& timing) noexcept;
void input_callback_i16(InputCallbackState& state, std::span<const std::int16_t> in,
                        const BlockTiming& timing) noexcept;
void input_callback_u16(InputCallbackState& state, std::span<const std::uint16_t> in,
                        const BlockTiming& timing) noexcept;

// Sample conversions of the device formats (exposed for tests).
float sample_to_float(double v) noexcept;
float sample_to_float(float v) noexcept;
float sample_to_float(std::int32_t v) noexcept;
float sample_to_float(std::int16_t v) noexcept;
float sample_to_float(std::uint16_t v) noexcept;
std::int32_t float_to_i32(float x) noexcept;  // × 2^31, saturating, NaN → 0
std::int16_t float_to_i16(float x) noexcept;  // × 32768, clamped, NaN → 0
std::uint16_t float_to_u16(float x) noexcept;  // the i16 value with its top bit flipped

}  // namespace dz
