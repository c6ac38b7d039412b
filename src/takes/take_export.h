// Names of exported take files: "<title> - Take <n>.wav" in a folder, made unique with
// " (2)", " (3)", … when the name is taken, the title shortened to what the folder's file system
// takes. Main thread (looks at the file system).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// How many names free_take_path tries for one take before it gives up.
inline constexpr std::uint32_t kMaxTakeNameTries = 10000;

// The title's part of an exported take's name: the title trimmed of white space ("Untitled"
// when empty), cleaned by sanitize_stem.
std::string take_export_base(std::string_view title);

// The first of "<base> - Take <number>.wav", "<base> - Take <number> (2).wav", … in `folder`
// that is not there, each with `base` shortened so that the name fits the folder's file system
// (fit_file_name, file_name_limit). "Not found" is
// free and "exists" is taken (a dangling link too, so it is never written through); any other
// answer (no permission to search the folder, a loop of links, a file where a folder should be)
// stops the search with the system's reason, and so do kMaxTakeNameTries names taken, with a
// reason of its own. A folder that is not there is not found: the write then says why.
Result<std::filesystem::path> free_take_path(const std::filesystem::path& folder, std::string_view base,
                                             std::uint32_t number);

}  // namespace dz
