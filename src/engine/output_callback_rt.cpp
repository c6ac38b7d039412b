// The output data callbacks: latency, playback start anchor, route mapping and conversion of
// the rendered block to the device format.
//
// Audio thread — no allocation after warm-up (the scratch buffer only grows), no waiting lock,
// no I/O, no freeing a document. NaN becomes 0 before every integer conversion.
#include <algorithm>
#include <cmath>

#include "engine/callbacks.h"

namespace dz {

std::int32_t float_to_i32(float x) noexcept {
    if (std::isnan(x)) return 0;
    const double v = static_cast<double>(x) * 2147483648.0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::int16_t float_to_i16(float x) noexcept {
    if (std::isnan(x)) return 0;
    const float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(v);
}

std::uint16_t float_to_u16(float x) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(float_to_i16(x)) ^ 0x8000u);
}

namespace {

struct ToF64 {
    double operator()(float x) const noexcept { return x; }
    static constexpr double silence = 0.0;
};
struct ToF32 {
    float operator()(float x) const noexcept { return x; }
    static constexpr float silence = 0.0f;
};
struct ToI32 {
    std::int32_t operator()(float x) const noexcept { return float_to_i32(x); }
    static constexpr std::int32_t silence = 0;
};
struct ToI16 {
    std::int16_t operator()(float x) const noexcept { return float_to_i16(x); }
    static constexpr std::int16_t silence = 0;
};
struct ToU16 {
    std::uint16_t operator()(float x) const noexcept { return float_to_u16(x); }
    static constexpr std::uint16_t silence = 0x8000;
};

// Makes `scratch` hold `count` zeros without giving memory back.
void zero_scratch(std::vector<float>& scratch, std::size_t count) noexcept {
    if (scratch.capacity() < count) scratch.reserve(count);  // warm-up only
    scratch.resize(count);
    std::fill(scratch.begin(), scratch.end(), 0.0f);
}

template <typename T, typename Convert>
void output_block(OutputCallbackState& st, std::span<T> out, const BlockTiming& timing) noexcept {
    EngineShared& sh = *st.shared;
    const Convert convert;

    // 1. Latency of this block.
    double latency = timing.stream_instant - timing.callback_instant;
    if (!(latency > 0.0)) latency = 0.0;
    sh.out_latency = latency;
    st.wall_now = timing.wall_now > 0.0 ? timing.wall_now : 0.0;

    // 2. Anchor the start of audible playback on the wall clock, then publish the generation.
    const bool now = sh.playing.load() && !sh.stopping.load();
    if (now && !st.was_playing) {
        sh.out_start_wall = st.wall_now + latency;
        sh.generation.fetch_add(1, std::memory_order_release);
    }
    st.was_playing = now;

    // 3. The live route.
    const std::size_t code = st.route ? st.route->load(std::memory_order_relaxed) : 1;
    std::size_t first = code >> 1;
    std::size_t count = (code & 1) + 1;
    const std::size_t channels = std::max<std::size_t>(st.channels, 1);
    if (channels < first + count) {
        first = 0;
        count = std::clamp<std::size_t>(channels, 1, 2);
    }
    const std::size_t n = out.size();

    if (first == 0 && count == channels && channels <= 2) {
        // 4. Direct layout.
        zero_scratch(st.scratch, n);
        render(sh, st.scratch.data(), n, channels, st, st.out_rate);
        for (std::size_t i = 0; i < n; ++i) out[i] = convert(st.scratch[i]);
        return;
    }
    // 5. Routed layout: render stereo, place it on the chosen device channels.
    const std::size_t frames = n / channels;
    zero_scratch(st.scratch, frames * 2);
    render(sh, st.scratch.data(), frames * 2, 2, st, st.out_rate);
    std::fill(out.begin(), out.end(), Convert::silence);
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = st.scratch[f * 2];
        const float r = st.scratch[f * 2 + 1];
        T* frame = out.data() + f * channels;
        if (count == 2) {
            frame[first] = convert(l);
            frame[first + 1] = convert(r);
        } else {
            frame[first] = convert(std::clamp((l + r) * 0.5f, -1.0f, 1.0f));
        }
    }
}

}  // namespace

void output_callback_f64(OutputCallbackState& state, std::span<double> out,
                         const BlockTiming& timing) noexcept {
    output_block<double, ToF64>(state, out, timing);
}
void output_callback_f32(OutputCallbackState& state, std::span<float> out,
                         const BlockTiming& timing) noexcept {
    output_block<float, ToF32>(state, out, timing);
}
void output_callback_i32(OutputCallbackState& state, std::span<std::int32_t> out,
                         const BlockTiming& timing) noexcept {
    output_block<std::int32_t, ToI32>(state, out, timing);
}
void output_callback_i16(OutputCallbackState& state, std::span<std::int16_t> out,
                         const BlockTiming& timing) noexcept {
    output_block<std::int16_t, ToI16>(state, out, timing);
}
void output_callback_u16(OutputCallbackState& state, std::span<std::uint16_t> out,
                         const BlockTiming& timing) noexcept {
    output_block<std::uint16_t, ToU16>(state, out, timing);
}

}  // namespace dz
