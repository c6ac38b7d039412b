// The spectrogram picture: FFT size, row bins, gradients, the per-worker job and the split of
// the columns over threads.
//
// Index of this file:
//   [SECTION] Sizes, window, row bins
//   [SECTION] Gradients
//   [SECTION] SpectrogramJob::run
//   [SECTION] Threads, mono mix and the whole picture
#include "spectrum/spectrogram.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "base/numeric.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Sizes, window, row bins
// ---------------------------------------------------------------------------------------------

std::uint64_t spectrogram_fft_size(std::uint64_t bands) {
    constexpr std::uint64_t kMin = 256, kMax = 16384;
    if (bands >= kMax / 2) return kMax;  // also keeps 2 × bands from overflowing
    // The smallest power of two, from 256 up, that holds two samples per band: 1024 bands give
    // 2048, 1025 give 4096.
    std::uint64_t n = kMin;
    while (n < 2 * bands) n *= 2;
    return n;
}

std::uint64_t spectrogram_columns(std::uint64_t width, bool draft) {
    // Halved before the clamp, so a draft of a narrow view still gets the minimum number of
    // columns.
    return std::clamp(draft ? width >> 1 : width, kSpectrogramMinSide, kSpectrogramMaxColumns);
}

std::uint64_t spectrogram_rows(std::uint64_t height) {
    return std::clamp(height, kSpectrogramMinSide, kSpectrogramMaxRows);
}

// The samples that frames centred inside the view can reach: half a frame more on either side, cut
// to the signal. A view of 1000 to 5000 with frames of 2048 in 5500 samples gives 0 to 5500.
std::pair<std::uint64_t, std::uint64_t> spectrogram_mix_range(std::uint64_t view_start, std::uint64_t view_end,
                                                              std::uint64_t fft_size, std::uint64_t length) {
    const std::uint64_t half = fft_size / 2;
    const std::uint64_t end = std::min(add_saturate(view_end, half), length);
    // Bounded by the end just computed, so a view wholly past the signal gives an empty range and
    // never a reversed one.
    const std::uint64_t first = std::min(sub_saturate(view_start, half), end);
    return {first, end};
}

// True when the frames of all columns together hold no more samples than the view plus one frame.
// With 1000 columns of 2048 samples that is so from a view of 2045952 samples on.
bool spectrogram_frames_sparse(std::uint64_t columns, std::uint64_t fft_size, std::uint64_t view_length) {
    // Both sides stay far below the u64 range: at most 4096 × 16384, and a view of samples.
    return columns * fft_size <= add_saturate(view_length, fft_size);
}

std::vector<float> hann_window(std::uint64_t n) {
    std::vector<float> w(static_cast<std::size_t>(n));
    const float two_pi = 2.0f * static_cast<float>(M_PI);
    // Divided by n, not n - 1: the window is periodic, 0 at index 0 and 1 at n / 2, with no second
    // zero at the end.
    const float length = static_cast<float>(n);
    for (std::uint64_t i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(i) / length);
    return w;
}

// A sine of amplitude A that falls on a bin leaves A × sum / 2 there after windowing, so this
// factor brings its magnitude back to A.
float magnitude_scale(std::span<const float> window) {
    float sum = 0.0f;
    for (float v : window) sum += v;  // in index order
    return 2.0f / sum;
}

// For each row, lowest frequency first, the FFT bins that feed it. A row wider than one bin gets
// an inclusive range and a fraction of -1; a narrower one gets two neighbouring bins and the
// fraction between them. The painter in run_into tells the two cases apart by the sign of the
// fraction. Needs n of at least 2, or half - 1 wraps around.
std::vector<RowBins> build_row_bins(std::uint64_t rows, std::uint64_t n, float hz_per_bin, float nyquist,
                                    bool natural_scale) {
    std::vector<RowBins> out(static_cast<std::size_t>(rows));
    const std::uint64_t half = n / 2;
    const float bmax = static_cast<float>(half - 1);
    const float rows_f = static_cast<float>(rows);
    const float octaves = nyquist / 20.0f;
    for (std::uint64_t j = 0; j < rows; ++j) {
        const float a = static_cast<float>(j) / rows_f;
        const float b = static_cast<float>(j + 1) / rows_f;
        float lo = 0.0f, hi = 0.0f;
        if (natural_scale) {
            // Equal rows cover equal frequency ratios, from 20 Hz at the bottom to nyquist at the
            // top: with nyquist at 24000 the middle of the picture lies at 20 × √1200, about 693
            // Hz.
            lo = clamp_nan(20.0f * std::pow(octaves, a) / hz_per_bin, 0.0f, bmax);
            hi = clamp_nan(20.0f * std::pow(octaves, b) / hz_per_bin, 0.0f, bmax);
        } else {
            lo = std::min(a * nyquist / hz_per_bin, bmax);
            hi = clamp_nan(b * nyquist / hz_per_bin, 0.0f, bmax);
        }
        RowBins& r = out[static_cast<std::size_t>(j)];
        // Neighbouring ranges share their border bin, so no bin falls between two rows: on the
        // linear scale with 512 rows and n = 2048, row 10 takes bins 20 to 22 and row 11 takes 22
        // to 24.
        if (hi - lo > 1.0f) {
            r.first = to_u64(lo);
            r.last = to_u64(std::ceil(hi));
            r.fraction = -1.0f;
        } else {
            // The row's middle is read between two bins: with 1024 rows and n = 1024, linear row 3
            // spans 1.5 to 2.0, so the middle 1.75 gives bins 1 and 2 and the fraction 0.75.
            const float m = clamp_nan((lo + hi) / 2.0f, 0.0f, bmax);
            r.first = to_u64(m);
            r.last = std::min(r.first + 1, half - 1);
            r.fraction = m - std::floor(m);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gradients
// ---------------------------------------------------------------------------------------------

namespace {

struct Stop {
    float r, g, b;
};

// The spans point at static arrays, so they stay valid after the return. Each array must keep at
// least two stops, since the table builder subtracts 2 from the count to find the last segment.
std::span<const Stop> gradient_stops(SpecGradient gradient) {
    static constexpr Stop kVioletHeat[] = {{0, 0, 0},      {14, 4, 70},     {86, 12, 130},   {176, 24, 90},
                                           {226, 48, 30},  {250, 140, 20},  {255, 232, 110}, {255, 255, 255}};
    static constexpr Stop kCharcoal[] = {{10, 10, 12}, {90, 90, 100}, {235, 235, 240}};
    static constexpr Stop kFurnace[] = {{8, 4, 4}, {150, 20, 10}, {250, 140, 20}, {255, 250, 200}};
    static constexpr Stop kDeeperFurnace[] = {{0, 0, 0}, {70, 0, 30}, {200, 30, 20}, {255, 150, 30}, {255, 240, 180}};
    static constexpr Stop kGlacier[] = {{4, 8, 20}, {20, 70, 140}, {90, 190, 230}, {240, 252, 255}};
    static constexpr Stop kTemperature[] = {{10, 10, 90}, {20, 160, 200}, {60, 200, 60}, {250, 230, 40}, {230, 30, 20}};
    static constexpr Stop kMatrix[] = {{0, 6, 0}, {0, 90, 20}, {30, 255, 80}, {220, 255, 220}};
    switch (gradient) {
        case SpecGradient::Charcoal: return kCharcoal;
        case SpecGradient::Furnace: return kFurnace;
        case SpecGradient::DeeperFurnace: return kDeeperFurnace;
        case SpecGradient::Glacier: return kGlacier;
        case SpecGradient::Temperature: return kTemperature;
        case SpecGradient::Matrix: return kMatrix;
        case SpecGradient::VioletHeat:
        case SpecGradient::Steps12dB:
            break;
    }
    return kVioletHeat;
}

std::uint32_t channel_byte(float v) { return to_u32(clamp_nan(v, 0.0f, 255.0f)); }

}  // namespace

// Precomputes the colours that gradient_index selects, so that painting a pixel needs only a
// lookup. Entry 0 is the quietest level and entry 1023 the loudest.
GradientTable build_gradient_table(SpecGradient gradient) {
    GradientTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        const float t = clamp_nan(static_cast<float>(k) / 1023.0f, 0.0f, 1.0f);
        if (gradient == SpecGradient::Steps12dB) {
            // Flat levels instead of a blend: v takes 0, 51, 102, 153 and 204 over five equal
            // parts of the table, and only the last entry, where t is 1, reaches 255.
            const std::uint32_t v = to_u32(clamp_nan(std::floor(5.0f * t) / 5.0f * 255.0f, 0.0f, 255.0f));
            table[k] = pack_rgb(v / 3, v / 2, v);
            continue;
        }
        const std::span<const Stop> stops = gradient_stops(gradient);
        const float x = t * static_cast<float>(stops.size() - 1);
        // The cap matters at t = 1: with four stops x is 3, the segment stays 2 and f becomes 1,
        // which gives the last stop itself and keeps seg + 1 inside the array. At t = 0.5, x is
        // 1.5, halfway between the second and third stops.
        const std::size_t seg = std::min(to_usize(x), stops.size() - 2);
        const float f = x - static_cast<float>(seg);
        const Stop& a = stops[seg];
        const Stop& b = stops[seg + 1];
        table[k] = pack_rgb(channel_byte(a.r + f * (b.r - a.r)), channel_byte(a.g + f * (b.g - a.g)),
                            channel_byte(a.b + f * (b.b - a.b)));
    }
    return table;
}

// Maps -120 to 0 dB, after the gain, onto the table. The small addend keeps the logarithm finite
// for a magnitude of 0. A magnitude of 0.001 is -60 dB: without gain t is 0.5 and the index 511,
// with 6 dB it is 0.55 and 562.
std::size_t gradient_index(float magnitude, float gain_db) {
    const float db = 20.0f * std::log10(magnitude + 1e-9f);
    // A NaN magnitude (a NaN sample in the frame) maps to silence instead of an undefined
    // conversion that would read outside the table.
    const float t = clamp_nan((db + gain_db + 120.0f) / 120.0f, 0.0f, 1.0f, 0.0f);
    return std::min<std::size_t>(to_usize(t * 1023.0f), 1023);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] SpectrogramJob::run
// ---------------------------------------------------------------------------------------------

namespace {

// The windowed frame centred on `centre` into one part (real or imaginary) of the buffer.
// Read from the mono mix, or mixed here from the channels with the mix's own rule (each sample
// divided by the channel count and added in channel order, from 0), so both give the same bits.
template <bool Imaginary>
void fill_frame(std::complex<float>* z, const SpectrogramJob& job, std::int64_t centre, std::vector<float>& mixed) {
    const auto n = static_cast<std::int64_t>(job.n);
    const std::int64_t a0 = centre - n / 2;
    const float* w = job.window.data();
    // Writes one part and leaves the other alone, so the second frame of a pair can join the first
    // in the same buffer.
    auto put = [z](std::int64_t j, float v) {
        if constexpr (Imaginary) z[j].imag(v);
        else z[j].real(v);
    };
    if (job.channels.empty()) {
        const auto lo_pos = static_cast<std::int64_t>(job.mono_first);
        const std::int64_t hi_pos = lo_pos + static_cast<std::int64_t>(job.mono.size());
        // Only the part of the frame that overlaps the mix is written; the rest must already be
        // zero in the buffer. If the mix starts at sample 0 and the frame at -500, writing starts
        // at j = 500.
        const std::int64_t j0 = std::clamp<std::int64_t>(lo_pos - a0, 0, n);
        const std::int64_t j1 = std::clamp<std::int64_t>(hi_pos - a0, j0, n);
        const float* mono = job.mono.data();
        for (std::int64_t j = j0; j < j1; ++j) put(j, mono[a0 + j - lo_pos] * w[j]);
        return;
    }
    const auto length = static_cast<std::int64_t>(job.channels.front().size());
    const std::int64_t j0 = std::clamp<std::int64_t>(-a0, 0, n);
    const std::int64_t j1 = std::clamp<std::int64_t>(length - a0, j0, n);
    // The scratch buffer still holds the previous frame's sums, so the stretch about to be added
    // to is cleared first.
    std::fill(mixed.begin() + j0, mixed.begin() + j1, 0.0f);
    const float count = static_cast<float>(job.channels.size());
    for (const Channel& channel : job.channels) {
        const float* src = channel.data();
        // The first channel sets the length. A shorter channel stops adding at its own end but
        // still counts in the divisor, and a longer one is cut off.
        const std::int64_t top = std::clamp<std::int64_t>(static_cast<std::int64_t>(channel.size()) - a0, j0, j1);
        for (std::int64_t j = j0; j < top; ++j) mixed[static_cast<std::size_t>(j)] += src[a0 + j] / count;
    }
    for (std::int64_t j = j0; j < j1; ++j) put(j, mixed[static_cast<std::size_t>(j)] * w[j]);
}

// The centre of column `column` in samples: 64-bit arithmetic, truncated (NaN gives 0).
std::int64_t column_centre(const SpectrogramJob& job, std::uint64_t column) {
    // The half puts the centre in the middle of the column's share of the view: 48000 samples over
    // 1000 columns give 24 for column 0 and 72 for column 1, plus the view's start. It uses the
    // total column count, so the split into jobs does not move a centre.
    return to_i64((static_cast<double>(column) + 0.5) * job.span / static_cast<double>(job.total_columns) +
                  static_cast<double>(job.view_start));
}

float magnitude(float re, float im) {
    // The hypotenuse in double, rounded once: exact to the float's last place, no overflow.
    const double r = re, i = im;
    return static_cast<float>(std::sqrt(r * r + i * i));
}

}  // namespace

// Stores the band column by column: each column's rows lie next to each other, hence the steps of
// rows and 1. The black fill is what remains if run_into returns early.
SpectrogramBand SpectrogramJob::run() const {
    SpectrogramBand band;
    band.first_column = first_column;
    const std::uint64_t count = end_column > first_column ? end_column - first_column : 0;
    band.colours.assign(static_cast<std::size_t>(count * rows), kOpaqueBlack);
    run_into(band.colours.data(), rows, 1);
    return band;
}

// Paints this job's columns, two for each FFT. The origin is the top pixel of first_column, and
// the two steps let the same code fill a band stored by columns or a picture stored by rows. The
// working buffers belong to the call, so jobs can run at the same time.
void SpectrogramJob::run_into(std::uint32_t* origin, std::uint64_t column_step, std::uint64_t row_step) const {
    if (end_column <= first_column || !plan || n == 0 || !table) return;
    const std::size_t half = static_cast<std::size_t>(n / 2);
    FftBuffer z(static_cast<std::size_t>(n));
    std::vector<float> m1(half + 1), m2(half + 1), mixed(channels.empty() ? 0 : static_cast<std::size_t>(n));
    // The weighting depends on the row only.
    std::vector<float> weight(row_bins.size(), 1.0f);
    if (weighting)
        for (std::size_t r = 0; r < row_bins.size(); ++r)
            weight[r] = std::sqrt(std::max(static_cast<float>(row_bins[r].first) * hz_per_bin, 20.0f) / 1000.0f);

    auto paint_column = [&](const std::vector<float>& m, std::uint64_t column) {
        // Row r (from the lowest frequency) goes to the picture's row rows - 1 - r.
        std::uint32_t* out = origin + (column - first_column) * column_step + (rows - 1) * row_step;
        for (std::uint64_t r = 0; r < rows; ++r, out -= row_step) {
            const RowBins& b = row_bins[static_cast<std::size_t>(r)];
            float v = 0.0f;
            // A negative fraction marks a range. Its peak is taken rather than its mean, so a
            // narrow tone keeps its strength when many bins share a row.
            if (b.fraction < 0.0f) {
                const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(b.last, half));
                for (std::size_t q = static_cast<std::size_t>(b.first); q <= top; ++q)
                    if (m[q] > v) v = m[q];  // NaN never compares greater: passed over
            } else {
                const float lo = m[static_cast<std::size_t>(b.first)];
                v = lo + b.fraction * (m[static_cast<std::size_t>(b.last)] - lo);
            }
            if (weighting) v = v * weight[static_cast<std::size_t>(r)];
            *out = (*table)[gradient_index(v, gain_db)];
        }
    };

    std::complex<float>* data = z.data();
    // Two real frames share one complex FFT, the first as real part and the second as imaginary
    // part. An odd last column goes alone with the imaginary part left at zero.
    for (std::uint64_t i = first_column; i < end_column; i += 2) {
        const bool pair = i + 1 < end_column;
        // The previous transform left its spectrum here, and fill_frame skips samples outside the
        // signal, so without this clearing old values would leak into frames at the edges.
        std::fill(data, data + n, std::complex<float>(0.0f, 0.0f));
        fill_frame<false>(data, *this, column_centre(*this, i), mixed);
        if (pair) fill_frame<true>(data, *this, column_centre(*this, std::min(i + 1, total_columns - 1)), mixed);
        plan->forward(z);
        // Separate the two real spectra by conjugate symmetry.
        for (std::size_t k = 0; k <= half; ++k) {
            const std::complex<float> z1 = data[k % n];
            // The outer remainder sends k = 0 to bin 0 instead of one past the end.
            const std::complex<float> z2 = data[(n - k) % n];
            // Half of Z[k] plus the conjugate of Z[n - k] is the first frame's spectrum; half
            // their difference is the second's times i, which does not change a magnitude. At k =
            // 0 a value of 3 + 4i gives 3 for the first and 4 for the second, before scaling.
            m1[k] = scale * magnitude((z1.real() + z2.real()) / 2.0f, (z1.imag() - z2.imag()) / 2.0f);
            m2[k] = scale * magnitude((z1.real() - z2.real()) / 2.0f, (z1.imag() + z2.imag()) / 2.0f);
        }
        paint_column(m1, i);
        if (pair) paint_column(m2, i + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Threads, mono mix and the whole picture
// ---------------------------------------------------------------------------------------------

unsigned spectrogram_thread_count() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return 2;
    return static_cast<unsigned>(std::min<long>(online, kSpectrogramMaxThreads));
}

// Runs body once for each part from 0 to count - 1 and returns after all are done, so a body may
// refer to the caller's locals. Parts may run at the same time and in any order, so they must not
// write the same data.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    std::vector<std::thread> threads;
    std::vector<std::size_t> inline_parts;
    threads.reserve(count - 1);
    for (std::size_t k = 1; k < count; ++k) {
        try {
            threads.emplace_back(body, k);
        } catch (const std::system_error&) {
            inline_parts.push_back(k);  // no thread to spare: this part runs here
        }
    }
    // The caller works on part 0 while the threads run, then takes over the parts that got no
    // thread, and only then waits.
    body(0);
    for (std::size_t k : inline_parts) body(k);
    for (std::thread& t : threads) t.join();
}

std::vector<float> mono_mix_range(const Channels& channels, std::uint64_t first, std::uint64_t end,
                                  unsigned threads) {
    if (channels.empty()) return {};
    // The end is clipped first and the start against it, so a range past the first channel's end
    // becomes empty and the subtraction below cannot wrap. Element 0 of the result is the sample
    // at the clipped start.
    end = std::min<std::uint64_t>(end, channels[0].size());
    first = std::min(first, end);
    // A buffer of the document's pool: already mapped, so the first write faults no pages in.
    std::vector<float> mix = Channel::buffer_for_overwrite(static_cast<std::size_t>(end - first));
    mix.resize(static_cast<std::size_t>(end - first));
    std::fill(mix.begin(), mix.end(), 0.0f);
    const float count = static_cast<float>(channels.size());
    // Small ranges are not worth a thread; every element follows the same rule either way.
    constexpr std::uint64_t kPerThread = 1 << 20;
    const std::uint64_t total = end - first;
    // One part for each full 2^20 samples, at least one and at most the thread count, where 0
    // counts as 1: 3000000 samples with 8 threads make 2 parts.
    const std::size_t parts = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total / kPerThread, 1, std::max(threads, 1u)));
    // Rounded up so the parts cover the whole range; the minimum with total below shortens the
    // last one.
    const std::uint64_t piece = (total + parts - 1) / parts;
    run_on_threads(parts, [&](std::size_t k) {
        const std::uint64_t lo = first + std::min(total, piece * k);
        const std::uint64_t hi = first + std::min(total, piece * (k + 1));
        float* out = mix.data() - first;
        for (const Channel& channel : channels) {
            const float* src = channel.data();
            const std::uint64_t top = std::min<std::uint64_t>(hi, channel.size());
            for (std::uint64_t i = lo; i < top; ++i) out[i] += src[i] / count;
        }
    });
    return mix;
}

RgbaImage make_spectrogram_image(const SpectrogramRequest& request, unsigned threads) {
    RgbaImage image;
    make_spectrogram_image(request, image, threads);
    return image;
}

// Prepares what all columns share, then splits the columns into jobs that paint into the picture.
// The size is clamped, so it can differ from the request's, and is set even for an empty view,
// which gives a black picture.
void make_spectrogram_image(const SpectrogramRequest& request, RgbaImage& image, unsigned threads) {
    const std::uint64_t cols = spectrogram_columns(request.width, request.settings.draft);
    const std::uint64_t rows = spectrogram_rows(request.height);
    image.width = cols;
    image.height = rows;
    image.pixels.assign(static_cast<std::size_t>(cols * rows), kOpaqueBlack);
    if (request.view_start >= request.view_end) return;

    const std::uint64_t n = spectrogram_fft_size(request.settings.bands);
    // The jobs hold pointers to this plan and to the table below, so both must outlive the
    // workers; run_on_threads joins them before this function returns.
    const FftPlan plan(static_cast<std::size_t>(n));  // planned under the FFT module's lock
    const std::vector<float> window = hann_window(n);
    const float nyquist = static_cast<float>(request.sample_rate) * 0.5f;
    // The width of one bin, the sample rate over n: 48000 Hz with n = 2048 gives 23.4375 Hz.
    const float hz_per_bin = nyquist / static_cast<float>(n / 2);
    const std::vector<RowBins> bins = build_row_bins(rows, n, hz_per_bin, nyquist, request.settings.natural_scale);
    const GradientTable table = build_gradient_table(request.settings.gradient);

    SpectrogramJob base;
    base.plan = &plan;
    // Used only when the request has no channels; otherwise fill_frame mixes each frame itself.
    base.mono = request.mono;
    base.mono_first = request.mono_first;
    base.channels = request.channels;
    base.window = window;
    base.row_bins = bins;
    base.table = &table;
    base.rows = rows;
    base.n = n;
    base.view_start = request.view_start;
    base.total_columns = cols;
    base.span = static_cast<double>(request.view_end - request.view_start);
    base.scale = magnitude_scale(window);
    base.hz_per_bin = hz_per_bin;
    // 6 dB is a twentieth of the 120 dB range, so it moves a pixel about 51 entries up the table.
    base.gain_db = request.settings.enhanced ? 6.0f : 0.0f;
    base.weighting = request.settings.natural_weight;

    const std::uint64_t workers = threads ? threads : spectrogram_thread_count();
    // Rounded up, then made even: 1000 columns for 8 workers give 125, then 126, so seven bands of
    // 126 and a last one of 118. Even starts also keep the same columns paired whatever the thread
    // count.
    std::uint64_t chunk = (cols + workers - 1) / workers;
    chunk = std::max<std::uint64_t>(chunk + (chunk & 1), 2);  // even: no FFT pair straddles two bands
    std::vector<SpectrogramJob> jobs;
    // The rounding can leave fewer jobs than workers: 100 columns for 60 workers make 50 jobs of
    // 2.
    for (std::uint64_t k = 0; k * chunk < cols; ++k) {
        SpectrogramJob job = base;
        job.first_column = k * chunk;
        job.end_column = std::min(cols, (k + 1) * chunk);
        jobs.push_back(job);
    }
    // Each worker writes its own columns straight into the picture (stored row by row): the
    // bands are disjoint, so no two workers write the same pixel.
    run_on_threads(jobs.size(), [&](std::size_t k) { jobs[k].run_into(image.pixels.data() + jobs[k].first_column, 1, cols); });
}

}  // namespace dz
