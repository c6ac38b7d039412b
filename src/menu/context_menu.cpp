// The context menu of a marker or region, followed by the program's menus as submenus.
#include <array>
#include <string_view>

#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

namespace {

constexpr std::array<std::string_view, 12> kQuickNames{
    "Kick", "Snare", "Hat", "Clap", "Tom", "Bass", "Vocal", "Loop", "Intro", "Verse", "Chorus", "Outro"};

constexpr std::array<std::pair<std::string_view, Purpose>, 6> kPurposes{{
    {"Basic", Purpose::Basic},
    {"Beat", Purpose::Beat},
    {"Downbeat", Purpose::Downbeat},
    {"CD track", Purpose::CdTrack},
    {"CD index", Purpose::CdIndex},
    {"Single cycle", Purpose::SingleCycle},
}};

// The rows that act on marker `index` (a region or a point marker), ending in a separator.
// The actions carry the index; the dispatcher checks it again when they run.
std::vector<MenuEntry> marker_rows(const Marker& marker, std::uint64_t index) {
    const bool region = marker.is_region();
    std::vector<MenuEntry> quick;
    for (std::string_view name : kQuickNames)
        quick.push_back(item(name, "", Action::quick_rename(index, std::string(name))));
    std::vector<MenuEntry> purposes;
    for (const auto& [label, purpose] : kPurposes)
        purposes.push_back(circle(label, Action::set_purpose(index, purpose), marker.purpose == purpose));

    std::vector<MenuEntry> rows;
    rows.push_back(MenuEntry::header(!marker.name.empty() ? std::string_view(marker.name)
                                     : region             ? "Region"
                                                          : "Marker"));
    rows.push_back(item(region ? "Edit region" : "Edit marker", "", Action::with_index(Action::EditMarker, index)));
    rows.push_back(MenuEntry::submenu("Quick rename", std::move(quick), true));
    rows.push_back(item("Set info / purpose / trigger note...", "", Action::with_index(Action::EditMarkerInfo, index)));
    rows.push_back(MenuEntry::submenu("Purpose", std::move(purposes), true));
    rows.push_back(item("Clone as region", "", Action::with_index(Action::CloneAsRegion, index)));
    if (region) rows.push_back(item("Turn into marker", "", Action::with_index(Action::TurnIntoMarker, index)));
    rows.push_back(item(region ? "Delete region" : "Delete marker", "", Action::with_index(Action::DeleteMarkerAt, index)));
    rows.push_back(MenuEntry::separator());
    return rows;
}

}  // namespace

std::vector<MenuEntry> build_context_menu(const AppState& app) {
    const Doc& doc = *app.doc;
    std::vector<MenuEntry> rows;
    if (app.menu_marker && *app.menu_marker < doc.markers.size())
        rows = marker_rows(doc.markers[*app.menu_marker], *app.menu_marker);

    // The program's menus again, without the recent files, the Select and the Zoom menus; the
    // Tools menu in its layout for this narrower place.
    rows.push_back(MenuEntry::submenu("File", build_file_menu(app, false), true));
    rows.push_back(MenuEntry::submenu("Format", build_format_menu(doc), true));
    rows.push_back(MenuEntry::separator());
    rows.push_back(MenuEntry::submenu("Edit", build_edit_menu(app), true));
    rows.push_back(MenuEntry::submenu("Tools", build_tools_menu(doc, 1, app.varispeed), true));
    rows.push_back(MenuEntry::submenu("Regions", build_regions_menu(app), true));
    rows.push_back(MenuEntry::separator());
    rows.push_back(MenuEntry::submenu("View", build_view_menu(app), true));
    rows.push_back(MenuEntry::submenu("Snap", build_snap_menu(app), true));
    return rows;
}

}  // namespace dz
