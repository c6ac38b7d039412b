// The frame layout.
//
// Index of this file:
//   [SECTION] Theme
//   [SECTION] Pop-up openers
//   [SECTION] Panels
//   [SECTION] Record options pop-up, the pop-ups shown
//   [SECTION] draw_frame
#include "ui/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "menu/menu_builders.h"
#include "menu/popup_menu.h"
#include "ui/imgui_painter.h"
#include "ui/dialogs/dialogs.h"
#include "ui/popup_host.h"
#include "ui/widgets.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Theme
// ---------------------------------------------------------------------------------------------

namespace {

// Maps 0 to 255 onto the toolkit's 0 to 1, fully opaque: 138 becomes about 0.54.
ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace

// Writes into the toolkit's global style, so it holds until the next call. Colours not listed here
// keep the value they had, so one that should differ between light and dark has to be set here for
// both.
void apply_visuals(bool dark) {
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* c = style.Colors;
    const auto pick = [dark](ImVec4 d, ImVec4 l) { return dark ? d : l; };
    const ImVec4 text = pick(rgb(233, 236, 243), rgb(29, 35, 48));
    const ImVec4 panel = pick(rgb(27, 31, 39), rgb(246, 247, 249));
    const ImVec4 window = pick(rgb(32, 37, 48), rgb(255, 255, 255));
    const ImVec4 border = pick(rgb(46, 52, 65), rgb(207, 212, 222));
    const ImVec4 hovered = pick(rgb(138, 147, 168), rgb(93, 102, 122));
    const ImVec4 accent = pick(rgb(255, 138, 76), rgb(217, 98, 43));
    const ImVec4 selection = pick(rgb(56, 40, 34), rgb(243, 211, 194));
    c[ImGuiCol_Text] = text;
    c[ImGuiCol_TextDisabled] = pick(rgb(140, 140, 140), rgb(80, 80, 80));
    // edge_panel fills the strip below the bottom panel with this colour, so it has to stay equal
    // to the panels' own.
    c[ImGuiCol_WindowBg] = panel;
    c[ImGuiCol_ChildBg] = panel;
    c[ImGuiCol_PopupBg] = window;
    c[ImGuiCol_Border] = border;
    c[ImGuiCol_FrameBg] = panel;
    c[ImGuiCol_FrameBgHovered] = window;
    c[ImGuiCol_FrameBgActive] = window;
    // The resting, hovered and active states share one fill, so the toolkit's own buttons do not
    // change colour under the pointer. The headers below do the same.
    c[ImGuiCol_Button] = window;
    c[ImGuiCol_ButtonHovered] = window;
    c[ImGuiCol_ButtonActive] = window;
    c[ImGuiCol_Header] = window;
    c[ImGuiCol_HeaderHovered] = window;
    c[ImGuiCol_HeaderActive] = window;
    c[ImGuiCol_TitleBg] = window;
    c[ImGuiCol_TitleBgActive] = window;
    c[ImGuiCol_Separator] = border;
    c[ImGuiCol_SeparatorHovered] = hovered;
    c[ImGuiCol_CheckMark] = accent;
    c[ImGuiCol_SliderGrab] = accent;
    c[ImGuiCol_SliderGrabActive] = accent;
    c[ImGuiCol_TextSelectedBg] = selection;
    c[ImGuiCol_NavHighlight] = accent;
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    // Holds for windows such as dialogs; draw_frame pushes square corners and no border around the
    // panels.
    style.WindowRounding = 14.0f;
    style.PopupRounding = 12.0f;
    style.WindowBorderSize = 1.0f;
    // A resting field has the same fill as the panel behind it, so this border is what makes its
    // outline visible.
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(6.0f, 5.0f);
    style.FramePadding = ImVec2(9.0f, 4.0f);
}

// Key repeats are skipped, so holding Escape down counts once. The input is only read, not
// consumed: the pop-up menu and the Record options pop-up ask about the same press in one frame.
bool escape_pressed(const FrameInput& input) {
    for (const InputEvent& event : input.events)
        if (const auto* key = std::get_if<KeyEvent>(&event.data))
            if (key->key == Key::Escape && key->pressed && !key->repeat) return true;
    return false;
}

// Lines the pop-up up towards the button's right edge, but keeps it 8 points inside the window. A
// button ending at 1000 gives 1000 - 296 - 26 = 678; one ending at 200 would give -122 and gets 8.
Point record_options_origin(const ViewRect& button) {
    return {std::max(button.right - kRecordOptionsWidth - 26.0f, 8.0f), button.bottom + 6.0f};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pop-up openers
// ---------------------------------------------------------------------------------------------

void toggle_popup(AppState& app, PopupKind kind, const ViewRect& button) {
    // A second press on the same button closes its menu. With another kind open, the code below
    // replaces that menu in one step.
    if (app.popup && app.popup->kind == kind) {
        app.popup.reset();
        return;
    }
    // The menu is filled in completely before it is stored in the app state, so a failure while
    // building its entries leaves the earlier one in place.
    auto popup = std::make_shared<PopupMenu>();
    popup->entries = build_popup_entries(app, kind);
    popup->anchor = {button.left, button.bottom + 4.0f};
    popup->kind = kind;
    app.popup = std::move(popup);
    app.popup_anchor_rect = to_rect(button);
}

// Unlike toggle_popup this does not close a menu of the same kind: a new press rebuilds the
// entries and moves the menu to the new point.
void open_context_menu(AppState& app, Point at) {
    auto popup = std::make_shared<PopupMenu>();
    popup->entries = build_popup_entries(app, PopupKind::MarkerMenu);
    popup->anchor = at;
    popup->kind = PopupKind::MarkerMenu;
    app.popup = std::move(popup);
    // No button belongs to this menu, so the rectangle left by an earlier one is cleared.
    app.popup_anchor_rect = Rect{};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Panels
// ---------------------------------------------------------------------------------------------

namespace {

// The panels are filled with the panel colour by the window's clear (the shell clears to the
// style's window colour, which the theme sets to it): a fill of their own would cover the
// whole window once more every frame.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;

// A panel across the window's width at its top or bottom, as high as its content was last
// frame; returns its height.
float edge_panel(const char* name, bool bottom, const std::function<void(Layout&)>& body) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // With a vertical pivot of 1 the position names the window's bottom edge. The bottom panel
    // thus hangs from the viewport's edge without its height being known here.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + (bottom ? viewport->Size.y : 0.0f)),
                            ImGuiCond_Always, ImVec2(0.0f, bottom ? 1.0f : 0.0f));
    // Equal least and greatest widths fix the width, while the automatic resize is free to choose
    // a height up to the viewport's.
    ImGui::SetNextWindowSizeConstraints(ImVec2(viewport->Size.x, 0.0f), ImVec2(viewport->Size.x, viewport->Size.y));
    // Stays 0 if the window is not drawn, and the central panel then takes that room.
    float height = 0.0f;
    if (ImGui::Begin(name, nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize)) {
        if (bottom) {
            // The toolkit rounds a window's position down to a whole point, so a panel hung from
            // the bottom edge can end up to a point short of it: its fill goes on to the edge.
            const float window_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
            const float edge = viewport->Pos.y + viewport->Size.y;
            if (window_bottom < edge) {
                ImDrawList* list = ImGui::GetWindowDrawList();
                // Starts one point above the window's bottom, so the fill overlaps the panel and
                // leaves no seam.
                const ImVec2 left_top(viewport->Pos.x, window_bottom - 1.0f);
                const ImVec2 right_bottom(viewport->Pos.x + viewport->Size.x, edge);
                // The false turns off intersection with the window's own clip rectangle, which
                // would cut away the very strip below the window that is to be filled.
                list->PushClipRect(left_top, right_bottom, false);
                list->AddRectFilled(left_top, right_bottom, ImGui::GetColorU32(ImGuiCol_WindowBg));
                list->PopClipRect();
            }
        }
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        Layout ui = Layout::in_current_window(painter, name);
        // The content is laid out in an area as large as the viewport, not in the window's present
        // size. That size comes from the last frame, and a panel that has just grown would be
        // squeezed into it.
        ui = ui.child(ViewRect{ui.max_rect().left, ui.max_rect().top, ui.max_rect().left + viewport->Size.x,
                               ui.max_rect().top + viewport->Size.y},
                      Direction::TopDown, "panel");
        body(ui);
        ui.submit_to_toolkit();
        // This is the height the window has in this frame, so when the content grows, the central
        // panel makes room for it a frame later.
        height = ImGui::GetWindowHeight();
    }
    // The toolkit wants End after every Begin, also after one that returned false.
    ImGui::End();
    return height;
}

void central_panel(AppState& app, std::vector<Action>& actions, float top, float bottom, const CentralPanelHooks& hooks) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + top));
    // The central panel gets what the two edge panels leave: 600 high with 80 and 24 taken gives
    // 496. The floor of 1 matters because the toolkit reads a size of 0 as a request to fit the
    // content.
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, std::max(viewport->Size.y - top - bottom, 1.0f)));
    if (ImGui::Begin("##central", nullptr, kPanelFlags)) draw_central_panel(app, actions, hooks);
    ImGui::End();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Record options pop-up, the pop-ups shown
// ---------------------------------------------------------------------------------------------

// Draws the Record options pop-up; its rectangle while it stays open.
std::optional<ViewRect> record_options_popup(AppState& app, const FrameInput& input, const FrameHooks& hooks) {
    const ViewRect button = to_view_rect(app.record_options_rect);
    const Point origin = record_options_origin(button);
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y));
    // Taller than a window of the smallest size: the pop-up ends above the window's bottom edge
    // and scrolls, so its last rows stay reachable.
    const float max_height = std::max(ImGui::GetIO().DisplaySize.y - origin.y - 8.0f, 120.0f);
    // The width is fixed and the height follows the rows up to the limit. In a display 480 high
    // with the pop-up at 60 the limit is 412; at 400 only 72 would be left, so the floor of 120
    // applies.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kRecordOptionsWidth, 0.0f), ImVec2(kRecordOptionsWidth, max_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(13.0f, 13.0f));
    // The toolkit's border and background are both off, because the shadow, surface and outline
    // are painted by hand below.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    bool own_popup_open = false;
    // Used if the window is not drawn: an area without height, so presses in it count as outside.
    ViewRect area{origin.x, origin.y, origin.x + kRecordOptionsWidth, origin.y};
    if (ImGui::Begin("##record_options", nullptr, flags)) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        area = {pos.x, pos.y, pos.x + size.x, pos.y + size.y};
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        // The shadow reaches beyond the window, whose clip rectangle would cut it off. The wider
        // clip ends before the rows are laid out, so scrolled rows stay inside the window.
        ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize, false);
        paint_panel_shadow(painter, area);
        painter.rect_filled(area, colors.surface, kPanelRounding);
        painter.rect_stroke(area, colors.grid, kPanelRounding, 1.0f);
        ImGui::GetWindowDrawList()->PopClipRect();
        Layout ui = Layout::in_current_window(painter, "record_options");
        if (hooks.record_options) hooks.record_options(app, ui);
        ui.submit_to_toolkit();
        // Its rows show inside the padding; the hints stay clear of the rounded corners.
        draw_more_rows_hints(colors, {area.left + 6.0f, area.top + 6.0f, area.right - 6.0f, area.bottom - 6.0f});
        // Asks about toolkit pop-ups of any name at any level, such as the list of a combo box
        // among the rows.
        own_popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    // Such a list can reach beyond this area, and a press in it or an Escape meant for it would
    // otherwise close the options as well. Nothing below is tested until the list is gone.
    if (own_popup_open) return area;
    const std::optional<Point> press = primary_press_position();
    // A press on the button is not taken as outside, so what it does to the pop-up is left to the
    // button.
    const bool outside = press && !area.contains(*press) && !button.contains(*press);
    if (escape_pressed(input) || outside) app.record_options_open = false;
    // Tests the flag, not just the two conditions above, because the hook that drew the rows has
    // the app state in hand and may have cleared it.
    if (!app.record_options_open) return std::nullopt;
    return area;
}

// Notes the pop-ups and dialogs this frame drew over the panels and keeps open: the main view's
// wheel in the next frame, which the picture of this one answers, leaves them alone.
void note_popups(AppState& app, const std::optional<ViewRect>& record_options) {
    // Rebuilt from nothing each frame, so a pop-up that closed while being drawn leaves no
    // rectangle behind to block the wheel. This is why the call comes after all drawing.
    app.popup_rects.clear();
    if (app.popup)
        for (const ViewRect& level : app.popup->level_rects) app.popup_rects.push_back(to_rect(level));
    if (record_options) app.popup_rects.push_back(to_rect(*record_options));
    // The toolkit's own pop-ups: the lists of combo boxes, the bars' small menus.
    for (const ImGuiPopupData& open : GImGui->OpenPopupStack)
        if (open.Window && open.Window->Active)
            app.popup_rects.push_back(Rect{open.Window->Pos.x, open.Window->Pos.y, open.Window->Size.x, open.Window->Size.y});
    for (const ViewRect& dialog : drawn_dialog_rects()) app.popup_rects.push_back(to_rect(dialog));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] draw_frame
// ---------------------------------------------------------------------------------------------

void recover_frame_layout() {
    // Does nothing without a context or outside a frame, when there is nothing open to end. Both
    // the flag and the recovery call belong to the toolkit's internal header, so check them when
    // the toolkit is updated.
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (context && context->WithinFrameScope) ImGui::ErrorCheckEndFrameRecover(nullptr);
}

// The order matters. The edge panels come first because the central panel needs their heights; the
// menu, the Record options and the dialogs follow and lie over the panels. The rectangles are
// noted last, when it is known what stayed open.
void draw_frame(AppState& app, const FrameInput& input, std::vector<Action>& actions, const FrameHooks& hooks) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // These three values are meant for the panels alone. They are popped before the pop-ups and
    // dialogs are drawn, which use the theme's values, and each way out must pop exactly three.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (app.mini_mode) {
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        if (ImGui::Begin("##mini", nullptr, kPanelFlags)) {
            ImDrawListPainter painter(ImGui::GetWindowDrawList());
            Layout ui = Layout::in_current_window(painter, "mini");
            if (hooks.mini_window) hooks.mini_window(app, actions, ui);
        }
        ImGui::End();
        ImGui::PopStyleVar(3);
        // The mini window draws no pop-ups of its own here, but the list is still rebuilt, so
        // rectangles of the full window's dialogs and Record options do not linger without cause.
        note_popups(app, std::nullopt);
        return;
    }

    const float top = edge_panel("##top", false, [&](Layout& ui) {
        if (hooks.top_panel) hooks.top_panel(app, actions, ui);
    });
    const float bottom = edge_panel("##bottom", true, [&](Layout& ui) {
        if (hooks.bottom_panel) hooks.bottom_panel(app, ui);
    });
    // The caller's hooks are constant, so a copy receives the default context menu opener when
    // none was given.
    CentralPanelHooks central = hooks.central;
    if (!central.open_context_menu) central.open_context_menu = open_context_menu;
    central_panel(app, actions, top, bottom, central);
    ImGui::PopStyleVar(3);

    const ViewRect content{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                           viewport->Pos.y + viewport->Size.y};
    draw_popup_menu(app, actions, PopupFrameInput{escape_pressed(input), primary_press_position(), popup_area(content)});
    std::optional<ViewRect> record_options;
    // Looked at after the panels and the menu, so a change they make to the flag takes effect in
    // the same frame.
    if (app.record_options_open) record_options = record_options_popup(app, input, hooks);
    // A dialog hook replaces the dialog host entirely; the two do not both draw.
    if (hooks.draw_dialogs) hooks.draw_dialogs(app, actions);
    else draw_dialogs(app, actions);
    note_popups(app, record_options);
}

}  // namespace dz
