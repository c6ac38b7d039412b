// Scripted toolkit frames over the bars: the top panel (top bar and transport bar) or the
// bottom panel drawn into a RecordingPainter inside a bare toolkit context, so tests click
// where the recorded shapes are and read the actions and AppState afterwards.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>
#include <vector>

#include "platform/imgui_input.h"
#include "support/test_app.h"
#include "toolbar/status_bar.h"
#include "toolbar/top_bar.h"
#include "ui/recording_painter.h"
#include "ui/imgui_context.h"

namespace dz {

class BarFrames : public TestApp {
protected:
    enum class Panel { Top, Bottom };

    BarFrames() { ImGuiInputFeed::configure(ImGui::GetIO()); }

    // One frame of `panel` with the pointer at `pos`, the buttons down or not, `keys` pressed
    // and `text` typed in this frame.
    void frame(Point pos, bool primary = false, std::initializer_list<Key> keys = {}, const char* text = nullptr,
               bool secondary = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        io.MousePos = ImVec2(pos.x, pos.y);
        io.MouseDown[0] = primary;
        io.MouseDown[1] = secondary;
        for (bool& k : io.KeysDown) k = false;
        for (Key k : keys) io.KeysDown[static_cast<int>(k)] = true;
        if (text) io.AddInputCharactersUTF8(text);
        frames.begin_frame();
        painter = RecordingPainter();
        Layout ui(painter, panel == Panel::Top ? ViewRect{0, 0, 1200, 90} : ViewRect{0, 560, 1200, 600},
                  ui_id(panel == Panel::Top ? "top_panel" : "bottom_panel"));
        if (panel == Panel::Top) {
            top_panel_closure(app, actions, ui);
        } else {
            bottom_panel_closure(app, ui);
        }
        frames.end_frame();
    }
    // A press and a release at `pos`.
    void click(Point pos) {
        frame(pos, true);
        frame(pos, false);
    }
    void idle() { frame({-1e6f, -1e6f}); }

    // The centre of a recorded text (the recording painter measures 0.5 × size per byte).
    Point text_centre(std::string_view text) const {
        const PaintedShape* s = painter.find_text(text);
        EXPECT_TRUE(s) << "no text " << text;
        if (!s) return {-1e6f, -1e6f};
        return {s->points[0].x + 0.25f * s->width * static_cast<float>(text.size()), s->points[0].y + s->width / 2.0f};
    }
    std::vector<Action::Kind> action_kinds() const {
        std::vector<Action::Kind> kinds;
        for (const Action& a : actions) kinds.push_back(a.kind());
        return kinds;
    }

    BareImGui frames;
    RecordingPainter painter;
    std::vector<Action> actions;
    Panel panel = Panel::Top;
    bool shift = false;
    bool ctrl = false;
};

}  // namespace dz
