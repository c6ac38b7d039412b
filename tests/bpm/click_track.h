// Synthetic test signals shared by the analysis tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <numbers>
#include <vector>

namespace dz::testing {

// Clicks (a 3 ms decaying burst at 2 kHz, or a quarter of the rate when that is lower) every `period` samples from `first`, over `length`.
inline std::vector<float> click_track(std::uint64_t length, double period, std::uint32_t rate,
                                      double first = 0.0, float gain = 0.8f) {
    std::vector<float> x(length, 0.0f);
    const auto burst = static_cast<std::uint64_t>(rate * 0.003);
    const double hz = std::min(2000.0, rate / 4.0);
    for (double t = first; t < double(length); t += period) {
        auto start = static_cast<std::uint64_t>(std::llround(t));
        for (std::uint64_t i = 0; i < burst && start + i < length; ++i) {
            double env = std::exp(-double(i) / (burst / 4.0));
            x[start + i] = gain * float(env * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
        }
    }
    return x;
}

inline std::vector<float> sine(std::uint64_t length, double hz, std::uint32_t rate,
                               float gain = 0.5f, double phase = 0.3) {
    std::vector<float> x(length);
    for (std::uint64_t i = 0; i < length; ++i)
        x[i] = gain * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate + phase));
    return x;
}

}  // namespace dz::testing
