/*
 * Draws channels as a 1600 by 600 picture and checks single pixels, rows and colours of it. The
 * pixel tests go through render, read a column back with Picture::rows or one pixel with
 * Picture::at, and compare with rows worked out by hand or by the same arithmetic. That arithmetic
 * puts a sample s of a lone channel at row 300 - s * 298, where 298 is half the lane less two
 * rows. The last two tests export a PNG into a temporary folder: one decodes it with libpng and
 * compares it with the rendered pixels, the other expects an error text.
 */
#include "io/display_picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>

#include "io_test_util.h"

namespace dz {
namespace {

constexpr int W = kDisplayPictureWidth;
constexpr int H = kDisplayPictureHeight;

struct Picture {
    std::vector<std::uint8_t> px;
    Rgb at(int row, int column) const {
        // Rows lie one after another, three bytes a pixel, with no padding: at(1, 0) starts at
        // byte 1600 * 3 = 4800. Nothing checks the range, so row must be 0 to 599 and column 0 to
        // 1599.
        const std::size_t i = (static_cast<std::size_t>(row) * W + column) * 3;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // The rows of a column painted in colour c.
    std::vector<int> rows(int column, Rgb c) const {
        // Rows come out in ascending order, so front() is the top of a bar and back() its bottom;
        // a column without the colour gives an empty list.
        std::vector<int> out;
        for (int r = 0; r < H; ++r)
            if (at(r, column) == c) out.push_back(r);
        return out;
    }
};

Picture render(const Channels& channels, std::uint64_t start, std::uint64_t end, bool dark = false) {
    return {render_display_picture(channels, start, end, dark)};
}

const DisplayPictureColors light = DisplayPictureColors::light();

TEST(DisplayPicture, LanesAndCentreRows) {
    struct Case {
        std::size_t channels;
        std::vector<int> centres;
    };
    // Each lane is 600 / channels rows high with its centre halfway: three channels give lanes of
    // 200 rows and centres 100, 300 and 500. No channels still gives one line at 300, in the
    // centre line's colour instead of the waveform's.
    for (const auto& c : std::vector<Case>{{1, {300}}, {2, {150, 450}}, {3, {100, 300, 500}}, {0, {300}}}) {
        SCOPED_TRACE(c.channels);
        const Channels silent(c.channels, Channel(std::vector<float>(100, 0.0f)));
        const Picture p = render(silent, 0, 100);
        for (int x : {0, 799, 1599}) {
            // Silence: a one-row bar exactly on each centre line; nothing else.
            const auto painted = c.channels == 0 ? p.rows(x, light.centre_line) : p.rows(x, light.waveform);
            EXPECT_EQ(painted, c.centres);
        }
        EXPECT_EQ(p.at(0, 0), light.background);
    }
}

TEST(DisplayPicture, SevenChannelsLeaveRowsBelowTheLastLane) {
    const Channels seven(7, Channel(std::vector<float>(10, 0.0f)));
    const Picture p = render(seven, 0, 10);
    // The lane height is cut to a whole number, 600 / 7 = 85, and its half to 42, so the last
    // centre is row 552. Seven lanes take 595 rows and leave the last five as background.
    EXPECT_EQ(p.rows(5, light.waveform).back(), 6 * 85 + 42);
    for (int r = 595; r < 600; ++r) EXPECT_EQ(p.at(r, 5), light.background);
}

TEST(DisplayPicture, FullScaleSquareWavePaintsRowsTwoTo598) {
    std::vector<float> square(3200);
    // 3200 frames over 1600 columns give each column one -1 and one +1, so every bar reaches from
    // 300 - 298 = 2 to 300 + 298 = 598.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? 1.0f : -1.0f;
    const Picture p = render({Channel(square)}, 0, 3200);
    std::vector<int> expected;
    for (int r = 2; r <= 598; ++r) expected.push_back(r);
    for (int x : {0, 100, 1599}) EXPECT_EQ(p.rows(x, light.waveform), expected);
    EXPECT_EQ(p.at(1, 0), light.background);
    EXPECT_EQ(p.at(599, 0), light.background);
}

TEST(DisplayPicture, NarrowViewGivesOneFramePerColumnPair) {
    std::vector<float> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(static_cast<float>(i) * 0.05f);
    const std::uint64_t start = 1000;
    const Picture p = render({Channel(ramp)}, start, start + 800);
    for (int x : {0, 1, 2, 3, 500, 1599}) {
        // 800 frames over 1600 columns: columns 2k and 2k + 1 share frame start + k, so x = 3
        // reads frame 1001. With a single frame the lowest and highest sample are equal and the
        // bar is one row high.
        const float s = ramp[start + x / 2];
        const float h = 600 * 0.5f - 2.0f;
        // The cast drops the fraction: at x = 0 the sample is sin(50), about -0.262, which gives
        // 378.19 and so row 378.
        const auto top = static_cast<int>(300.0f - s * h);
        EXPECT_EQ(p.rows(x, light.waveform), std::vector<int>{top}) << x;
    }
}

TEST(DisplayPicture, ViewBeyondTheEndAndNanColumnsShowOnlyCentreLines) {
    const Channels two(2, Channel(std::vector<float>(100, 0.7f)));
    // The view starts at frame 500 of channels that hold 100, so no column has a sample to draw.
    const Picture beyond = render(two, 500, 900);
    for (int x : {0, 800, 1599}) {
        EXPECT_TRUE(beyond.rows(x, light.waveform).empty());
        EXPECT_EQ(beyond.rows(x, light.centre_line), (std::vector<int>{150, 450}));
    }
    const Picture nan = render({Channel(std::vector<float>(1600, std::nanf("")))}, 0, 1600);
    EXPECT_TRUE(nan.rows(10, light.waveform).empty());
    EXPECT_EQ(nan.rows(10, light.centre_line), std::vector<int>{300});
}

TEST(DisplayPicture, MinMaxSkipsNanAndMatchesTheOneByOneRule) {
    // 1600 columns over 160000 frames: 100 samples per column, with NaNs and odd lengths.
    std::vector<float> samples(160000);
    std::uint32_t seed = 1;
    for (auto& s : samples) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same samples on every run. Read
        // as signed and divided by 2^31 they lie within 1 of zero, then within 0.9.
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f * 0.9f;
    }
    // A column covers 99 or 100 frames, so a NaN at every 37th puts at least two into each.
    for (std::size_t i = 0; i < samples.size(); i += 37) samples[i] = std::nanf("");
    const Picture p = render({Channel(samples)}, 3, 160000);
    for (int x : {0, 1, 777, 1599}) {
        // The end of one column is the start of the next, without gap or overlap: column 0 covers
        // frames 3 to 101, column 1 starts at 102, and column 1599 ends just before 160000.
        const std::uint64_t a = 3 + static_cast<std::uint64_t>(x) * 159997 / 1600;
        const std::uint64_t b = 3 + static_cast<std::uint64_t>(x + 1) * 159997 / 1600;
        // The start values are the wrong way round so that the first real sample replaces both. A
        // comparison with NaN is false, so NaNs drop out without a test of their own.
        float lo = 1.0f, hi = -1.0f;
        for (std::uint64_t i = a; i < b; ++i) {
            if (samples[i] < lo) lo = samples[i];
            if (samples[i] > hi) hi = samples[i];
        }
        const float h = 298.0f;
        const auto top = static_cast<int>(300.0f - hi * h);
        const auto bottom = static_cast<int>(300.0f - lo * h);
        const auto rows = p.rows(x, light.waveform);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), top);
        EXPECT_EQ(rows.back(), bottom);
    }
}

TEST(DisplayPicture, DarkThemeChangesOnlyTheColours) {
    std::vector<float> wave(4000);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
    const Channels channels = {Channel(wave), Channel(wave)};
    const Picture l = render(channels, 0, 4000, false);
    const Picture d = render(channels, 0, 4000, true);
    const DisplayPictureColors dark = DisplayPictureColors::dark();
    for (int r = 0; r < H; r += 7) {
        for (int x = 0; x < W; x += 13) {
            const Rgb a = l.at(r, x);
            const Rgb b = d.at(r, x);
            // The first two colours are matched by name and the rest is taken as waveform, so a
            // bar of another shape in the dark picture fails here too.
            if (a == light.background) EXPECT_EQ(b, dark.background);
            else if (a == light.centre_line) EXPECT_EQ(b, dark.centre_line);
            else EXPECT_EQ(b, dark.waveform);
        }
    }
}

// Decodes a PNG file back to RGB with libpng.
std::vector<std::uint8_t> decode_png(const test::Bytes& file, png_uint_32& width, png_uint_32& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng wants the struct zeroed and the version set before the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    // Set after the header is read, because that call fills in the file's own format;
    // PNG_IMAGE_SIZE then counts three bytes a pixel. On failure the result is empty and width and
    // height keep the caller's values.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return px;
}

TEST(DisplayPicture, PngFileDecodesBackToThePixels) {
    std::vector<float> wave(48000);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(static_cast<float>(i) * 0.003f);
    const Channels channels = {Channel(wave), Channel(std::vector<float>(48000, 0.25f))};
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        test::TempDir dir;
        const auto path = dir / "waveform.png";
        ASSERT_TRUE(export_display_png(channels, 100, 40000, path, dark).ok());
        const auto file = test::read_file(path);
        // The signature of 8 bytes and the IHDR chunk of 25 (length, type, 13 bytes of data,
        // checksum) make 33, so the ranges read below exist.
        ASSERT_GT(file.size(), 33u);
        // IHDR: 1600 x 600, bit depth 8, colour type 2 (RGB), no interlace.
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
        EXPECT_EQ(test::Bytes(file.begin() + 16, file.begin() + 29),
                  (test::Bytes{0, 0, 0x06, 0x40, 0, 0, 0x02, 0x58, 8, 2, 0, 0, 0}));
        png_uint_32 w = 0, h = 0;
        const auto px = decode_png(file, w, h);
        EXPECT_EQ(w, 1600u);
        EXPECT_EQ(h, 600u);
        EXPECT_EQ(px, render_display_picture(channels, 100, 40000, dark));
    }
}

TEST(DisplayPicture, UnwritableTargetReportsTheSystemText) {
    test::TempDir dir;
    // The folder "missing" is never created, so the file cannot be opened, and the system's own
    // text must reach the caller.
    auto status = export_display_png({}, 0, 0, dir / "missing" / "w.png", false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "No such file or directory");
}

}  // namespace
}  // namespace dz
