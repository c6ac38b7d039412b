#include "takes/stream_resampler.h"

#include <cmath>

#include "base/numeric.h"

namespace dz {

// Output i interpolates the input at t = i / ratio between samples floor(t) and floor(t) + 1,
// with the same arithmetic as resample_linear, so the two agree bit for bit.
void StreamingResampler::feed(std::span<const float> chunk, std::vector<float>& out) {
    if (chunk.empty()) return;
    const std::uint64_t base = in_count_;
    const std::uint64_t end = base + chunk.size();
    auto sample = [&](std::uint64_t k) { return k < base ? last_ : chunk[k - base]; };
    for (;;) {
        const double t = static_cast<double>(out_count_) / ratio_;
        const std::uint64_t k = saturate_cast<std::uint64_t>(t);
        if (k + 1 >= end) break;  // sample k + 1 has not arrived yet
        const float a = sample(k);
        const float b = sample(k + 1);
        const float f = static_cast<float>(t - static_cast<double>(k));
        out.push_back(a + (b - a) * f);
        ++out_count_;
    }
    in_count_ = end;
    last_ = chunk.back();
}

void StreamingResampler::flush(std::vector<float>& out) {
    const std::uint64_t total = round_to_u64(static_cast<double>(in_count_) * ratio_);
    while (out_count_ < total) {
        const double t = static_cast<double>(out_count_) / ratio_;
        const std::uint64_t k = saturate_cast<std::uint64_t>(t);
        // Only k >= n - 1 is left here: the last sample is held (0 beyond it, as the whole-
        // signal resampler does).
        const float a = k + 1 == in_count_ ? last_ : 0.0f;
        const float f = static_cast<float>(t - static_cast<double>(k));
        out.push_back(a + (a - a) * f);
        ++out_count_;
    }
    in_count_ = 0;
    out_count_ = 0;
    last_ = 0.0f;
}

}  // namespace dz
