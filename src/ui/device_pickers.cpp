// The device pickers of the record options. Main thread, inside a toolkit frame and window.
#include "ui/device_pickers.h"

#include <imgui.h>

#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "app/app_state.h"
#include "engine/audio_engine.h"
#include "platform/ui_fonts.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/imgui_painter.h"
#include "ui/widgets.h"

namespace dz {

namespace {

// Builds the combo boxes and rows for audio devices, channel routes, buffer size and click delay,
// and applies a choice in the same frame it is made. `draw_record_options` and
// `draw_output_picker` call the helpers from top to bottom, and the text functions between them
// turn engine state into labels. A combo box answers with an index, so its list is rebuilt for the
// frame in the same order as the values it stands for. ImGui widgets are drawn between
// `place_toolkit_cursor` and `add_toolkit_item`, which keep the Layout and ImGui in step on where
// the next row goes.
constexpr float kNoteSize = 12.0f;

// A note in the toolkit's weak text colour at 12 points.
void weak_note(Layout& ui, const std::string& text) {
    ui.place_toolkit_cursor();
    ImGui::PushFont(ui_font(FontFamily::Proportional, kNoteSize));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // The wrap position is an x in the window, not a width, so the cursor's x is added: from 8
    // with 200 available, text wraps at 208.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ui.available_width());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ui.add_toolkit_item();
}

// The views borrow the strings in `texts`: call this after the last `push_back`, and keep the
// vector alive while the combo box reads them.
std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

// Entry 0 stands for an empty `input_device`. A stored name that is absent from `input_devices`
// leaves `selected` empty, but the closed box still shows it and the setting stays until the user
// picks another entry.
void input_device_combo(AppState& app, Layout& ui) {
    std::vector<std::string> entries{"Default input"};
    std::optional<std::size_t> selected;
    if (!app.input_device) selected = 0;
    for (const std::string& name : app.input_devices) {
        // The size before the push is the index this name is about to get: the first device
        // becomes 1, after the default entry.
        if (app.input_device == name) selected = entries.size();
        entries.push_back(name);
    }
    ui.place_toolkit_cursor();
    const auto chosen = dialog_combo("input_device", ui.available_width() - 8.0f,
                                     app.input_device.value_or("Default input"), views_of(entries), selected);
    ui.add_toolkit_item();
    // The per-frame update reopens the input when the choice differs from the open stream's.
    if (chosen) app.input_device = *chosen == 0 ? std::nullopt : std::optional<std::string>(entries[*chosen]);
}

// A route combo box for a device of `channels` channels; the route chosen, if any.
std::optional<ChannelRoute> route_combo(Layout& ui, std::string_view id, float width, std::string_view word,
                                        ChannelRoute stored, std::size_t channels, bool enabled) {
    // The fitted route is for display: `stored` is not written back, and the caller gets a route
    // when the user picks one.
    const ChannelRoute current = fitted_route(stored, channels);
    const std::vector<ChannelRoute> routes = channel_routes(channels);
    std::vector<std::string> labels;
    std::optional<std::size_t> selected;
    // One label is pushed per route, so the index the combo box returns can be used on `routes`
    // directly.
    for (const ChannelRoute& r : routes) {
        if (r == current) selected = labels.size();
        labels.push_back(route_label(word, r));
    }
    ui.place_toolkit_cursor();
    ImGui::BeginDisabled(!enabled);
    const auto chosen = dialog_combo(id, width, route_label(word, current), views_of(labels), selected);
    ImGui::EndDisabled();
    ui.add_toolkit_item();
    if (!chosen) return std::nullopt;
    return routes[*chosen];
}

void input_route_combo(AppState& app, Layout& ui) {
    AudioEngine& engine = app.engine;
    // With a single channel there is nothing to route, so the row is left out; while recording it
    // is drawn but disabled.
    if (!engine.has_input() || engine.input_channels < 2) return;
    if (const auto route = route_combo(ui, "input_route", ui.available_width() - 8.0f, "Input", engine.input_route,
                                       engine.input_channels, !app.recording))
        engine.set_input_route(route->first, route->count);
}

void buffer_size_combo(AppState& app, Layout& ui) {
    AudioEngine& engine = app.engine;
    // One size has to serve both directions, so an open input must accept a fixed buffer too.
    // Without an input the output alone decides.
    const bool fixed = engine.output_fixed_buffer && (!engine.has_input() || engine.input_fixed_buffer);
    const std::uint32_t current = fixed ? engine.buffer_frames : engine.output_buffer_frames;
    std::vector<std::string> labels;
    std::optional<std::size_t> selected;
    // If the current size is not among the choices, `selected` stays empty and the box still shows
    // the real size through `shown`.
    for (std::uint32_t frames : kBufferSizeChoices) {
        if (frames == current) selected = labels.size();
        labels.push_back(buffer_size_label(frames, engine.output_rate));
    }
    ui.place_toolkit_cursor();
    // The group turns the word and the combo box into one item, so the tooltip and the layout
    // below cover both.
    ImGui::BeginGroup();
    ImGui::BeginDisabled(!fixed || app.recording);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Buffer");
    ImGui::SameLine();
    const std::string shown =
        fixed ? buffer_size_label(engine.buffer_frames, engine.output_rate) : "Managed by your audio interface";
    const auto chosen = dialog_combo("buffer_size", std::max(ui.available_width() - 60.0f, 80.0f), shown,
                                     views_of(labels), selected);
    ImGui::EndDisabled();
    ImGui::EndGroup();
    item_tooltip(fixed ? "The audio buffer size for input and output. The smallest gives the lowest delay; raise it "
                         "if you hear crackles."
                       : "Your audio interface sets its own buffer size, so Dezoruv uses it as it is.");
    ui.add_toolkit_item();
    if (chosen) engine.set_buffer_frames(kBufferSizeChoices[*chosen]);  // reopens when it differs
}

void click_delay_row(AppState& app, Layout& ui) {
    ui.place_toolkit_cursor();
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Click delay");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    // The value moves 0.25 ms per point dragged. `AlwaysClamp` holds typed values to the range as
    // well; without it ImGui limits just the dragging.
    ImGui::DragFloat("##click_delay", &app.lineup_delay_ms, 0.25f, -200.0f, 200.0f, "%.2f ms",
                     ImGuiSliderFlags_AlwaysClamp);
    note_toolkit_item("Click delay");
    ImGui::EndGroup();
    item_tooltip("Recording against the click: Dezoruv lines the take up with the click using the times the audio "
                 "system reports, plus this delay. If a take still sits late (or early) against the click, raise (or "
                 "lower) it until it lands. It is remembered for this input, output and buffer.");
    ui.add_toolkit_item();
    // Read after the drag has written the value, so the note appears in the frame the delay leaves
    // zero.
    if (!(app.lineup_delay_ms == 0.0f)) weak_note(ui, "Remembered for this input and output");
}

}  // namespace

// `first` counts from 0 and the label from 1: with the word "Input", {2, 2} gives "Inputs 3 & 4"
// and {2, 1} gives "Input 3".
std::string route_label(std::string_view word, ChannelRoute route) {
    if (route.count >= 2) return fmt::format("{}s {} & {}", word, route.first + 1, route.first + 2);
    return fmt::format("{} {}", word, route.first + 1);
}

// A route fits when its end does not pass the channel count. On 2 channels {1, 1} ends at 2 and is
// kept, while {2, 2} ends at 4 and becomes {0, 2}.
ChannelRoute fitted_route(ChannelRoute route, std::size_t channels) {
    if (static_cast<std::size_t>(route.first) + route.count > channels) return ChannelRoute{0, 2};
    return route;
}

std::string buffer_size_label(std::uint32_t frames, std::uint32_t output_rate) {
    // A rate of 0 counts as 1, which avoids a division by zero. 256 frames at 44100 Hz come to 5.8
    // ms.
    const double ms = static_cast<double>(frames) / static_cast<double>(std::max<std::uint32_t>(output_rate, 1)) * 1000.0;
    return fmt::format("{} samples ({:.1f} ms)", frames, ms);
}

// A named device shows its name at any width; the other two choices switch to short texts below
// 240 points.
std::string output_choice_text(const OutputChoice& choice, float width, const std::optional<std::string>& default_name) {
    if (std::holds_alternative<NoOutput>(choice))
        return width < 240.0f ? "None (no output)" : "None (not connected to an output)";
    if (const auto* named = std::get_if<NamedOutput>(&choice)) return named->name;
    if (width < 240.0f || !default_name) return "System default";
    return fmt::format("System default{}", fmt::format(" ({})", *default_name));
}

std::string monitoring_line(const AppState& app) {
    const AudioEngine& e = app.engine;
    // Input frames and the monitor target are divided by the input rate, output frames by the
    // output rate, as the two can differ. With 128 for all three at 48000 Hz: 256 / 48000 + 128 /
    // 48000 s, about 8.0 ms.
    const float delay =
        1000.0f * ((static_cast<float>(e.input_buffer_frames) + static_cast<float>(e.shared->monitor_target.load())) /
                       static_cast<float>(std::max<std::uint32_t>(e.input_rate, 1)) +
                   static_cast<float>(e.output_buffer_frames) / static_cast<float>(std::max<std::uint32_t>(e.output_rate, 1)));
    return fmt::format("{} · about {:.1f} ms delay",
                       app.monitor_during_playback ? "Monitoring, also during playback" : "Monitoring", delay);
}

void draw_record_options(AppState& app, Layout& ui, const ViewColors& colors) {
    toolbar_caption(ui, colors.weak_text, "Input");
    input_device_combo(app, ui);
    input_route_combo(app, ui);
    if (app.monitoring && app.engine.has_input()) {
        weak_note(ui, monitoring_line(app));
        item_tooltip("Buffer delay between the input and the output. Your audio interface adds a little more.");
    }
    buffer_size_combo(app, ui);
    click_delay_row(app, ui);
    // The caller's enabled state is saved and put back, so a Layout that was already disabled
    // stays so after this row.
    const bool was_enabled = ui.enabled();
    ui.set_enabled(was_enabled && !app.recording);
    const Response mono = toggle_row(ui, colors, app.record_mono, "Record as mono");
    ui.set_enabled(was_enabled);
    note_dialog_item("Record as mono", mono.rect);
}

void draw_output_picker(AppState& app, Layout& ui, std::string_view id, float width) {
    AudioEngine& engine = app.engine;
    const OutputChoice choice = engine.output_choice();
    std::optional<std::string> default_name;
    // The device name is looked up under the same conditions in which `output_choice_text` shows
    // it: the default output and a width of 240 or more.
    if (std::holds_alternative<DefaultOutput>(choice) && width >= 240.0f) {
        audio_host_settings_touch();
        default_name = default_output_device_name(engine.host());
    }
    std::vector<std::string> entries{"System default", "None (not connected to an output)"};
    std::optional<std::size_t> selected = std::holds_alternative<NoOutput>(choice) ? 1 : 0;
    const auto* named = std::get_if<NamedOutput>(&choice);
    // Indexes 0 and 1 belong to the fixed entries. A named output starts with no selection and
    // gets one if the loop finds it in the list.
    if (named) selected.reset();
    for (const std::string& name : app.output_devices) {
        if (named && named->name == name) selected = entries.size();
        entries.push_back(name);
    }
    ui.place_toolkit_cursor();
    const auto chosen =
        dialog_combo(id, width, output_choice_text(choice, width, default_name), views_of(entries), selected);
    ImGui::SameLine();
    // `entries` holds its own copies of the names, so replacing the list here does not upset the
    // index in `chosen`. The new names show from the next frame.
    if (dialog_button("Refresh")) app.output_devices = output_device_names(engine.host());
    ui.add_toolkit_item();
    if (chosen) {
        if (*chosen == 0) engine.set_output_device(DefaultOutput{});
        else if (*chosen == 1) engine.set_output_device(NoOutput{});
        else engine.set_output_device(NamedOutput{entries[*chosen]});
    }

    // The choice is asked for again, since the combo box above may just have changed it; `choice`
    // still holds the earlier one.
    if (!std::holds_alternative<NoOutput>(engine.output_choice()) && engine.output_channels > 1) {
        // The output callback reads the word every block: heard from the next one, no reopening.
        if (const auto route = route_combo(ui, fmt::format("{}_route", id), width, "Output",
                                           engine.current_output_route(), engine.output_channels, true))
            engine.output_route->store(encode_route(*route));
    }
    if (std::holds_alternative<NoOutput>(engine.output_choice())) weak_note(ui, "Playback and monitoring are off.");
    if (engine.output_error) {
        ui.place_toolkit_cursor();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(
                                                 to_imgui_color(ViewColors::for_theme(app.dark_theme).warning)));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ui.available_width());
        ImGui::TextUnformatted(engine.output_error->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ui.add_toolkit_item();
    }
}

}  // namespace dz
