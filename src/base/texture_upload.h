// Texture seam: RGBA pictures made in memory (the spectrogram) handed to the renderer as named
// textures that the painter can then draw. The shell's implementation talks to OpenGL
// (platform/gl_texture_upload.h); tests give a fake that keeps the images.
//
// Main thread only (the thread that owns the renderer's context).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dz {

// A picture row by row from the top. Each pixel is R in the low byte, then G, B, and alpha in
// the high byte, so the bytes in memory read R, G, B, A.
struct RgbaImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint32_t> pixels;  // width × height
};

class TextureUpload {
public:
    virtual ~TextureUpload() = default;
    // Makes a texture named `name` from `image`, sampled with linear filtering for
    // magnification and minification, clamped at its edges, without mipmaps. Returns its
    // handle (what the painter draws), or nothing when no texture could be made.
    virtual std::optional<std::uint64_t> create(std::string_view name, const RgbaImage& image) = 0;
    // Replaces the whole image of a texture this service made; the size may change.
    virtual void replace(std::uint64_t texture, const RgbaImage& image) = 0;
};

}  // namespace dz
