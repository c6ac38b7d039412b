// The native file panels through GTK3's GtkFileChooserNative (the portal chooser where one
// runs). Main thread only; each panel is modal and returns when the user has chosen.
//
// Done: open, save and folder panels; title, filters (case-insensitive patterns), starting
// folder, proposed name; a save panel adds the selected filter's extension to a typed name
// without one; overwrite confirmation for WAV and PNG saves, also when the extension was added
// here. Without a display (GTK cannot start) every panel reports a cancel. Under an
// address-space limit that leaves too little for GTK to start its threads (which it cannot
// survive), a panel throws std::bad_alloc instead of showing: the command then ends as running
// out of memory does.
// Missing: a parent window for the panel (SDL does not hand out a GdkWindow), so the panel is
// not tied to the program's window.
#pragma once
#include "io/file_panels.h"

namespace dz {

class GtkFilePanels final : public FilePanels {
public:
    std::optional<std::filesystem::path> open_file(const FilePanel& panel) override;
    std::optional<std::filesystem::path> save_file(const FilePanel& panel) override;
    std::optional<std::filesystem::path> pick_folder(const FilePanel& panel) override;
};

}  // namespace dz
