// The project's folders, held once, and the names of takes in "Audio Files".
#include "project/project_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "base/replace_file.h"
#include "project/project_file.h"

namespace dz::project_internal {
namespace {

// "Take <n>.wav".
constexpr std::string_view kTakePrefix = "Take ";
constexpr std::string_view kTakeSuffix = ".wav";

// Creates the project's folder `folder` where the folder above it is there, and flushes that one,
// so that the files renamed into the new folder later are found after a power cut. A folder above
// it that is gone is not made: the place the project had is gone with it (a disk not mounted, a
// folder moved with the project in it), and a save would start a copy there that nobody looks
// for. Whatever lies under the folder's name already is left to the hold that follows, which says
// what it is. Gives the folder above, held, where this call made the folder (for a save that fails
// to take it away again); nothing held where it was there.
Result<HeldFolder> create_folder_durably(const std::string& folder) {
    const std::filesystem::path path = folder.empty() ? "." : folder;
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) return HeldFolder{};
        return fail(system_error_text(errno));
    }
    const std::filesystem::path above = path.has_parent_path() ? path.parent_path() : ".";
    auto held = hold_folder(above);
    if (!held) return HeldFolder{};
    (void)sync_held_folder(held->fd.get(), above);
    return held;
}

}  // namespace

std::string take_name(std::uint32_t number) { return fmt::format("{}{}{}", kTakePrefix, number, kTakeSuffix); }

bool is_take_name(std::string_view name) {
    if (!name.starts_with(kTakePrefix) || !name.ends_with(kTakeSuffix)) return false;
    const std::string_view number =
        name.substr(kTakePrefix.size(), name.size() - kTakePrefix.size() - kTakeSuffix.size());
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ProjectFolders::ProjectFolders(ProjectFolders&& other) noexcept
    : project(std::move(other.project)),
      audio(std::move(other.audio)),
      made_in_(std::move(other.made_in_)),
      made_name_(std::move(other.made_name_)),
      made_audio_(std::exchange(other.made_audio_, false)) {}

// (kAudioFilesFolder is a literal: its text ends in a NUL.)
ProjectFolders::~ProjectFolders() {
    if (made_audio_ && audio) (void)remove_made_folder(project.fd.get(), kAudioFilesFolder.data(), audio->fd.get());
    if (made_in_.fd && project.fd) (void)remove_made_folder(made_in_.fd.get(), made_name_.c_str(), project.fd.get());
}

void ProjectFolders::keep_made() noexcept {
    made_in_.fd.reset();
    made_audio_ = false;
}

Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make) {
    const std::string folder(path_parent(project_path).value_or(""));
    HeldFolder made_in;
    if (make) {
        auto made = create_folder_durably(folder);
        if (!made) return fail(fmt::format("Could not create the project folder: {}", made.error()));
        made_in = std::move(*made);
    }
    auto project = hold_folder(folder);
    if (!project) return fail(fmt::format("Could not create the project folder: {}", project.error()));
    ProjectFolders folders(std::move(*project));
    if (made_in.fd) {
        folders.made_in_ = std::move(made_in);
        folders.made_name_ = std::filesystem::path(folder).filename().native();
    }
    const std::string audio_name(kAudioFilesFolder);
    // The takes go only into a folder of the project itself: through a link, a save would
    // replace files elsewhere that no save of this project made (the reader refuses takes that
    // leave the folder too).
    if (entry_kind(folders.project.fd.get(), audio_name) == EntryKind::Link) {
        return fail(fmt::format("{} is a link; the takes are saved only in a folder of the project itself. Put the "
                                "folder itself in place of the link, or save with Package project as… into a new "
                                "folder",
                                path_append(folder, kAudioFilesFolder)));
    }
    auto audio = make ? hold_or_make_subfolder(folders.project, audio_name, &folders.made_audio_)
                      : hold_subfolder(folders.project, audio_name);
    if (audio) {
        folders.audio = std::make_shared<const HeldFolder>(std::move(*audio));
    } else if (make) {
        return fail(fmt::format("Could not create the project folder: {}", audio.error()));
    }
    return folders;
}

}  // namespace dz::project_internal
