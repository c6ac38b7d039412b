#include "platform/frame_skip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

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
    const ImVec2 origin = draw_data.DisplayPos, scale = draw_data.FramebufferScale;
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList& list = *draw_data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // A user callback may draw anything: such a frame is changed everywhere.
            if (cmd.UserCallback) {
                callback = true;
                continue;
            }
            const float clip_x0 = std::max((cmd.ClipRect.x - origin.x) * scale.x, 0.0f);
            const float clip_y0 = std::max((cmd.ClipRect.y - origin.y) * scale.y, 0.0f);
            const float clip_x1 = std::min((cmd.ClipRect.z - origin.x) * scale.x, static_cast<float>(width));
            const float clip_y1 = std::min((cmd.ClipRect.w - origin.y) * scale.y, static_cast<float>(height));
            if (!(clip_x1 > clip_x0) || !(clip_y1 > clip_y0)) continue;
            std::uint64_t command = hash_value(kHashStart, cmd.ClipRect);
            command = hash_value(command, cmd.TextureId);
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                std::uint64_t triangle = command;
                float x0 = clip_x1, y0 = clip_y1, x1 = clip_x0, y1 = clip_y0;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawIdx index = list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + index)];
                    triangle = hash_vertex(triangle, v);
                    const float x = (v.pos.x - origin.x) * scale.x, y = (v.pos.y - origin.y) * scale.y;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                x0 = std::max(x0, clip_x0), y0 = std::max(y0, clip_y0);
                x1 = std::min(x1, clip_x1), y1 = std::min(y1, clip_y1);
                if (!(x1 >= x0) || !(y1 >= y0)) continue;
                const int c0 = std::clamp(static_cast<int>(std::floor(x0)) / kTile, 0, columns - 1);
                const int c1 = std::clamp(static_cast<int>(std::ceil(x1)) / kTile, 0, columns - 1);
                const int r0 = std::clamp(static_cast<int>(std::floor(y0)) / kTile, 0, rows - 1);
                const int r1 = std::clamp(static_cast<int>(std::ceil(y1)) / kTile, 0, rows - 1);
                for (int r = r0; r <= r1; ++r)
                    for (int c = c0; c <= c1; ++c) {
                        std::uint64_t& tile = next_tiles_[static_cast<std::size_t>(r * columns + c)];
                        tile = (tile ^ triangle) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
                    }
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
        if (any) out = merge_tiles(changed, columns, rows, width, height, kTile, kMaxAreas);
    }
    std::swap(tiles_, next_tiles_);
    frame_key_ = key;
    valid_ = !callback;
    return out;
}

}  // namespace dz
