// The top panel over scripted toolkit frames: what each click of the top bar and the transport
// bar queues or switches, the pop-ups they open, and the widths they report.
#include <gtest/gtest.h>

#include "bar_frames.h"
#include "menu/popup_menu.h"
#include "toolbar/tempo_controls.h"
#include "toolbar/transport_bar.h"

namespace dz {
namespace {

class TopPanelFrames : public BarFrames {
protected:
    void SetUp() override {
        set_doc(make_doc(2, 44100));
        idle();
    }
    // The right edge of the quiet text button whose text is `text` (11 points of margin).
    float button_right(std::string_view text) const {
        const PaintedShape* s = painter.find_text(text);
        return s->points[0].x + 0.5f * s->width * static_cast<float>(text.size()) + 11.0f;
    }
    // Centres of the top bar's icon buttons, from Edit's right edge: separator 7, Undo and Redo 28.
    Point undo() const { return {button_right("Edit") + 6 + 7 + 6 + 14, 20}; }
    Point redo() const { return {button_right("Edit") + 6 + 7 + 6 + 28 + 6 + 14, 20}; }
    Point record() const { return {1200 - 10 - 46, 20}; }
    Point options() const {
        const Rect& r = app.record_options_rect;
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    Point monitor() const { return {app.record_options_rect.x - 6 - 14, 20}; }
    Point link() const { return {app.record_options_rect.x - 6 - 28 - 6 - 14, 20}; }
    // The transport strip's buttons: 32 wide from x = 12 + 34 k, rows at y 49..77.
    static Point strip(int k) { return {12.0f + 34.0f * static_cast<float>(k) + 16.0f, 63.0f}; }
};

TEST_F(TopPanelFrames, ClicksQueueExactlyTheirActions) {
    struct Case {
        const char* name;
        std::function<Point()> where;
        bool shift;
        std::vector<Action::Kind> queued;
    };
    const Case cases[] = {
        {"Undo", [&] { return undo(); }, false, {Action::Undo}},
        {"Redo", [&] { return redo(); }, false, {Action::Redo}},
        {"Record", [&] { return record(); }, false, {Action::RecordToggle}},
        {"Shift+Record", [&] { return record(); }, true, {Action::RecordAppend}},
        {"To start", [] { return strip(0); }, false, {Action::ToStart}},
        {"Play", [] { return strip(1); }, false, {Action::PlayPause}},
        {"Shift+Play", [] { return strip(1); }, true, {Action::PlayHalfSpeed}},
        {"Stop", [] { return strip(2); }, false, {Action::Stop}},
        {"Loop", [] { return strip(3); }, false, {}},
        {"Metronome", [] { return Point{440, 63}; }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions.clear();
        shift = c.shift;
        click(c.where());
        shift = false;
        EXPECT_EQ(action_kinds(), c.queued);
    }
    // The switches flipped without a message.
    EXPECT_TRUE(app.loop_on);
    EXPECT_TRUE(app.metronome);
    EXPECT_EQ(app.status.text, "");
}

TEST_F(TopPanelFrames, MenuButtonsOpenSwitchAndCloseTheirPopUps) {
    const Point file = text_centre("File");
    click(file);
    ASSERT_TRUE(app.popup);
    EXPECT_EQ(app.popup->kind, PopupKind::MainMenu);
    EXPECT_EQ(app.popup->anchor, (Point{8, 38}));  // the button's left edge, its bottom + 4
    EXPECT_FALSE(app.popup->entries.empty());
    // Drawn active while open: the selection fill behind "File".
    idle();
    const auto fills = painter.of(PaintedShape::Kind::RectFilled);
    EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [&](const PaintedShape& s) {
        return s.color == ViewColors::dark().selection && s.points[0].x == 8.0f;
    }));

    click(text_centre("Tools"));
    ASSERT_TRUE(app.popup);
    EXPECT_EQ(app.popup->kind, PopupKind::ToolsMenu);
    EXPECT_EQ(app.popup_anchor_rect.x, button_right("File") + 6);
    click(text_centre("Tools"));
    EXPECT_FALSE(app.popup);

    click(text_centre("Snap: Off"));
    ASSERT_TRUE(app.popup);
    EXPECT_EQ(app.popup->kind, PopupKind::SnapMenu);
    EXPECT_EQ(app.popup->anchor.y, 49.0f + 28.0f + 4.0f);
    EXPECT_TRUE(actions.empty());
}

TEST_F(TopPanelFrames, MonitorOptionsAndLinkedPlayback) {
    app.engine.output_none = true;
    click(monitor());
    EXPECT_TRUE(app.monitoring);
    EXPECT_EQ(app.status.text, "Monitoring needs an audio output, and the output is set to None.");
    app.status = {};
    click(monitor());
    EXPECT_FALSE(app.monitoring);
    EXPECT_EQ(app.status.text, "");
    app.engine.output_none = false;
    ctrl = true;
    click(monitor());
    ctrl = false;
    EXPECT_TRUE(app.monitoring);
    EXPECT_TRUE(app.monitor_during_playback);
    idle();
    // The accent dot 6 points in from the button's top-right corner.
    const auto circles = painter.of(PaintedShape::Kind::Circle);
    EXPECT_TRUE(std::any_of(circles.begin(), circles.end(), [&](const PaintedShape& s) {
        return s.radius == 3.0f && s.color == ViewColors::dark().accent;
    }));

    // Without another window there is no Linked playback button; with one, the width grows by 34.
    const float alone = app.top_bar_min_width;
    app.link_peers = {LinkPeer{.pid = 4242}};
    idle();
    EXPECT_EQ(app.top_bar_min_width - alone, 34.0f);
    click(link());
    EXPECT_EQ(app.linked_peer, 4242u);

    click(options());
    EXPECT_TRUE(app.record_options_open);
    EXPECT_EQ(app.record_options_rect.w, 6.0f + 16.0f + 13.0f + 6.0f);
    click(options());
    EXPECT_FALSE(app.record_options_open);
    EXPECT_TRUE(actions.empty());
}

TEST_F(TopPanelFrames, TransportSwitchesAndWidths) {
    click(text_centre("Takes"));
    EXPECT_TRUE(app.show_takes);
    click(text_centre("Auto-scroll"));
    EXPECT_FALSE(app.auto_scroll);
    shift = true;
    click(text_centre("Spectrum"));
    shift = false;
    EXPECT_EQ(app.display, DisplayMode::Dual);
    click(text_centre("Waveform"));
    EXPECT_EQ(app.display, DisplayMode::Waveform);
    EXPECT_TRUE(actions.empty());

    // The clock is as wide as its template + 30; switching the format resizes it and the width.
    const float bars = app.transport_min_width;
    app.time_fmt = TimeFormat::Samples;
    idle();
    EXPECT_EQ(app.transport_min_width - bars, std::ceil(8 * 8.25f + 30) - std::ceil(9 * 8.25f + 30));
    // The speed factor reaches the engine every frame, 1 while recording.
    app.varispeed = 1.5f;
    idle();
    EXPECT_EQ(app.engine.shared->rate_factor.load(), 1.5f);
    app.recording = true;
    idle();
    EXPECT_EQ(app.engine.shared->rate_factor.load(), 1.0f);
    app.recording = false;
    app.varispeed = 1.0f;
}

TEST_F(TopPanelFrames, PlayShowsPauseWhilePlaying) {
    app.engine.shared->playing.store(true);
    idle();
    // The inverted look: a text-coloured fill under the pause icon's two bars in the background colour.
    const auto fills = painter.of(PaintedShape::Kind::RectFilled);
    const ViewColors c = ViewColors::dark();
    EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [&](const PaintedShape& s) {
        return s.color == c.text && s.points[0] == Point{46, 49};
    }));
    EXPECT_EQ(std::count_if(fills.begin(), fills.end(), [&](const PaintedShape& s) { return s.color == c.background; }), 2);
    app.engine.shared->playing.store(false);
}

TEST_F(TopPanelFrames, ClockMenuQueuesSelectionCommands) {
    const Point clock = text_centre(app.format_position(0.0));
    frame(clock, false, {}, nullptr, true);
    frame(clock, false, {}, nullptr, false);
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    idle();
    ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    // The first button, "Deselect", at the top of the menu.
    const Point deselect{menu->Pos.x + 20, menu->Pos.y + g.Style.WindowPadding.y + 5};
    click(deselect);
    EXPECT_EQ(action_kinds(), std::vector<Action::Kind>{Action::Deselect});
    idle();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
}

TEST_F(TopPanelFrames, ClockMenuButtonsShareOneWidthAndEscapeCloses) {
    const Point clock = text_centre(app.format_position(0.0));
    frame(clock, false, {}, nullptr, true);
    frame(clock, false, {}, nullptr, false);
    idle();
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    // "Deselect" is as wide as the longest label's button: a click near the menu's right
    // edge, on its row, is a click on it.
    const float right = menu->Pos.x + menu->Size.x - menu->WindowPadding.x - 3.0f;
    click({right, menu->Pos.y + menu->WindowPadding.y + 5});
    EXPECT_EQ(action_kinds(), std::vector<Action::Kind>{Action::Deselect});
    actions.clear();

    frame(clock, false, {}, nullptr, true);
    frame(clock, false, {}, nullptr, false);
    idle();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    frame({-1e6f, -1e6f}, false, {Key::Escape});
    idle();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace dz
