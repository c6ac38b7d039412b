// What the project's writer (project_writer.cpp) and its opener (project_open.cpp) share: the
// project's folders, held once, and the names of takes in "Audio Files". Not for other modules.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/held_folder.h"
#include "base/result.h"

namespace dz::project_internal {

// The project's folders, held from the moment they are reached: the folder of the project file
// as the user named it, and its "Audio Files", reached from it without following a link.
//
// A save's hold knows which of them the save made, each by its own mkdir having made it, and by its
// key. Unless the save keeps them (keep_made(), once it has switched), they go with the hold: "Audio
// Files" first, then the project's folder, each removed through the folder it was made in, held since
// (for looking up names alone where its user may not read it), only where it still lies there and is
// empty (a folder another program filled meanwhile stays with what it holds), and that folder flushed
// as the making flushed it. So a save that fails, however it ends, leaves no folder of its own behind;
// on success nothing more is done.
struct ProjectFolders {
    HeldFolder project;
    std::shared_ptr<const HeldFolder> audio;  // none where a settle or an open finds none

    explicit ProjectFolders(HeldFolder held) : project(std::move(held)) {}
    ProjectFolders(ProjectFolders&& other) noexcept;
    ProjectFolders& operator=(ProjectFolders&&) = delete;
    ~ProjectFolders();

    // The save succeeded: the folders it made stay.
    void keep_made() noexcept;

private:
    friend Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make);
    std::optional<MadeFolder> made_project_;  // the project's folder, where the save made it
    std::optional<FolderKey> made_audio_;     // "Audio Files", where the save made it
};

// The project's folders for a save (`make`: made where missing, the project's folder only in a folder
// that is there, and flushed so that the files renamed into them later are found after a power cut) or
// a settle. "Audio Files" must be a folder of the project itself, not a link. The error says what is
// wrong; a folder made before it is taken away again.
Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make);

// "Take <n>.wav", the name a take's file has in "Audio Files", and whether a name is one.
std::string take_name(std::uint32_t number);
bool is_take_name(std::string_view name);

}  // namespace dz::project_internal
