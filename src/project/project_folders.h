// What the project's writer (project_writer.cpp) and its opener (project_open.cpp) share: the
// project's folders, held once, and the names of takes in "Audio Files". Not for other modules.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/held_folder.h"
#include "base/result.h"

namespace dz::project_internal {

// The project's folders, held from the moment they are reached: the folder of the project file
// as the user named it, and its "Audio Files", reached from it without following a link.
struct ProjectFolders {
    HeldFolder project;
    std::shared_ptr<const HeldFolder> audio;  // none where a settle or an open finds none
};

// The project's folders for a save (`make`: made where missing, the project's folder only in a folder
// that is there, and flushed so that the files renamed into them later are found after a power cut) or
// a settle. "Audio Files" must be a folder of the project itself, not a link. The error says what is
// wrong.
Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make);

// "Take <n>.wav", the name a take's file has in "Audio Files", and whether a name is one.
std::string take_name(std::uint32_t number);
bool is_take_name(std::string_view name);

}  // namespace dz::project_internal
