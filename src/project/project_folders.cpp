// The project's folders, held once, and the names of takes in "Audio Files".
#include "project/project_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "base/replace_file.h"
#include "project/project_file.h"

namespace dz::project_internal {
namespace {

// "Take <n>.wav".
constexpr std::string_view kTakePrefix = "Take ";
constexpr std::string_view kTakeSuffix = ".wav";

// Creates `folder` with every missing folder above it, and flushes the folders that gained a
// new entry, so that the files renamed into them later are found after a power cut.
Status create_folders_durably(const std::string& folder) {
    std::filesystem::path missing = folder.empty() ? "." : folder;
    std::vector<std::filesystem::path> created;
    std::error_code ec;
    while (!missing.empty() && !std::filesystem::exists(missing, ec)) {
        created.push_back(missing);
        if (!missing.has_parent_path() || missing.parent_path() == missing) break;
        missing = missing.parent_path();
    }
    std::filesystem::create_directories(folder.empty() ? "." : folder, ec);
    if (ec) return fail(ec.message());
    for (const auto& made : created) (void)sync_folder(made.has_parent_path() ? made.parent_path() : ".");
    return Ok{};
}

}  // namespace

std::string take_name(std::uint32_t number) { return fmt::format("{}{}{}", kTakePrefix, number, kTakeSuffix); }

bool is_take_name(std::string_view name) {
    if (!name.starts_with(kTakePrefix) || !name.ends_with(kTakeSuffix)) return false;
    const std::string_view number =
        name.substr(kTakePrefix.size(), name.size() - kTakePrefix.size() - kTakeSuffix.size());
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<ProjectFolders> hold_project_folders(std::string_view project_path, bool make) {
    const std::string folder(path_parent(project_path).value_or(""));
    if (make) {
        if (Status made = create_folders_durably(folder); !made) {
            return fail(fmt::format("Could not create the project folder: {}", made.error()));
        }
    }
    auto project = hold_folder(folder);
    if (!project) return fail(fmt::format("Could not create the project folder: {}", project.error()));
    const std::string audio_name(kAudioFilesFolder);
    // The takes go only into a folder of the project itself: through a link, a save would
    // replace files elsewhere that no save of this project made (the reader refuses takes that
    // leave the folder too).
    if (entry_kind(project->fd.get(), audio_name) == EntryKind::Link) {
        return fail(fmt::format("{} is a link; the takes are saved only in a folder of the project itself. Put the "
                                "folder itself in place of the link, or save with Package project as… into a new "
                                "folder",
                                path_append(folder, kAudioFilesFolder)));
    }
    ProjectFolders folders{std::move(*project), nullptr};
    auto audio = make ? hold_or_make_subfolder(folders.project, audio_name) : hold_subfolder(folders.project, audio_name);
    if (audio) {
        folders.audio = std::make_shared<const HeldFolder>(std::move(*audio));
    } else if (make) {
        return fail(fmt::format("Could not create the project folder: {}", audio.error()));
    }
    return folders;
}

}  // namespace dz::project_internal
