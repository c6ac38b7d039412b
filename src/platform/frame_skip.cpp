#include "platform/frame_skip.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace dz {

namespace {

std::atomic<std::uint64_t> g_texture_generation{0};

template <typename T>
void append(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void append_bytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

void note_texture_changed() { g_texture_generation.fetch_add(1, std::memory_order_relaxed); }

bool RepeatedFrameFilter::same_as_presented(const ImDrawData& draw_data, int framebuffer_width,
                                            int framebuffer_height, ImU32 clear_color) {
    // Everything the renderer reads: the clear colour, the frame's geometry, every command's
    // clip rectangle, texture and range, the vertices and indices, and the texture generation.
    next_.clear();
    append(next_, framebuffer_width);
    append(next_, framebuffer_height);
    append(next_, clear_color);
    append(next_, draw_data.DisplayPos);
    append(next_, draw_data.DisplaySize);
    append(next_, draw_data.FramebufferScale);
    append(next_, g_texture_generation.load(std::memory_order_relaxed));
    append(next_, draw_data.CmdListsCount);
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList& list = *draw_data.CmdLists[n];
        append(next_, list.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // A user callback may draw anything: such a frame is always presented.
            if (cmd.UserCallback) {
                valid_ = false;
                return false;
            }
            append(next_, cmd.ClipRect);
            append(next_, cmd.TextureId);
            append(next_, cmd.VtxOffset);
            append(next_, cmd.IdxOffset);
            append(next_, cmd.ElemCount);
        }
        append(next_, list.VtxBuffer.Size);
        append_bytes(next_, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        append(next_, list.IdxBuffer.Size);
        append_bytes(next_, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    }
    const bool same = valid_ && next_.size() == presented_.size() &&
                      std::memcmp(next_.data(), presented_.data(), next_.size()) == 0;
    if (!same) {
        std::swap(next_, presented_);
        valid_ = true;
    }
    return same;
}

}  // namespace dz
