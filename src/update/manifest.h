// The update check: the manifest "version.json" fetched with curl and read with our JSON
// reader. Any thread (the check thread runs `check_for_update`).
//
// The manifest is an object; the keys read are `version` (a string such as "1.11.0", a leading
// "v" and surrounding white space allowed), `files` / `linux-x86_64` / `file` and `sha256` (the
// archive's name and its SHA-256 in hexadecimal, either case) and `notes` (an array; its string
// elements are the release-notes lines). Every other key is ignored.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.h"
#include "base/result.h"
#include "update/update.h"

namespace dz {

// The key below `files` that names this system's archive.
inline constexpr std::string_view kManifestSystemKey = "linux-x86_64";
// The largest manifest read (curl's --max-filesize, and a check of what arrived).
inline constexpr std::size_t kManifestMaxBytes = 1024 * 1024;

// Ok for an address that begins with "https://" and names a host; otherwise the message.
Status check_base_address(std::string_view base_address);

// The arguments of curl for an https transfer: no configuration file of the user ("-q", first),
// fail on error statuses, follow redirects (https only, also after a redirect), no URL
// globbing, at most `max_seconds`.
std::vector<std::string> curl_arguments(int max_seconds);

// run_command of curl with `argv` and `options`; an output past `options.output_limit`, and
// curl's own refusal of an announced size over its --max-filesize, fail with `too_large`.
Result<std::string> run_curl(CommandRunner& runner, const std::vector<std::string>& argv, const RunOptions& options,
                             std::string_view too_large);

// The verdict on a manifest's bytes, compared with `running_version`: UpToDate, Available or
// Failed with the message for the user.
UpdateState read_manifest(std::string_view bytes, std::string_view running_version = kDezoruvVersion);

// The whole check: the base address checked, the manifest fetched with curl (its output cut off
// past kManifestMaxBytes), then read. Once `stop` is true, curl is ended.
UpdateState check_for_update(CommandRunner& runner, const UpdateConfig& config,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace dz
