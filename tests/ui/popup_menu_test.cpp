// The pop-up menu host and renderer over scripted pointer frames: clicks queue one action,
// tick items stay open, submenus open on hover within their parent, Escape and outside presses
// close, and the placement arithmetic.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/dispatch_dialog.h"
#include "menu/menu_builders.h"
#include "menu/popup_menu.h"
#include "scripted_frames.h"
#include "support/test_app.h"
#include "ui/frame.h"
#include "ui/menu_renderer.h"
#include "ui/popup_host.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

class PopupMenuTest : public TestApp {
protected:
    PopupMenuTest() {
        set_doc(make_doc(2, 44100));
        frames.frame({}, [] {});
    }
    // One frame of the pop-up host alone over an 1200 × 600 window.
    void frame(Mouse mouse, bool escape = false) {
        frames.frame(mouse, [&] {
            draw_popup_menu(app, actions, PopupFrameInput{escape, primary_press_position(), popup_area({0, 0, 1200, 600})});
        });
    }
    void open(PopupKind kind, ViewRect button = {8, 1, 57, 29}) { toggle_popup(app, kind, button); }
    // Opens the main menu and hovers its first row, "File", until its submenu shows: the root level.
    ViewRect open_file_menu() {
        open(PopupKind::MainMenu);
        frame({});
        const ViewRect root = app.popup->level_rects[0];
        frame({row_centre(root, 0)});
        frame({row_centre(root, 0)});
        return root;
    }
    // The centre of row `row` of a level drawn at `level_rect` (one column).
    static Point row_centre(const ViewRect& level, int row, float x = 100) { return {level.left + x, level.top + 2 + 31.0f * row + 15.5f}; }

    ScriptedFrames frames;
    std::vector<Action> actions;
};

TEST_F(PopupMenuTest, HoverOpensTheSubmenuAndAClickQueuesExactlyOneAction) {
    open(PopupKind::MainMenu);
    frame({});
    ASSERT_TRUE(app.popup);
    ASSERT_EQ(app.popup->level_rects.size(), 1u);
    const ViewRect root = app.popup->level_rects[0];
    EXPECT_EQ(root.left, 8.0f);
    EXPECT_EQ(root.top, 33.0f);  // 4 under the button
    EXPECT_EQ(root.width(), 210.0f);

    // Hovering "File" (row 0) opens its submenu right of the column, at the row's top.
    frame({row_centre(root, 0)});
    EXPECT_EQ(app.popup->open_path, (std::vector<std::size_t>{0}));
    frame({row_centre(root, 0)});
    ASSERT_EQ(app.popup->level_rects.size(), 2u);
    const ViewRect file = app.popup->level_rects[1];
    EXPECT_EQ(file.left, root.right - 1);
    EXPECT_GE(file.top, root.top);
    EXPECT_LE(file.top, root.bottom - 31);

    // "New" is the File menu's first row: press, then release, queues it once and closes.
    const Point at = row_centre(file, 0);
    frame({at});
    frame({at, true});
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(app.popup);
    frame({at});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], Action(Action::New));
    EXPECT_FALSE(app.popup);
    frame({at});
    EXPECT_EQ(actions.size(), 1u);
}

// A recent file of a long name (a title of 250 bytes) makes no level wider than a column may be, and
// the File menu opens within the window, where its rows can be reached.
TEST_F(PopupMenuTest, ARecentFileOfALongNameKeepsTheFileMenuInTheWindow) {
    std::string name = "Kick ";
    while (name.size() < 250) name += "\xc3\xa4";
    app.recent = {"/music/" + name + ".wav"};
    open_file_menu();
    ASSERT_EQ(app.popup->level_rects.size(), 2u);
    const ViewRect file = app.popup->level_rects[1];
    EXPECT_GE(file.left, 0.0f);
    EXPECT_LE(file.right, 1200.0f);
    EXPECT_LE(file.width(), kMenuColumnMostWidth);
    // Its first row, "New", is where the pointer finds it.
    const Point at = row_centre(file, 0);
    frame({at});
    frame({at, true});
    frame({at});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], Action(Action::New));
}

TEST_F(PopupMenuTest, HoveringAnotherRowClosesDeeperLevelsAndSubmenusStayInTheirParent) {
    open(PopupKind::MainMenu, {8, 500, 57, 528});  // low in the window: the menu moves up
    frame({});
    const ViewRect root = app.popup->level_rects[0];
    EXPECT_EQ(root.bottom, 600 - 4.0f);
    for (int row : {1, 0}) {  // Format, then File
        frame({row_centre(root, row, 50)});
        frame({row_centre(root, row, 50)});
        ASSERT_EQ(app.popup->level_rects.size(), 2u) << row;
        const ViewRect sub = app.popup->level_rects[1];
        EXPECT_LE(sub.bottom, 600 - 4.0f) << row;  // moved up to fit
        EXPECT_EQ(app.popup->open_path, (std::vector<std::size_t>{static_cast<std::size_t>(row)}));
    }
    // Hovering a separator changes nothing; hovering "Edit" (row 3) replaces the open submenu.
    frame({{root.left + 50, root.top + 2 + 62 + 4}});
    EXPECT_EQ(app.popup->open_path, (std::vector<std::size_t>{0}));
    frame({{root.left + 50, root.top + 2 + 62 + 9 + 15}});
    EXPECT_EQ(app.popup->open_path, (std::vector<std::size_t>{3}));
}

TEST_F(PopupMenuTest, MarkedItemsStayOpenWithTheirMarkFlippedNextFrame) {
    open(PopupKind::SnapMenu);
    frame({});
    const ViewRect level = app.popup->level_rects[0];
    const auto entries = build_snap_menu(app);
    std::size_t row = 0;
    float y = level.top + 2;
    for (; row < entries.size(); ++row) {
        const auto* item = entries[row].get<MenuEntry::Item>();
        if (item && item->item.mark != MarkKind::None && !item->item.on) break;
        y += menu_row_height(entries[row]);
    }
    ASSERT_LT(row, entries.size());
    const bool before = entries[row].get<MenuEntry::Item>()->item.on;
    const Point at{level.left + 100, y + 15.5f};
    frame({at});
    frame({at, true});
    frame({at});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(app.popup);  // a tick item leaves the menu open
    for (const Action& a : actions) dispatch(app, a);
    actions.clear();
    frame({at});
    ASSERT_TRUE(app.popup);
    EXPECT_EQ(app.popup->entries[row].get<MenuEntry::Item>()->item.on, !before);
}

// The centre of the row labelled `label` in level `level` of the open pop-up (a plain item or
// a submenu of the level's first column), as the host laid it out in the last frame.
std::optional<Point> labelled_row_centre(const PopupMenu& popup, std::size_t level, std::string_view label,
                                         float available) {
    const std::vector<MenuEntry>* list = menu_level(popup.entries, popup.open_path, level);
    if (!list || level >= popup.level_rects.size()) return std::nullopt;
    for (std::size_t row = 0; row < list->size(); ++row) {
        const MenuEntry& e = (*list)[row];
        const auto* item = e.get<MenuEntry::Item>();
        const auto* sub = e.get<MenuEntry::Submenu>();
        if (!(item && item->item.label == label) && !(sub && sub->label == label)) continue;
        const auto at = row_position(split_menu_columns(*list, available), row);
        if (!at || at->column != 0) return std::nullopt;
        const ViewRect& rect = popup.level_rects[level];
        return Point{rect.left + 60, rect.top + at->top + 15.5f};
    }
    return std::nullopt;
}

// The trigger-note stepper and the four assign modes sit in the Regions menu beside the
// renaming, and choosing them queues their actions.
TEST_F(PopupMenuTest, TriggerNoteItemsOfTheRegionsMenuQueueTheirActions) {
    make_doc_unique(app.doc).markers = {make_marker(1000), make_marker(20000)};
    const auto tall_frame = [&](Mouse mouse) {
        frames.frame(mouse, [&] {
            draw_popup_menu(app, actions, PopupFrameInput{false, primary_press_position(), popup_area({0, 0, 1200, 1000})});
        });
    };
    ImGui::GetIO().DisplaySize.y = 1000.0f;
    const float available = popup_area({0, 0, 1200, 1000}).available_height();
    // Hovers the rows of `path` level by level, then clicks the last one.
    const auto choose = [&](std::initializer_list<std::string_view> path) {
        open(PopupKind::MainMenu);
        tall_frame({});
        std::size_t level = 0;
        for (std::string_view label : path) {
            ASSERT_TRUE(app.popup) << label;
            const std::optional<Point> at = labelled_row_centre(*app.popup, level, label, available);
            ASSERT_TRUE(at) << label;
            tall_frame({*at});
            tall_frame({*at});
            if (label == *(path.end() - 1)) {
                tall_frame({*at, true});
                tall_frame({*at});
            }
            ++level;
        }
    };
    choose({"Regions", "Trigger notes..."});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], Action(Action::TriggerNotesDialog));
    EXPECT_FALSE(app.popup);
    for (const auto& [label, mode] : {std::pair{"Chromatic", 0u}, std::pair{"White keys", 1u},
                                      std::pair{"Black keys", 2u}, std::pair{"Clear", 3u}}) {
        actions.clear();
        choose({"Regions", "Assign trigger notes", label});
        ASSERT_EQ(actions.size(), 1u) << label;
        EXPECT_EQ(actions[0], Action::with_code(Action::AssignTriggerNotes, mode)) << label;
    }

    // What they open and do: the stepper over both spans; white keys from 60.
    dispatch(app, Action(Action::TriggerNotesDialog));
    ASSERT_TRUE(app.pending_dialog);
    const auto* stepper = app.pending_dialog->get<PendingDialog::TriggerNotes>();
    ASSERT_TRUE(stepper);
    EXPECT_EQ(stepper->items.size(), 2u);
    dispatch(app, Action::with_code(Action::AssignTriggerNotes, 1));
    EXPECT_EQ(app.doc->markers[0].trigger_note, 60);
    EXPECT_EQ(app.doc->markers[1].trigger_note, 62);
}

TEST_F(PopupMenuTest, EscapeAndOutsidePressesClose) {
    // Escape closes even with a submenu open.
    const ViewRect root = open_file_menu();
    ASSERT_EQ(app.popup->level_rects.size(), 2u);
    frame({row_centre(root, 0)}, true);
    EXPECT_FALSE(app.popup);

    // A press on the opening button is left to the button; one outside every level closes.
    open(PopupKind::MainMenu);
    frame({});
    frame({{20, 15}, true});
    EXPECT_TRUE(app.popup);
    frame({{20, 15}});
    frame({{900, 400}, true});
    EXPECT_FALSE(app.popup);
    EXPECT_TRUE(actions.empty());
}

TEST_F(PopupMenuTest, ALevelTallerThanTheWindowEndsBetweenRowsAndScrolls) {
    // Tools in a window 300 points high: its level scrolls from the area's top.
    const auto area_frame = [&](Mouse mouse, float wheel = 0.0f) {
        ImGui::GetIO().MouseWheel = wheel;
        frames.frame(mouse, [&] {
            draw_popup_menu(app, actions, PopupFrameInput{false, primary_press_position(), popup_area({0, 0, 1200, 300})});
        });
    };
    open(PopupKind::ToolsMenu);
    area_frame({});
    area_frame({});
    ASSERT_TRUE(app.popup);
    const ViewRect level = app.popup->level_rects[0];
    EXPECT_EQ(level.top, 2.0f);
    EXPECT_LE(level.bottom, 296.0f);
    // Its lower edge lies where a row of the tallest column ends.
    const MenuColumns columns = split_menu_columns(build_popup_entries(app, PopupKind::ToolsMenu), 292.0f);
    std::vector<float> ends;
    for (const auto& column : columns.columns) {
        float y = 2.0f;
        for (const MenuEntry& e : column) ends.push_back(y += menu_row_height(e));
    }
    EXPECT_NE(std::find(ends.begin(), ends.end(), level.height()), ends.end()) << level.height();
    // The wheel scrolls it; the level stays where it is.
    const ImGuiWindow* window = ImGui::FindWindowByName("##popup_level_0");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Scroll.y, 0.0f);
    area_frame({{level.left + 50, level.top + 100}});
    area_frame({{level.left + 50, level.top + 100}}, -1.0f);
    area_frame({{level.left + 50, level.top + 100}});
    EXPECT_GT(window->Scroll.y, 0.0f);
    ASSERT_TRUE(app.popup);
    EXPECT_EQ(app.popup->level_rects[0], level);
}

TEST(PopupPlacement, ScrollingLevelsShowWholeRowsAndWhichEdgesHaveMore) {
    const MenuEntry row = MenuEntry::item(MenuItem("Row", "", Action::New, true));
    const std::vector<MenuEntry> rows(10, row), short_rows(2, row);
    // 2 + 3 × 31 = 95 fits in 100; 2 + 4 × 31 does not.
    EXPECT_EQ(whole_rows_height({rows}, 100.0f), 95.0f);
    // The tallest column decides, whichever side it is on.
    EXPECT_EQ(whole_rows_height({short_rows, rows}, 200.0f), 188.0f);
    // A separator is a row too.
    EXPECT_EQ(whole_rows_height({{row, MenuEntry::separator(), row, row}}, 50.0f), 42.0f);
    // Not even one row: the whole height.
    EXPECT_EQ(whole_rows_height({rows}, 20.0f), 20.0f);

    struct Case {
        float scroll, max_scroll;
        MoreRows more;
    };
    for (const Case& c : {Case{0, 0, {false, false}}, Case{0, 120, {false, true}}, Case{60, 120, {true, true}},
                          Case{120, 120, {true, false}}, Case{0.3f, 120, {false, true}}, Case{119.7f, 120, {true, false}}})
        EXPECT_EQ(more_rows(c.scroll, c.max_scroll), c.more) << c.scroll << " of " << c.max_scroll;
}

TEST(PopupPlacement, ColumnsWidthsAndEdges) {
    const PopupArea area = popup_area({0, 0, 1000.01f, 500});
    EXPECT_EQ(area.right, 1000.0f);  // rounded to 1/32 point
    EXPECT_EQ(area.available_height(), 492.0f);
    EXPECT_EQ(popup_area({0, 0, 300, 100}).available_height(), 120.0f);

    // Near the right edge the root level opens leftwards from the edge less 2.
    const LevelPlacement right = place_root_level({900, 40}, 250, 260, 200, area);
    EXPECT_EQ(right.rect, (ViewRect{738, 40, 998, 240}));
    const LevelPlacement left = place_root_level({100, 40}, 250, 260, 200, area);
    EXPECT_EQ(left.rect.left, 100.0f);
    // Too low: moved up to end 4 above the bottom; taller than the area: scrolls from the top.
    EXPECT_EQ(place_root_level({100, 400}, 250, 260, 200, area).rect.top, 296.0f);
    const LevelPlacement tall = place_root_level({100, 40}, 250, 260, 600, area);
    EXPECT_TRUE(tall.scroll);
    EXPECT_EQ(tall.rect, (ViewRect{100, 2, 360, 494}));

    // A submenu opens right of its column less 1, or leftwards from its left edge + 1; its top
    // stays within [parent top, parent bottom − 31].
    const ViewRect parent{100, 50, 350, 300};
    EXPECT_EQ(place_submenu_level(100, 350, 290, parent, 250, 250, 100, area).rect, (ViewRect{349, 269, 599, 369}));
    EXPECT_EQ(place_submenu_level(700, 950, 20, parent, 250, 250, 100, area).rect, (ViewRect{451, 50, 701, 150}));
    // Too wide for the room on either side: from the window's left edge, over its parent.
    EXPECT_EQ(place_submenu_level(100, 350, 290, parent, 900, 520, 100, area).rect, (ViewRect{2, 269, 522, 369}));

    // Columns: the row of the second column is numbered from its first row.
    MenuColumns columns;
    columns.columns = {{MenuEntry::header("A"), MenuEntry::separator()}, {MenuEntry::separator(), MenuEntry::header("B")}};
    columns.first_rows = {0, 3};
    const auto at = row_position(columns, 4);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->column, 1u);
    EXPECT_EQ(at->top, 2.0f + 9.0f);
    EXPECT_FALSE(row_position(columns, 2));  // the dropped separator

    // Estimates: 8.6 per label byte + 40 + 7 per shortcut byte + 60, at least 250 a column.
    const std::vector<MenuEntry> wide = {MenuEntry::item(MenuItem(std::string(30, 'x'), "Ctrl+S", Action::New, true))};
    EXPECT_FLOAT_EQ(estimated_level_width({wide, wide}), 2 * (8.6f * 30 + 40 + 42 + 60));
    EXPECT_FLOAT_EQ(estimated_submenu_width(wide, 400), 8.6f * 30 + 40 + 42 + 60);
    EXPECT_FLOAT_EQ(estimated_submenu_width(wide, 10), 2 * (8.6f * 30 + 40 + 42 + 60));

    // Widths: label at 14 semibold + 68, shortcut at 12 + 32 (recording metrics: 0.5 × size a byte).
    RecordingPainter measure;
    EXPECT_EQ(menu_column_width(measure, wide, 250), std::ceil(7.0f * 30 + 68 + 36 + 32));
    EXPECT_EQ(menu_column_width(measure, {MenuEntry::header("Straße")}, 10), std::ceil(5.5f * 7 + 32));
    // A label too long for the widest column: the column is that wide, and its estimate no wider.
    const std::vector<MenuEntry> long_label = {MenuEntry::item(MenuItem(std::string(300, 'x'), "", Action::New, true))};
    EXPECT_EQ(menu_column_width(measure, long_label, 250), kMenuColumnMostWidth);
    EXPECT_FLOAT_EQ(estimated_level_width({long_label}), kMenuColumnMostWidth);
}

// A label cut to its room ends between two characters, with "…" (recording metrics: 7 points a
// byte at 14).
TEST(PopupPlacement, ALabelTooLongForItsRoomEndsInAnEllipsis) {
    RecordingPainter measure;
    const auto within = [&](std::string_view label, float room) {
        return label_within(measure, FontFamily::Proportional, label, 14.0f, room);
    };
    EXPECT_EQ(within("Kick.wav", 56), "Kick.wav");
    EXPECT_EQ(within("Kick drum take.wav", 70), "Kick dr\xE2\x80\xA6");              // 7 + 3 bytes
    EXPECT_EQ(within("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 56), "\xc3\xa4\xc3\xa4\xE2\x80\xA6");  // 4 + 3 bytes fit in 8
    EXPECT_EQ(within("Kick.wav", 10), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace dz
