/*
 * Estimates the tempo of a signal from how well its onset strength repeats at beat distance.
 * detect_bpm turns the audio into a spectral-flux envelope, removes the slow trend, autocorrelates
 * the rest and scores candidate tempos on the result with bpm_harmonic_score. The sweep's winner
 * may then be replaced by a faster multiple and finally moved to a whole number of beats over the
 * input. Each stage reads the one before it, and an input that is too short, flat or without a
 * positive score leaves early with the default estimate.
 */
#include "bpm/tempo_detect.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "bpm/fft.h"

namespace dz {

namespace {

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kBins = kFrame / 2;  // bins 1 .. 511 are used

// Linear interpolation of the autocorrelation; 0 past its end.
float acf_at(std::span<const float> a, std::size_t len, float y) {
    float fi = std::floor(y);
    // Written as a negation so that a NaN position gives 0 as well.
    if (!(fi >= 0.0f)) return 0.0f;
    auto i = static_cast<std::size_t>(fi);
    if (i + 1 >= len || i + 1 >= a.size()) return 0.0f;
    float f = y - fi;
    return (1.0f - f) * a[i] + f * a[i + 1];
}

// Spectral-flux onset strength of every frame. Two real frames share one complex FFT (the
// first as real part, the second as imaginary part) and are separated by conjugate symmetry;
// that halves the work of the dominant cost.
std::vector<float> onset_envelope(std::span<const float> x, std::size_t frames,
                                  std::size_t hop) {
    // Hann window in its periodic form, divided by kFrame and not kFrame - 1.
    std::vector<float> window(kFrame);
    for (std::size_t i = 0; i < kFrame; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFrame));

    FftPlan plan(kFrame);
    FftBuffer buf(kFrame);
    // Log spectrum of the frame before, shared by both frames of a pair. It starts at zero, so the
    // first frame's flux is its whole spectrum.
    std::vector<float> prev(kBins, 0.0f);
    std::vector<float> log_a(kBins), log_b(kBins);
    std::vector<float> env(frames, 0.0f);
    constexpr float kScale = 100.0f / static_cast<float>(kFrame);

    auto flux = [&](const std::vector<float>& cur) {
        float e = 0.0f;
        // Only bins that grew count, so a sound dying away adds no onset strength.
        for (std::size_t b = 1; b < kBins; ++b) e += std::max(0.0f, cur[b] - prev[b]);
        std::copy(cur.begin() + 1, cur.end(), prev.begin() + 1);
        return e;
    };

    for (std::size_t f = 0; f < frames; f += 2) {
        const float* a = x.data() + f * hop;
        // With an odd number of frames the last one goes alone, with a zero imaginary part.
        const bool pair = f + 1 < frames;
        const float* b = pair ? a + hop : nullptr;
        for (std::size_t i = 0; i < kFrame; ++i)
            buf[i] = {a[i] * window[i], pair ? b[i] * window[i] : 0.0f};
        plan.forward(buf);
        for (std::size_t k = 1; k < kBins; ++k) {
            std::complex<float> z = buf[k];
            std::complex<float> zc = std::conj(buf[kFrame - k]);
            // X_a = (Z[k] + conj Z[N-k]) / 2, X_b = (Z[k] - conj Z[N-k]) / 2i
            float ar = 0.5f * (z.real() + zc.real()), ai = 0.5f * (z.imag() + zc.imag());
            float br = 0.5f * (z.imag() - zc.imag()), bi = -0.5f * (z.real() - zc.real());
            log_a[k] = std::log(1.0f + kScale * std::sqrt(ar * ar + ai * ai));
            log_b[k] = std::log(1.0f + kScale * std::sqrt(br * br + bi * bi));
        }
        // The order matters: flux stores its argument in prev, and the second frame must be
        // compared with the first.
        env[f] = flux(log_a);
        if (pair) env[f + 1] = flux(log_b);
    }
    return env;
}

// The best tempo of a fine sweep of raw scores from lo to hi in steps of 0.05; the first
// maximum wins.
struct Candidate {
    float bpm;
    float score;
};
Candidate fine_sweep(std::span<const float> a, std::size_t len, std::size_t frames, float fpm,
                     float lo, float hi) {
    Candidate best{lo, -INFINITY};
    for (float t = lo; t <= hi; t += 0.05f) {
        float s = bpm_harmonic_score(a, len, frames, fpm / t);
        if (s > best.score) best = {t, s};
    }
    return best;
}

}  // namespace

float bpm_harmonic_score(std::span<const float> acf, std::size_t len, std::size_t frames,
                         float lag) {
    // Running sums of 1 / sqrt(h) for h = 1 to 4. Dividing by the sum of the weights used keeps
    // scores comparable when the later multiples fall out of range.
    static constexpr float kWeightSums[4] = {1.0f, 1.7071068f, 2.2844572f, 2.7844572f};
    const float last = static_cast<float>(len) - 1.0f;
    const float half = static_cast<float>(frames) / 2.0f;
    float sum = 0.0f;
    int used = 0;
    for (int h = 1; h <= 4; ++h) {
        float y = static_cast<float>(h) * lag;
        // Up to half the frames, at least half of them still overlap at this lag. Later multiples
        // are only longer, so the loop can end here.
        if (!(y < last && y <= half)) break;
        sum += acf_at(acf, len, y) / std::sqrt(static_cast<float>(h));
        ++used;
    }
    if (used == 0) return 0.0f;
    return sum / kWeightSums[used - 1];
}

BpmEstimate detect_bpm(std::span<const float> x, std::uint32_t rate) {
    BpmEstimate none;
    if (rate == 0) return none;
    const std::uint64_t n = x.size();
    // Only the first 120 seconds are analysed; the snapping below still uses the full length n.
    const std::uint64_t m = std::min<std::uint64_t>(n, 120ull * rate);
    if (m < 2ull * rate) return none;

    // About 2.5 ms: 120 samples at 48000 Hz, or 400 frames per second.
    const std::size_t hop = std::max<std::uint32_t>(32, rate / 400);
    // Counts only frames that fit completely, so onset_envelope never reads past m.
    const std::size_t frames = m < kFrame ? 0 : (m - kFrame) / hop + 1;
    if (frames < 64) return none;

    std::vector<float> e = onset_envelope(x.first(m), frames, hop);

    // Detrend against a centred moving mean (prefix sums in double keep it one pass).
    const std::size_t w = std::min<std::size_t>(400, std::max<std::size_t>(8, frames / 50));
    std::vector<double> prefix(frames + 1, 0.0);
    for (std::size_t i = 0; i < frames; ++i) prefix[i + 1] = prefix[i] + e[i];
    std::vector<float> d(frames);
    bool any = false;
    for (std::size_t i = 0; i < frames; ++i) {
        // The window shrinks at both ends of the signal, which is why the mean divides by hi - lo
        // + 1.
        std::size_t lo = i >= w ? i - w : 0;
        std::size_t hi = std::min(frames - 1, i + w);
        auto mean = static_cast<float>((prefix[hi + 1] - prefix[lo]) /
                                       static_cast<double>(hi - lo + 1));
        d[i] = std::max(0.0f, e[i] - mean);
        any = any || d[i] > 0.0f;
    }
    if (!any) return none;

    // Frames per minute, so fpm / tempo is the beat distance in frames: 24000 at 48000 Hz, and 120
    // BPM is a lag of 200.
    const float fpm = static_cast<float>(rate) / static_cast<float>(hop) * 60.0f;
    // Room for four beats at the slowest tempo, 80 BPM, plus the right neighbour that
    // interpolation reads: 24000 / 80 * 4 + 2 = 1202.
    const std::size_t kmax = std::min<std::size_t>(
        frames - 1, static_cast<std::size_t>(std::ceil(fpm / 80.0f * 4.0f)) + 2);
    const std::size_t len = kmax + 1;

    // Autocorrelation, i outer and lag inner: each a[k] still sums in ascending i, and the
    // inner loop vectorises.
    std::vector<float> a(len, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const float di = d[i];
        // Detrending leaves many zeros, and a zero adds nothing to any lag.
        if (di == 0.0f) continue;
        const std::size_t top = std::min(kmax, frames - 1 - i);
        const float* di_k = d.data() + i;
        float* ak = a.data();
        for (std::size_t k = 0; k <= top; ++k) ak[k] += di * di_k[k];
    }
    // Longer lags sum fewer products, so each is divided by its own count. As kmax is at most
    // frames - 1, the divisor is at least 1.
    for (std::size_t k = 0; k < len; ++k) a[k] /= static_cast<float>(frames - k);
    const float norm = std::max(a[0], 1e-12f);
    for (float& v : a) v /= norm;

    // Sweep with a prior centred on 115 BPM.
    float best_t = 0.0f, best_w = -INFINITY, best_s = 0.0f;
    double raw_sum = 0.0;
    std::size_t steps = 0;
    for (float t = 80.0f; t <= 180.0f; t += 0.05f) {
        float s = bpm_harmonic_score(a, len, frames, fpm / t);
        // Distance from 115 BPM in octaves, over a width of 0.7: the prior is about 0.76 at 80 BPM
        // and 0.65 at 180.
        float l = std::log2(t / 115.0f) / 0.7f;
        float prior = std::exp(-0.5f * l * l);
        float weighted = s * prior;
        if (weighted > best_w) {
            best_w = weighted;
            best_t = t;
            // The raw score of the weighted winner, because the later thresholds compare raw
            // scores.
            best_s = s;
        }
        raw_sum += s;
        ++steps;
    }
    const float q = best_t, big_s = best_s;
    // Also keeps the confidence from dividing by 0.
    if (!(big_s > 0.0f)) return none;

    // Octave checks: 1.5x, then 2x of the sweep's winner.
    float cur = q, cur_s = big_s;
    // Both multiples are held against the sweep's winner, so 2x can replace an accepted 1.5x even
    // with a lower score. From 85 BPM the candidates lie around 127.5 and 170.
    const float need = 0.65f * big_s;
    for (float factor : {1.5f, 2.0f}) {
        float z = factor * q;
        if (!(z <= 180.0f && 0.99f * z >= 80.0f)) continue;
        Candidate c = fine_sweep(a, len, frames, fpm, 0.99f * z, std::min(1.01f * z, 180.0f));
        if (c.bpm > cur && c.score >= need) {
            cur = c.bpm;
            cur_s = c.score;
        }
    }

    // Snap to a whole number of beats over the whole input.
    const double seconds = static_cast<double>(n) / static_cast<double>(rate);
    const float threshold = 0.93f * std::max(big_s, cur_s);
    double kept = 0.0, kept_diff = INFINITY;
    for (int k = 1; k <= 128; ++k) {
        // The tempo at which k beats fill the input exactly. For 8 seconds 16 beats give 120,
        // which is kept for a cur of 119.2, while 15 beats give 112.5 and are too far off. As k
        // ends at 128, inputs longer than 96 seconds are never snapped.
        double g = k * 60.0 / seconds;
        if (!(g >= 80.0 && g <= 180.0)) continue;
        double diff = std::abs(g - cur) / cur;
        if (!(diff < 0.02)) continue;
        if (bpm_harmonic_score(a, len, frames, fpm / static_cast<float>(g)) < threshold) continue;
        if (diff < kept_diff) {
            kept_diff = diff;
            kept = g;
        }
    }

    const double mean = steps ? raw_sum / static_cast<double>(steps) : 0.0;
    BpmEstimate out;
    // How far the winner stands above the average raw score: 0.6 against 0.15 gives 0.75. The
    // prior can pick a winner below that average, and the clamp then gives 0.
    out.confidence = std::clamp(static_cast<float>((big_s - mean) / big_s), 0.0f, 1.0f);
    if (kept_diff < INFINITY) {
        out.bpm = static_cast<float>(kept);
        out.snapped = BpmEstimate::Snapped;
    } else {
        out.bpm = cur;
        out.snapped = BpmEstimate::Found;
    }
    return out;
}

}  // namespace dz
