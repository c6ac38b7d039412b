#include "platform/frame_skip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/area_render.h"

namespace dz {

namespace {

std::atomic<std::uint64_t> g_texture_generation{0};

// FNV-1a over bytes, continued from `hash`.
std::uint64_t hash_bytes(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}
template <typename T>
std::uint64_t hash_value(std::uint64_t hash, const T& value) {
    return hash_bytes(hash, &value, sizeof(T));
}
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;

// A vertex, a word at a time (frames hold tens of thousands of them).
std::uint64_t hash_vertex(std::uint64_t hash, const ImDrawVert& v) {
    std::uint64_t words[2];
    std::uint32_t colour = 0;
    static_assert(sizeof(ImDrawVert) == sizeof(words) + sizeof(colour));
    std::memcpy(words, &v, sizeof(words));
    std::memcpy(&colour, reinterpret_cast<const unsigned char*>(&v) + sizeof(words), sizeof(colour));
    for (const std::uint64_t w : {words[0], words[1], static_cast<std::uint64_t>(colour)}) {
        hash = (hash ^ w) * 0x9e3779b97f4a7c15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

// Tiles in rows, each run of changed tiles in a row one rectangle, runs of the same columns in
// consecutive rows joined; too many of them become their bounding rectangle.
std::vector<PixelRect> merge_tiles(const std::vector<bool>& changed, int columns, int rows, int width, int height,
                                   int tile, std::size_t max_areas) {
    std::vector<PixelRect> out;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns;) {
            if (!changed[static_cast<std::size_t>(row * columns + column)]) {
                ++column;
                continue;
            }
            int end = column;
            while (end < columns && changed[static_cast<std::size_t>(row * columns + end)]) ++end;
            const PixelRect run{column * tile, row * tile, std::min(end * tile, width), std::min((row + 1) * tile, height)};
            const auto above = std::find_if(out.begin(), out.end(), [&](const PixelRect& r) {
                return r.x0 == run.x0 && r.x1 == run.x1 && r.y1 == run.y0;
            });
            if (above != out.end()) above->y1 = run.y1;
            else out.push_back(run);
            column = end;
        }
    }
    if (out.size() > max_areas) {
        PixelRect all = out.front();
        for (const PixelRect& r : out)
            all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1)};
        out = {all};
    }
    return out;
}

}  // namespace

void note_texture_changed() { g_texture_generation.fetch_add(1, std::memory_order_relaxed); }

std::vector<PixelRect> RepeatedFrameFilter::changed_areas(const ImDrawData& draw_data, int framebuffer_width,
                                                          int framebuffer_height, ImU32 clear_color) {
    const int width = std::max(framebuffer_width, 0), height = std::max(framebuffer_height, 0);
    const int columns = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
    // What applies to every pixel: the framebuffer's size, the clear colour, the frame's
    // geometry and the texture generation.
    std::uint64_t key = kHashStart;
    key = hash_value(key, width);
    key = hash_value(key, height);
    key = hash_value(key, clear_color);
    key = hash_value(key, draw_data.DisplayPos);
    key = hash_value(key, draw_data.DisplaySize);
    key = hash_value(key, draw_data.FramebufferScale);
    key = hash_value(key, g_texture_generation.load(std::memory_order_relaxed));

    // Each tile's hash: every triangle that may touch it, in drawing order, with its command's
    // clip rectangle and texture.
    next_tiles_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), kHashStart);
    bool callback = false;
    // Mixes `hash` into every tile that holds a pixel of columns c0..c1 and rows r0..r1.
    const auto add_to_tiles = [&](int c0, int r0, int c1, int r1, std::uint64_t hash) {
        for (int r = r0 / kTile; r <= r1 / kTile; ++r)
            for (int c = c0 / kTile; c <= c1 / kTile; ++c) {
                std::uint64_t& tile = next_tiles_[static_cast<std::size_t>(r * columns + c)];
                tile = (tile ^ hash) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
            }
    };
    const ImVec2 origin = draw_data.DisplayPos, scale = draw_data.FramebufferScale;
    const bool renderer_fits =
        renderer_framebuffer_width(draw_data) == width && renderer_framebuffer_height(draw_data) == height;
    const PixelRect framebuffer{0, 0, width, height};
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList& list = *draw_data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // The pixels the renderer lets the command touch.
            const PixelRect clip = intersect(renderer_scissor(cmd.ClipRect, draw_data, height), framebuffer);
            if (cmd.UserCallback == &blit_picture && cmd.UserCallbackData) {
                // A picture's copy changes the pixels of its rectangle that its scissor lets
                // through, by what the picture holds.
                const auto& picture = *static_cast<const PictureBlit*>(cmd.UserCallbackData);
                const PixelRect cut = intersect(clip, picture.rect);
                if (cut.empty()) continue;
                std::uint64_t copy = hash_value(hash_value(kHashStart, cmd.ClipRect), picture.texture);
                copy = hash_value(hash_value(copy, picture.content), picture.rect.x0);
                copy = hash_value(hash_value(hash_value(copy, picture.rect.y0), picture.rect.x1), picture.rect.y1);
                add_to_tiles(cut.x0, cut.y0, cut.x1 - 1, cut.y1 - 1, copy);
                continue;
            }
            // Any other user callback may draw anything: such a frame is changed everywhere.
            if (cmd.UserCallback) {
                callback = true;
                continue;
            }
            if (clip.empty()) continue;
            std::uint64_t command = hash_value(kHashStart, cmd.ClipRect);
            command = hash_value(command, cmd.TextureId);
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                std::uint64_t triangle = command;
                float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawIdx index = list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + index)];
                    triangle = hash_vertex(triangle, v);
                    const float x = (v.pos.x - origin.x) * scale.x, y = (v.pos.y - origin.y) * scale.y;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                // Every pixel the triangle may cover, and no more than its command's scissor.
                if (!(x1 >= x0) || !(y1 >= y0)) continue;
                const int c0 = std::max(clip.x0, static_cast<int>(std::max(std::floor(x0), -1.0f)));
                const int c1 = std::min(clip.x1 - 1, static_cast<int>(std::min(std::ceil(x1), 1e9f)));
                const int r0 = std::max(clip.y0, static_cast<int>(std::max(std::floor(y0), -1.0f)));
                const int r1 = std::min(clip.y1 - 1, static_cast<int>(std::min(std::ceil(y1), 1e9f)));
                if (c1 < c0 || r1 < r0) continue;
                add_to_tiles(c0, r0, c1, r1, triangle);
            }
        }
    }

    std::vector<PixelRect> out;
    if (columns == 0 || rows == 0) {
        valid_ = false;
        return out;
    }
    if (!valid_ || callback || key != frame_key_ || tiles_.size() != next_tiles_.size()) {
        out.push_back(PixelRect{0, 0, width, height});
    } else {
        std::vector<bool> changed(next_tiles_.size());
        bool any = false;
        for (std::size_t t = 0; t < next_tiles_.size(); ++t) any |= changed[t] = next_tiles_[t] != tiles_[t];
        // Where the renderer's framebuffer is not the window's, its pixels do not lie where
        // the tiles say: a changed frame is drawn whole.
        if (any && !renderer_fits) out.push_back(PixelRect{0, 0, width, height});
        else if (any) out = merge_tiles(changed, columns, rows, width, height, kTile, kMaxAreas);
    }
    std::swap(tiles_, next_tiles_);
    frame_key_ = key;
    valid_ = !callback;
    return out;
}

}  // namespace dz
