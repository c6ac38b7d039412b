// The texture seam over OpenGL: RGBA pictures uploaded as 2D textures that the toolkit's
// OpenGL renderer draws by their names.
//
// Done: create and replace with linear filtering, clamped edges, no mipmaps, and pictures
// sampled nearest for drawing texel for texel; delete. The spectrogram's texture and the
// waveform's strips live as long as the window's GL context.
// Without a current GL context (a test's bare toolkit context) nothing is made.
//
// Main thread only: the thread whose GL context the shell made current.
#pragma once
#include "base/texture_upload.h"

namespace dz {

class GlTextureUpload final : public TextureUpload {
public:
    std::optional<std::uint64_t> create(std::string_view name, const RgbaImage& image) override;
    void replace(std::uint64_t texture, const RgbaImage& image) override;

    // Pictures drawn texel for texel over the framebuffer's pixels: sampled nearest. Their
    // changes are not noted for the frame comparison (see note_texture_changed): a caller
    // replaces only a picture that is not on screen, and shows it under its own texture id,
    // which the comparison sees.
    std::optional<std::uint64_t> create_pixel_exact(const RgbaImage& image);
    void replace_pixel_exact(std::uint64_t texture, const RgbaImage& image);

    // Pictures copied into the framebuffer (blit_picture in area_render.h), their pixels B in the
    // low byte, then G, R and A: stored as the window's own buffer stores its pixels, so that a
    // software renderer copies them as memory instead of drawing them. Not noted for the frame
    // comparison either: the copying command names its picture's content.
    std::optional<std::uint64_t> create_copyable(const RgbaImage& bgra);
    void replace_copyable(std::uint64_t texture, const RgbaImage& bgra);
    // Deletes a texture made here (a picture whose size changed).
    void remove(std::uint64_t texture);
};

// The OpenGL context current on this thread (null when none): textures belong to it.
const void* current_gl_context();

// The program's one instance (the shell's GL context is the only one).
GlTextureUpload& gl_texture_upload();

}  // namespace dz
