// The Record options pop-up over scripted toolkit frames: every row's effect on AppState and on
// the engine fakes, the rows disabled while a recording or a punch-in runs, the notes, and the
// pop-up that Escape and outside presses close only while none of its lists is open.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/imgui_input.h"
#include "support/test_app.h"
#include "toolbar/device_pickers.h"
#include "two_devices.h"
#include "toolbar/record_options.h"
#include "toolbar/status_bar.h"
#include "toolbar/top_bar.h"
#include "ui/frame.h"
#include "ui/recording_painter.h"
#include "ui/scripted_frames.h"

namespace dz {
namespace {

constexpr Point kAway{-1e6f, -1e6f};

// Toolkit ids of the pop-up's controls as the window that draws them computes them.
struct ControlIds {
    ImGuiID input_device = 0, input_route = 0, buffer = 0, output = 0, output_route = 0, refresh = 0,
            trigger = 0, minutes = 0, megabytes = 0, click_delay = 0, linked = 0, linked_window = 0;
};
ControlIds control_ids(const ImGuiWindow* window) {
    const ImGuiID seed = window->IDStack.back();
    const auto id = [](std::string_view text, ImGuiID under) { return ImHashStr(text.data(), text.size(), under); };
    ControlIds ids;
    ids.input_device = id(kInputDeviceComboId, seed);
    ids.input_route = id(kInputRouteComboId, seed);
    ids.buffer = id(kBufferSizeComboId, seed);
    ids.output = id(output_combo_id("rec_output"), seed);
    ids.output_route = id(output_route_combo_id("rec_output"), seed);
    ids.refresh = id("Refresh", id(output_combo_id("rec_output"), seed));
    ids.trigger = id(kTriggerLevelId, seed);
    ids.minutes = id(kMinutesId, seed);
    ids.megabytes = id(kMegabytesId, seed);
    ids.click_delay = id(kClickDelayId, seed);
    ids.linked = id(kLinkedPlaybackId, seed);
    ids.linked_window = id(kLinkedWindowComboId, seed);
    return ids;
}

class RecordOptionsFrames : public TestApp {
protected:
    RecordOptionsFrames() {
        ImGuiInputFeed::configure(ImGui::GetIO());
        script_two_devices(app, fakes.audio_host);
        app.engine.open_output();
        EXPECT_TRUE(app.engine.open_input(std::nullopt, false).ok());
        draw({kAway});
        ids = control_ids(ImGui::FindWindowByName("central"));
    }

    // One frame of the pop-up's body in the test window (the full pop-up, or the input part
    // as the Preferences window shows it).
    void draw(Mouse mouse) {
        frames.frame(mouse, [&] {
            painter = RecordingPainter();
            Layout ui = Layout::in_current_window(painter, "record_options");
            draw_record_toolbar(app, ui, full);
            ui.submit_to_toolkit();
        });
    }
    void click(Point at) {
        draw({at, true});
        draw({at, false});
        draw({kAway});
    }
    // Where a toolkit control lies, found by moving the pointer down the window until the
    // toolkit reports the control hovered (disabled ones too).
    std::optional<Point> find(ImGuiID id, float x = 60.0f) {
        for (float y = 0.0f; y < ImGui::GetIO().DisplaySize.y; y += 3.0f) {
            draw({{x, y}});
            if (GImGui->HoveredId == id) return Point{x, y};
        }
        return std::nullopt;
    }
    // The left and right ends of a control on the row at `at`.
    std::pair<float, float> extent(ImGuiID id, Point at) {
        float left = at.x, right = at.x;
        for (draw({{left - 1.0f, at.y}}); GImGui->HoveredId == id; draw({{left - 1.0f, at.y}})) left -= 1.0f;
        for (draw({{right + 1.0f, at.y}}); GImGui->HoveredId == id; draw({{right + 1.0f, at.y}})) right += 1.0f;
        return {left, right};
    }
    bool list_open() const { return !GImGui->OpenPopupStack.empty(); }
    // The centre of row `row` of the open drop-down list.
    Point list_row(int row) const {
        const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
        const float pitch = ImGui::GetTextLineHeightWithSpacing();
        return {list->Pos.x + 20.0f, list->DC.CursorStartPos.y + pitch * static_cast<float>(row) + ImGui::GetTextLineHeight() / 2.0f};
    }
    // Opens the list of `id` and clicks its row `row`.
    void choose(ImGuiID id, int row) {
        const std::optional<Point> at = find(id);
        ASSERT_TRUE(at);
        click(*at);
        ASSERT_TRUE(list_open());
        click(list_row(row));
        EXPECT_FALSE(list_open());
    }
    Point text_centre(std::string_view text) const {
        const PaintedShape* s = painter.find_text(text);
        EXPECT_TRUE(s) << "no text " << text;
        if (!s) return kAway;
        return {s->points[0].x + 0.25f * s->width * static_cast<float>(text.size()), s->points[0].y + s->width / 2.0f};
    }
    bool shows(std::string_view text) const { return painter.find_text(text) != nullptr; }

    ScriptedFrames frames;
    RecordingPainter painter;
    ControlIds ids;
    bool full = true;
};

TEST_F(RecordOptionsFrames, SwitchesAndChoicesWriteTheirFields) {
    // Make appended recording a region waits for Append.
    click(text_centre("Make appended recording a region"));
    EXPECT_FALSE(app.append_as_region);
    click(text_centre("Append new recordings"));
    EXPECT_TRUE(app.rec_append);
    click(text_centre("Make appended recording a region"));
    EXPECT_TRUE(app.append_as_region);

    // Start modes, each with its description; the trigger level waits for a mode that waits.
    const struct {
        const char* segment;
        RecMode mode;
        const char* description;
    } modes[] = {
        {"On input", RecMode::OnInput, "Waits for sound, then starts. A short pre-record buffer keeps the first transient."},
        {"Input", RecMode::Input, "Pauses during silence and carries on when sound returns."},
        {"Now", RecMode::Now, "Recording begins as soon as you press Record."},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.segment);
        click(text_centre(m.segment));
        EXPECT_EQ(app.rec_mode, m.mode);
        EXPECT_EQ(rec_mode_description(app.rec_mode), m.description);
        EXPECT_EQ(trigger_level_enabled(app.rec_mode), m.mode != RecMode::Now);
    }
    // The description is painted wrapped to the pop-up's width, word for word.
    std::string painted;
    for (const std::string& t : painter.texts())
        if (t.starts_with("Recording begins")) painted = t;
    EXPECT_EQ(painted, "Recording begins as soon as you press Record.");

    // Duration: another variant replaces the value, the same one keeps an edited number.
    EXPECT_TRUE(shows("Records until memory runs out."));
    const struct {
        const char* segment;
        RecDuration before;
        RecDuration after;
    } durations[] = {
        {"Minutes", {RecDuration::Kind::Indefinite, 0.0f}, {RecDuration::Kind::Minutes, 5.0f}},
        {"Megabytes", {RecDuration::Kind::Minutes, 30.0f}, {RecDuration::Kind::Megabytes, 100.0f}},
        {"Minutes", {RecDuration::Kind::Megabytes, 100.0f}, {RecDuration::Kind::Minutes, 5.0f}},
        {"Minutes", {RecDuration::Kind::Minutes, 7.5f}, {RecDuration::Kind::Minutes, 7.5f}},
        {"Indefinite", {RecDuration::Kind::Megabytes, 250.0f}, {RecDuration::Kind::Indefinite, 0.0f}},
    };
    for (const auto& d : durations) {
        SCOPED_TRACE(d.segment);
        app.rec_duration = d.before;
        draw({kAway});
        click(text_centre(d.segment));
        EXPECT_EQ(app.rec_duration, d.after);
    }
}

TEST_F(RecordOptionsFrames, TriggerLevelIsLogarithmicAndWaitsForAModeThatWaits) {
    for (RecMode mode : {RecMode::Now, RecMode::OnInput}) {
        SCOPED_TRACE(static_cast<int>(mode));
        app.rec_mode = mode;
        app.rec_threshold = 0.05f;
        const std::optional<Point> at = find(ids.trigger);
        ASSERT_TRUE(at);
        const auto [left, right] = extent(ids.trigger, *at);
        // A click in the middle of the track is the geometric middle of 0.001 .. 1.
        click({(left + right) / 2.0f, at->y});
        if (mode == RecMode::Now) {
            EXPECT_EQ(app.rec_threshold, 0.05f);
        } else {
            EXPECT_NEAR(app.rec_threshold, std::sqrt(0.001f), 0.001f);
        }
    }
}

TEST_F(RecordOptionsFrames, DragValuesChangeByTheirStepPerPointWithinTheirRange) {
    const struct {
        const char* name;
        RecDuration duration;
        float delay;
        float dx;
        float expected;
    } cases[] = {
        {"click delay, 0.25 per point", {}, 0.0f, 20.0f, 5.0f},
        {"click delay, at most 200", {}, 190.0f, 80.0f, 200.0f},
        {"minutes, 1 per point", {RecDuration::Kind::Minutes, 5.0f}, 0.0f, 20.0f, 25.0f},
        {"minutes, at least 0.1", {RecDuration::Kind::Minutes, 5.0f}, 0.0f, -40.0f, 0.1f},
        {"megabytes, 1 per point", {RecDuration::Kind::Megabytes, 100.0f}, 0.0f, -20.0f, 80.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.rec_duration = c.duration;
        app.lineup_delay_ms = c.delay;
        const bool delay = c.duration.kind == RecDuration::Kind::Indefinite;
        const ImGuiID id = delay ? ids.click_delay
                           : c.duration.kind == RecDuration::Kind::Minutes ? ids.minutes : ids.megabytes;
        const std::optional<Point> at = find(id, delay ? 140.0f : 100.0f);
        ASSERT_TRUE(at);
        draw({*at, true});
        draw({{at->x + c.dx / 5.0f, at->y}, true});  // past the drag threshold
        draw({{at->x + c.dx, at->y}, true});
        draw({{at->x + c.dx, at->y}, false});
        EXPECT_NEAR(delay ? app.lineup_delay_ms : app.rec_duration.value, c.expected, 1e-4f);
    }
}

TEST_F(RecordOptionsFrames, ListRowsActAtOnce) {
    // Input device: only named; the per-frame update opens it.
    const std::size_t builds = fakes.audio_host.builds.size();
    choose(ids.input_device, 2);
    EXPECT_EQ(app.input_device, "Interface");
    EXPECT_EQ(fakes.audio_host.builds.size(), builds);

    // Input route: Input 2 reopens the open input with one channel.
    choose(ids.input_route, 2);
    EXPECT_EQ(app.engine.input_route, (ChannelRoute{1, 1}));
    EXPECT_EQ(app.engine.input_width, 1u);
    EXPECT_EQ(fakes.audio_host.builds.size(), builds + 1);

    // Buffer size: 256 reopens the output, then the input.
    choose(ids.buffer, 3);
    EXPECT_EQ(app.engine.buffer_frames, 256u);
    ASSERT_EQ(fakes.audio_host.builds.size(), builds + 3);
    EXPECT_EQ(fakes.audio_host.builds[builds + 1].config.fixed_buffer_frames, 256u);

    // Output route: Output 2 is one word for the output callback, without reopening.
    choose(ids.output_route, 2);
    EXPECT_EQ(app.engine.output_route->load(), encode_route({1, 1}));
    EXPECT_EQ(fakes.audio_host.builds.size(), builds + 3);

    // Refresh lists the outputs again.
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Headphones"));
    const std::optional<Point> refresh = find(ids.refresh, 230.0f);
    ASSERT_TRUE(refresh);
    click(*refresh);
    EXPECT_EQ(fakes.audio_host.refreshes, 1);
    EXPECT_EQ(app.output_devices, (std::vector<std::string>{"Built-in", "Interface", "Headphones"}));

    // Output None: no stream, no route row, and the note.
    EXPECT_FALSE(shows("Playback and monitoring are off."));
    choose(ids.output, 1);
    EXPECT_TRUE(app.engine.output_none);
    EXPECT_FALSE(app.engine.has_output());
    draw({kAway});
    EXPECT_TRUE(shows("Playback and monitoring are off."));
    EXPECT_FALSE(find(ids.output_route));
}

TEST_F(RecordOptionsFrames, RowsThatReopenTheInputAreDisabledWhileRecordingOrPunching) {
    const struct {
        const char* name;
        bool recording;
        bool punching;
    } states[] = {{"idle", false, false}, {"recording", true, false}, {"punching", false, true}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        app.recording = s.recording;
        if (s.punching) app.punch_audio.emplace();
        else app.punch_audio.reset();
        const bool locked = s.recording || s.punching;

        // Lists: the device lists open in every state, route and buffer only when unlocked.
        const struct {
            const char* what;
            ImGuiID id;
            bool opens;
        } lists[] = {
            {"input device", ids.input_device, true},
            {"output device", ids.output, true},
            {"input route", ids.input_route, !locked},
            {"buffer", ids.buffer, !locked},
        };
        for (const auto& l : lists) {
            SCOPED_TRACE(l.what);
            const std::optional<Point> at = find(l.id);
            ASSERT_TRUE(at);
            click(*at);
            EXPECT_EQ(list_open(), l.opens);
            if (list_open()) click(*at);  // closes it again
            ASSERT_FALSE(list_open());
        }

        const bool mono = app.record_mono;
        click(text_centre("Record as mono"));
        EXPECT_EQ(app.record_mono, locked ? mono : !mono);
    }
    app.recording = false;
    app.punch_audio.reset();
}

TEST_F(RecordOptionsFrames, NotesFollowTheirValues) {
    const struct {
        float delay;
        bool note;
    } delays[] = {{0.0f, false}, {-0.25f, true}, {12.0f, true}, {std::numeric_limits<float>::quiet_NaN(), true}};
    for (const auto& d : delays) {
        SCOPED_TRACE(d.delay);
        app.lineup_delay_ms = d.delay;
        draw({kAway});
        EXPECT_EQ(shows("Remembered for this input and output"), d.note);
    }
    app.lineup_delay_ms = 0.0f;

    app.monitoring = true;
    draw({kAway});
    bool monitoring_line = false;
    for (const std::string& t : painter.texts()) monitoring_line |= t.starts_with("Monitoring ·");
    EXPECT_TRUE(monitoring_line);

    app.engine.output_error = "Output config: device busy";
    draw({kAway});
    const PaintedShape* error = painter.find_text("Output config: device busy");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->color, ViewColors::dark().warning);

    // The Preferences form: the input part alone.
    full = false;
    draw({kAway});
    EXPECT_TRUE(shows("INPUT"));
    EXPECT_TRUE(shows("Record as mono"));
    EXPECT_FALSE(shows("Append new recordings"));
    EXPECT_FALSE(shows("OUTPUT"));
    EXPECT_FALSE(shows("START RECORDING"));
}

LinkPeer peer(std::uint32_t pid, std::string title = {}) {
    LinkPeer p;
    p.pid = pid;
    p.title = std::move(title);
    return p;
}

TEST_F(RecordOptionsFrames, LinkedPlaybackShowsWithAnotherWindowAndLinksAsTheTopBarDoes) {
    ImGui::GetIO().DisplaySize.y = 900.0f;  // the linked rows come last, below 600
    // No other window: no checkbox.
    EXPECT_FALSE(find(ids.linked));

    // One other window: the checkbox links it, and the note names it.
    app.link_peers = {peer(4242)};
    const std::optional<Point> box = find(ids.linked);
    ASSERT_TRUE(box);
    click(*box);
    EXPECT_EQ(app.linked_peer, 4242u);
    EXPECT_EQ(app.last_linked_peer, 4242u);
    EXPECT_TRUE(shows("Plays untitled (window 4242)"));
    EXPECT_FALSE(find(ids.linked_window));
    // Linked to a window that is not the listed one: no note. Unticking keeps the memory.
    app.linked_peer = 7u;
    draw({kAway});
    EXPECT_FALSE(linked_window_note(app));
    for (const std::string& t : painter.texts()) EXPECT_FALSE(t.starts_with("Plays ")) << t;
    click(*box);
    EXPECT_FALSE(app.linked_peer);
    EXPECT_EQ(app.last_linked_peer, 4242u);
    EXPECT_FALSE(linked_window_note(app));

    // Two or more: the window linked last when it still runs, else the first; then the list.
    const std::string long_title(60, 'x');
    app.link_peers = {peer(200, "Drums"), peer(300, long_title)};
    app.last_linked_peer = 300u;
    click(*box);
    EXPECT_EQ(app.linked_peer, 300u);
    EXPECT_EQ(linked_window_list_text(app), linked_window_text(long_title, 300));
    EXPECT_EQ(linked_window_rows(app),
              (std::vector<ChoiceRow>{{"Drums (window 200)", false}, {linked_window_text(long_title, 300), true}}));
    choose(ids.linked_window, 0);
    EXPECT_EQ(app.linked_peer, 200u);
    EXPECT_EQ(app.last_linked_peer, 200u);
    click(*box);
    EXPECT_FALSE(app.linked_peer);
    app.last_linked_peer = 999u;  // gone
    click(*box);
    EXPECT_EQ(app.linked_peer, 200u);
    // Linked to a window that has gone from the list: the list shows an empty text.
    app.linked_peer = 999u;
    EXPECT_EQ(linked_window_list_text(app), "");
    for (const ChoiceRow& row : linked_window_rows(app)) EXPECT_FALSE(row.selected) << row.label;
    EXPECT_TRUE(find(ids.linked_window));
}

// The pop-up as the frame layout shows it under its button, between the program's own top
// and bottom panels (the top bar notes where its Record options button sits).
class RecordOptionsPopup : public RecordOptionsFrames {
protected:
    RecordOptionsPopup() {
        hooks.top_panel = top_panel_closure;
        hooks.bottom_panel = bottom_panel_closure;
        hooks.record_options = [](AppState& a, Layout& ui) { draw_record_toolbar(a, ui, true); };
        app.record_options_open = true;
        frame({kAway});
        ImGuiWindow* popup = ImGui::FindWindowByName("##record_options");
        EXPECT_TRUE(popup);
        if (popup) popup_ids = control_ids(popup);
    }
    void frame(Mouse mouse, bool escape = false) {
        FrameInput input;
        if (escape) {
            KeyEvent key;
            key.key = Key::Escape;
            input.events.push_back(InputEvent{key});
        }
        frames.frame(mouse, [&] { draw_frame(app, input, actions, hooks); });
    }
    void click_at(Point at) {
        frame({at, true});
        frame({at, false});
        frame({kAway});
    }
    // Down the pop-up, near the left where every row's control starts.
    std::optional<Point> find_in_popup(ImGuiID id) {
        const ImGuiWindow* popup = ImGui::FindWindowByName("##record_options");
        if (!popup) return std::nullopt;
        const float x = popup->Pos.x + 90.0f;
        for (float y = 0.0f; y < 600.0f; y += 3.0f) {
            frame({{x, y}});
            if (GImGui->HoveredId == id) return Point{x, y};
        }
        return std::nullopt;
    }

    FrameHooks hooks;
    std::vector<Action> actions;
    ControlIds popup_ids;
};

TEST_F(RecordOptionsPopup, EscapeAndOutsidePressesCloseOnlyWhileNoListIsOpen) {
    const std::optional<Point> device = find_in_popup(popup_ids.input_device);
    ASSERT_TRUE(device);

    // Escape with the input device list open: the list may go, the pop-up stays.
    click_at(*device);
    ASSERT_TRUE(list_open());
    frame({kAway}, true);
    EXPECT_TRUE(app.record_options_open);

    // A press outside with a list open closes the list only.
    if (!list_open()) click_at(*device);
    ASSERT_TRUE(list_open());
    click_at({100.0f, 500.0f});
    EXPECT_FALSE(list_open());
    EXPECT_TRUE(app.record_options_open);

    // A press inside the pop-up keeps it; Escape with no list open closes it.
    click_at(*device);
    click_at(*device);
    ASSERT_FALSE(list_open());
    EXPECT_TRUE(app.record_options_open);
    frame({kAway}, true);
    EXPECT_FALSE(app.record_options_open);

    // Reopened, a press outside closes it.
    app.record_options_open = true;
    frame({kAway});
    click_at({100.0f, 500.0f});
    EXPECT_FALSE(app.record_options_open);
    EXPECT_TRUE(actions.empty());
}

// A window lower than the pop-up: the pop-up ends above the window's bottom edge and the wheel
// scrolls its last rows into reach.
TEST_F(RecordOptionsPopup, ScrollsWhenTheWindowIsLowerThanItsRows) {
    app.link_peers = {peer(4242)};
    ImGui::GetIO().DisplaySize.y = 400.0f;
    frame({kAway});
    const ImGuiWindow* popup = ImGui::FindWindowByName("##record_options");
    ASSERT_TRUE(popup);
    EXPECT_LE(popup->Pos.y + popup->Size.y, 400.0f);
    EXPECT_FALSE(find_in_popup(popup_ids.linked));
    for (int i = 0; i < 40 && popup->Scroll.y < popup->ScrollMax.y; ++i) {
        ImGui::GetIO().MouseWheel = -1.0f;
        frame({{popup->Pos.x + 90.0f, 200.0f}});
    }
    EXPECT_GT(popup->Scroll.y, 0.0f);
    const std::optional<Point> box = find_in_popup(popup_ids.linked);
    ASSERT_TRUE(box);
    click_at(*box);
    EXPECT_EQ(app.linked_peer, 4242u);
    EXPECT_TRUE(app.record_options_open);
}

}  // namespace
}  // namespace dz
