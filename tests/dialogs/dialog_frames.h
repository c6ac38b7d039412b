// Scripted frames of the dialog host over a TestApp: a bare toolkit context fed through the
// program's own input feed (pointer, buttons, keys with modifiers, typed text), one call of
// draw_dialogs per frame, and the frame's appended actions kept.
//
// Usage:
//     class MyTest : public DialogFrames {};
//     set_pending_dialog(app, PendingDialog::Amp{});
//     show();                       // quiet frames: the window measures itself, then shows
//     click("Apply");               // press and release on the control noted as "Apply"
//     key(Key::Escape);
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/dispatch_dialog.h"
#include "platform/imgui_input.h"
#include "support/test_app.h"
#include "ui/dialogs/dialogs.h"

namespace dz {

class DialogFrames : public TestApp {
protected:
    DialogFrames() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200.0f, 800.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.MouseDoubleClickTime = 0.3f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ImGuiInputFeed::configure(io);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~DialogFrames() override { ImGui::DestroyContext(context_); }

    // One frame with these events.
    void frame(std::vector<InputEventData> events = {}, Modifiers modifiers = {}) {
        FrameInput input;
        input.window.inner_width = 1200.0f;
        input.window.inner_height = 800.0f;
        input.window.ui_scale = 1.0f;
        input.delta_time = 1.0 / 60.0;
        input.modifiers = modifiers;
        for (InputEventData& e : events) {
            if (const auto* moved = std::get_if<PointerMovedEvent>(&e)) pointer_ = moved->pos;
            if (const auto* button = std::get_if<PointerButtonEvent>(&e)) pointer_ = button->pos;
            input.push(std::move(e));
        }
        input.pointer = pointer_;
        feed_.feed(input, 1200.0f, 800.0f, ImGui::GetIO());
        ImGui::NewFrame();
        draw_dialogs(app, actions, pickers);
        ImGui::Render();
    }
    // The frames a new window needs to measure itself and show.
    void show() { settle(); }
    // Quiet frames until a window that changed its content has taken its new size and place
    // (the preferences' scroll area takes its content's height one frame later).
    void settle() {
        for (int i = 0; i < 3; ++i) frame();
    }
    // A tap, then the quiet frames (the key is let go, and what the tap changed shows).
    void key(Key k, Modifiers modifiers = {}) {
        frame({KeyEvent{k, k, true, false, modifiers}, KeyEvent{k, k, false, false, modifiers}}, modifiers);
        settle();
    }
    void type(const std::string& text) { frame({TextEvent{text}}); }

    Point centre(const std::string& name) {
        const std::optional<ViewRect> rect = dialog_item_rect(name);
        EXPECT_TRUE(rect) << "no control named " << name;
        if (!rect) return {-100.0f, -100.0f};
        return {(rect->left + rect->right) / 2.0f, (rect->top + rect->bottom) / 2.0f};
    }
    // Press and release on the control, then the quiet frames.
    void click(const std::string& name, Modifiers modifiers = {}) {
        const Point at = centre(name);
        frame({PointerMovedEvent{at}, button(at, true, 1, modifiers)}, modifiers);
        frame({button(at, false, 1, modifiers)}, modifiers);
        settle();
    }
    void drag(const std::string& name, Point by) {
        const Point at = centre(name);
        const Point to{at.x + by.x, at.y + by.y};
        frame({PointerMovedEvent{at}, button(at, true)});
        frame({PointerMovedEvent{to}});
        frame({button(to, false)});
    }
    static PointerButtonEvent button(Point at, bool pressed, std::uint8_t clicks = 1, Modifiers modifiers = {}) {
        return PointerButtonEvent{at, PointerButton::Primary, pressed, clicks, modifiers};
    }
    // Clicks into a text field, selects all its text and types over it.
    void type_into(const std::string& name, const std::string& text) {
        click(name);
        Modifiers ctrl;
        ctrl.ctrl = ctrl.command = true;
        key(Key::A, ctrl);
        type(text);
    }

    template <typename T>
    T* dialog() {
        return app.pending_dialog ? app.pending_dialog->get<T>() : nullptr;
    }
    // The titles of the dialog windows shown in the last frame.
    static std::vector<std::string> window_titles() {
        std::vector<std::string> titles;
        for (const std::string& name : dialog_item_names())
            if (name.starts_with("title:")) titles.push_back(name.substr(6));
        return titles;
    }
    std::vector<std::string> undo_labels() const {
        std::vector<std::string> labels;
        for (const UndoStep& s : app.undo_stack) labels.push_back(s.label);
        return labels;
    }

    std::vector<Action> actions;
    // The Preferences window's device pickers (none unless a test gives them).
    DevicePickerHooks pickers;

private:
    ImGuiContext* context_ = nullptr;
    ImGuiInputFeed feed_;
    Point pointer_{-100.0f, -100.0f};
};

}  // namespace dz
