// The device pickers.
//
// Index of this file:
//   [SECTION] Texts
//   [SECTION] Row models
//   [SECTION] Shared pieces (notes, tooltips, toolkit combo boxes)
//   [SECTION] draw_record_options
//   [SECTION] draw_output_picker
#include "toolbar/device_pickers.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include "app/recording.h"
#include "toolbar/bar_widgets.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/imgui_painter.h"
#include "ui/widgets.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kDefaultInput = "Default input";
constexpr const char* kSystemDefault = "System default";
// The short form is for narrow combo boxes; output_device_text() chooses between the two by width,
// while the opened list uses the long one at any width.
constexpr const char* kNoOutputShort = "None (no output)";
constexpr const char* kNoOutputLong = "None (not connected to an output)";
constexpr const char* kManagedBuffer = "Managed by your audio interface";
constexpr const char* kFixedBufferTip =
    "The audio buffer size for input and output. The smallest gives the lowest delay; raise it if you hear "
    "crackles.";
constexpr const char* kManagedBufferTip =
    "Your audio interface sets its own buffer size, so Dezoruv uses it as it is.";
constexpr const char* kMonitorDelayTip =
    "Buffer delay between the input and the output. Your audio interface adds a little more.";
constexpr const char* kClickDelayTip =
    "Recording against the click: Dezoruv lines the take up with the click using the times the audio system "
    "reports, plus this delay. If a take still sits late (or early) against the click, raise (or lower) it "
    "until it lands. It is remembered for this input, output and buffer.";
constexpr const char* kClickDelayNote = "Remembered for this input and output";
constexpr const char* kRecordMonoTip =
    "Mix the input down to one channel: the recording, the monitor signal and the input meters are all mono";
constexpr const char* kOutputOff = "Playback and monitoring are off.";

// The rate is raised to at least 1 so that an unset rate cannot divide by zero. 256 frames at
// 48000 Hz give 5.3 ms.
float milliseconds(std::uint32_t frames, std::uint32_t rate) {
    return static_cast<float>(frames) / static_cast<float>(std::max<std::uint32_t>(rate, 1)) * 1000.0f;
}

}  // namespace

// ImGui hides what follows "##" in a label but still uses it for the id, so pickers with different
// ids stay apart without showing a caption.
std::string output_combo_id(std::string_view id) { return fmt::format("##{}", id); }
std::string output_route_combo_id(std::string_view id) { return fmt::format("##{}_route", id); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Row models
// ---------------------------------------------------------------------------------------------

bool input_rows_locked(const AppState& app) { return app.recording || punch_running(app); }

// Routes count channels from 0 and labels from 1: first 2 with count 2 reads "Inputs 3 & 4", first
// 0 with count 1 reads "Input 1".
std::string route_label(std::string_view word, ChannelRoute route) {
    if (route.count >= 2) return fmt::format("{}s {} & {}", word, route.first + 1, route.first + 2);
    return fmt::format("{} {}", word, route.first + 1);
}

ChannelRoute fitted_route(ChannelRoute route, std::size_t channels) {
    // Added in 64 bits so that a large first channel cannot wrap round and pass the test. A route
    // of channels 3 and 4 on a two-channel device gives 4 > 2 and falls back to the first pair.
    // The two route lists below call this only with at least two channels, so that pair exists for
    // them.
    if (static_cast<std::uint64_t>(route.first) + route.count > channels) return ChannelRoute{0, 2};
    return route;
}

// Rows follow the order of channel_routes(), and the route lists use a chosen row as an index into
// that same list. Filtering or sorting here would select the wrong channels.
std::vector<ChoiceRow> route_rows(std::string_view word, std::size_t channels, ChannelRoute current) {
    std::vector<ChoiceRow> rows;
    for (const ChannelRoute& route : channel_routes(channels))
        rows.push_back({route_label(word, route), route == current});
    return rows;
}

std::string input_device_text(const AppState& app) { return app.input_device.value_or(kDefaultInput); }

// Row 0 is the default and name i sits in row i + 1; choose_input_device() undoes exactly this
// offset, so the two must change together.
std::vector<ChoiceRow> input_device_rows(const AppState& app) {
    std::vector<ChoiceRow> rows{{kDefaultInput, !app.input_device}};
    for (const std::string& name : app.input_devices) rows.push_back({name, app.input_device == name});
    return rows;
}

// Stores only the name, or no name for the default; no engine call is made here. A row past the
// end of the list leaves the choice as it was.
void choose_input_device(AppState& app, std::size_t row) {
    if (row == 0) {
        app.input_device.reset();
    } else if (row - 1 < app.input_devices.size()) {
        app.input_device = app.input_devices[row - 1];
    }
}

bool input_route_shown(const AudioEngine& engine) { return engine.has_input() && engine.input_channels >= 2; }

std::optional<std::string> monitoring_line(const AppState& app) {
    const AudioEngine& e = app.engine;
    if (!app.monitoring || !e.has_input()) return std::nullopt;
    // Input and output are turned into seconds separately because their rates may differ. The
    // input side counts its own buffer plus the monitor's target fill. With 256 + 256 frames in
    // and 256 out, all at 48000 Hz, this is 10.7 + 5.3 = 16.0 ms.
    const float input_part = (static_cast<float>(e.input_buffer_frames) + static_cast<float>(e.shared->monitor_target)) /
                             static_cast<float>(std::max<std::uint32_t>(e.input_rate, 1));
    const float output_part = static_cast<float>(e.output_buffer_frames) /
                              static_cast<float>(std::max<std::uint32_t>(e.output_rate, 1));
    const float delay = 1000.0f * (input_part + output_part);
    return fmt::format("{} · about {:.1f} ms delay",
                       app.monitor_during_playback ? "Monitoring, also during playback" : "Monitoring", delay);
}

bool buffer_is_fixed(const AudioEngine& engine) {
    // The input has a say only when there is one, so an output alone with a fixed buffer still
    // offers the choice of sizes.
    return engine.output_fixed_buffer && (!engine.has_input() || engine.input_fixed_buffer);
}

bool buffer_row_enabled(const AppState& app) { return buffer_is_fixed(app.engine) && !input_rows_locked(app); }

std::string buffer_size_text(std::uint32_t frames, std::uint32_t rate) {
    return fmt::format("{} samples ({:.1f} ms)", frames, milliseconds(frames, rate));
}

std::string buffer_combo_text(const AudioEngine& engine) {
    if (!buffer_is_fixed(engine)) return kManagedBuffer;
    return buffer_size_text(engine.buffer_frames, engine.output_rate);
}

std::vector<ChoiceRow> buffer_size_rows(const AudioEngine& engine) {
    // When the interface sets the size itself, the mark goes to the output's actual buffer size.
    // If that is not one of the offered sizes, no row is marked.
    const std::uint32_t current = buffer_is_fixed(engine) ? engine.buffer_frames : engine.output_buffer_frames;
    std::vector<ChoiceRow> rows;
    for (std::uint32_t size : kBufferSizeChoices)
        rows.push_back({buffer_size_text(size, engine.output_rate), size == current});
    return rows;
}

std::string_view buffer_row_tooltip(const AudioEngine& engine) {
    return buffer_is_fixed(engine) ? kFixedBufferTip : kManagedBufferTip;
}

std::string output_device_text(const OutputChoice& choice, float width,
                               const std::optional<std::string>& default_name) {
    const bool long_texts = width >= kLongOutputTextsFrom;
    if (std::holds_alternative<NoOutput>(choice)) return long_texts ? kNoOutputLong : kNoOutputShort;
    if (const auto* named = std::get_if<NamedOutput>(&choice)) return named->name;
    // The device name is added only when the box is wide enough and the caller supplied one, as in
    // "System default (Speakers)".
    if (!long_texts || !default_name) return kSystemDefault;
    return fmt::format("System default{}", fmt::format(" ({})", *default_name));
}

std::vector<ChoiceRow> output_device_rows(const AppState& app) {
    const OutputChoice choice = app.engine.output_choice();
    // Points into the local copy above, which therefore has to outlive the loop over the names.
    const auto* named = std::get_if<NamedOutput>(&choice);
    // Two fixed rows come before the device names, so name i is row i + 2. output_choice_of_row()
    // depends on this order.
    std::vector<ChoiceRow> rows{{kSystemDefault, std::holds_alternative<DefaultOutput>(choice)},
                                {kNoOutputLong, std::holds_alternative<NoOutput>(choice)}};
    for (const std::string& name : app.output_devices) rows.push_back({name, named && named->name == name});
    return rows;
}

OutputChoice output_choice_of_row(const AppState& app, std::size_t row) {
    if (row == 0) return DefaultOutput{};
    if (row == 1) return NoOutput{};
    // Rows 0 and 1 have returned already, so the subtraction cannot wrap. A row past the end
    // yields the engine's current choice, which amounts to no change.
    if (row - 2 < app.output_devices.size()) return NamedOutput{app.output_devices[row - 2]};
    return app.engine.output_choice();
}

void refresh_output_devices(AppState& app) {
    app.engine.refresh();
    // Listed after refresh() has run, so the names come from the host as the engine holds it from
    // then on.
    app.output_devices = output_device_names(app.engine.host());
}

bool output_route_shown(const AudioEngine& engine) { return !engine.output_none && engine.output_channels > 1; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared pieces
// ---------------------------------------------------------------------------------------------

Color32 toolkit_weak_text() { return from_imgui_color(ImGui::GetColorU32(ImGuiCol_TextDisabled)); }

// Wraps greedily at spaces, then measures all lines before painting, since the layout must hand
// out the rectangle first. The returned rectangle is as wide as the widest line and not the whole
// row, so a caller that uses it for hovering reacts over the text alone.
ViewRect paint_note(Layout& ui, std::string_view text, float size, Color32 color) {
    Painter& p = ui.painter();
    const float width = std::max(ui.available_width(), 1.0f);
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(at, end - at);
        std::string wider = line.empty() ? std::string(word) : fmt::format("{} {}", line, word);
        // The first test lets a word wider than the row stand on a line of its own and run over;
        // without it an empty line would be pushed before the word.
        if (!line.empty() && p.measure_text(wider, size).x > width) {
            lines.push_back(std::move(line));
            line = std::string(word);
        } else {
            line = std::move(wider);
        }
        at = end + 1;
    }
    // An empty text still yields one blank line, so the height is never zero lines.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    // Measured on a sample with a tall letter and a descender, so that every line gets the same
    // height whatever its letters.
    const float line_height = p.measure_text("Ag", size).y;
    float widest = 0.0f;
    for (const std::string& l : lines) widest = std::max(widest, p.measure_text(l, size).x);
    const ViewRect rect = ui.allocate_rect({widest, line_height * static_cast<float>(lines.size())});
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.text({rect.left, rect.top + line_height * static_cast<float>(i)}, lines[i], size, color);
    return rect;
}

// Draws into a child layout with a fixed rectangle and then moves the parent past what was used;
// without that last step the next row would land on top of this one. The row is enabled only if
// the parent is too.
void indented_row(Layout& ui, float indent, float height, std::string_view id, bool enabled,
                  const std::function<void(Layout&)>& fill) {
    const Point at = ui.cursor();
    Layout row = ui.child(ViewRect{at.x + indent, at.y, ui.max_rect().right, at.y + height}, Direction::TopDown, id);
    row.set_enabled(ui.enabled() && enabled);
    fill(row);
    ui.advance_past(row.used_rect());
}

// Gives an index only in the frame in which a row is clicked, and nothing in the others.
std::optional<std::size_t> combo_rows(const char* id, float width, const std::string& text,
                                      const std::vector<ChoiceRow>& rows) {
    std::optional<std::size_t> chosen;
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, text.c_str())) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The index serves as the id, so two devices with the same name remain separate rows.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(rows[i].label.c_str(), rows[i].selected)) chosen = i;
            // Makes the opened list start at the current choice, even when it lies far down.
            if (rows[i].selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// ImGui and the bar's layout each keep a cursor. The layout's is handed over before the widget is
// drawn, and the widget's space is claimed afterwards, so the two calls must enclose the widget in
// this order.
void toolkit_item(Layout& ui, bool enabled, const std::function<void()>& widget) {
    ui.place_toolkit_cursor();
    ImGui::BeginDisabled(!enabled);
    widget();
    ImGui::EndDisabled();
    ui.add_toolkit_item();
}

std::optional<std::size_t> combo_box(Layout& ui, const char* id, float width, const std::string& text,
                                     const std::vector<ChoiceRow>& rows, bool enabled) {
    std::optional<std::size_t> chosen;
    toolkit_item(ui, enabled, [&] { chosen = combo_rows(id, width, text, rows); });
    // A disabled box reports no choice whatever the rows returned, so callers need no test of
    // their own.
    return enabled ? chosen : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] draw_record_options
// ---------------------------------------------------------------------------------------------

namespace {

void input_device_list(AppState& app, Layout& ui) {
    if (auto row = combo_box(ui, kInputDeviceComboId, ui.available_width() - 8.0f, input_device_text(app),
                             input_device_rows(app), true))
        choose_input_device(app, *row);
}

void input_route_list(AppState& app, Layout& ui) {
    AudioEngine& e = app.engine;
    if (!input_route_shown(e)) return;
    // Fitted for display only: a route that no longer fits the device shows as the first pair, but
    // the engine keeps its setting until a row is chosen.
    const ChannelRoute current = fitted_route(e.input_route, e.input_channels);
    if (auto row = combo_box(ui, kInputRouteComboId, ui.available_width() - 8.0f, route_label("Input", current),
                             route_rows("Input", e.input_channels, current), !input_rows_locked(app))) {
        const ChannelRoute chosen = channel_routes(e.input_channels)[*row];
        e.set_input_route(chosen.first, chosen.count);
    }
}

// A label followed on the same line by a toolkit control, which `control` draws at the
// toolkit's cursor given the width left in the row. The label sits on the control's vertical
// centre (the row is one control high).
void labelled_row(Layout& ui, std::string_view label, Color32 color, bool enabled,
                  const std::function<void(float width)>& control) {
    constexpr float kLabelSize = 13.0f;
    ui.row(ImGui::GetFrameHeight(), [&](Layout& row) {
        const Point size = row.painter().measure_text(label, kLabelSize);
        const ViewRect r = row.allocate_rect(size);
        // Dimmed by hand because BeginDisabled() affects only ImGui's own items, not text drawn by
        // the painter.
        row.painter().text({r.left, r.top}, label, kLabelSize, enabled ? color : scale(color, 0.6f));
        row.add_space(4.0f);
        // Starts at the row's top and not at the label's, since the control fills the full height
        // of the row.
        ImGui::SetCursorScreenPos(ImVec2(row.cursor().x, row.max_rect().top));
        ImGui::BeginDisabled(!enabled);
        control(row.available_width());
        ImGui::EndDisabled();
        row.add_toolkit_item();
    });
}

void buffer_size_combo(AppState& app, Layout& ui, const ViewColors& colors) {
    AudioEngine& e = app.engine;
    const bool enabled = buffer_row_enabled(app);
    std::optional<std::size_t> chosen;
    labelled_row(ui, "Buffer", colors.text, enabled, [&](float width) {
        chosen = combo_rows(kBufferSizeComboId, std::max(width - 8.0f, 40.0f), buffer_combo_text(e),
                            buffer_size_rows(e));
        // Has to follow the combo box directly, as the tooltip belongs to the item drawn last.
        item_tooltip(buffer_row_tooltip(e));
    });
    // Applied after the row is finished. labelled_row() does not filter by the enabled state as
    // combo_box() does, so that state is tested again here.
    if (enabled && chosen) e.set_buffer_frames(kBufferSizeChoices[*chosen]);  // nothing when it is the same
}

void click_delay_row(AppState& app, Layout& ui, const ViewColors& colors) {
    labelled_row(ui, "Click delay", colors.text, true, [&](float) {
        ImGui::SetNextItemWidth(110.0f);
        // Edits the app's value in place. The clamp flag also holds typed numbers to -200 .. 200
        // ms, which the drag limits alone would not do.
        ImGui::DragFloat(kClickDelayId, &app.lineup_delay_ms, 0.25f, -200.0f, 200.0f, "%.2f ms",
                         ImGuiSliderFlags_AlwaysClamp);
        item_tooltip(kClickDelayTip);
    });
    // At zero there is no correction to remember, so the note is left out.
    if (!(app.lineup_delay_ms == 0.0f)) paint_note(ui, kClickDelayNote, 12.0f, toolkit_weak_text());
}

}  // namespace

void draw_record_options(AppState& app, Layout& ui, const ViewColors& colors) {
    toolbar_caption(ui, colors.weak_text, "Input");
    input_device_list(app, ui);
    input_route_list(app, ui);
    if (const std::optional<std::string> line = monitoring_line(app)) {
        const ViewRect note = paint_note(ui, *line, 12.0f, toolkit_weak_text());
        // The note is painted text and no widget, so its rectangle is registered for hovering
        // under an id of its own to carry the tooltip.
        hover_text(interact(note, ui.id_of("monitoring"), Sense::Hover), kMonitorDelayTip);
    }
    buffer_size_combo(app, ui, colors);
    click_delay_row(app, ui, colors);

    // The indent is zero; the helper is used for its enabled state, which locks the toggle while a
    // recording or punch runs.
    indented_row(ui, 0.0f, kToggleRowHeight, "record_mono", !input_rows_locked(app), [&](Layout& row) {
        hover_text(toggle_row(row, colors, app.record_mono, "Record as mono"), kRecordMonoTip);
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] draw_output_picker
// ---------------------------------------------------------------------------------------------

namespace {

void output_device_list(AppState& app, Layout& ui, std::string_view id, float width) {
    AudioEngine& e = app.engine;
    const OutputChoice choice = e.output_choice();
    // The system default's name is asked only where the long texts show it.
    const bool wants_name = width >= kLongOutputTextsFrom && std::holds_alternative<DefaultOutput>(choice);
    const std::optional<std::string> default_name = wants_name ? e.default_output_name() : std::nullopt;
    const std::string combo_id = output_combo_id(id);
    std::optional<std::size_t> chosen;
    bool refresh = false;
    ui.place_toolkit_cursor();
    chosen = combo_rows(combo_id.c_str(), width, output_device_text(choice, width, default_name),
                        output_device_rows(app));
    ImGui::SameLine();
    // Every picker labels its button "Refresh"; the combo's id around it keeps the buttons of
    // several pickers apart.
    ImGui::PushID(combo_id.c_str());
    refresh = ImGui::Button("Refresh");
    ImGui::PopID();
    ui.add_toolkit_item();
    // Both actions wait until the widgets are drawn, and the choice goes first: its row number
    // refers to the list just shown, which a refresh replaces.
    if (chosen) e.set_output_device(output_choice_of_row(app, *chosen));  // nothing when unchanged
    if (refresh) refresh_output_devices(app);
}

void output_route_list(AppState& app, Layout& ui, std::string_view id, float width) {
    AudioEngine& e = app.engine;
    if (!output_route_shown(e)) return;
    const ChannelRoute current = fitted_route(e.current_output_route(), e.output_channels);
    const std::string combo_id = output_route_combo_id(id);
    if (auto row = combo_box(ui, combo_id.c_str(), width, route_label("Output", current),
                             route_rows("Output", e.output_channels, current), true)) {
        // One word that the output callback reads at the start of every block.
        e.output_route->store(encode_route(channel_routes(e.output_channels)[*row]), std::memory_order_relaxed);
    }
}

}  // namespace

// The width applies to the two lists only; the notes below wrap at the layout's available width.
// The "off" note and the error are tested separately, so both can appear at once.
void draw_output_picker(AppState& app, Layout& ui, std::string_view id, float width) {
    output_device_list(app, ui, id, width);
    output_route_list(app, ui, id, width);
    if (app.engine.output_none) paint_note(ui, kOutputOff, 12.0f, toolkit_weak_text());
    if (app.engine.output_error) {
        // No colours are passed in, so the warning colour is looked up from the current theme, and
        // only when there is an error to show.
        const ViewColors colors = ViewColors::for_theme(app.dark_theme);
        paint_note(ui, *app.engine.output_error, ImGui::GetFontSize(), colors.warning);
    }
}

}  // namespace dz
