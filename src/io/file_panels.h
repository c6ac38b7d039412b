// File panels seam: the native open-file, save-file and pick-folder panels.
//
// A command builds a `FilePanel` (title, filters, starting folder, proposed name) and shows it
// through the window's `FilePanels`. Panels are modal and run on the main thread; the call
// returns once the user has chosen or cancelled. The platform implementation lives in
// src/platform/gtk_file_panels.cpp, the scripted test double in tests/support/fake_file_panels.h.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dz {

struct FileFilter {
    std::string label;
    // Extensions without the dot, in the case they are shown ("wav", "png").
    std::vector<std::string> extensions;

    bool operator==(const FileFilter&) const = default;
};

// The description of one panel before it is shown.
struct FilePanel {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;  // shown in order; the first is selected
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> file_name;

    FilePanel& set_title(std::string text);
    FilePanel& add_filter(std::string label, std::vector<std::string> extensions);
    // Sets the starting folder; an empty path leaves it unset.
    FilePanel& set_directory(const std::filesystem::path& folder);
    FilePanel& set_file_name(std::string name);
    // The proposed name "waveform.png" of the display export.
    FilePanel& with_png_name();
    // The title "Export regions to folder".
    FilePanel& with_regions_title();

    // Whether a save panel asks before it hands back an existing file: on when the first
    // filter offers WAV or PNG (audio and picture exports, saving a sample).
    bool confirms_overwrite() const;
    // The extension that a save panel adds to a typed name without one: the first extension
    // of the first filter, or empty.
    std::string default_extension() const;

    bool operator==(const FilePanel&) const = default;
};

enum class PanelKind : unsigned char { OpenFile, SaveFile, PickFolder };

class FilePanels {
public:
    virtual ~FilePanels() = default;
    // Each returns the chosen path, or nothing when the user cancelled (or no panel can be
    // shown, for example without a display). Main thread only.
    virtual std::optional<std::filesystem::path> open_file(const FilePanel& panel) = 0;
    virtual std::optional<std::filesystem::path> save_file(const FilePanel& panel) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(const FilePanel& panel) = 0;

    std::optional<std::filesystem::path> show(PanelKind kind, const FilePanel& panel) {
        switch (kind) {
            case PanelKind::OpenFile: return open_file(panel);
            case PanelKind::SaveFile: return save_file(panel);
            case PanelKind::PickFolder: return pick_folder(panel);
        }
        return std::nullopt;
    }
};

}  // namespace dz
