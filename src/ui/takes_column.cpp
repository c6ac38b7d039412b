// The rows of the takes column.
//
// Index of this file:
//   [SECTION] Texts and durations
//   [SECTION] Painting a row
//   [SECTION] Rules of a row
//   [SECTION] show_takes_rows (toolkit side)
#include "ui/takes_column.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/takes_list.h"
#include "base/numeric.h"
#include "ui/imgui_painter.h"
#include "ui/tooltip.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts and durations
// ---------------------------------------------------------------------------------------------

float take_duration_seconds(const Doc* doc) {
    // No document counts as 0 seconds. A sample rate of 0 is taken as 1, which keeps the division
    // finite.
    if (!doc) return 0.0f;
    const float rate = doc->sample_rate == 0 ? 1.0f : static_cast<float>(doc->sample_rate);
    return static_cast<float>(doc->length()) / rate;
}

namespace {

// An entry without an index stands for the take on the timeline, whose document is the app's own.
// An index past the end or an empty slot gives null, which take_duration_seconds() turns into 0.
const Doc* entry_doc(const AppState& app, const TakeListEntry& entry) {
    if (!entry.index) return app.doc.get();
    if (*entry.index >= app.takes.size() || !app.takes[*entry.index]) return nullptr;
    return app.takes[*entry.index]->doc.get();
}

}  // namespace

float longest_take_seconds(const AppState& app, const std::vector<TakeListEntry>& list) {
    // Starting from 0 means an empty list gives 0, which paint_take_thumbnail() treats as having
    // no scale to share.
    float longest = 0.0f;
    for (const TakeListEntry& entry : list) longest = std::max(longest, take_duration_seconds(entry_doc(app, entry)));
    return longest;
}

std::string take_title(std::uint32_t number) { return fmt::format("Take {}", number); }

// Two decimals, so 2.5 becomes "2.50 s".
std::string take_duration_text(float seconds) { return fmt::format("{:.2f} s", seconds); }

const char* take_row_tooltip(bool current) {
    return current ? "This take is on the timeline now"
                   : "Double-click to load this take onto the timeline. Right-click for more.";
}

const char* listen_toggle_tooltip(bool on) {
    return on ? "Hearing this take along with the timeline. Click to turn it off."
              : "Hear this take along with the one on the timeline: on playback, and while you record, lined up on "
                "the timeline.";
}

// Used for both the click area and the painting, so the two stay in step. It is 26 by 22 points,
// centred on the title's line: a row at (0, 0) gives 71 to 97 across and 3 to 25 down, clear of
// the thumbnail that starts at 28.
ViewRect listen_toggle_rect(const ViewRect& row) {
    const float cx = row.left + 84.0f, cy = row.top + 14.0f;
    return {cx - 13.0f, cy - 11.0f, cx + 13.0f, cy + 11.0f};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Painting a row
// ---------------------------------------------------------------------------------------------

namespace {

void paint_listen_toggle(Painter& painter, const ViewRect& toggle, const TakeRowLook& look, const ViewColors& colors) {
    // Being on wins over being hovered, so a lit toggle looks the same under the pointer.
    if (look.toggle_on) painter.rect_filled(toggle, scale(colors.accent, 0.25f), 6.0f);
    else if (look.toggle_hovered) painter.rect_filled(toggle, Color32{14, 14, 14, 14}, 6.0f);
    const Color32 icon = look.toggle_on ? colors.accent : colors.weak_text;
    const float cx = (toggle.left + toggle.right) / 2.0f, my = (toggle.top + toggle.bottom) / 2.0f;
    // Headphones: the band, an upper half circle in steps of 15 degrees, and two ear pads.
    constexpr float kRadius = 6.2f;
    // Thirteen points make twelve steps, from 180 degrees at the left end over the top to 0 at the
    // right. The sine is subtracted because y grows downwards: k = 6 lands at `my` - 4.2, the ends
    // at `my` + 2.
    Point band[13];
    for (int k = 0; k < 13; ++k) {
        const double angle = M_PI - static_cast<double>(k) * M_PI / 12.0;
        band[k] = {cx + kRadius * static_cast<float>(std::cos(angle)), my + 2.0f - kRadius * static_cast<float>(std::sin(angle))};
    }
    painter.polyline(band, icon, 1.6f);
    // The pads are centred on the band's two ends across and reach from `my` + 0.25 to `my` +
    // 6.75, so they cover the ends at `my` + 2.
    for (float side : {-1.0f, 1.0f}) {
        const float px = cx + side * kRadius, py = my + 3.5f;
        painter.rect_filled({px - 1.8f, py - 3.25f, px + 1.8f, py + 3.25f}, icon, 2.0f);
    }
}

}  // namespace

// Draws the waveform over a share of the width that matches the take's length against the longest
// in the list, so rows can be compared by eye. Each one-point column shows the lowest and highest
// peaks of its slice of the overview, and what remains on the right is shaded.
void paint_take_thumbnail(Painter& painter, const ViewRect& rect, const TakeRowLook& look, bool dark_theme,
                          const ViewColors& colors) {
    const float tx0 = rect.left;
    const float mid = (rect.top + rect.bottom) / 2.0f;
    // Full-scale peaks stop 2 points short of the top and bottom edges.
    const float a = rect.height() / 2.0f - 2.0f;
    painter.rect_filled(rect, dark_theme ? Color32{0, 0, 0, 60} : Color32{0, 0, 0, 16}, 6.0f);
    painter.line({tx0, mid}, {rect.right, mid}, colors.grid, 1.0f);

    const std::uint64_t cols = rect.width() > 0.0f ? to_u64(std::floor(rect.width())) : 0;
    // Without a longest duration the waveform takes the full width.
    std::uint64_t g = cols;
    if (look.longest > 0.0f) {
        // With 200 columns, a 3 second take beside a longest of 12 gets 50.
        const std::uint64_t share = round_to_u64(look.duration * static_cast<float>(cols) / look.longest);
        // At least one column keeps a very short take visible. The upper bound is raised to 1 too,
        // since std::clamp needs its bounds in order even when there are no columns.
        g = std::clamp<std::uint64_t>(share, 1, std::max<std::uint64_t>(cols, 1));
    }

    const std::size_t n = look.thumbnail.size();
    if (n > 0 && g > 0) {
        const Color32 color = look.current ? colors.accent : colors.waveform;
        std::vector<PaintVertex> vertices;
        std::vector<std::uint32_t> indices;
        vertices.reserve(static_cast<std::size_t>(g) * 4);
        indices.reserve(static_cast<std::size_t>(g) * 6);
        for (std::uint64_t c = 0; c < g; ++c) {
            // Slices the overview evenly by whole-number division: 10 peaks over 4 columns give
            // 0-1, 2-4, 5-6 and 7-9, with no gap or overlap. With fewer peaks than columns a slice
            // would come out empty, so `end` is pushed to one past `first` and neighbouring
            // columns repeat a peak: 2 peaks over 4 columns show 0, 0, 1, 1.
            const std::size_t first = static_cast<std::size_t>(n * c / g);
            const std::size_t end = std::min(std::max(static_cast<std::size_t>(n * (c + 1) / g), first + 1), n);
            // Starting both at 0 ties each column to the middle line, even where a slice lies
            // wholly on one side of it.
            float lo = 0.0f, hi = 0.0f;
            for (std::size_t i = first; i < end; ++i) {
                if (look.thumbnail[i].first < lo) lo = look.thumbnail[i].first;   // NaN compares false: passed over
                if (look.thumbnail[i].second > hi) hi = look.thumbnail[i].second;
            }
            const float x = tx0 + static_cast<float>(c);
            const float top = mid - std::clamp(hi, -1.0f, 1.0f) * a;
            // At least one point tall, so silence still shows as a thin line. The clamps keep
            // peaks beyond full scale inside the picture.
            const float bottom = std::max(mid - std::clamp(lo, -1.0f, 1.0f) * a, top + 1.0f);
            add_quad(vertices, indices, x, x + 1.0f, top, bottom, color);
        }
        // One mesh for the whole waveform instead of a call for each column.
        painter.mesh(vertices, indices);
    }
    if (g < cols) painter.rect_filled({tx0 + static_cast<float>(g), rect.top, rect.right, rect.bottom}, Color32{8, 8, 8, 8});
}

void paint_take_row(Painter& painter, const ViewRect& row, const TakeRowLook& look, bool dark_theme,
                    const ViewColors& colors) {
    // The states exclude one another in this order: current, highlighted, hovered. A plain row
    // keeps the surface fill and has no outline.
    Color32 fill = colors.surface, outline{};
    float outline_width = 0.0f;
    if (look.current) {
        fill = colors.selection;
        outline = scale(colors.accent, 0.7f);
        outline_width = 1.0f;
    } else if (look.highlighted) {
        outline = colors.accent;
        outline_width = 2.0f;
    } else if (look.hovered) {
        outline = scale(colors.weak_text, 0.5f);
        outline_width = 1.0f;
    }
    painter.rect_filled(row, fill, 10.0f);
    if (outline_width > 0.0f && !(outline == Color32{})) painter.rect_stroke(row, outline, 10.0f, outline_width);

    // The same 14 points down as the centre of listen_toggle_rect(), so title, toggle and duration
    // share one line.
    const float ty = row.top + 14.0f;
    const std::string title = take_title(look.number);
    const Point title_size = painter.measure_in(FontFamily::SemiBold, title, 13.0f);
    painter.text_in(FontFamily::SemiBold, {row.left + 11.0f, ty - title_size.y / 2.0f}, title, 13.0f, colors.text);
    const std::string duration = take_duration_text(look.duration);
    const Point duration_size = painter.measure_text(duration, 11.0f);
    // Right-aligned by its measured width, ending 11 points from the row's edge.
    painter.text({row.right - 11.0f - duration_size.x, ty - duration_size.y / 2.0f}, duration, 11.0f, colors.weak_text);

    // The take on the timeline is heard anyway, so its row has no toggle; show_takes_rows() makes
    // no click area for it either.
    if (!look.current) paint_listen_toggle(painter, listen_toggle_rect(row), look, colors);
    paint_take_thumbnail(painter, {row.left + 8.0f, row.top + 28.0f, row.right - 8.0f, row.bottom - 8.0f}, look, dark_theme,
                         colors);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rules of a row
// ---------------------------------------------------------------------------------------------

void apply_take_row_input(const TakeListEntry& entry, const TakeRowInput& input,
                          std::optional<std::uint32_t>& selected_take, TakeRowRequests& requests) {
    // Only a kept take has an index. The row of the take on the timeline can be clicked, which
    // clears the selection, but it can't be ticked, loaded or deleted.
    const bool kept = entry.index.has_value();
    // Ticks and the selection go by take number, while load and remove carry the index into
    // `app.takes`, so the index holds only as long as that list is unchanged.
    if (kept && input.toggle_clicked) requests.toggle_tick = entry.number;
    if (input.clicked) {
        if (kept) selected_take = entry.number;
        else selected_take.reset();
    }
    if (!kept) return;
    if (input.double_clicked || input.menu_load) requests.load = *entry.index;
    if (input.menu_delete) requests.remove = *entry.index;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] show_takes_rows
// ---------------------------------------------------------------------------------------------

TakeRowRequests show_takes_rows(AppState& app, const std::vector<TakeListEntry>& list, const ViewColors& colors) {
    // Nothing in `app.takes` changes during the loop: loading, deleting and ticking are only noted
    // here and returned for the caller to carry out, so the indices in `list` stay good for the
    // rows still to come. The selection alone is changed on the spot.
    TakeRowRequests requests;
    const float longest = longest_take_seconds(app, list);
    ImDrawListPainter painter(ImGui::GetWindowDrawList());
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kTakeRowSpacing));
    for (const TakeListEntry& entry : list) {
        const bool current = !entry.index;
        // Holding a shared pointer keeps the take alive while its row is handled.
        const std::shared_ptr<Take> take = current || *entry.index >= app.takes.size() ? nullptr : app.takes[*entry.index];
        // Skips a stale entry before PushID, so the id stack stays balanced.
        if (!current && !take) continue;
        // The rows reuse the labels "##listen", "##row" and "##take_menu"; the take's number in
        // the id stack tells them apart.
        ImGui::PushID(static_cast<int>(entry.number));
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Never below 1, because the toolkit does not accept an invisible button of zero width.
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        const ViewRect row{origin.x, origin.y, origin.x + width, origin.y + kTakeRowHeight};

        TakeRowInput input;
        TakeRowLook look;
        look.number = entry.number;
        look.current = current;
        look.highlighted = !current && app.selected_take == entry.number;
        // Tested by rectangle and not by item, so the row keeps its outline while the pointer is
        // on the toggle.
        look.hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(origin, ImVec2(row.right, row.bottom));
        look.toggle_on = !current && std::find(app.selected_takes.begin(), app.selected_takes.end(), entry.number) !=
                                         app.selected_takes.end();
        look.duration = take_duration_seconds(current ? app.doc.get() : take->doc.get());
        look.longest = longest;
        if (current && app.take_thumb) look.thumbnail = app.take_thumb->peaks;
        if (take) look.thumbnail = take->overview;

        // The toggle first: the toolkit gives the pointer to the first area under it, so a click
        // on the toggle never reaches the row.
        if (!current) {
            const ViewRect toggle = listen_toggle_rect(row);
            ImGui::SetCursorScreenPos(ImVec2(toggle.left, toggle.top));
            input.toggle_clicked = ImGui::InvisibleButton("##listen", ImVec2(toggle.width(), toggle.height()));
            look.toggle_hovered = ImGui::IsItemHovered();
            if (look.toggle_hovered) show_tooltip(listen_toggle_tooltip(look.toggle_on));
            // Back to the row's corner, so that the row's button covers the whole row and the next
            // row is laid out from it.
            ImGui::SetCursorScreenPos(origin);
        }
        input.clicked = ImGui::InvisibleButton("##row", ImVec2(width, kTakeRowHeight));
        const bool row_hovered = ImGui::IsItemHovered();
        // A double click is reported on the second press, a plain click on release. Requiring the
        // row to be hovered keeps a double click on the toggle from loading the take.
        input.double_clicked = row_hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        if (row_hovered) show_tooltip(take_row_tooltip(current));
        // The menu belongs to the last item submitted, so this has to follow the row's button.
        // EndPopup is called only when the menu is open.
        if (!current && ImGui::BeginPopupContextItem("##take_menu")) {
            if (ImGui::Button("Load take")) {
                input.menu_load = true;
                ImGui::CloseCurrentPopup();
            }
            if (ImGui::Button("Delete take...")) {
                input.menu_delete = true;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }

        // Painted after the buttons, which draw nothing themselves, because the toggle's hover
        // state is known only then. A click applied below shows on this row from the next frame.
        paint_take_row(painter, row, look, app.dark_theme, colors);
        apply_take_row_input(entry, input, app.selected_take, requests);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    return requests;
}

}  // namespace dz
