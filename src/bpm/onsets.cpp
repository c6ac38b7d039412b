/*
 * Finds where sounds start by comparing the RMS of each short block with the loudest of the blocks
 * just before it. The mono overload wraps its signal as one channel and calls the channel
 * overload, which builds the envelope and its peak and hands both to onsets_from_envelope. The
 * tempo function works on the resulting positions alone and needs them in ascending order. Nothing
 * is kept between calls.
 */
#include "bpm/onsets.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {
struct Sensitivity {
    // Least distance between two accepted onsets, written as milliseconds over the 5 ms block: 120
    // / 5 gives 24 blocks.
    std::uint64_t gap_blocks;
    float factor;
};
Sensitivity sensitivity_row(int s) {
    switch (s) {
        case 0: return {250 / 5, 2.2f};
        case 2: return {50 / 5, 1.25f};
        default: return {120 / 5, 1.6f};
    }
}
}  // namespace

namespace {

// Sum of squares in eight interleaved partial sums: the order is ours to choose, and this
// one vectorises.
float sum_of_squares(const float* x, std::size_t n) {
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += x[i + l] * x[i + l];
    // The tail starts at a multiple of 8, so i % 8 fills the lanes from 0 upward.
    for (; i < n; ++i) lanes[i % 8] += x[i] * x[i];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
           ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

std::vector<std::uint64_t> onsets_from_envelope(const std::vector<float>& env, float peak,
                                                std::uint64_t n, std::uint64_t block,
                                                int sensitivity) {
    // A silent signal gives no onsets at all, not even the one at 0.
    if (!(peak >= 0.000001f)) return {};
    const std::uint64_t blocks = env.size();
    std::vector<std::uint64_t> out{0};
    if (blocks < 3) return out;
    const Sensitivity row = sensitivity_row(sensitivity);
    // With a peak of 0.5, floor is 0.02 and half is 0.01. After silence, sensitivity 0 then asks
    // for 0.01 * 2.2 = 0.022, while for the smaller factors the floor is the stricter test.
    const float floor = 0.04f * peak;
    const float half = 0.5f * floor;
    // The onset at 0 counts as block 0, so at sensitivity 1 the next one can come no earlier than
    // block 24.
    std::uint64_t last = 0;
    for (std::uint64_t k = 2; k < blocks; ++k) {
        float background = 0.0f;
        for (std::uint64_t j = k >= 8 ? k - 8 : 0; j < k; ++j) background = std::max(background, env[j]);
        if (!(env[k] > floor && env[k] > std::max(background, half) * row.factor &&
              k - last >= row.gap_blocks))
            continue;
        // Walk back over the rise, so a sound starting inside block k lands on the quiet
        // block before it.
        std::uint64_t j = k;
        for (int step = 0; step < 4 && j > 0 && env[j] > env[j - 1]; ++step) --j;
        out.push_back(std::min(j * block, n - 1));
        // The gap is measured from the block that triggered, not from the one reached by walking
        // back.
        last = k;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// 44100 Hz gives 220 samples. The minimum of 32 applies below 6400 Hz and keeps the divisor above
// zero when the rate is 0.
std::uint64_t block_size(std::uint32_t rate) { return std::max<std::uint32_t>(32, rate / 200); }

}  // namespace

std::vector<std::uint64_t> detect_onsets(std::span<const float> x, std::uint32_t rate,
                                         int sensitivity) {
    const std::span<const float> one[1] = {x};
    return detect_onsets(one, 0, x.size(), rate, sensitivity);
}

std::vector<std::uint64_t> detect_onsets(std::span<const std::span<const float>> channels,
                                         std::uint64_t start, std::uint64_t end,
                                         std::uint32_t rate, int sensitivity) {
    if (channels.empty()) return {};
    const std::uint64_t e = std::min<std::uint64_t>(end, channels[0].size());
    const std::uint64_t s = std::min(start, e);
    const std::uint64_t n = e - s;
    if (n == 0) return {};
    const std::uint64_t block = block_size(rate);
    // Rounded up so that a short last block counts too: 1000 samples in blocks of 240 make 5
    // blocks, the last with 40 samples, and the RMS divides by that real length.
    const std::uint64_t blocks = (n + block - 1) / block;
    const auto count = static_cast<float>(channels.size());

    std::vector<float> env(blocks);
    std::vector<float> mix(block);
    float peak = 0.0f;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint64_t b0 = s + k * block, b1 = std::min(e, b0 + block);
        const std::size_t len = b1 - b0;
        const float* values;
        if (channels.size() == 1) {
            values = channels[0].data() + b0;
        } else {
            std::fill(mix.begin(), mix.begin() + len, 0.0f);
            for (const auto& ch : channels) {
                const std::uint64_t top = std::min<std::uint64_t>(b1, ch.size());
                for (std::uint64_t i = b0; i < top; ++i) mix[i - b0] += ch[i] / count;
            }
            values = mix.data();
        }
        env[k] = std::sqrt(sum_of_squares(values, len) / static_cast<float>(len));
        peak = std::max(peak, env[k]);
    }
    return onsets_from_envelope(env, peak, n, block, sensitivity);
}

std::optional<float> tempo_from_onsets(std::span<const std::uint64_t> onsets,
                                       std::uint32_t rate) {
    if (onsets.size() < 4) return std::nullopt;
    std::vector<double> gaps;
    gaps.reserve(onsets.size() - 1);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        gaps.push_back(static_cast<double>(onsets[i]) - static_cast<double>(onsets[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    // With 4 gaps this is index 2, the upper of the two middle ones.
    const double middle = gaps[gaps.size() / 2];
    // A rate of 0 would give a tempo of 0, which the doubling below could never lift to 80.
    if (!(middle > 0.0) || rate == 0) return std::nullopt;
    // At 48000 Hz a middle gap of 12000 samples gives 240, halved once to 120.
    auto tempo = static_cast<float>(static_cast<double>(rate) * 60.0 / middle);
    while (tempo < 80.0f) tempo *= 2.0f;
    while (tempo > 160.0f) tempo *= 0.5f;
    return tempo;
}

}  // namespace dz
