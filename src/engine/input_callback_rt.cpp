// The input data callbacks: capture anchor, gain, routing, meters, monitor feed and recorded
// chunks, in one pass over the block.
//
// Audio thread — no allocation after warm-up (the monitor scratch only grows; chunks are
// written straight into the preallocated chunk ring), no waiting lock (the monitor queue is
// only tried), no I/O.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/callbacks.h"

namespace dz {

float sample_to_float(double v) noexcept { return static_cast<float>(v); }
float sample_to_float(float v) noexcept { return v; }
float sample_to_float(std::int32_t v) noexcept {
    return static_cast<float>(v) * 4.656612873077393e-10f;
}
float sample_to_float(std::int16_t v) noexcept {
    return static_cast<float>(v) * 3.0517578125e-05f;
}
float sample_to_float(std::uint16_t v) noexcept {
    return static_cast<float>(static_cast<std::int32_t>(v) - 32768) * 3.0517578125e-05f;
}

namespace {

template <typename T>
void input_block(InputCallbackState& st, std::span<const T> in, const BlockTiming& timing) noexcept {
    EngineShared& sh = *st.shared;

    // 1. Anchor the capture of this block on the wall clock when asked.
    if (sh.reanchor.exchange(false)) {
        double age = timing.callback_instant - timing.stream_instant;
        if (!(age > 0.0)) age = 0.0;
        const double now = timing.wall_now > 0.0 ? timing.wall_now : 0.0;
        sh.in_anchor_wall = now - age;
    }

    // 2. Flags and gain hold for the whole block.
    const bool recording = sh.recording.load();
    const bool monitoring = sh.monitoring.load();
    const bool mono = sh.mono_input.load();
    const float gain = sh.input_gain.load();

    const std::size_t channels = std::max<std::size_t>(st.channels, 1);
    std::size_t first = st.route.first;
    std::size_t count = std::clamp<std::size_t>(st.route.count, 1, 2);
    if (first + count > channels) {
        first = 0;
        count = std::min<std::size_t>(channels, 2);
    }
    const std::size_t frames = in.size() / channels;

    // 3. The chunk, sized to the route, written in place in the chunk ring.
    ChunkChannel* channel = recording ? st.chunk_tx.channel() : nullptr;
    float* chunk = channel ? channel->begin_send(frames * count) : nullptr;
    std::size_t written = 0;

    // 4.
    st.monitor_scratch.clear();
    if (monitoring && st.monitor_scratch.capacity() < frames) st.monitor_scratch.reserve(frames);

    // 5–6. One pass over the whole frames.
    float left_peak = 0.0f;
    float right_peak = 0.0f;
    float mean_peak = 0.0f;
    const float count_f = static_cast<float>(count);
    for (std::size_t f = 0; f < frames; ++f) {
        const T* frame = in.data() + f * channels + first;
        float sum = 0.0f;
        float mon_left = 0.0f;
        float mon_right = 0.0f;
        for (std::size_t k = 0; k < count; ++k) {
            const float y = sample_to_float(frame[k]) * gain;
            const float mag = std::fabs(y);
            if (k == 0) {
                if (mag > left_peak) left_peak = mag;
                mon_left = mon_right = y;
            } else {
                if (mag > right_peak) right_peak = mag;
                mon_right = y;
            }
            if (chunk) chunk[written++] = y;
            sum += y;
        }
        const float mean = sum / count_f;
        const float mean_mag = std::fabs(mean);
        if (mean_mag > mean_peak) mean_peak = mean_mag;
        if (monitoring) {
            st.monitor_scratch.push_back(mono ? StereoFrame{mean, mean} : StereoFrame{mon_left, mon_right});
        }
    }

    // 7. Meters: plain raise; the main thread's exchange may interleave.
    const float new_left = mono ? mean_peak : left_peak;
    const float new_right = count == 1 ? new_left : (mono ? mean_peak : right_peak);
    if (new_left > sh.in_peak[0].load()) sh.in_peak[0] = new_left;
    if (new_right > sh.in_peak[1].load()) sh.in_peak[1] = new_right;

    // 8. Monitor feed, only when the queue is free. The queue is kept within the render's own
    //    limit even when no output drains it.
    if (monitoring) {
        std::unique_lock lock(sh.monitor_fifo.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            MonitorRing& q = sh.monitor_fifo.value;
            q.push_back(st.monitor_scratch.data(), st.monitor_scratch.size());
            const std::size_t g = std::max<std::uint32_t>(sh.monitor_target.load(), 2);
            const double in_rate = std::max<std::uint32_t>(sh.input_rate.load(), 1);
            const std::size_t limit =
                std::max<std::size_t>(4 * g, static_cast<std::size_t>(0.008 * in_rate));
            if (q.size() > limit) q.pop_front(q.size() - g);
        }
    }

    // 9. The recorded chunk (even an empty one). A full ring drops it (counted by the channel).
    if (chunk) channel->commit_send(written);
}

}  // namespace

void input_callback_f64(InputCallbackState& state, std::span<const double> in,
                        const BlockTiming& timing) noexcept {
    input_block<double>(state, in, timing);
}
void input_callback_f32(InputCallbackState& state, std::span<const float> in,
                        const BlockTiming& timing) noexcept {
    input_block<float>(state, in, timing);
}
void input_callback_i32(InputCallbackState& state, std::span<const std::int32_t> in,
                        const BlockTiming& timing) noexcept {
    input_block<std::int32_t>(state, in, timing);
}
void input_callback_i16(InputCallbackState& state, std::span<const std::int16_t> in,
                        const BlockTiming& timing) noexcept {
    input_block<std::int16_t>(state, in, timing);
}
void input_callback_u16(InputCallbackState& state, std::span<const std::uint16_t> in,
                        const BlockTiming& timing) noexcept {
    input_block<std::uint16_t>(state, in, timing);
}

}  // namespace dz
