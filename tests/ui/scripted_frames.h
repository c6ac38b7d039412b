// Scripted pointer frames over a bare toolkit context: each frame sets the pointer and the
// buttons, runs NewFrame .. Render with one full-size window, and calls the body inside it.
#pragma once
#include <imgui.h>

#include <array>
#include <functional>
#include <initializer_list>

#include "app/frame_input.h"
#include "imgui_context.h"

namespace dz {

struct Mouse {
    Point pos{-1e6f, -1e6f};
    bool primary = false, secondary = false, middle = false;
};

class ScriptedFrames : public BareImGui {
public:
    ScriptedFrames() { ImGui::GetIO().MouseDoubleClickTime = 0.3f; }

    // One frame with the given pointer state (keys pressed this frame are held for it only).
    void frame(Mouse mouse, const std::function<void()>& body, std::initializer_list<int> keys = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.pos.x, mouse.pos.y);
        io.MouseDown[0] = mouse.primary;
        io.MouseDown[1] = mouse.secondary;
        io.MouseDown[2] = mouse.middle;
        for (bool& k : io.KeysDown) k = false;
        for (int k : keys) io.KeysDown[k] = true;
        begin_frame();
        body();
        end_frame();
    }
    // A press and release at `pos` over two frames, running `body` in both.
    void click(Point pos, const std::function<void()>& body) {
        frame({pos, true}, body);
        frame({pos, false}, body);
    }
};

}  // namespace dz
