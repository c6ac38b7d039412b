/*
 * Turns a range of channel frames into a fixed-size RGB pixel buffer and saves it as a PNG.
 * Drawing goes lane by lane and column by column: column_edge picks the frames of a column,
 * column_min_max finds their extremes and paint sets the pixels of the bar. The export draws,
 * encodes in memory, then writes through ReplaceFile, returning at the first error. No state is
 * kept between calls.
 */
#include "io/display_picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/numeric.h"
#include "base/replace_file.h"

namespace dz {
namespace {

constexpr int W = kDisplayPictureWidth;
constexpr int H = kDisplayPictureHeight;

// The smallest and largest sample of p[0, n), starting from lo and hi; NaN samples are passed
// over. Eight at a time: MINPS/MAXPS return their second operand when the first is NaN, so a
// NaN sample keeps the accumulator, exactly as the one-by-one comparison does.
void column_min_max(const float* p, std::size_t n, float& lo, float& hi) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128 lo0 = _mm_set1_ps(lo), lo1 = lo0;
        __m128 hi0 = _mm_set1_ps(hi), hi1 = hi0;
        for (; i + 8 <= n; i += 8) {
            const __m128 a = _mm_loadu_ps(p + i);
            const __m128 b = _mm_loadu_ps(p + i + 4);
            lo0 = _mm_min_ps(a, lo0);
            lo1 = _mm_min_ps(b, lo1);
            hi0 = _mm_max_ps(a, hi0);
            hi1 = _mm_max_ps(b, hi1);
        }
        // The aligned stores need 16-byte addresses; the loads above take any sample offset.
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, _mm_min_ps(lo0, lo1));
        _mm_store_ps(h, _mm_max_ps(hi0, hi1));
        for (int k = 0; k < 4; ++k) {
            lo = std::min(lo, l[k]);
            hi = std::max(hi, h[k]);
        }
    }
#endif
    // Takes the up to seven samples left over, or all of them without SSE2: of 19 samples, three
    // reach this loop. Both comparisons are false for NaN.
    for (; i < n; ++i) {
        const float s = p[i];
        if (s < lo) lo = s;
        if (s > hi) hi = s;
    }
}

// Does no bounds check: row must stay below 600 and column below 1600. Row 1, column 2 starts at
// byte (1600 + 2) * 3 = 4806.
void paint(std::vector<std::uint8_t>& px, std::size_t row, std::size_t column, Rgb c) {
    std::uint8_t* q = px.data() + (row * W + column) * 3;
    q[0] = c.r;
    q[1] = c.g;
    q[2] = c.b;
}

// start + floor(x * len / 1600) without overflow, saturated to the u64 range.
std::uint64_t column_edge(std::uint64_t start, std::uint64_t len, std::uint64_t x) {
    // x * len can pass 64 bits, so it is formed in 128. With start 0 and 4000 frames, columns 0, 1
    // and 2 start at frames 0, 2 and 5.
    const unsigned __int128 v = static_cast<unsigned __int128>(start) +
                                static_cast<unsigned __int128>(x) * len / static_cast<unsigned>(W);
    return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

}  // namespace

std::vector<std::uint8_t> render_display_picture(std::span<const Channel> channels, std::uint64_t start,
                                                 std::uint64_t end, bool dark) {
    const DisplayPictureColors colors = dark ? DisplayPictureColors::dark() : DisplayPictureColors::light();
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
        px[i] = colors.background.r;
        px[i + 1] = colors.background.g;
        px[i + 2] = colors.background.b;
    }
    const std::size_t n = channels.size();
    // The division drops its remainder: seven channels get 85 rows each and the last five rows
    // stay background. The max avoids dividing by zero.
    const std::size_t lane_height = H / std::max<std::size_t>(n, 1);
    if (n == 0) {
        for (int x = 0; x < W; ++x) paint(px, H / 2, static_cast<std::size_t>(x), colors.centre_line);
        return px;
    }
    // An empty or reversed range counts as one frame, which every column then covers.
    const std::uint64_t len = std::max<std::uint64_t>(end > start ? end - start : 0, 1);
    const std::uint64_t length = channels[0].size();
    // Two channels give lanes of 300 rows and a half of 148, so full scale in the first lane runs
    // from row 2 to row 298 around centre 150.
    const float half = static_cast<float>(lane_height) * 0.5f - 2.0f;
    for (std::size_t lane = 0; lane < n; ++lane) {
        // Above 600 channels no lane has a row, and only the background is returned.
        if (lane_height == 0) break;
        const std::size_t centre = lane * lane_height + lane_height / 2;
        const std::span<const float> samples = channels[lane].samples();
        const std::uint64_t limit = std::min<std::uint64_t>(length, samples.size());
        for (int x = 0; x < W; ++x) {
            // Painted before the bar, which covers it; columns past the last sample keep just this
            // line.
            paint(px, centre, static_cast<std::size_t>(x), colors.centre_line);
            const std::uint64_t a = column_edge(start, len, static_cast<std::uint64_t>(x));
            std::uint64_t b = column_edge(start, len, static_cast<std::uint64_t>(x) + 1);
            // With fewer frames than columns both edges can be equal, so the column shows frame a:
            // of four frames, columns 0 to 399 show the first. The guard keeps a + 1 from wrapping
            // to 0.
            if (b < a + 1 && a != UINT64_MAX) b = a + 1;
            if (b > limit) b = limit;
            if (a >= b) continue;
            // Starting reversed means a column of NaN samples ends with bottom above top and draws
            // no bar.
            float lo = 1.0f, hi = -1.0f;
            column_min_max(samples.data() + a, static_cast<std::size_t>(b - a), lo, hi);
            const float c = static_cast<float>(centre);
            const std::uint64_t top = to_u64(c - clamp_nan(hi, -1.0f, 1.0f) * half);
            const std::uint64_t bottom = to_u64(c - clamp_nan(lo, -1.0f, 1.0f) * half);
            const std::uint64_t first = std::min<std::uint64_t>(top, H - 1);
            if (bottom < first) continue;
            const std::uint64_t last = std::min<std::uint64_t>(bottom, H - 1);
            for (std::uint64_t row = first; row <= last; ++row)
                paint(px, static_cast<std::size_t>(row), static_cast<std::size_t>(x), colors.waveform);
        }
    }
    return px;
}

Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> pixels, int width, int height) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 3)
        return fail("Invalid picture size");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // With null memory libpng only reports the size needed; the second call fills a buffer of that
    // size. Row stride 0 means rows packed without padding.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail(message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail(message);
    }
    out.resize(size);
    return out;
}

Status export_display_png(std::span<const Channel> channels, std::uint64_t start, std::uint64_t end,
                          const std::filesystem::path& path, bool dark) {
    const auto pixels = render_display_picture(channels, start, end, dark);
    // Encoding ends before the file is opened, so an encoding error leaves the target untouched.
    auto png = encode_png_rgb(pixels, W, H);
    if (!png) return Error{png.error()};
    ReplaceFile file;
    if (auto opened = file.open(path); !opened) return opened;
    if (auto w = file.write(*png); !w) return w;
    return file.commit();
}

}  // namespace dz
