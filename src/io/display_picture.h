// The display picture: a 1600 x 600 RGB image of the visible frames, one waveform lane per
// channel (a minimum-to-maximum bar per column over a centre line), written as PNG.
// Main thread; its own small rasteriser, no GUI toolkit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "doc/channel.h"

namespace dz {

constexpr int kDisplayPictureWidth = 1600;
constexpr int kDisplayPictureHeight = 600;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct DisplayPictureColors {
    Rgb background;
    Rgb centre_line;
    Rgb waveform;

    static constexpr DisplayPictureColors light() { return {{246, 247, 249}, {210, 214, 222}, {93, 102, 122}}; }
    static constexpr DisplayPictureColors dark() { return {{27, 31, 39}, {60, 66, 80}, {152, 161, 181}}; }
};

// The picture of frames [start, end) of the channels, row by row from the top, 3 bytes per
// pixel (2,880,000 bytes).
std::vector<std::uint8_t> render_display_picture(std::span<const Channel> channels, std::uint64_t start,
                                                 std::uint64_t end, bool dark);

// Draws the picture and writes it as a PNG file (8-bit RGB, no interlace). The file replaces
// the target only once it is complete.
Status export_display_png(std::span<const Channel> channels, std::uint64_t start, std::uint64_t end,
                          const std::filesystem::path& path, bool dark);

// Encodes 8-bit RGB pixels (rows from the top) as a PNG image in memory.
Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> pixels, int width, int height);

}  // namespace dz
