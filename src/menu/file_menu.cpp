// The File and Format menus.
#include "base/path_rules.h"
#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

// Builds the fixed rows first and appends the recent projects only on request, so the main menu
// and the context menu share everything above that section.
std::vector<MenuEntry> build_file_menu(const AppState& app, bool recent_files) {
    const Doc& doc = *app.doc;
    const bool has_audio = audio(doc);
    // Saving a sample stays enabled without audio, while packaging and exporting the display need
    // it. Exporting takes and exporting regions depend on their own lists instead.
    std::vector<MenuEntry> rows{
        item("New", "", Action::New),
        item("Save sample as...", "Ctrl+S", Action::SaveSample),
        item("Save sample as 24Bit .wav file...", "", Action::SaveSample24),
        item("Load sample...", "Ctrl+O", Action::OpenDialog),
        item("Package project", "Ctrl+Shift+S", Action::SaveProject, has_audio),
        item("Package project as...", "", Action::SaveProjectAs, has_audio),
        item("Export takes...", "", Action::ExportTakes, takes(app)),
        MenuEntry::separator(),
        MenuEntry::submenu("Export regions",
                           {item("For common use...", "", Action::with_code(Action::ExportRegions, 0)),
                            item("For sampler use...", "", Action::with_code(Action::ExportRegions, 1))},
                           spans(doc)),
        MenuEntry::separator(),
        item("Preferences...", "Ctrl+,", Action::OpenPreferences),
        MenuEntry::separator(),
        MenuEntry::submenu("About",
                           {item("About Dezoruv", "", Action::ShowAbout),
                            item("Check for updates...", "", Action::CheckForUpdates)},
                           true),
        item("Export display as...", "", Action::ExportDisplay, has_audio),
    };
    if (!recent_files) return rows;

    rows.push_back(MenuEntry::header("Recent projects"));
    // Rows keep the order of the stored list. The label is only the text from file_name_text, but
    // the action carries the full path, so two rows with equal labels still load their own
    // projects.
    for (const std::string& path : app.recent)
        rows.push_back(item(file_name_text(path), "", Action::load_path(path)));
    // A disabled placeholder keeps the section from ending in a bare header; its empty path is not
    // meant to be loaded.
    if (app.recent.empty()) rows.push_back(item("(none)", "", Action::load_path({}), false));
    return rows;
}

// Each circle is compared with the document on its own, so a document with 6 channels, or with
// none, shows neither Mono nor Stereo marked.
std::vector<MenuEntry> build_format_menu(const Doc& doc) {
    const std::size_t channels = doc.channel_count();
    return {
        item("Edit properties...", "F2", Action::EditProperties),
        MenuEntry::header("Precision"),
        circle("16Bit int", Action::with_code(Action::SetPrecision, 0), doc.depth == Depth::Int16),
        circle("32Bit float", Action::with_code(Action::SetPrecision, 1), doc.depth == Depth::Float32),
        MenuEntry::header("Channels"),
        circle("Mono", Action::ConvertToMono, channels == 1),
        circle("Stereo", Action::ConvertToStereo, channels == 2),
    };
}

}  // namespace dz
