// The Tools menu (two columns of titled sections) and the Regions menu.
#include <algorithm>

#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

namespace {

using Rows = std::vector<MenuEntry>;

// Moves the entries one by one, so their labels and nested lists are not copied. `rows` is taken
// by value: the caller hands its list over with std::move and should not read it afterwards.
void append(Rows& to, Rows rows) {
    to.insert(to.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

// Builds the six sections as separate lists, then deals them out to two columns. The result is a
// single Columns row, which split_menu_columns lays out as it stands, whatever height is
// available. Items that cannot run are disabled rather than left out, so the row numbers depend on
// `layout` alone.
std::vector<MenuEntry> build_tools_menu(const Doc& doc, std::uint8_t layout, float varispeed) {
    const bool has_audio = audio(doc);
    const bool has_spans = spans(doc);
    Rows amp{
        MenuEntry::header("Amp"),
        item("Amp...", "Alt+A", Action::AmpDialog),
        item("Reverse polarity", "", Action::ReversePolarity),
        item("Normalize", "Ctrl+N", Action::Normalize),
        item("Lossy normalize", "", Action::LossyNormalize),
        item("Fade in", "Ctrl+F", Action::FadeIn),
        item("Fade out", "Alt+F", Action::FadeOut),
        item("Declick in", "", Action::DeclickIn),
        item("Declick out", "", Action::DeclickOut),
    };
    Rows waveform{
        MenuEntry::header("Waveform"),
        item("Center", "", Action::Center),
    };
    Rows time{
        MenuEntry::header("Time"),
        item("Reverse", "Alt+Left", Action::Reverse),
        item("Insert silence...", "Alt+I", Action::InsertSilenceDialog),
        item("Detect BPM", "", Action::DetectBpm, has_audio),
        // Exactly 1.0 only: the dispatcher explains why a factor a hair off 1 bakes nothing.
        item("Bake in varispeed", "", Action::BakeVarispeed, has_audio && varispeed != 1.0f),
    };
    Rows channels{
        MenuEntry::header("Channels"),
        item("Swap channels", "", Action::SwapChannels),
        item("Convert left channel to mono", "", Action::LeftToMono),
        item("Convert right channel to mono", "", Action::RightToMono),
        item("Convert mono signal to mono format", "", Action::MonoFormat),
    };
    Rows takes{
        MenuEntry::header("Takes"),
        item("New take", "Ctrl+T", Action::NewTake, has_audio),
    };
    Rows regions{
        MenuEntry::header("Regions"),
        item("Normalize all regions", "", Action::NormalizeRegions, has_spans),
        item("Declick in all regions", "", Action::DeclickRegionsIn, has_spans),
        item("Declick out all regions", "", Action::DeclickRegionsOut, has_spans),
        item("Perfect all regions", "", Action::PerfectRegions, has_spans),
    };

    // `second` starts empty; the order of the calls below is the order of the sections on screen.
    Rows first = std::move(amp), second;
    append(first, std::move(waveform));
    append(first, std::move(time));
    // Channels is the one section that changes place. Layout 0 gives columns of 21 and 7 rows; any
    // other value gives 16 and 12, with Channels on top of the second column because it is
    // appended before Takes.
    append(layout == 0 ? first : second, std::move(channels));
    append(second, std::move(takes));
    append(second, std::move(regions));
    // Filled with push_back because a braced list would copy both columns: the elements of an
    // initializer list cannot be moved from.
    std::vector<Rows> columns;
    columns.push_back(std::move(first));
    columns.push_back(std::move(second));
    return {MenuEntry::columns(std::move(columns))};
}

// Needs app.doc to be set, as it is dereferenced at once. The items depend on different
// conditions: spans, point markers, markers of either sort, loops or a selection, so a new item
// has to pick the one its action relies on.
std::vector<MenuEntry> build_regions_menu(const AppState& app) {
    const Doc& doc = *app.doc;
    const bool has_spans = spans(doc);
    // False for an empty marker list as well, which disables the conversion to regions.
    const bool has_point_marker =
        std::any_of(doc.markers.begin(), doc.markers.end(), [](const Marker& m) { return m.is_point(); });

    // Made as a MenuItem first, because bold has to be set before the item is moved into its row.
    MenuItem medium("Medium auto-slicing", "Alt+S", Action::with_code(Action::AutoSlice, 1), true);
    medium.bold = true;  // the sharpness Alt+S runs
    // One action serves several rows, and the code passed with it tells them apart; a row moved
    // within the list must keep its code.
    Rows auto_slice{
        item("Dull auto-slicing", "", Action::with_code(Action::AutoSlice, 0)),
        MenuEntry::item(std::move(medium)),
        item("Sharp auto-slicing", "", Action::with_code(Action::AutoSlice, 2)),
        item("Small grid-slicing", "", Action::with_code(Action::GridSlice, 0)),
        item("Medium grid-slicing", "", Action::with_code(Action::GridSlice, 1)),
        item("Large grid-slicing", "", Action::with_code(Action::GridSlice, 2)),
    };
    // The notes a sampler plays each span with, from 60 up (or cleared).
    Rows assign_notes{
        item("Chromatic", "", Action::with_code(Action::AssignTriggerNotes, 0)),
        item("White keys", "", Action::with_code(Action::AssignTriggerNotes, 1)),
        item("Black keys", "", Action::with_code(Action::AssignTriggerNotes, 2)),
        item("Clear", "", Action::with_code(Action::AssignTriggerNotes, 3)),
    };

    // All 24 rows are present in every call; only enabled flags and the tick vary. A row number
    // kept in an open path therefore still names the same submenu after a rebuild: 17 is "Assign
    // trigger notes" and 19 is "Auto slice". The list is 723 high. When that does not fit,
    // splitting at the separator gives parts of 345 and 373, better than 540 for the taller part
    // at the "Detection" header, so the second column starts at row 12.
    return {
        item("Add region...", "Alt+M", Action::AddRegion),
        item("Add marker...", "M", Action::AddMarker),
        item("Convert markers to regions", "", Action::MarkersToRegions, has_point_marker),
        item("Split region", "Alt+Shift+M", Action::SplitRegion, has_spans),
        item("Snap regions to grid", "", Action::SnapRegionsToGrid, !doc.markers.empty()),
        item("Add loop", "Alt+L", Action::AddLoop, selection(app)),
        item("Loop on/off", "Ctrl+L", Action::ToggleLoop),
        item("Next loop", "Shift+Right", Action::NextLoop, loops(doc)),
        item("Previous loop", "Shift+Left", Action::PrevLoop, loops(doc)),
        item("Set first downbeat", "", Action::SetFirstDownbeat),
        item("Export region as WAV...", "", Action::ExportRegionWav, selection(app)),
        MenuEntry::separator(),
        item("Delete", "Shift+Ctrl+Del", Action::DeleteAtCursor, has_spans),
        item("Rename all...", "Ctrl+F2", Action::RenameAll, has_spans),
        item("Quick rename all...", "Alt+F2", Action::QuickRenameAll, has_spans),
        item("Auto rename all", "", Action::AutoRenameAll, has_spans),
        item("Trigger notes...", "", Action::TriggerNotesDialog, has_spans),
        MenuEntry::submenu("Assign trigger notes", std::move(assign_notes), has_spans),
        MenuEntry::header("Detection"),
        MenuEntry::submenu("Auto slice", std::move(auto_slice), true),
        item("Detect beats", "", Action::DetectBeats),
        item("Detect pitch regions", "", Action::DetectPitchRegions),
        item("Zero-cross check all regions", "", Action::ZeroCrossCheck, has_spans),
        tick("Freeze all", "", Action::FreezeRegions, doc.frozen),
    };
}

}  // namespace dz
