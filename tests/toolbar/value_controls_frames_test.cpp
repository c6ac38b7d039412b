// The tempo field, the time-signature list and the speed knob over scripted toolkit frames:
// display, typing with Enter, Escape and a click elsewhere, drag, steps and the list.
#include <gtest/gtest.h>

#include "bar_frames.h"
#include "toolbar/tempo_controls.h"
#include "ui/imgui_painter.h"

namespace dz {
namespace {

class ValueControlsFrames : public BarFrames {
protected:
    void SetUp() override {
        set_doc(make_doc(1, 44100));
        idle();
    }
    // The tempo field: after the strip (8..150) and the clock (158..263), 85 wide, rows 47..79.
    static constexpr ViewRect kField{271, 47, 356, 79};
    static Point field_text() { return {290, 63}; }
    static Point faster() { return {kField.right - 12, 55}; }
    static Point slower() { return {kField.right - 12, 71}; }

    // Clicks the field: the text field holds the keyboard focus from the click's frame on.
    void start_typing() {
        click(field_text());
        EXPECT_NE(GImGui->ActiveId, 0u);
    }
};

TEST_F(ValueControlsFrames, DisplayShowsWholeAndFraction) {
    const PaintedShape* whole = painter.find_text("120");
    const PaintedShape* fraction = painter.find_text(".000");
    ASSERT_TRUE(whole && fraction);
    EXPECT_EQ(whole->width, 15.5f);
    EXPECT_EQ(fraction->width, 11.5f);
    EXPECT_EQ(fraction->points[0].x, whole->points[0].x + 0.5f * 15.5f * 3);
    // The block is centred between the field's left edge and its step buttons.
    EXPECT_FLOAT_EQ(whole->points[0].x + (3 * 7.75f + 4 * 5.75f) / 2, (kField.left + kField.right - 24) / 2);
    EXPECT_FLOAT_EQ(fraction->points[0].y + 11.5f / 2, 63.0f + 2.0f);

    // The step chevrons, in weak text, are painted over the field's frame: down in the upper
    // half (Faster), up in the lower one.
    std::ptrdiff_t frame = -1;
    std::vector<std::ptrdiff_t> chevrons;
    for (std::size_t i = 0; i < painter.shapes.size(); ++i) {
        const PaintedShape& s = painter.shapes[i];
        if (s.kind == PaintedShape::Kind::RectFilled && s.points[0] == Point{kField.left, kField.top}) frame = i;
        if (s.kind == PaintedShape::Kind::Polyline && s.points.size() == 3 && s.points[0].x == kField.right - 16) {
            chevrons.push_back(i);
            EXPECT_EQ(s.color, ViewColors::dark().weak_text);
            EXPECT_EQ(s.points[1].y - s.points[0].y, chevrons.size() == 1 ? 4.0f : -4.0f);
        }
    }
    ASSERT_EQ(chevrons.size(), 2u);
    EXPECT_GT(chevrons[0], frame);
}

TEST_F(ValueControlsFrames, TypingCommitsOnEnterAndClickAwayButNotOnEscape) {
    struct Case {
        const char* name;
        const char* typed;
        Key key;            // Enter, Escape, or Unknown for a click elsewhere
        float bpm_after;
    };
    const Case cases[] = {
        {"Enter", "150", Key::Enter, 150.0f},
        {"Escape after editing", "90", Key::Escape, 120.0f},
        {"click elsewhere commits", "98.5", Key::Unknown, 98.5f},
        {"letters", "fast", Key::Enter, 120.0f},
        {"nan", "nan", Key::Enter, 120.0f},
        {"inf", "inf", Key::Enter, 120.0f},
        {"1e9 is clamped", "1e9", Key::Enter, 999.999f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.bpm = 120.0f;
        start_typing();
        ASSERT_EQ(app.tempo_edit_text, "120");
        frame({-1e6f, -1e6f}, false, {}, c.typed);  // replaces the selected text
        EXPECT_EQ(app.tempo_edit_text, c.typed);
        if (c.key == Key::Unknown) {
            click({700, 20});
        } else {
            frame({-1e6f, -1e6f}, false, {c.key});
        }
        idle();
        EXPECT_FALSE(app.tempo_edit_text);
        EXPECT_FLOAT_EQ(app.bpm, c.bpm_after);
    }
}

TEST_F(ValueControlsFrames, DragAndStepButtons) {
    app.bpm = 120.4f;
    // Press, then move up past the drag threshold: 3 points of upward drag per BPM.
    frame(field_text(), true);
    frame({field_text().x, field_text().y - 6}, true);  // 6 up: two BPM from the rounded 120
    frame({field_text().x, field_text().y - 6}, false);
    EXPECT_FLOAT_EQ(app.bpm, 122.0f);
    EXPECT_FALSE(app.tempo_edit_text);  // a drag is not a click

    app.bpm = 98.25f;
    click(faster());
    EXPECT_FLOAT_EQ(app.bpm, 99.25f);
    shift = true;
    click(slower());
    shift = false;
    EXPECT_FLOAT_EQ(app.bpm, 99.15f);
    EXPECT_FALSE(app.tempo_edit_text);
}

TEST_F(ValueControlsFrames, TimeSignatureListChangesTheBaseOrTheMarker) {
    const Point button = text_centre("4/4");
    click(button);
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    idle();
    ImGuiWindow* list = g.OpenPopupStack[0].Window;
    ASSERT_TRUE(list);
    // The first entry is 3/4.
    click({list->Pos.x + 15, list->Pos.y + g.Style.WindowPadding.y + 4});
    EXPECT_EQ(app.beats_per_bar, 3u);
    EXPECT_TRUE(app.undo_stack.empty());
    idle();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);

    // A second click on the button while the list is open closes it.
    click(text_centre("3/4"));
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    click(text_centre("3/4"));
    idle();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);

    // While capturing, the choice is refused with the reason.
    app.capturing = true;
    click(text_centre("3/4"));
    idle();
    list = g.OpenPopupStack[0].Window;
    click({list->Pos.x + 15, list->Pos.y + g.Style.WindowPadding.y + 4 + g.FontSize + g.Style.ItemSpacing.y});
    EXPECT_EQ(app.beats_per_bar, 3u);
    EXPECT_EQ(app.status.text, "Stop recording first");
    app.capturing = false;
}

TEST_F(ValueControlsFrames, TimeSignatureListFitsItsEntriesMarksTheCurrentOneAndClosesOnEscape) {
    const Point button = text_centre("4/4");
    click(button);
    idle();
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* list = g.OpenPopupStack[0].Window;
    ASSERT_TRUE(list);
    // As wide as the button ("10/4" at 15 + 22) at least, and wide enough for "11/4" with its
    // padding on both sides.
    EXPECT_GE(list->Size.x, 0.5f * 15.0f * 4 + 22.0f);
    EXPECT_GE(list->Size.x, ImGui::CalcTextSize("11/4").x + 2.0f * list->WindowPadding.x);
    // The current entry is filled with the selection colour; none other is.
    const ImU32 selection = to_imgui_color(ViewColors::for_theme(app.dark_theme).selection);
    int filled = 0;
    for (const ImDrawVert& v : list->DrawList->VtxBuffer) filled += v.col == selection;
    EXPECT_GT(filled, 0);
    // Escape closes it without a choice.
    frame({-1e6f, -1e6f}, false, {Key::Escape});
    idle();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_EQ(app.beats_per_bar, 4u);
}

TEST_F(ValueControlsFrames, SpeedKnobDragAndDoubleClick) {
    const Point knob = text_centre("Speed");
    frame(knob, true);
    frame({knob.x, knob.y - 10}, true);
    frame({knob.x, knob.y - 90}, true);  // 80 points up: one octave
    frame({knob.x, knob.y - 90}, false);
    EXPECT_FLOAT_EQ(app.varispeed, 2.0f);
    ASSERT_TRUE(painter.find_text("2.00x"));
    EXPECT_EQ(painter.find_text("2.00x")->color, ViewColors::dark().accent);
    click(knob);
    click(knob);
    EXPECT_FLOAT_EQ(app.varispeed, 1.0f);
}

}  // namespace
}  // namespace dz
