// The frame layout's pop-ups own the wheel: over an open menu level, the Record options pop-up,
// a list of the toolkit or a dialog, the wheel and Ctrl+wheel act on the pop-up only and never
// pan or zoom the view behind it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/dispatch_dialog.h"
#include "menu/popup_menu.h"
#include "scripted_frames.h"
#include "support/test_app.h"
#include "ui/frame.h"

namespace dz {
namespace {

class FramePopupsTest : public TestApp {
protected:
    FramePopupsTest() {
        set_doc(make_doc(2, 441000));
        app.record_options_rect = Rect{900, 4, 44, 28};
        // The Record options pop-up's body, with a list of its own opened below it on request.
        hooks.record_options = [this](AppState&, Layout&) {
            ImGui::Dummy(ImVec2(270, 200));
            if (open_list) ImGui::OpenPopup("##list");
            open_list = false;
            ImGui::SetNextWindowPos(ImVec2(400, 320));
            if (ImGui::BeginPopup("##list")) {
                ImGui::Dummy(ImVec2(150, 150));
                ImGui::EndPopup();
            }
        };
        frame({});
    }
    void frame(Mouse mouse) {
        frames.frame(mouse, [&] { draw_frame(app, FrameInput{}, actions, hooks); });
    }
    // Whether the wheel turned over `at` (with Ctrl: zoom) moved the view.
    bool wheel_moves_view(Point at, bool ctrl) {
        app.view_start = 100000.0;
        app.view_len = 100000.0;
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel = -1.0f;
        io.KeyCtrl = ctrl;
        frame({at});
        io.KeyCtrl = false;
        return app.view_start != 100000.0 || app.view_len != 100000.0;
    }
    bool covered(Point at) const {
        for (const Rect& r : app.popup_rects)
            if (to_view_rect(r).contains(at)) return true;
        return false;
    }

    ScriptedFrames frames;
    FrameHooks hooks;
    std::vector<Action> actions;
    bool open_list = false;
};

TEST_F(FramePopupsTest, TheWheelOverAPopUpLeavesTheViewAlone) {
    const Point lanes{300, 150};  // over the lanes, clear of every pop-up below
    struct Case {
        const char* what;
        Point at;
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(covered(c.at));
        ASSERT_FALSE(covered(lanes));
        for (const bool ctrl : {false, true}) {
            EXPECT_FALSE(wheel_moves_view(c.at, ctrl)) << (ctrl ? "Ctrl+wheel" : "wheel");
            EXPECT_TRUE(wheel_moves_view(lanes, ctrl)) << (ctrl ? "Ctrl+wheel" : "wheel") << " beside it";
        }
    };

    // Nothing open: the wheel pans the view and Ctrl+wheel zooms it anywhere over the lanes.
    EXPECT_TRUE(app.popup_rects.empty());
    EXPECT_TRUE(wheel_moves_view({770, 150}, false));

    // The Record options pop-up (x 622 to 918 under its button), and a list it opened.
    app.record_options_open = true;
    frame({});
    frame({});  // it takes its content's height
    check({"Record options", {770, 150}});
    open_list = true;
    frame({});
    frame({});
    check({"its list", {480, 400}});
    app.record_options_open = false;
    frame({});
    frame({});
    EXPECT_TRUE(app.popup_rects.empty());

    // A menu and its submenu.
    toggle_popup(app, PopupKind::MainMenu, ViewRect{600, 4, 650, 28});
    frame({});
    ASSERT_TRUE(app.popup);
    const ViewRect root = app.popup->level_rects.at(0);
    check({"the main menu", {root.left + 100, root.top + 20}});
    frame({{root.left + 100, root.top + 17}});  // over "File": its submenu opens
    frame({{root.left + 100, root.top + 17}});
    ASSERT_EQ(app.popup->level_rects.size(), 2u);
    const ViewRect file = app.popup->level_rects[1];
    check({"its File submenu", {file.right - 20, file.bottom - 20}});
    app.popup.reset();
    frame({});
    EXPECT_TRUE(app.popup_rects.empty());
}

TEST_F(FramePopupsTest, TheWheelOverADialogLeavesTheViewAlone) {
    set_pending_dialog(app, PendingDialog::Preferences{});
    frame({});
    frame({});  // it takes its content's size
    const ImGuiWindow* window = ImGui::FindWindowByName("Preferences###dlg_preferences");
    ASSERT_NE(window, nullptr);
    const Point inside{window->Pos.x + window->Size.x / 2.0f, window->Pos.y + window->Size.y - 10.0f};
    const Point lanes{300, 150};
    ASSERT_FALSE(to_view_rect(Rect{window->Pos.x, window->Pos.y, window->Size.x, window->Size.y}).contains(lanes));
    for (const bool ctrl : {false, true}) {
        EXPECT_FALSE(wheel_moves_view(inside, ctrl)) << (ctrl ? "Ctrl+wheel" : "wheel");
        EXPECT_TRUE(wheel_moves_view(lanes, ctrl)) << (ctrl ? "Ctrl+wheel" : "wheel") << " beside it";
    }
}

}  // namespace
}  // namespace dz
