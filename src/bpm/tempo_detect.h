// Tempo detection over a mono signal: spectral-flux onset envelope, its autocorrelation, a
// weighted sweep of 80..180 BPM with octave checks, and a snap to a whole number of beats
// over the input (so a selected loop gets a tempo at which it holds exactly k beats).
//
// Pure functions; any thread. detect_bpm makes its own FFT plan, so it must not run while
// another thread plans (the FFT module serialises that itself).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace dz {

struct BpmEstimate {
    enum : std::uint8_t { Found = 0, Snapped = 1, NotFound = 2 };
    float bpm = 0.0f;         // valid unless snapped is NotFound
    float confidence = 0.0f;  // 0..1: how far the best candidate stands out
    std::uint8_t snapped = NotFound;
};

// At most the first 120 seconds are analysed; the loop snap uses the whole input's length.
BpmEstimate detect_bpm(std::span<const float> samples, std::uint32_t rate);

// Weighted mean of the autocorrelation at `lag` (in envelope frames) and at its multiples
// 2, 3 and 4, each weighted 1/sqrt(h), stopping at the first multiple that lies beyond the
// autocorrelation (len entries) or beyond half of the envelope (`frames` frames).
float bpm_harmonic_score(std::span<const float> acf, std::size_t len, std::size_t frames,
                         float lag);

}  // namespace dz
