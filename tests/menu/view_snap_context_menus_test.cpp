// The View, Snap and marker context menus as tables of rows.
#include <gtest/gtest.h>

#include "menu/menu_builders.h"
#include "menu_rows.h"
#include "menu_states.h"

namespace dz {
namespace {

using namespace menu_test;

// Checks the View, Snap and context menus by setting fields of an AppState, building the menu and
// comparing its rows with expected ones. The View tests cover the default marks, the changed marks
// and the display settings submenu; the Snap test does the same for the snap flags. The context
// menu test comes last and checks the marker part first, then that its submenus equal what the
// separate builders return for the same state.
TEST(ViewMenu, DefaultState) {
    MenuState s(Scenario::Empty);  // dark theme, waveform, bars, regions hidden, loop shown
    EXPECT_TRUE(rows_equal(build_view_menu(s.app),
                           {
                               header("Audio"),
                               tick("Spectrum", "S", code(Action::SetDisplay, 1), false),
                               tick("Dual view", "", code(Action::SetDisplay, 2), false),
                               submenu("Display settings"),
                               header("Regions"),
                               tick("Markers and regions", "", Action::ToggleShowRegions, false),
                               tick("Loop", "", Action::ToggleShowLoop, true),
                               header("Time"),
                               circle("Beats and bars", "", code(Action::SetTimeFormat, 2), true),
                               circle("Seconds", "", code(Action::SetTimeFormat, 0), false),
                               circle("Samples", "", code(Action::SetTimeFormat, 1), false),
                               header("Misc"),
                               tick("Scroller above", "", Action::ToggleScrollerAbove, false),
                               tick("Background gradient", "", Action::ToggleBackgroundGradient, false),
                               tick("Invert grid", "", Action::ToggleInvertGrid, false),
                               header("Window"),
                               tick("Compact view", "Shift+Ctrl+M", Action::ToggleMiniWindow, false),
                               tick("Always on top", "Shift+Ctrl+T", Action::ToggleAlwaysOnTop, false),
                               separator(),
                               item("Switch to light theme", "", Action::ToggleTheme),
                           }));
}

// Sets the fields away from the defaults checked above, so a mark that ignored its field would
// show up here.
TEST(ViewMenu, MarksFollowTheState) {
    MenuState s(Scenario::Busy);
    AppState& app = s.app;
    // Spectrum and Dual view are two ticks on one display value, so Dual must leave the Spectrum
    // tick off.
    app.display = DisplayMode::Dual;
    app.time_fmt = TimeFormat::Samples;
    app.show_regions = true;
    app.show_loop = false;
    app.scroller_above = true;
    app.bg_gradient = true;
    app.invert_grid = true;
    app.mini_mode = true;
    app.always_on_top = true;
    app.dark_theme = false;
    // The menu is built after the last field is set, because its rows hold the marks as they were
    // at the time of the call.
    const std::vector<MenuEntry> menu = build_view_menu(app);
    const std::vector<std::pair<const char*, bool>> marks = {
        {"Spectrum", false},          {"Dual view", true},   {"Markers and regions", true},
        {"Loop", false},              {"Beats and bars", false}, {"Seconds", false},
        {"Samples", true},            {"Scroller above", true},  {"Background gradient", true},
        {"Invert grid", true},        {"Compact view", true},    {"Always on top", true},
    };
    // Rows are looked up by label, so this test does not depend on their order; the default test
    // above already fixes that.
    for (const auto& [label, on] : marks) EXPECT_EQ(find_row(menu, label).on, on) << label;
    // The theme row has no mark. Its label names the theme it would switch to, so with dark_theme
    // false it offers the dark one, and it must stay the last row.
    EXPECT_EQ(rows_of(menu).back(), item("Switch to dark theme", "", Action::ToggleTheme));
}

// Builds the expected submenu from the same settings the test puts into the app. In the channel,
// precision and gradient groups a circle is filled when its value equals the current one, while
// the four spectrum options are independent ticks.
std::vector<Row> display_settings_rows(WaveformMode lanes, std::uint64_t bands, const SpecSettings& spec) {
    // The action codes do not follow the menu order: Overlay stands fourth but carries 5, while
    // Left and Right after it carry 3 and 4. Numbering them by position would bind the rows to the
    // wrong modes.
    std::vector<Row> rows = {
        header("Waveform channels"),
        circle("Stacked", "", code(Action::SetWaveformChannels, 0), lanes == WaveformMode::Stacked),
        circle("Mono", "", code(Action::SetWaveformChannels, 1), lanes == WaveformMode::Mono),
        circle("Multichannel", "", code(Action::SetWaveformChannels, 2), lanes == WaveformMode::Superimposed),
        circle("Overlay", "", code(Action::SetWaveformChannels, 5), lanes == WaveformMode::Overlay),
        circle("Left", "", code(Action::SetWaveformChannels, 3), lanes == WaveformMode::Left),
        circle("Right", "", code(Action::SetWaveformChannels, 4), lanes == WaveformMode::Right),
        header("Spectrum precision"),
    };
    // The nine powers of two from 32 to 8192. The action carries the band count itself, not its
    // place in the list, so the row "256 bands" sends 256.
    for (std::uint64_t n : {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192})
        rows.push_back(circle(std::to_string(n) + " bands", "", index(Action::SetSpectrumBands, n), bands == n));
    // Held in a second list because these rows come after the ones the loop adds.
    const std::vector<Row> rest = {
        header("Spectrum"),
        tick("Natural scale", "", code(Action::ToggleSpectrumOption, 0), spec.natural_scale),
        tick("Natural weighting", "", code(Action::ToggleSpectrumOption, 1), spec.natural_weight),
        tick("Enhanced frequency/time", "", code(Action::ToggleSpectrumOption, 2), spec.enhanced),
        tick("Draft", "", code(Action::ToggleSpectrumOption, 3), spec.draft),
        header("Spectrum gradient"),
        circle("Violet heat", "", code(Action::SetSpectrumGradient, 0), spec.gradient == SpecGradient::VioletHeat),
        circle("12 dB steps", "", code(Action::SetSpectrumGradient, 1), spec.gradient == SpecGradient::Steps12dB),
        circle("Charcoal", "", code(Action::SetSpectrumGradient, 2), spec.gradient == SpecGradient::Charcoal),
        circle("Furnace", "", code(Action::SetSpectrumGradient, 3), spec.gradient == SpecGradient::Furnace),
        circle("Deeper furnace", "", code(Action::SetSpectrumGradient, 4), spec.gradient == SpecGradient::DeeperFurnace),
        circle("Glacier", "", code(Action::SetSpectrumGradient, 5), spec.gradient == SpecGradient::Glacier),
        circle("Temperature", "", code(Action::SetSpectrumGradient, 6), spec.gradient == SpecGradient::Temperature),
        circle("The Matrix", "", code(Action::SetSpectrumGradient, 7), spec.gradient == SpecGradient::Matrix),
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

TEST(ViewMenu, DisplaySettings) {
    struct Case {
        const char* what;
        WaveformMode lanes;
        SpecSettings spec;
    };
    // Takes the first band count and the last gradient, the two ends of their lists, together with
    // all four options.
    SpecSettings all_on;
    all_on.bands = 32;
    all_on.gradient = SpecGradient::Matrix;
    all_on.natural_scale = all_on.natural_weight = all_on.enhanced = all_on.draft = true;
    SpecSettings odd_bands;
    odd_bands.bands = 1000;  // not one of the nine: every circle empty
    odd_bands.gradient = SpecGradient::Steps12dB;
    const std::vector<Case> cases = {
        {"defaults", WaveformMode::Stacked, SpecSettings{}},
        {"everything on", WaveformMode::Overlay, all_on},
        {"a band count the menu does not offer", WaveformMode::Right, odd_bands},
    };
    // A fresh state for each case, so no setting carries over from the case before.
    for (const Case& c : cases) {
        MenuState s(Scenario::Empty);
        s.app.wf_mode = c.lanes;
        s.app.spec = c.spec;
        EXPECT_TRUE(rows_equal(submenu_entries(build_view_menu(s.app), "Display settings"),
                               display_settings_rows(c.lanes, c.spec.bands, c.spec)))
            << c.what;
    }
}

// The circles look exclusive, but each one shows its own flag, and the builder is not expected to
// choose between them.
TEST(SnapMenu, ExclusiveCircles) {
    struct Case {
        const char* what;
        Snap snap;
    };
    // The flags are given by position: grid, regions, samples, zero, pitch.
    const std::vector<Case> cases = {
        {"all off", Snap{}},
        {"grid", Snap{true, false, false, false, false}},
        {"pitch period", Snap{false, false, false, false, true}},
        // Several flags at once (an old settings file): each shows its own state.
        {"regions and samples", Snap{false, true, true, false, false}},
    };
    for (const Case& c : cases) {
        MenuState s(Scenario::Empty);
        s.app.snap = c.snap;
        // Snap off is filled only when the whole value equals an empty Snap, so one flag is enough
        // to clear it. With regions and samples both set, two circles are filled and Snap off is
        // not. The action codes start at 0 and the shortcuts of these rows at 1, so key 3 goes
        // with code 2.
        EXPECT_TRUE(rows_equal(build_snap_menu(s.app),
                               {
                                   circle("Snap off", "0", Action::SnapOff, c.snap == Snap{}),
                                   circle("Snap to grid", "1", code(Action::ToggleSnap, 0), c.snap.grid),
                                   circle("Snap to regions", "2", code(Action::ToggleSnap, 1), c.snap.regions),
                                   circle("Snap to samples", "3", code(Action::ToggleSnap, 2), c.snap.samples),
                                   circle("Snap to zero-crossing", "4", code(Action::ToggleSnap, 3), c.snap.zero),
                                   circle("Snap to pitch period", "5", code(Action::ToggleSnap, 4), c.snap.pitch),
                               }))
            << c.what;
    }
}

// The part of the context menu that is there with or without a marker. The cases below put it
// after their marker rows, or expect it alone.
const std::vector<Row> kMenusRows = {submenu("File"), submenu("Format"), separator(), submenu("Edit"), submenu("Tools"),
                                     submenu("Regions"), separator(), submenu("View"), submenu("Snap")};

TEST(ContextMenu, MarkerPartThenTheMenus) {
    MenuState s(Scenario::Busy);
    AppState& app = s.app;
    DocPtr d = std::make_shared<Doc>(*app.doc);
    // One marker of each shape: a region without a name, a named point marker, and one whose end
    // equals its position. Their places in this list are the indexes the cases use.
    d->markers = {make_marker(1000, 5000), make_marker(20000, std::nullopt, "Hi"), make_marker(30000, 30000, "Zero")};
    // Gives marker 1 a purpose other than the basic one, so the Purpose check below can see which
    // circle is filled.
    d->markers[1].purpose = Purpose::CdIndex;
    use_doc(app, d);

    struct Case {
        const char* what;
        // An index into the document's markers, or nothing when the menu was opened away from any
        // marker.
        std::optional<std::uint64_t> marker;
        std::vector<Row> rows;
    };
    // Every action in the marker part carries the index of its marker. Turn into marker appears
    // for the region only, and a region without a name gets the header "Region". With three
    // markers the valid indexes are 0 to 2, so 3 is the first one past the end and must give the
    // same menu as no marker.
    const std::vector<Case> cases = {
        {"a region without a name", 0,
         plus({header("Region"), item("Edit region", "", index(Action::EditMarker, 0)), submenu("Quick rename"),
               item("Set info / purpose / trigger note...", "", index(Action::EditMarkerInfo, 0)), submenu("Purpose"),
               item("Clone as region", "", index(Action::CloneAsRegion, 0)),
               item("Turn into marker", "", index(Action::TurnIntoMarker, 0)),
               item("Delete region", "", index(Action::DeleteMarkerAt, 0)), separator()},
              kMenusRows)},
        // The renderer shows the header in capitals; the row keeps the name.
        {"a point marker named Hi", 1,
         plus({header("Hi"), item("Edit marker", "", index(Action::EditMarker, 1)), submenu("Quick rename"),
               item("Set info / purpose / trigger note...", "", index(Action::EditMarkerInfo, 1)), submenu("Purpose"),
               item("Clone as region", "", index(Action::CloneAsRegion, 1)),
               item("Delete marker", "", index(Action::DeleteMarkerAt, 1)), separator()},
              kMenusRows)},
        // An end that does not lie after the position makes a point marker.
        {"an end at the position", 2,
         plus({header("Zero"), item("Edit marker", "", index(Action::EditMarker, 2)), submenu("Quick rename"),
               item("Set info / purpose / trigger note...", "", index(Action::EditMarkerInfo, 2)), submenu("Purpose"),
               item("Clone as region", "", index(Action::CloneAsRegion, 2)),
               item("Delete marker", "", index(Action::DeleteMarkerAt, 2)), separator()},
              kMenusRows)},
        {"no marker", std::nullopt, kMenusRows},
        {"an index past the end", 3, kMenusRows},
    };
    // The cases share one app and change only menu_marker, so the menu is built again for each.
    for (const Case& c : cases) {
        app.menu_marker = c.marker;
        EXPECT_TRUE(rows_equal(build_context_menu(app), c.rows)) << c.what;
    }

    // The loop ends with index 3, which gives no marker part. Without setting the index again
    // there would be no Quick rename or Purpose submenu to look into.
    app.menu_marker = 1;
    const std::vector<MenuEntry> menu = build_context_menu(app);
    std::vector<Row> quick;
    // Each row's action carries both the marker index and the new name, so choosing it needs no
    // dialog.
    for (const char* name : {"Kick", "Snare", "Hat", "Clap", "Tom", "Bass", "Vocal", "Loop", "Intro", "Verse", "Chorus", "Outro"})
        quick.push_back(item(name, "", Action::quick_rename(1, name)));
    EXPECT_TRUE(rows_equal(submenu_entries(menu, "Quick rename"), quick));
    // Only CD index is filled, matching the purpose given to marker 1 above. The actions carry the
    // marker index along with the purpose.
    EXPECT_TRUE(rows_equal(submenu_entries(menu, "Purpose"),
                           {
                               circle("Basic", "", Action::set_purpose(1, Purpose::Basic), false),
                               circle("Beat", "", Action::set_purpose(1, Purpose::Beat), false),
                               circle("Downbeat", "", Action::set_purpose(1, Purpose::Downbeat), false),
                               circle("CD track", "", Action::set_purpose(1, Purpose::CdTrack), false),
                               circle("CD index", "", Action::set_purpose(1, Purpose::CdIndex), true),
                               circle("Single cycle", "", Action::set_purpose(1, Purpose::SingleCycle), false),
                           }));

    // The menus again: File without recent files, Tools in its second layout.
    EXPECT_EQ(submenu_entries(menu, "File"), build_file_menu(app, false));
    // The rows compared above name the submenus but not what is in them. Here the entries are
    // compared with the builders' own results for the same state, so a change to one of those
    // menus needs no change here.
    EXPECT_EQ(submenu_entries(menu, "Format"), build_format_menu(*app.doc));
    EXPECT_EQ(submenu_entries(menu, "Edit"), build_edit_menu(app));
    // The 1 is the layout that puts Channels at the top of the second column. The varispeed has to
    // come from the app, since it decides whether Bake in varispeed is enabled.
    EXPECT_EQ(submenu_entries(menu, "Tools"), build_tools_menu(*app.doc, 1, app.varispeed));
    EXPECT_EQ(submenu_entries(menu, "Regions"), build_regions_menu(app));
    EXPECT_EQ(submenu_entries(menu, "View"), build_view_menu(app));
    EXPECT_EQ(submenu_entries(menu, "Snap"), build_snap_menu(app));
}

}  // namespace
}  // namespace dz
