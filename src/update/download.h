// The download and installation of an offered version: the archive fetched with curl into a
// private work folder, its SHA-256 checked, unpacked and installed. Any thread (the download
// thread); blocks for as long as curl runs (at most 15 minutes, unless stopped).
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/command_runner.h"
#include "base/result.h"
#include "update/update.h"

namespace dz {

// A new work folder "dezoruv-update-{pid}-XXXXXX" (mkdtemp) in `parent`, the per-user private
// folder, which is made (0700) when missing and must be a real folder of this user that no one
// else may enter. Work folders left behind by processes that no longer run are removed first.
Result<std::string> make_work_folder(const std::string& parent);

// Installs the unpacked folder; returns the new bundle's path when it went to a fallback place.
using InstallFunction = std::function<Result<std::optional<std::string>>(const std::string& unpacked)>;

struct DownloadOutcome {
    UpdateState state;                               // Installed or Failed
    std::optional<std::string> installed_elsewhere;  // see UpdateHandle::installed_update_path
};

// The whole download: work folder, curl, digest, unpacking, then `install` (install_update
// with the configured places when empty). The work folder is removed at the end, whatever
// the outcome. The archive is bounded by `config.download_max_bytes` ("The download is larger
// than {}, so it was not installed"), the unpacked data by `config.unpacked_max_bytes` and the
// free space of the work folder's file system less kUnpackFreeSpaceMargin ("The download
// unpacks to more than {}, so it was not installed", "The download does not fit into the free
// space of {}, so it was not installed"). Once `stop` is true, curl is killed and the unpacking
// ends: "Dezoruv was closed before the update finished".
DownloadOutcome download_and_install(CommandRunner& runner, const UpdateConfig& config, const UpdateInfo& info,
                                     const InstallFunction& install = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace dz
