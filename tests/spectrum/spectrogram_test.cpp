// The spectrogram picture: sizes, gradients, where a tone lands, silence and NaN, thread
// independence, the column centres of a view late in a long sample, and the frequency labels.
#include "spectrum/spectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "spectrum/frequency_labels.h"

namespace dz {
namespace {

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return pack_rgb(r, g, b); }

TEST(SpectrogramSizes, FftLengthAndPictureLimits) {
    const std::pair<std::uint64_t, std::uint64_t> table[] = {
        {0, 256},     {1, 256},      {100, 256},     {128, 256},   {129, 512},
        {1024, 2048}, {8192, 16384}, {10000, 16384}, {std::numeric_limits<std::uint64_t>::max(), 16384}};
    for (auto [bands, n] : table) EXPECT_EQ(spectrogram_fft_size(bands), n) << bands << " bands";

    EXPECT_EQ(spectrogram_columns(5000, false), 4096u);
    EXPECT_EQ(spectrogram_columns(5000, true), 2500u);
    EXPECT_EQ(spectrogram_columns(5, false), 16u);
    EXPECT_EQ(spectrogram_rows(2000), 1400u);
    EXPECT_EQ(spectrogram_rows(3), 16u);
    // The mono mix reaches half an FFT past the view, within the sample.
    EXPECT_EQ(spectrogram_mix_range(50000, 51000, 2048, 100000), (std::pair<std::uint64_t, std::uint64_t>{48976, 52024}));
    EXPECT_EQ(spectrogram_mix_range(100, 99000, 2048, 100000), (std::pair<std::uint64_t, std::uint64_t>{0, 100000}));
}

TEST(SpectrogramGradients, TableEntries) {
    struct Case {
        SpecGradient gradient;
        std::size_t index;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {SpecGradient::VioletHeat, 0, rgb(0, 0, 0)},          {SpecGradient::VioletHeat, 100, rgb(9, 2, 47)},
        {SpecGradient::VioletHeat, 512, rgb(201, 36, 59)},    {SpecGradient::VioletHeat, 1023, rgb(255, 255, 255)},
        {SpecGradient::Charcoal, 0, rgb(10, 10, 12)},         {SpecGradient::Temperature, 0, rgb(10, 10, 90)},
        {SpecGradient::Furnace, 700, rgb(250, 145, 29)},      {SpecGradient::Matrix, 1023, rgb(220, 255, 220)},
        // Six steps of 12 dB; the top one only at the very end.
        {SpecGradient::Steps12dB, 0, rgb(0, 0, 0)},           {SpecGradient::Steps12dB, 204, rgb(0, 0, 0)},
        {SpecGradient::Steps12dB, 205, rgb(17, 25, 51)},      {SpecGradient::Steps12dB, 1022, rgb(68, 102, 204)},
        {SpecGradient::Steps12dB, 1023, rgb(85, 127, 255)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_gradient_table(c.gradient)[c.index], c.colour)
            << "gradient " << static_cast<int>(c.gradient) << " entry " << c.index;
}

TEST(SpectrogramGradients, MagnitudeToIndex) {
    EXPECT_EQ(gradient_index(0.0f, 0.0f), 0u);  // -180 dB
    EXPECT_EQ(gradient_index(0.0f, 6.0f), 0u);  // -174 dB
    EXPECT_EQ(gradient_index(1.0f, 0.0f), 1023u);
    EXPECT_EQ(gradient_index(0.001f, 0.0f), 511u);  // -60 dB: half way
    EXPECT_EQ(gradient_index(std::numeric_limits<float>::quiet_NaN(), 6.0f), 0u);
    EXPECT_EQ(gradient_index(std::numeric_limits<float>::infinity(), 0.0f), 1023u);
}

// A mono signal and the request for a picture of all of it.
SpectrogramRequest request_for(const std::vector<float>& mono, std::uint64_t width, std::uint64_t height, bool log_axis) {
    SpectrogramRequest r;
    r.mono = mono;
    r.sample_rate = 44100;
    r.view_start = 0;
    r.view_end = mono.size();
    r.width = width;
    r.height = height;
    r.settings.bands = 1024;
    r.settings.natural_scale = log_axis;
    return r;
}

std::vector<float> sine(double hz, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 44100.0));
    return s;
}

// The picture row (from the top) with the highest table index in column `column`.
std::uint64_t brightest_row(const RgbaImage& image, std::uint64_t column, SpecGradient gradient) {
    const GradientTable table = build_gradient_table(gradient);
    std::map<std::uint32_t, std::size_t> index;
    for (std::size_t k = 0; k < table.size(); ++k) index[table[k]] = k;
    std::uint64_t best = 0;
    std::size_t best_index = 0;
    for (std::uint64_t r = 0; r < image.height; ++r) {
        const std::size_t k = index.at(image.pixels[r * image.width + column]);
        if (k > best_index) {
            best_index = k;
            best = r;
        }
    }
    return best;
}

TEST(SpectrogramPicture, ASineLandsOnItsRowOnBothAxes) {
    const std::vector<float> tone = sine(1000.0, 44100);
    const std::uint64_t rows = 300;
    const RgbaImage linear = make_spectrogram_image(request_for(tone, 64, rows, false), 2);
    ASSERT_EQ(linear.width, 64u);
    ASSERT_EQ(linear.height, rows);
    // Linear: row j (from the bottom) covers j/rows × 22050 Hz upwards.
    const double j_linear = std::floor(1000.0 / 22050.0 * static_cast<double>(rows));
    EXPECT_NEAR(static_cast<double>(rows - 1 - brightest_row(linear, 32, SpecGradient::VioletHeat)), j_linear, 1.0);

    const RgbaImage log_axis = make_spectrogram_image(request_for(tone, 64, rows, true), 2);
    // Logarithmic from 20 Hz: 1 kHz lies at ln(50) / ln(22050 / 20) of the height.
    const double j_log = std::log(1000.0 / 20.0) / std::log(22050.0 / 20.0) * static_cast<double>(rows);
    EXPECT_NEAR(static_cast<double>(rows - 1 - brightest_row(log_axis, 32, SpecGradient::VioletHeat)), j_log, 1.5);
}

TEST(SpectrogramPicture, SilenceNanAndAnEmptyViewGiveTheFloorColour) {
    std::vector<float> mono(20000, 0.0f);
    SpectrogramRequest r = request_for(mono, 40, 50, false);
    r.settings.gradient = SpecGradient::Charcoal;
    r.settings.enhanced = true;
    for (std::uint32_t p : make_spectrogram_image(r, 3).pixels) ASSERT_EQ(p, rgb(10, 10, 12));

    // A NaN sample poisons its FFT pair: those columns take entry 0 instead of reading outside
    // the table; the rest of the picture is untouched.
    std::vector<float> tone = sine(1000.0, 20000);
    tone[10000] = std::numeric_limits<float>::quiet_NaN();
    RgbaImage image = make_spectrogram_image(request_for(tone, 40, 50, false), 3);
    std::size_t floor_columns = 0;
    for (std::uint64_t c = 0; c < image.width; ++c) {
        bool all_floor = true;
        for (std::uint64_t row = 0; row < image.height; ++row) all_floor = all_floor && image.pixels[row * image.width + c] == rgb(0, 0, 0);
        floor_columns += all_floor;
    }
    EXPECT_GE(floor_columns, 2u);
    EXPECT_LT(floor_columns, 10u);

    // An empty view stays opaque black whatever the gradient.
    r.view_start = r.view_end = 500;
    for (std::uint32_t p : make_spectrogram_image(r, 2).pixels) ASSERT_EQ(p, kOpaqueBlack);
}

TEST(SpectrogramPicture, ThreadCountNeverChangesAPixel) {
    std::vector<float> mono = sine(440.0, 90000, 0.3);
    const std::vector<float> high = sine(6000.0, 90000, 0.2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += high[i] * static_cast<float>(i % 7000) / 7000.0f;
    for (bool draft : {false, true}) {
        SpectrogramRequest r = request_for(mono, 203, 120, /*log_axis=*/draft);  // odd columns: a lone last one
        r.settings.draft = draft;
        r.settings.natural_weight = true;
        const RgbaImage one = make_spectrogram_image(r, 1);
        for (unsigned threads : {3u, 8u}) EXPECT_EQ(make_spectrogram_image(r, threads).pixels, one.pixels) << threads;
    }
}

TEST(SpectrogramPicture, FramesMixedFromTheChannelsMatchTheMonoMix) {
    // Two channels, a long view (frames apart) and a short one (frames overlapping).
    const Channels channels{Channel(sine(700.0, 60000, 0.4)), Channel(sine(5000.0, 60000, 0.2))};
    EXPECT_TRUE(spectrogram_frames_sparse(20, 256, 60000));
    EXPECT_FALSE(spectrogram_frames_sparse(100, 256, 2000));
    for (auto [start, end, width] : {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{0, 60000, 20}, {29000, 31000, 100}}) {
        const auto [first, last] = spectrogram_mix_range(start, end, 256, 60000);
        const std::vector<float> mix = mono_mix_range(channels, first, last, 3);
        SpectrogramRequest from_mix = request_for(mix, width, 64, false);
        from_mix.mono_first = first;
        from_mix.view_start = start;
        from_mix.view_end = end;
        from_mix.settings.bands = 100;
        SpectrogramRequest from_channels = from_mix;
        from_channels.mono = {};
        from_channels.channels = channels;
        EXPECT_EQ(make_spectrogram_image(from_mix, 2).pixels, make_spectrogram_image(from_channels, 2).pixels) << start;
    }
}

TEST(SpectrogramPicture, ColumnsLateInALongSampleKeepTheirPlaces) {
    // A click 40 samples into a 64-sample view at position 100,000,000 gives the same picture as
    // the same click 40 samples into a view at 0: centres computed in 32 bits would collapse
    // eight columns into one there.
    std::vector<float> near(400, 0.0f), far(400, 0.0f);
    near[200 + 40] = 1.0f;
    far[200 + 40] = 1.0f;
    SpectrogramRequest a = request_for(near, 64, 32, false);
    a.mono_first = 0;
    a.view_start = 200;
    a.view_end = 264;
    a.settings.bands = 0;
    SpectrogramRequest b = a;
    b.mono = far;
    b.mono_first = 100'000'000 - 200;
    b.view_start = 100'000'000;
    b.view_end = 100'000'064;
    EXPECT_EQ(make_spectrogram_image(a, 2).pixels, make_spectrogram_image(b, 2).pixels);
}

TEST(SpectrogramPicture, RowBinsOnBothAxes) {
    // Linear, few rows: each row takes the largest of its bins.
    const auto wide = build_row_bins(4, 256, 22050.0f / 128.0f, 22050.0f, false);
    EXPECT_EQ(wide[0], (RowBins{0, 32, -1.0f}));
    EXPECT_EQ(wide[3].last, 127u);
    // Many rows: neighbouring bins are interpolated.
    const auto fine = build_row_bins(1000, 256, 22050.0f / 128.0f, 22050.0f, false);
    EXPECT_GE(fine[500].fraction, 0.0f);
    EXPECT_EQ(fine[500].last, fine[500].first + 1);
    // Logarithmic rows start at 20 Hz.
    const auto log_rows = build_row_bins(100, 2048, 22050.0f / 1024.0f, 22050.0f, true);
    EXPECT_EQ(log_rows[0].first, 0u);
    EXPECT_NEAR(log_rows[0].fraction, 20.0f / (22050.0f / 1024.0f), 0.05f);
}

TEST(FrequencyLabels, TextsAndPlaces) {
    auto texts = [](const std::vector<FrequencyLabel>& labels) {
        std::vector<std::string> out;
        for (const auto& l : labels) out.push_back(l.text);
        return out;
    };
    // Logarithmic at 8 kHz: 5 kHz is not below the Nyquist frequency.
    EXPECT_EQ(texts(frequency_labels(8000.0f, true, 0.0f, 400.0f)),
              (std::vector<std::string>{"100 Hz", "200 Hz", "500 Hz", "1 kHz", "2 kHz"}));
    EXPECT_TRUE(frequency_labels(200.0f, true, 0.0f, 400.0f).empty());
    // Linear: the first step at least 34 points apart.
    const auto linear = frequency_labels(44100.0f, false, 100.0f, 400.0f);
    EXPECT_EQ(texts(linear), (std::vector<std::string>{"0 Hz", "5 kHz", "10 kHz", "15 kHz", "20 kHz"}));
    EXPECT_EQ(linear[0].y, 393.0f);  // 0 Hz kept 7 points above the bottom
    EXPECT_FLOAT_EQ(linear[2].y, 400.0f - 10000.0f / 22050.0f * 300.0f);
    EXPECT_EQ(texts(frequency_labels(44100.0f, false, 0.0f, 500.0f))[1], "2 kHz");
    EXPECT_EQ(texts(frequency_labels(44100.0f, false, 0.0f, 1000.0f))[1], "1 kHz");
    EXPECT_EQ(frequency_text(500.0), "500 Hz");
    EXPECT_EQ(frequency_text(1500.0), "1.5 kHz");
}

}  // namespace
}  // namespace dz
