// The Record options pop-up's body.
#include "toolbar/record_options.h"

#include <imgui.h>

#include <fmt/format.h>

#include <array>

#include "app/linked_playback.h"
#include "toolbar/bar_widgets.h"
#include "toolbar/device_pickers.h"
#include "toolbar/top_bar.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/widgets.h"

namespace dz {

namespace {

// Lays out the Record options pop-up from top to bottom and writes each choice straight into
// AppState. A drawing helper shows a control from the current state, applies the change it
// reports, then draws whatever depends on it, so a note or slider already follows the new choice
// in the same frame. The plain functions further down supply texts, list rows and index mappings
// without needing a toolkit frame. Segment indexes are enum values cast to unsigned, so the label
// order, the enumerator values and the switch cases have to agree.
constexpr float kSmallNoteSize = 11.5f;
constexpr float kRecOutputWidth = 196.0f;
constexpr float kLinkedWindowListWidth = 240.0f;
constexpr const char* kLinkedPlaybackTip =
    "Start playback in the other Dezoruv window when you record here, and stop it when the recording stops";

void append_region_toggle(AppState& app, Layout& ui, const ViewColors& colors) {
    // With Append off the row stays in place but disabled, and append_as_region is not cleared
    // here, so the choice is still there when Append is turned on again.
    indented_row(ui, 14.0f, kToggleRowHeight, "append_region", app.rec_append, [&](Layout& row) {
        hover_text(toggle_row(row, colors, app.append_as_region, "Make appended recording a region"),
                   "With Append on, the new recording is added as an unnamed region. Double-click it to name it.");
    });
}

void start_mode_rows(AppState& app, Layout& ui, const ViewColors& colors) {
    toolbar_caption(ui, colors.weak_text, "Start recording");
    const SegmentedResult mode =
        segmented_choice(ui, colors, {"Now", "On input", "Input"}, static_cast<unsigned>(app.rec_mode));
    // Stored before the note and the slider below are drawn, so both already match the newly
    // chosen mode.
    if (mode.changed) app.rec_mode = rec_mode_of_index(mode.index);
    paint_note(ui, rec_mode_description(app.rec_mode), kSmallNoteSize, colors.weak_text);

    // The toolkit draws a slider's label to the right of its track, so that width plus the inner
    // spacing comes off the slider. With 260 points available and 80 for label and spacing, the
    // track gets 260 - 80 - 8 = 172.
    const float label = ImGui::CalcTextSize(kTriggerLevelId).x + ImGui::GetStyle().ItemInnerSpacing.x;
    const float slider_width = ui.available_width() - label - 8.0f;
    toolkit_item(ui, trigger_level_enabled(app.rec_mode), [&] {
        ImGui::SetNextItemWidth(slider_width);
        // The range covers three decades, so the logarithmic scale gives quiet levels as much
        // travel as loud ones: the middle of the track is about 0.032, not 0.5.
        ImGui::SliderFloat(kTriggerLevelId, &app.rec_threshold, 0.001f, 1.0f, "%.3f", ImGuiSliderFlags_Logarithmic);
    });
}

void duration_rows(AppState& app, Layout& ui, const ViewColors& colors) {
    toolbar_caption(ui, colors.weak_text, "Recording duration");
    const SegmentedResult kind = segmented_choice(ui, colors, {"Indefinite", "Minutes", "Megabytes"},
                                                  static_cast<unsigned>(app.rec_duration.kind));
    // Has to come before the switch below: a new kind brings its own starting number, and the
    // matching field then shows it at once.
    if (kind.changed) choose_rec_duration(app.rec_duration, kind.index);

    const float width = ui.available_width() - 8.0f;
    // Minutes and megabytes edit the same float, so the caller passes the bounds and format that
    // fit the current unit. AlwaysClamp applies the bounds to typed numbers as well as to
    // dragging.
    const auto drag_value = [&](const char* id, float min, float max, const char* format) {
        toolkit_item(ui, true, [&] {
            ImGui::SetNextItemWidth(width);
            ImGui::DragFloat(id, &app.rec_duration.value, 1.0f, min, max, format, ImGuiSliderFlags_AlwaysClamp);
        });
    };
    switch (app.rec_duration.kind) {
        case RecDuration::Kind::Indefinite:
            paint_note(ui, "Records until memory runs out.", kSmallNoteSize, colors.weak_text);
            break;
        case RecDuration::Kind::Minutes: drag_value(kMinutesId, 0.1f, 600.0f, "%.1f min"); break;
        case RecDuration::Kind::Megabytes: drag_value(kMegabytesId, 1.0f, 16000.0f, "%.0f MB"); break;
    }
}

void linked_playback_rows(AppState& app, Layout& ui, const ViewColors& colors) {
    // Leaves before the separator, so no stray line ends the pop-up when no other window is
    // listed.
    if (app.link_peers.empty()) return;
    toolbar_separator(ui, colors.grid);
    // The checkbox works on this copy; the real switch is left to click_linked_playback, and
    // linked_peer is read afresh afterwards.
    bool linked = app.linked_peer.has_value();
    bool changed = false;
    toolkit_item(ui, true, [&] {
        changed = checkbox(kLinkedPlaybackId, linked);
        item_tooltip(kLinkedPlaybackTip);
    });
    if (changed) click_linked_playback(app);
    if (!app.linked_peer) return;
    if (app.link_peers.size() == 1) {
        if (const std::optional<std::string> note = linked_window_note(app))
            paint_note(ui, *note, 12.0f, toolkit_weak_text());
        return;
    }
    // The row number indexes link_peers directly, which holds because linked_window_rows makes one
    // row per peer in the same order. Choosing row 1 links to link_peers[1].
    if (const std::optional<std::size_t> row = combo_box(ui, kLinkedWindowComboId, kLinkedWindowListWidth,
                                                         linked_window_list_text(app), linked_window_rows(app), true))
        link_to_window(app, app.link_peers[*row].pid);
}

}  // namespace

std::optional<std::string> linked_window_note(const AppState& app) {
    // While nothing is linked, linked_peer is empty and differs from every pid, so this test
    // covers that case too.
    if (app.link_peers.size() != 1 || app.linked_peer != app.link_peers.front().pid) return std::nullopt;
    const LinkPeer& peer = app.link_peers.front();
    return fmt::format("Plays {}", linked_window_text(peer.title, peer.pid));
}

std::string linked_window_list_text(const AppState& app) {
    for (const LinkPeer& peer : app.link_peers)
        if (app.linked_peer == peer.pid) return linked_window_text(peer.title, peer.pid);
    return {};
}

// Keep one row per peer, unfiltered and unsorted: the caller turns a row number back into a peer
// by position.
std::vector<ChoiceRow> linked_window_rows(const AppState& app) {
    std::vector<ChoiceRow> rows;
    rows.reserve(app.link_peers.size());
    for (const LinkPeer& peer : app.link_peers)
        rows.push_back({linked_window_text(peer.title, peer.pid), app.linked_peer == peer.pid});
    return rows;
}

std::string_view rec_mode_description(RecMode mode) {
    switch (mode) {
        case RecMode::Now: return "Recording begins as soon as you press Record.";
        case RecMode::OnInput: return "Waits for sound, then starts. A short pre-record buffer keeps the first transient.";
        case RecMode::Input: return "Pauses during silence and carries on when sound returns.";
    }
    return {};
}

bool trigger_level_enabled(RecMode mode) { return mode != RecMode::Now; }

RecMode rec_mode_of_index(unsigned index) {
    switch (index) {
        case 1: return RecMode::OnInput;
        case 2: return RecMode::Input;
        // An index outside the three segments also ends up as Now.
        default: return RecMode::Now;
    }
}

void choose_rec_duration(RecDuration& duration, unsigned index) {
    // Without this early return, clicking the segment already chosen would reset its number. A
    // limit of 12 minutes survives a second click on Minutes, but going to Megabytes and back
    // gives 5.
    if (index == static_cast<unsigned>(duration.kind)) return;
    switch (index) {
        case 1: duration = RecDuration{RecDuration::Kind::Minutes, 5.0f}; break;
        case 2: duration = RecDuration{RecDuration::Kind::Megabytes, 100.0f}; break;
        default: duration = RecDuration{}; break;
    }
}

void draw_record_toolbar(AppState& app, Layout& ui, bool full) {
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    ui.set_spacing(6.0f);
    // The short form stops here, so append, output, start mode, duration and linked playback
    // belong to the full pop-up alone.
    if (!full) {
        draw_record_options(app, ui, colors);
        return;
    }
    hover_text(toggle_row(ui, colors, app.rec_append, "Append new recordings"),
               "Add new recordings to the end of the existing data");
    append_region_toggle(app, ui, colors);

    toolbar_separator(ui, colors.grid);
    draw_record_options(app, ui, colors);
    toolbar_separator(ui, colors.grid);

    toolbar_caption(ui, colors.weak_text, "Output");
    draw_output_picker(app, ui, "rec_output", kRecOutputWidth);

    toolbar_separator(ui, colors.grid);
    start_mode_rows(app, ui, colors);

    toolbar_separator(ui, colors.grid);
    duration_rows(app, ui, colors);
    // Draws its own separator, unlike the sections above, because it may add nothing at all.
    linked_playback_rows(app, ui, colors);
}

}  // namespace dz
