// The Tools and Regions menus as tables of rows.
#include <gtest/gtest.h>

#include "menu/menu_builders.h"
#include "menu_rows.h"
#include "menu_states.h"

namespace dz {
namespace {

using namespace menu_test;

// Checks the rows of the Tools and Regions menus against tables built by hand. A case puts a
// MenuState into a known scenario, calls the menu builder on it and compares the result with rows
// made from a small set of flags like this one. The flags say which rows should be enabled, so the
// labels, shortcuts and actions are written down once and the cases differ only in their flags.
// The last tests look into the submenus, and at the bold items across the whole main and context
// menus.
struct ToolsFlags {
    bool audio, bake, spans;
};

// Only the last two rows depend on the flags. The others are expected to be the same in every
// case, the empty sample included.
std::vector<Row> amp_waveform_time(const ToolsFlags& f) {
    return {
        header("Amp"),
        item("Amp...", "Alt+A", Action::AmpDialog),
        item("Reverse polarity", "", Action::ReversePolarity),
        item("Normalize", "Ctrl+N", Action::Normalize),
        item("Lossy normalize", "", Action::LossyNormalize),
        item("Fade in", "Ctrl+F", Action::FadeIn),
        item("Fade out", "Alt+F", Action::FadeOut),
        item("Declick in", "", Action::DeclickIn),
        item("Declick out", "", Action::DeclickOut),
        header("Waveform"),
        item("Center", "", Action::Center),
        header("Time"),
        item("Reverse", "Alt+Left", Action::Reverse),
        item("Insert silence...", "Alt+I", Action::InsertSilenceDialog),
        item("Detect BPM", "", Action::DetectBpm, f.audio),
        item("Bake in varispeed", "", Action::BakeVarispeed, f.bake),
    };
}
// Kept apart from the other sections because its place depends on the layout: the test joins it to
// the end of the first column or to the start of the second.
std::vector<Row> channels_section() {
    return {
        header("Channels"),
        item("Swap channels", "", Action::SwapChannels),
        item("Convert left channel to mono", "", Action::LeftToMono),
        item("Convert right channel to mono", "", Action::RightToMono),
        item("Convert mono signal to mono format", "", Action::MonoFormat),
    };
}
// New take depends on audio alone, while the four region rows need at least one span to work on.
std::vector<Row> takes_regions(const ToolsFlags& f) {
    return {
        header("Takes"),
        item("New take", "Ctrl+T", Action::NewTake, f.audio),
        header("Regions"),
        item("Normalize all regions", "", Action::NormalizeRegions, f.spans),
        item("Declick in all regions", "", Action::DeclickRegionsIn, f.spans),
        item("Declick out all regions", "", Action::DeclickRegionsOut, f.spans),
        item("Perfect all regions", "", Action::PerfectRegions, f.spans),
    };
}
TEST(ToolsMenu, TwoColumnsOfSections) {
    struct Case {
        const char* what;
        Scenario scenario;
        // 0 and 1 are the two values tried here; any case with a value other than 0 is compared
        // with the second arrangement.
        std::uint8_t layout;
        float varispeed;
        ToolsFlags flags;
    };
    // Baking needs both audio and a varispeed away from 1. The empty sample at 1.5 has no audio,
    // so bake is false; Busy at 1.0 has nothing to bake; Busy at 1.01 meets both conditions. Spans
    // is true for Busy because of its region from 1000 to 5000.
    const std::vector<Case> cases = {
        {"empty sample", Scenario::Empty, 0, 1.5f, {false, false, false}},
        {"audio at varispeed 1", Scenario::Busy, 0, 1.0f, {true, false, true}},
        {"audio at varispeed 1.01", Scenario::Busy, 0, 1.01f, {true, true, true}},
        {"context layout", Scenario::Busy, 1, 1.01f, {true, true, true}},
    };
    for (const Case& c : cases) {
        MenuState s(c.scenario);
        const std::vector<MenuEntry> menu = build_tools_menu(*s.app.doc, c.layout, c.varispeed);
        // These three checks are ASSERTs because the lines after them call front(), follow the
        // block pointer and index columns 0 and 1. A failure ends the test there, so the remaining
        // cases do not run.
        ASSERT_EQ(menu.size(), 1u) << c.what;
        const auto* block = menu.front().get<MenuEntry::Columns>();
        ASSERT_NE(block, nullptr) << c.what;
        ASSERT_EQ(block->columns.size(), 2u) << c.what;
        // Layout 1 moves Channels from the bottom of the first column to the top of the second.
        const std::vector<Row> first = c.layout == 0 ? plus(amp_waveform_time(c.flags), channels_section())
                                                     : amp_waveform_time(c.flags);
        const std::vector<Row> second = c.layout == 0 ? takes_regions(c.flags)
                                                      : plus(channels_section(), takes_regions(c.flags));
        EXPECT_TRUE(rows_equal(block->columns[0], first)) << c.what;
        EXPECT_TRUE(rows_equal(block->columns[1], second)) << c.what;
    }
}

// The cases fill this by position, so the order of the fields matters: swapping two of them would
// still compile and silently change what is expected.
struct RegionsFlags {
    bool point_marker, spans, markers, selection, loops, frozen;
};

// Three flags come from the markers and are easy to mix up. Converting needs a point marker,
// snapping needs a marker of either kind, and the rows that work on regions need a span, which a
// point marker can also provide.
std::vector<Row> regions_rows(const RegionsFlags& f) {
    return {
        item("Add region...", "Alt+M", Action::AddRegion),
        item("Add marker...", "M", Action::AddMarker),
        item("Convert markers to regions", "", Action::MarkersToRegions, f.point_marker),
        item("Split region", "Alt+Shift+M", Action::SplitRegion, f.spans),
        item("Snap regions to grid", "", Action::SnapRegionsToGrid, f.markers),
        item("Add loop", "Alt+L", Action::AddLoop, f.selection),
        item("Loop on/off", "Ctrl+L", Action::ToggleLoop),
        item("Next loop", "Shift+Right", Action::NextLoop, f.loops),
        item("Previous loop", "Shift+Left", Action::PrevLoop, f.loops),
        item("Set first downbeat", "", Action::SetFirstDownbeat),
        item("Export region as WAV...", "", Action::ExportRegionWav, f.selection),
        separator(),
        item("Delete", "Shift+Ctrl+Del", Action::DeleteAtCursor, f.spans),
        item("Rename all...", "Ctrl+F2", Action::RenameAll, f.spans),
        item("Quick rename all...", "Alt+F2", Action::QuickRenameAll, f.spans),
        item("Auto rename all", "", Action::AutoRenameAll, f.spans),
        item("Trigger notes...", "", Action::TriggerNotesDialog, f.spans),
        submenu("Assign trigger notes", f.spans),
        header("Detection"),
        submenu("Auto slice"),
        item("Detect beats", "", Action::DetectBeats),
        item("Detect pitch regions", "", Action::DetectPitchRegions),
        item("Zero-cross check all regions", "", Action::ZeroCrossCheck, f.spans),
        tick("Freeze all", "", Action::FreezeRegions, f.frozen),
    };
}

TEST(RegionsMenu, RowsFollowTheMarkers) {
    struct Case {
        const char* what;
        std::vector<Marker> markers;
        bool frozen;
        RegionsFlags flags;
    };
    // The sample is 44100 frames long, so a point marker at 100 leaves a span of 44000 frames and
    // one at 44100 leaves none. Selection and loops are true in every row because Busy brings a
    // selection and a loop, and changing the markers touches neither.
    const std::vector<Case> cases = {
        {"no markers", {}, false, {false, false, false, true, true, false}},
        {"a region and a point marker", {make_marker(1000, 5000), make_marker(20000)}, false,
         {true, true, true, true, true, false}},
        // Every item is a region: nothing to convert, but something to snap.
        {"only regions", {make_marker(1000, 5000)}, false, {false, true, true, true, true, false}},
        // A point marker before the end makes a span up to the end.
        {"one point marker inside", {make_marker(100)}, false, {true, true, true, true, true, false}},
        // A point marker at the very end makes no span.
        {"one point marker at the end", {make_marker(44100)}, false, {true, false, true, true, true, false}},
        // Frozen: the tick shows and the item stays enabled, so it unfreezes too.
        {"frozen", {make_marker(100)}, true, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        MenuState s(Scenario::Busy);
        // Each case works on its own copy of the document, which keeps the audio and the loop. The
        // undo steps were set up with the original, so the markers are not changed in place there.
        DocPtr d = std::make_shared<Doc>(*s.app.doc);
        d->markers = c.markers;
        d->frozen = c.frozen;
        use_doc(s.app, d);
        EXPECT_TRUE(rows_equal(build_regions_menu(s.app), regions_rows(c.flags))) << c.what;
    }

    // The only check with selection and loops off, since all the cases above start from Busy.
    MenuState empty(Scenario::Empty);
    EXPECT_TRUE(rows_equal(build_regions_menu(empty.app), regions_rows({false, false, false, false, false, false})));
}

TEST(RegionsMenu, AutoSliceSubmenuWithTheOneBoldItem) {
    // The empty sample is enough here: the Auto slice submenu is expected with all its rows even
    // without audio. The number in each action is the strength or size, counted from 0 within its
    // own group of three.
    MenuState s(Scenario::Empty);
    EXPECT_TRUE(rows_equal(submenu_entries(build_regions_menu(s.app), "Auto slice"),
                           {
                               item("Dull auto-slicing", "", code(Action::AutoSlice, 0)),
                               item("Medium auto-slicing", "Alt+S", code(Action::AutoSlice, 1)).bolded(),
                               item("Sharp auto-slicing", "", code(Action::AutoSlice, 2)),
                               item("Small grid-slicing", "", code(Action::GridSlice, 0)),
                               item("Medium grid-slicing", "", code(Action::GridSlice, 1)),
                               item("Large grid-slicing", "", code(Action::GridSlice, 2)),
                           }));
}

// Beside the renaming: the trigger-note stepper and the four ways of giving every span a note.
TEST(RegionsMenu, AssignTriggerNotesSubmenuHasItsFourModes) {
    // Busy has a region, so the submenu has spans to act on.
    MenuState s(Scenario::Busy);
    EXPECT_TRUE(rows_equal(submenu_entries(build_regions_menu(s.app), "Assign trigger notes"),
                           {
                               item("Chromatic", "", code(Action::AssignTriggerNotes, 0)),
                               item("White keys", "", code(Action::AssignTriggerNotes, 1)),
                               item("Black keys", "", code(Action::AssignTriggerNotes, 2)),
                               item("Clear", "", code(Action::AssignTriggerNotes, 3)),
                           }));
}

// "Medium auto-slicing" is the only bold item anywhere in the menus.
void collect_bold(const std::vector<MenuEntry>& entries, std::vector<std::string>& out) {
    // An entry is asked for each kind in turn, and get gives a null pointer for the kinds it is
    // not. Submenus and columns are searched to any depth, and labels are added to out in menu
    // order, so the caller must pass it in empty.
    for (const MenuEntry& e : entries) {
        if (const auto* i = e.get<MenuEntry::Item>(); i && i->item.bold) out.push_back(i->item.label);
        if (const auto* s = e.get<MenuEntry::Submenu>()) collect_bold(s->entries, out);
        if (const auto* c = e.get<MenuEntry::Columns>())
            for (const auto& column : c->columns) collect_bold(column, out);
    }
}

TEST(RegionsMenu, OnlyOneBoldItemInTheMainAndContextMenus) {
    MenuState s(Scenario::Busy);
    // Points at the marker named Hi, so the context menu also contains the marker part and its
    // submenus are searched too.
    s.app.menu_marker = 1;
    for (const auto& menu : {build_main_menu(s.app), build_context_menu(s.app)}) {
        std::vector<std::string> bold;
        collect_bold(menu, bold);
        // Comparing the whole list checks the count as well as the label: a second bold item, or
        // the same one reached twice, would make it longer.
        EXPECT_EQ(bold, std::vector<std::string>{"Medium auto-slicing"});
    }
}

}  // namespace
}  // namespace dz
