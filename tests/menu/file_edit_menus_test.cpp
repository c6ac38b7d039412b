// The File, Format, Edit and main menus as tables of rows, on representative states.
#include <gtest/gtest.h>

#include "menu/menu_builders.h"
#include "menu_rows.h"
#include "menu_states.h"

namespace dz {
namespace {

using namespace menu_test;

// Builds menus from prepared application states and compares them, row by row, with tables written
// out in full. Functions such as this one return the expected table, with flags for the parts that
// depend on the state, so a test case only lists its flags. A submenu row is compared by label and
// enabled state alone, which is why the contents of submenus are fetched and checked separately.
// The main menu and the popups are mostly compared with the output of the individual builders, so
// the rows themselves are spelled out just once.
std::vector<Row> file_rows(bool audio, bool takes, bool spans) {
    return {
        item("New", "", Action::New),
        item("Save sample as...", "Ctrl+S", Action::SaveSample),
        item("Save sample as 24Bit .wav file...", "", Action::SaveSample24),
        item("Load sample...", "Ctrl+O", Action::OpenDialog),
        item("Package project", "Ctrl+Shift+S", Action::SaveProject, audio),
        item("Package project as...", "", Action::SaveProjectAs, audio),
        item("Export takes...", "", Action::ExportTakes, takes),
        separator(),
        submenu("Export regions", spans),
        separator(),
        item("Preferences...", "Ctrl+,", Action::OpenPreferences),
        separator(),
        submenu("About"),
        item("Export display as...", "", Action::ExportDisplay, audio),
    };
}

TEST(FileMenu, RowsFollowTheState) {
    struct Case {
        Scenario scenario;
        // Passed to build_file_menu: true appends the "Recent projects" header and its entries,
        // false leaves the menu at the fixed rows.
        bool recent;
        std::vector<Row> rows;
    };
    // The flags of file_rows are audio, takes and spans, in that order. BusyNoTakes turns off only
    // "Export takes...", and Recording gives the same rows as Busy. An empty recent list still
    // shows its header, followed by a disabled "(none)" whose action holds an empty path.
    const std::vector<Case> cases = {
        // A new empty sample has two channels but no audio: nothing to package or export.
        {Scenario::Empty, true,
         plus(file_rows(false, false, false),
              {header("Recent projects"), item("(none)", "", Action::load_path(""), false)})},
        {Scenario::Empty, false, file_rows(false, false, false)},
        {Scenario::Busy, true,
         plus(file_rows(true, true, true),
              {header("Recent projects"),
               item("Drums.dezoruv", "", Action::load_path("/home/x/Loops/Drums.dezoruv")),
               item("take.wav", "", Action::load_path("/home/x/take.wav"))})},
        {Scenario::BusyNoTakes, false, file_rows(true, false, true)},
        {Scenario::Recording, false, file_rows(true, true, true)},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so no state carries over from the one before.
        MenuState s(c.scenario);
        EXPECT_TRUE(rows_equal(build_file_menu(s.app, c.recent), c.rows))
            << scenario_name(c.scenario) << (c.recent ? " with recent files" : "");
    }
}

TEST(FileMenu, SubmenusAndRecentNames) {
    MenuState s(Scenario::Busy);
    // Three awkward paths: one ending in a slash, one with a byte that is not valid UTF-8, and the
    // bare root.
    s.app.recent = {"/home/x/", "/home/x/caf\xC3\xA9\xFF.wav", "/"};
    const std::vector<MenuEntry> menu = build_file_menu(s.app, true);
    // Both items share one action kind and differ only in the code, 0 or 1, so swapped codes would
    // show up here and nowhere else in this test.
    EXPECT_TRUE(rows_equal(submenu_entries(menu, "Export regions"),
                           {item("For common use...", "", code(Action::ExportRegions, 0)),
                            item("For sampler use...", "", code(Action::ExportRegions, 1))}));
    EXPECT_TRUE(rows_equal(submenu_entries(menu, "About"),
                           {item("About Dezoruv", "", Action::ShowAbout),
                            item("Check for updates...", "", Action::CheckForUpdates)}));
    // Labels are the file names, decoded leniently; the action loads the path as stored.
    const std::vector<MenuEntry> recent(menu.end() - 3, menu.end());
    // "/home/x/" is labelled "x", its last named part, and "/" has none, so its label is empty.
    // The byte FF is shown as U+FFFD, the bytes EF BF BD, but stays FF in the action; a path
    // rebuilt from the label would name a different file.
    EXPECT_TRUE(rows_equal(recent, {item("x", "", Action::load_path("/home/x/")),
                                    item("caf\xC3\xA9\xEF\xBF\xBD.wav", "", Action::load_path("/home/x/caf\xC3\xA9\xFF.wav")),
                                    item("", "", Action::load_path("/"))}));
}

TEST(FormatMenu, PrecisionAndChannelCircles) {
    struct Case {
        const char* what;
        std::size_t channels;
        Depth depth;
        // Whether each of the four circles is filled, in menu order.
        bool int16, float32, mono, stereo;
    };
    // The two precision circles follow the depth, with one of them filled in each case. The
    // channel circles are filled only for exactly one or two channels, so with none or three both
    // stay empty.
    const std::vector<Case> cases = {
        {"16-bit mono", 1, Depth::Int16, true, false, true, false},
        {"float stereo", 2, Depth::Float32, false, true, false, true},
        {"no channel", 0, Depth::Float32, false, true, false, false},
        {"three channels", 3, Depth::Int16, true, false, false, false},
    };
    for (const Case& c : cases) {
        DocPtr d = make_doc(c.channels, 10);
        // The depth is set after the document is made, because make_doc is given only the channel
        // count and the length.
        d->depth = c.depth;
        // The precision items share one action kind, with code 0 for 16 bit and 1 for 32 bit
        // float; the channel items have an action kind each.
        EXPECT_TRUE(rows_equal(build_format_menu(*d),
                               {
                                   item("Edit properties...", "F2", Action::EditProperties),
                                   header("Precision"),
                                   circle("16Bit int", "", code(Action::SetPrecision, 0), c.int16),
                                   circle("32Bit float", "", code(Action::SetPrecision, 1), c.float32),
                                   header("Channels"),
                                   circle("Mono", "", Action::ConvertToMono, c.mono),
                                   circle("Stereo", "", Action::ConvertToStereo, c.stereo),
                               }))
            << c.what;
    }
}

// Expected Edit menu. The first four flags enable rows: history governs both Undo and its submenu,
// selection the six rows that act on a selected part, clipboard the three pastes, and loops only
// "Delete part after loop". The last two flags set ticks and leave their rows enabled.
std::vector<Row> edit_rows(bool history, bool selection, bool clipboard, bool loops, bool undo_large, bool smooth) {
    return {
        item("Undo", "Ctrl+Z", Action::Undo, history),
        submenu("Undo history", history),
        tick("Enable undo for large samples", "", Action::ToggleUndoLarge, undo_large),
        separator(),
        item("Cut", "Ctrl+X", Action::Cut, selection),
        item("Copy", "Ctrl+C", Action::Copy, selection),
        separator(),
        item("Paste insert", "Ctrl+V", Action::PasteInsert, clipboard),
        item("Paste replace", "Ctrl+Shift+V", Action::PasteReplace, clipboard),
        item("Paste mix", "Ctrl+Alt+Shift+V", Action::PasteMix, clipboard),
        separator(),
        item("Clear", "Shift+Del", Action::Clear, selection),
        item("Delete", "Del", Action::Delete, selection),
        item("Trim", "Ctrl+Del", Action::Trim, selection),
        item("Delete part after loop", "Alt+Del", Action::DeleteAfterLoop, loops),
        item("Insert silence", "Ins", Action::InsertSilenceHere, selection),
        separator(),
        tick("Click-free (smooth) editing", "C", Action::ToggleSmoothEditing, smooth),
    };
}

TEST(EditMenu, RowsFollowTheState) {
    {
        MenuState s(Scenario::Empty);
        // Nothing to undo, select, paste or loop, so those rows are disabled, while both ticks are
        // on without the test having set them.
        EXPECT_TRUE(rows_equal(build_edit_menu(s.app), edit_rows(false, false, false, false, true, true)));
        // The submenu row is disabled, yet its list is not empty: it holds one disabled
        // placeholder with UINT64_MAX as index, which matches no real step.
        EXPECT_TRUE(rows_equal(submenu_entries(build_edit_menu(s.app), "Undo history"),
                               {item("(empty)", "", index(Action::UndoTo, UINT64_MAX), false)}));
    }
    {
        MenuState s(Scenario::Busy);
        // Both options are switched off here, so that together with the empty state each tick is
        // seen on and off.
        s.app.undo_large = false;
        s.app.smooth = false;
        EXPECT_TRUE(rows_equal(build_edit_menu(s.app), edit_rows(true, true, true, true, false, false)));
        // Newest first; each undoes its step and every newer one.
        EXPECT_TRUE(rows_equal(submenu_entries(build_edit_menu(s.app), "Undo history"),
                               {item("Normalize", "", index(Action::UndoTo, 2)),
                                item("Fade in", "", index(Action::UndoTo, 1)),
                                item("Cut", "", index(Action::UndoTo, 0))}));
    }
    {
        // A selection whose start equals its end counts as none.
        MenuState s(Scenario::Busy);
        // Only the six selection rows change from the busy state: with 2000 to 2000 they are
        // disabled, while undo, paste and the loop row stay enabled.
        s.app.selection = Selection{2000, 2000};
        EXPECT_TRUE(rows_equal(build_edit_menu(s.app), edit_rows(true, false, true, true, true, true)));
    }
}

// Checks the main menu's own rows, then that each submenu holds what its separate builder returns
// for the same state. Select and Zoom are written out as tables instead, as no separate builder is
// called for them here.
TEST(MainMenu, SubmenusSelectAndZoom) {
    for (Scenario scenario : {Scenario::Empty, Scenario::Busy}) {
        MenuState s(scenario);
        const bool busy = scenario == Scenario::Busy;
        const std::vector<MenuEntry> menu = build_main_menu(s.app);
        // The same table serves both states: the submenu rows stay enabled even when the sample is
        // empty.
        EXPECT_TRUE(rows_equal(menu, {submenu("File"), submenu("Format"), separator(), submenu("Edit"),
                                      submenu("Tools"), submenu("Regions"), separator(), submenu("View"),
                                      submenu("Snap"), submenu("Select"), submenu("Zoom")}))
            << scenario_name(scenario);
        // The File submenu is the variant with recent projects, hence the true.
        EXPECT_EQ(submenu_entries(menu, "File"), build_file_menu(s.app, true));
        EXPECT_EQ(submenu_entries(menu, "Format"), build_format_menu(*s.app.doc));
        EXPECT_EQ(submenu_entries(menu, "Edit"), build_edit_menu(s.app));
        EXPECT_EQ(submenu_entries(menu, "Tools"), build_tools_menu(*s.app.doc, 0, s.app.varispeed));
        EXPECT_EQ(submenu_entries(menu, "Regions"), build_regions_menu(s.app));
        EXPECT_EQ(submenu_entries(menu, "View"), build_view_menu(s.app));
        EXPECT_EQ(submenu_entries(menu, "Snap"), build_snap_menu(s.app));
        // "Select zoomed part" is the one row here that does not depend on the state; the others
        // need the busy one.
        EXPECT_TRUE(rows_equal(submenu_entries(menu, "Select"),
                               {
                                   item("Deselect", "Up", Action::Deselect, busy),
                                   item("Select before current selection", "", Action::SelectBefore, busy),
                                   item("Select after current selection", "", Action::SelectAfter, busy),
                                   item("Select zoomed part", "Ctrl+A", Action::SelectZoomed),
                                   item("Select previous region", "Left", Action::SelectPrevRegion, busy),
                                   item("Select next region", "Right", Action::SelectNextRegion, busy),
                                   item("Go to previous region", "Shift+Ctrl+Left", Action::GotoPrevRegion, busy),
                                   item("Go to next region", "Shift+Ctrl+Right", Action::GotoNextRegion, busy),
                               }))
            << scenario_name(scenario);
        // No row depends on the state, so even "Zoom on selection" is enabled for the empty
        // sample.
        EXPECT_TRUE(rows_equal(submenu_entries(menu, "Zoom"),
                               {
                                   item("Zoom in 2x", "PgUp", Action::ZoomIn),
                                   item("Zoom out 2x", "PgDn", Action::ZoomOut),
                                   item("Zoom out full", "Home", Action::ZoomFull),
                                   item("Zoom on selection", "End", Action::ZoomSelection),
                                   item("Zoom on left of selection", "Ctrl+Left", Action::ZoomSelectionLeft),
                                   item("Zoom on right of selection", "Ctrl+Right", Action::ZoomSelectionRight),
                               }));
    }
}

TEST(PopupEntries, EachKindHasItsBuilderAndRecordingChangesNoMenu) {
    MenuState busy(Scenario::Busy);
    // The marker popup is built for the marker this index names, so it is set before any popup is
    // compared.
    busy.app.menu_marker = 0;
    // Entries are compared directly here, not as rows, so the contents of submenus count too.
    EXPECT_EQ(build_popup_entries(busy.app, PopupKind::MainMenu), build_main_menu(busy.app));
    EXPECT_EQ(build_popup_entries(busy.app, PopupKind::ToolsMenu), build_tools_menu(*busy.app.doc, 0, busy.app.varispeed));
    EXPECT_EQ(build_popup_entries(busy.app, PopupKind::EditMenu), build_edit_menu(busy.app));
    EXPECT_EQ(build_popup_entries(busy.app, PopupKind::SnapMenu), build_snap_menu(busy.app));
    EXPECT_EQ(build_popup_entries(busy.app, PopupKind::MarkerMenu), build_context_menu(busy.app));

    // Items stay enabled while recording or punching in: the dispatcher refuses what cannot run.
    for (Scenario scenario : {Scenario::Recording, Scenario::PunchIn}) {
        MenuState s(scenario);
        // Must be the same index as in the busy state, or the marker menus could differ for a
        // reason unrelated to recording.
        s.app.menu_marker = 0;
        // Goes through the same five kinds as above. A kind added there belongs in this list as
        // well, or its behaviour while recording goes unchecked.
        for (PopupKind kind : {PopupKind::MainMenu, PopupKind::ToolsMenu, PopupKind::EditMenu, PopupKind::SnapMenu,
                               PopupKind::MarkerMenu})
            EXPECT_EQ(build_popup_entries(s.app, kind), build_popup_entries(busy.app, kind))
                << scenario_name(scenario) << " kind " << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace dz
