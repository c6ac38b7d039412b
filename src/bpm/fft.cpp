#include "bpm/fft.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <mutex>
#include <new>

namespace dz {

namespace {
// The planner (creation and destruction of plans) is not thread-safe in FFTW.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

FftBuffer::FftBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = fftwf_malloc(sizeof(fftwf_complex) * size);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, sizeof(fftwf_complex) * size);
    data_.reset(static_cast<std::complex<float>*>(p));
}

void FftBuffer::Free::operator()(std::complex<float>* p) const { fftwf_free(p); }

FftPlan::FftPlan(std::size_t n) : n_(n) {
    assert(n >= 1 && "an FFT needs at least one point");
    // Plan on a scratch buffer from fftwf_malloc: every FftBuffer has the same alignment,
    // which is what fftwf_execute_dft requires of the arrays it is later given.
    FftBuffer scratch(n);
    auto* io = reinterpret_cast<fftwf_complex*>(scratch.data());
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_1d(static_cast<int>(n), io, io, FFTW_FORWARD, FFTW_ESTIMATE);
    assert(plan_ && "FFTW could not plan the transform");
}

FftPlan::~FftPlan() {
    if (!plan_) return;
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

FftPlan::FftPlan(FftPlan&& other) noexcept : plan_(other.plan_), n_(other.n_) {
    other.plan_ = nullptr;
    other.n_ = 0;
}

FftPlan& FftPlan::operator=(FftPlan&& other) noexcept {
    if (this != &other) {
        if (plan_) {
            std::lock_guard lock(planner_mutex());
            fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
        }
        plan_ = other.plan_;
        n_ = other.n_;
        other.plan_ = nullptr;
        other.n_ = 0;
    }
    return *this;
}

void FftPlan::forward(FftBuffer& buffer) const {
    assert(plan_ && buffer.size() >= n_ && "FFT buffer shorter than the plan");
    auto* io = reinterpret_cast<fftwf_complex*>(buffer.data());
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_), io, io);
}

}  // namespace dz
