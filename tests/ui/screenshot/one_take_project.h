// A project of one take for the checks of the real program: written with the project module and
// opened by the program from its command line, showing the whole take.
// Include before program_check.h (Xlib's macros clash with the program's names).
#pragma once
#include <cstdio>
#include <filesystem>

#include "doc/doc.h"
#include "project/project_file.h"

namespace dz_shot {

// Writes `doc` as the only take of a project at `path`, shown in `display` from its start to
// its end with regions and loops on. False, with the reason on standard error, when it cannot
// be written.
inline bool write_one_take_project(const std::filesystem::path& path, const dz::Doc& doc, dz::DisplayMode display) {
    dz::ProjectWrite w;
    w.path = path.string();
    w.takes = {{1, &doc}};
    w.settings.display = display;
    w.settings.show_regions = true;
    w.settings.show_loop = true;
    w.settings.view_start = 0.0;
    w.settings.view_len = static_cast<double>(doc.length());
    const dz::Status status = dz::write_project_files(w);
    if (!status) std::fprintf(stderr, "could not write the project: %s\n", status.error().c_str());
    return static_cast<bool>(status);
}

}  // namespace dz_shot
