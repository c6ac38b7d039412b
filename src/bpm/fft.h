// Forward complex FFT in single precision: the one place that talks to FFTW3.
//
// Threads: FFTW's planner is not thread-safe, so an FftPlan is made (and destroyed) on one
// thread at a time; this module also serialises both behind a process-wide mutex. Running a
// finished plan is thread-safe: several workers may call FftPlan::forward at once, each on
// its own FftBuffer. The tempo detector and the spectrogram both use it.
#pragma once
#include <complex>
#include <cstddef>
#include <memory>

namespace dz {

// A buffer of complex floats with the alignment FFTW's SIMD code wants. Plans run only on
// buffers of this kind, so the alignment they were planned with always holds.
class FftBuffer {
public:
    FftBuffer() = default;
    explicit FftBuffer(std::size_t size);  // zero-filled
    FftBuffer(FftBuffer&&) noexcept = default;
    FftBuffer& operator=(FftBuffer&&) noexcept = default;

    std::size_t size() const { return size_; }
    std::complex<float>* data() { return data_.get(); }
    const std::complex<float>* data() const { return data_.get(); }
    std::complex<float>& operator[](std::size_t i) { return data_[i]; }
    const std::complex<float>& operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(std::complex<float>* p) const;
    };
    std::unique_ptr<std::complex<float>[], Free> data_;
    std::size_t size_ = 0;
};

// One in-place forward transform of a fixed length n >= 1 (any length; powers of two are
// fastest), unnormalised: X[k] = sum x[j] * exp(-2*pi*i*j*k/n).
class FftPlan {
public:
    explicit FftPlan(std::size_t n);
    ~FftPlan();
    FftPlan(FftPlan&&) noexcept;
    FftPlan& operator=(FftPlan&&) noexcept;
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    std::size_t size() const { return n_; }
    // Transforms the first size() values of the buffer in place. The buffer must hold at
    // least size() values. Safe to call from several threads at once on distinct buffers.
    void forward(FftBuffer& buffer) const;

private:
    void* plan_ = nullptr;  // fftwf_plan
    std::size_t n_ = 0;
};

}  // namespace dz
