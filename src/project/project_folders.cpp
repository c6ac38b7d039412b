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
      made_project_(std::exchange(other.made_project_, std::nullopt)),
      made_audio_(std::exchange(other.made_audio_, std::nullopt)) {}

// (kAudioFilesFolder is a literal: its text ends in a NUL.)
ProjectFolders::~ProjectFolders() {
    if (made_audio_ && project.fd) (void)remove_made_folder(project.fd.get(), kAudioFilesFolder.data(), *made_audio_);
    if (made_project_) (void)made_project_->remove();
}

void ProjectFolders::keep_made() noexcept {
    made_project_.reset();
    made_audio_.reset();
}

Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make) {
    const std::string folder(path_parent(project_path).value_or(""));
    // A save makes the project's folder where the folder above it is there, never that one: the place
    // the project had is gone with it (a disk not mounted, a folder moved with the project in it), and
    // a save would start a copy there that nobody looks for. Whatever lies under the folder's name
    // already is left to the hold that follows, which says what it is.
    std::optional<MadeFolder> made;
    if (make) {
        auto making = make_folder(folder.empty() ? "." : folder);
        if (!making) return fail(fmt::format("Could not create the project folder: {}", making.error()));
        made = std::move(*making);
    }
    auto project = hold_folder(folder);
    if (!project) {
        if (made) (void)made->remove();
        return fail(fmt::format("Could not create the project folder: {}", project.error()));
    }
    ProjectFolders folders(std::move(*project));
    folders.made_project_ = std::move(made);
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
