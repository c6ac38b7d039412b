/*
 * Turns pictures in memory into OpenGL 2D textures and hands their names out as 64-bit ids. The
 * three create variants go through make_texture and differ in filter and pixel order. The replace
 * variants check the id and image, bind the texture for the length of a scope and write new pixels
 * into it. Bad input or a missing context yields nullopt or leaves the texture untouched. Only
 * create and replace call note_texture_changed.
 */
#include "platform/gl_texture_upload.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <limits>

#include "platform/frame_skip.h"

namespace dz {
namespace {

bool has_context() { return SDL_GL_GetCurrentContext() != nullptr; }

// The driver reads width * height pixels from the bare pointer, so the pixel count must match
// exactly: a 3 x 2 image needs 6 elements. Empty images are refused, and the GLsizei limit on both
// sides keeps the later casts from changing a value.
bool fits(const RgbaImage& image) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<GLsizei>::max());
    return image.width > 0 && image.height > 0 && image.width <= kMax && image.height <= kMax &&
           image.pixels.size() == image.width * image.height;
}

// Uploads the image into the bound texture, its pixels in `order`. The toolkit's renderer may
// leave unpack state behind; a tightly packed image needs the defaults. The unsized internal
// format lets the driver keep the pixels in their given order (for BGRA, the window's own).
void upload(const RgbaImage& image, GLenum order = GL_RGBA) {
    // Pixels take 4 bytes, so a row 3 pixels wide is 12 bytes and an alignment of 4 adds no
    // padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                 order, GL_UNSIGNED_BYTE, image.pixels.data());
}

// Keeps the caller's texture binding.
class BindingScope {
public:
    explicit BindingScope(GLuint texture) {
        // The old binding has to be read before the new one replaces it; the destructor puts it
        // back on every way out of the scope.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    ~BindingScope() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
    BindingScope(const BindingScope&) = delete;
    BindingScope& operator=(const BindingScope&) = delete;

private:
    GLint previous_ = 0;
};

std::optional<GLuint> make_texture(const RgbaImage& image, GLint filter, GLenum order = GL_RGBA) {
    // The context check comes first because GL calls need a current context.
    if (!has_context() || !fits(image)) return std::nullopt;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return std::nullopt;
    BindingScope bind(texture);
    // OpenGL's default minifying filter expects mipmaps, and only level 0 is uploaded here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    upload(image, order);
    return texture;
}

// The upper limit guards the callers' cast to GLuint: 4294967297 would become 1 and overwrite
// another texture.
bool replaceable(std::uint64_t texture, const RgbaImage& image) {
    return has_context() && fits(image) && texture != 0 && texture <= std::numeric_limits<GLuint>::max();
}

}  // namespace

std::optional<std::uint64_t> GlTextureUpload::create(std::string_view, const RgbaImage& image) {
    const std::optional<GLuint> texture = make_texture(image, GL_LINEAR);
    if (!texture) return std::nullopt;
    note_texture_changed();
    return *texture;
}

void GlTextureUpload::replace(std::uint64_t texture, const RgbaImage& image) {
    if (!replaceable(texture, image)) return;
    BindingScope bind(static_cast<GLuint>(texture));
    upload(image);
    // Same texture id, new pixels: the frame that shows them must not be skipped as a repeat.
    note_texture_changed();
}

std::optional<std::uint64_t> GlTextureUpload::create_pixel_exact(const RgbaImage& image) {
    const std::optional<GLuint> texture = make_texture(image, GL_NEAREST);
    if (!texture) return std::nullopt;
    return *texture;
}

void GlTextureUpload::replace_pixel_exact(std::uint64_t texture, const RgbaImage& image) {
    if (!replaceable(texture, image)) return;
    BindingScope bind(static_cast<GLuint>(texture));
    upload(image);
}

std::optional<std::uint64_t> GlTextureUpload::create_copyable(const RgbaImage& bgra) {
    const std::optional<GLuint> texture = make_texture(bgra, GL_NEAREST, GL_BGRA);
    if (!texture) return std::nullopt;
    return *texture;
}

void GlTextureUpload::replace_copyable(std::uint64_t texture, const RgbaImage& bgra) {
    if (!replaceable(texture, bgra)) return;
    BindingScope bind(static_cast<GLuint>(texture));
    GLint width = 0, height = 0;
    // These queries answer for the bound texture, so they must follow the bind.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // A 640 x 480 texture given a 640 x 481 picture gets new storage under the same id.
    if (static_cast<std::uint64_t>(width) != bgra.width || static_cast<std::uint64_t>(height) != bgra.height) {
        upload(bgra, GL_BGRA);
        return;
    }
    // The same size: the storage stays, only the pixels are written.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.pixels.data());
}

void GlTextureUpload::remove(std::uint64_t texture) {
    // Same range rule as in replaceable, so that a narrowed id cannot delete some other texture.
    if (!has_context() || texture == 0 || texture > std::numeric_limits<GLuint>::max()) return;
    const auto name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
}

const void* current_gl_context() { return SDL_GL_GetCurrentContext(); }

GlTextureUpload& gl_texture_upload() {
    static GlTextureUpload instance;
    return instance;
}

}  // namespace dz
