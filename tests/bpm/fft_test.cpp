/*
 * Compares a planned transform with a direct sum and checks that one plan can be shared. A plan is
 * made for one length and then transforms a buffer of that length in place. The data lives in the
 * buffer, so threads sharing a plan each bring their own.
 */
#include "bpm/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace dz {
namespace {

// Sums the definition directly, with a negative exponent and no division by n. It takes n * n
// steps, about a million for 1024.
std::vector<std::complex<double>> naive_dft(const std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k) / double(n));
    return out;
}

TEST(Fft, MatchesTheUnnormalisedForwardDefinitionForAnyLength) {
    for (std::size_t n : {1u, 2u, 7u, 64u, 100u, 1024u}) {
        std::vector<std::complex<double>> x(n);
        FftBuffer buf(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = {std::sin(0.3 * double(i)) + 0.1 * double(i % 5), std::cos(0.7 * double(i))};
            buf[i] = {float(x[i].real()), float(x[i].imag())};
        }
        FftPlan plan(n);
        EXPECT_EQ(plan.size(), n);
        plan.forward(buf);
        auto want = naive_dft(x);
        // The reference runs in double and the plan in float, so the allowed error grows with
        // sqrt(n): 0.002 for 1, 0.064 for 1024.
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(buf[k].real(), want[k].real(), 2e-3 * std::sqrt(double(n))) << n << " " << k;
            EXPECT_NEAR(buf[k].imag(), want[k].imag(), 2e-3 * std::sqrt(double(n))) << n << " " << k;
        }
    }
}

TEST(Fft, NewBuffersStartZeroed) {
    FftBuffer buf(16);
    for (std::size_t i = 0; i < buf.size(); ++i) EXPECT_EQ(buf[i], std::complex<float>(0, 0));
}

TEST(Fft, OnePlanServesSeveralWorkerThreadsAtOnce) {
    constexpr std::size_t n = 512;
    FftPlan plan(n);
    FftPlan moved = std::move(plan);  // plans move; the moved-from one is inert
    // Sized before the threads start, so each worker appends only to its own entry and needs no
    // lock.
    std::vector<std::vector<float>> peaks(4);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while workers run.
        workers.emplace_back([&, t] {
            FftBuffer buf(n);
            for (int round = 0; round < 50; ++round) {
                const std::size_t bin = 10 + t * 20;
                for (std::size_t i = 0; i < n; ++i)
                    buf[i] = std::polar(1.0f, float(2.0 * std::numbers::pi * double(bin * i) / n));
                moved.forward(buf);
                // At its own bin a pure tone adds up n values of 1, so the peak is 512.
                peaks[t].push_back(std::abs(buf[bin]));
            }
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& p : peaks)
        for (float v : p) EXPECT_NEAR(v, float(n), 0.05f);
}

}  // namespace
}  // namespace dz
