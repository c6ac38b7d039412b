// The "Preferences" window: audio devices, the tape effect, punch-in pre- and post-roll, the
// window's beats per bar, the theme and the update check. Every control writes its field at
// once; the per-frame update saves the preferences file when its text changed. There is no OK
// or Cancel: Done, Enter or Escape close the window and keep every setting made.
// Main thread, inside a toolkit frame.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/dialog_texts.h"
#include "platform/ui_fonts.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/imgui_painter.h"
#include "ui/widgets.h"

namespace dz {

namespace {

constexpr float kBodyWidth = 380.0f;

ImVec4 rgb(int r, int g, int b, int a = 255) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

void section_label(const char* text) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushFont(ui_font(FontFamily::SemiBold, 15.0f));
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
    ImGui::Separator();
}

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void audio_section(AppState& app, const DevicePickerHooks& pickers) {
    section_label("Audio");
    if (!pickers.input_part && !pickers.output_picker) return;
    ImDrawListPainter painter(ImGui::GetWindowDrawList());
    Layout ui = Layout::in_current_window(painter, "pref_audio");
    if (pickers.input_part) pickers.input_part(app, ui);
    if (pickers.output_picker) {
        ui.add_space(8.0f);
        ui.place_toolkit_cursor();
        ImGui::TextUnformatted("Output");
        ui.add_toolkit_item();
        pickers.output_picker(app, ui, "pref_output", 260.0f);
    }
    ui.submit_to_toolkit();
}

void playback_section(AppState& app) {
    section_label("Playback");
    checkbox("Tape start and stop", app.tape_effect);
    note_toolkit_item("Tape start and stop");
    item_tooltip("The reel speeds up when you press play and slows down when you stop, like a tape machine.");
    space(8.0f);
    length_unit_row("preroll", "Punch in pre-roll", app.preroll_value, app.preroll_unit,
                    "How far before the selection playback starts when you punch in (Ctrl+Shift+Space). Bars and "
                    "beats start on a beat line; seconds and samples start exactly that far ahead. Set it to 0 for "
                    "none. Only punch in uses it.");
    space(4.0f);
    checkbox("Post-roll is the same as the pre-roll", app.postroll_same);
    note_toolkit_item("Post-roll is the same as the pre-roll");
    item_tooltip("After the selection ends, punch in keeps playing for this long so you hear the take lead back "
                 "into the rest. Turn this off to set a different post-roll.");
    if (!app.postroll_same)
        length_unit_row("postroll", "Punch in post-roll", app.postroll_value, app.postroll_unit,
                        "How far past the end of the selection playback carries on when you punch in. Bars and "
                        "beats stop on a beat line; seconds and samples stop exactly that far after. Set it to 0 "
                        "for none.");
}

void default_beats_row(AppState& app) {
    section_label("Time signature");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Beats per bar");
    ImGui::SameLine();
    if (const auto beats = beats_per_bar_combo("pref_beats", app.beats_per_bar, kPreferenceBeatsPerBar);
        beats && *beats != app.beats_per_bar) {
        app.beats_per_bar = *beats;
        app.dirty = true;
    }
}

void theme_choice(AppState& app) {
    section_label("Appearance");
    // Either click records that the user chose the theme, also the one already shown.
    if (ImGui::Selectable("Light", !app.dark_theme, 0, ImVec2(60.0f, 0.0f))) {
        app.dark_theme = false;
        app.theme_chosen = true;
    }
    note_toolkit_item("Light");
    ImGui::SameLine();
    if (ImGui::Selectable("Dark", app.dark_theme, 0, ImVec2(60.0f, 0.0f))) {
        app.dark_theme = true;
        app.theme_chosen = true;
    }
    note_toolkit_item("Dark");
}

// Whether "Check for updates now" was clicked.
bool updates_section(AppState& app) {
    section_label("Updates");
    checkbox("Check for updates when Dezoruv starts", app.check_updates);
    note_toolkit_item("Check for updates when Dezoruv starts");
    return dialog_button("Check for updates now");
}

}  // namespace

float preferences_scroll_height(float screen_height) {
    return std::max(std::round(screen_height * 32.0f) / 32.0f - 100.0f, 200.0f);
}

void draw_preferences(DialogFrame& f) {
    AppState& app = f.app;
    bool check_now = false;
    bool done = false;
    if (begin_dialog_window("Preferences", "dlg_preferences", kBodyWidth)) {
        const ImVec4 fill = app.dark_theme ? rgb(27, 31, 39) : rgb(201, 205, 214);
        const ImVec4 selection = app.dark_theme ? rgb(217, 117, 65, 217) : rgb(184, 83, 37, 217);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, fill);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, fill);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, fill);
        ImGui::PushStyleColor(ImGuiCol_Header, selection);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, selection);

        // The scroll area is as tall as its content, at most the screen less 100 points.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID content_key = ImGui::GetID("prefs_content_height");
        const float max_height = preferences_scroll_height(ImGui::GetMainViewport()->Size.y);
        const float content = storage->GetFloat(content_key, max_height);
        ImGui::BeginChild("##prefs_scroll", ImVec2(kBodyWidth, std::min(content, max_height)), false);
        audio_section(app, f.pickers);
        playback_section(app);
        default_beats_row(app);
        theme_choice(app);
        check_now = updates_section(app);
        const float used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
        ImGui::EndChild();
        if (std::fabs(used - content) > 0.1f) storage->SetFloat(content_key, used);

        ImGui::PopStyleColor(5);
        space(8.0f);
        static constexpr std::string_view kDone[] = {"Done"};
        done = dialog_button_row(kDone).has_value();
    }
    end_dialog_window();
    if (check_now) {
        // The dispatcher's Check for updates: the check starts as one the user asked for, and
        // the Software update window replaces this one from the next frame on.
        f.actions.push_back(Action::CheckForUpdates);
        f.keep_open = false;
    }
    // Escape closes the preferences even while one of their lists is open.
    if (done || f.keys.enter || f.keys.escape) f.keep_open = false;
}

}  // namespace dz
