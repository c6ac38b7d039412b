// The spectrogram picture: one column per pixel column of the view (or per two in draft mode),
// one row per pixel row, frequency rising upwards on a linear or logarithmic axis, magnitude
// mapped through a colour gradient. Pure computation: no toolkit, no texture; the drawing layer
// (ui/spectrogram_view.h) keeps the picture as a texture and paints it.
//
// Threads: `make_spectrogram_image` runs on the frame's thread and spreads the columns over up
// to eight worker threads, which it starts and joins before it returns. Each worker runs
// `SpectrogramJob::run` on a band of columns: it reads the shared mono mix, window, row bins,
// gradient table and FFT plan (all read-only for the scope) and writes only its own buffers.
// Columns are cut into bands of even length, so every FFT pair (two real columns share one
// complex FFT) lies within one band and the picture never depends on the thread count.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "base/texture_upload.h"
#include "bpm/fft.h"
#include "doc/channel.h"
#include "prefs/settings.h"

namespace dz {

// Opaque black, the colour of a picture (or part of one) that was not computed.
inline constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

// Limits of the picture.
inline constexpr std::uint64_t kSpectrogramMinSide = 16;
inline constexpr std::uint64_t kSpectrogramMaxColumns = 4096;
inline constexpr std::uint64_t kSpectrogramMaxRows = 1400;
inline constexpr unsigned kSpectrogramMaxThreads = 8;

// A colour as the picture stores it: R in the low byte, alpha (255) in the high byte.
constexpr std::uint32_t pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16) | 0xff000000u;
}

// FFT length for a band count: the smallest power of two >= 2 × bands, within 256..16384.
std::uint64_t spectrogram_fft_size(std::uint64_t bands);

// The FFT bins one picture row reads (row 0 is the lowest frequency).
struct RowBins {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // -1: the row's value is the largest magnitude of bins first..last; 0..1: interpolated
    // from bin first (0) to bin last (1).
    float fraction = -1.0f;
    bool operator==(const RowBins&) const = default;
};

// The bins of `rows` rows for an FFT of length n: a linear axis from 0 Hz to Nyquist, or with
// `natural_scale` a logarithmic one from 20 Hz.
std::vector<RowBins> build_row_bins(std::uint64_t rows, std::uint64_t n, float hz_per_bin, float nyquist,
                                    bool natural_scale);

using GradientTable = std::array<std::uint32_t, 1024>;
// The 1024 colours of a gradient, from silence (entry 0) to full scale (entry 1023).
GradientTable build_gradient_table(SpecGradient gradient);

// The Hann window of length n and the magnitude scale 2 / (sum of the window in index order).
std::vector<float> hann_window(std::uint64_t n);
float magnitude_scale(std::span<const float> window);

// The columns a worker computes.
struct SpectrogramBand {
    std::uint64_t first_column = 0;
    // Column after column, each from the top row (highest frequency) down.
    std::vector<std::uint32_t> colours;
};

// The read-only input of one worker. `mono` holds the mix of the sample positions
// [mono_first, mono_first + mono.size()); positions outside it read as silence. When
// `channels` is not empty the frames are mixed from them instead (positions past the first
// channel's end read as silence): the same values, without a mix of the whole view.
struct SpectrogramJob {
    const FftPlan* plan = nullptr;
    std::span<const float> mono;
    std::uint64_t mono_first = 0;
    std::span<const Channel> channels;
    std::span<const float> window;  // n values
    std::span<const RowBins> row_bins;
    const GradientTable* table = nullptr;
    std::uint64_t first_column = 0;
    std::uint64_t end_column = 0;  // exclusive
    std::uint64_t rows = 0;
    std::uint64_t n = 0;
    std::uint64_t view_start = 0;     // samples
    std::uint64_t total_columns = 0;
    // Samples the view spans. Kept in 64 bits, like the column centres computed from it: in
    // 32 bits a zoomed view late in a long sample repeats and shifts columns.
    double span = 0.0;
    float scale = 0.0f;
    float hz_per_bin = 0.0f;
    float gain_db = 0.0f;   // 0, or 6 when enhanced
    bool weighting = false;

    SpectrogramBand run() const;
    // The same columns written into a picture: the pixel of column c (from first_column) and
    // picture row t (from the top) at origin[(c - first_column) × column_step + t × row_step].
    void run_into(std::uint32_t* origin, std::uint64_t column_step, std::uint64_t row_step) const;
};

// Table index of one magnitude: 20 × log10(v + 1e-9) dB, raised by the gain, mapped from
// -120..0 dB onto 0..1023. A NaN magnitude maps to entry 0.
std::size_t gradient_index(float magnitude, float gain_db);

// Processors to use: the online processor count, at most eight; two when it cannot be read.
unsigned spectrogram_thread_count();

// What one picture shows.
struct SpectrogramRequest {
    std::span<const float> mono;      // mix of [mono_first, mono_first + mono.size())
    std::uint64_t mono_first = 0;
    std::span<const Channel> channels;  // when not empty: mix each frame from these instead
    std::uint32_t sample_rate = 44100;
    std::uint64_t view_start = 0;     // whole samples
    std::uint64_t view_end = 0;       // exclusive; view_start >= view_end gives a black picture
    std::uint64_t width = 0;          // lanes in physical pixels
    std::uint64_t height = 0;
    SpecSettings settings;
};

// Columns and rows of the picture for a pixel size (draft halves the columns).
std::uint64_t spectrogram_columns(std::uint64_t width, bool draft);
std::uint64_t spectrogram_rows(std::uint64_t height);

// The mono mix range a view needs: the view plus half an FFT on each side, within the sample.
std::pair<std::uint64_t, std::uint64_t> spectrogram_mix_range(std::uint64_t view_start, std::uint64_t view_end,
                                                              std::uint64_t fft_size, std::uint64_t length);
// Whether the frames of a picture read fewer samples than a mix of its range would hold (a
// long view: the frames lie apart), so that mixing each frame from the channels is cheaper.
bool spectrogram_frames_sparse(std::uint64_t columns, std::uint64_t fft_size, std::uint64_t view_length);

// The mean of the channels over [first, end) (each sample divided by the channel count before
// it is added, in channel order), cut to the first channel's length; the work is split over
// `threads` workers without changing a bit of the result.
std::vector<float> mono_mix_range(const Channels& channels, std::uint64_t first, std::uint64_t end,
                                  unsigned threads);

// The picture for a request on `threads` workers (0: spectrogram_thread_count()); the second
// form draws into `image`, reusing its buffer.
RgbaImage make_spectrogram_image(const SpectrogramRequest& request, unsigned threads = 0);
void make_spectrogram_image(const SpectrogramRequest& request, RgbaImage& image, unsigned threads = 0);

// Runs body(k) for k in [0, count) on threads of their own and waits for all of them. A thread
// that cannot be started runs its part on the calling thread instead.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace dz
