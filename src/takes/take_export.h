// Names of exported take files: "<title> - Take <n>.wav" in a folder, made unique with
// " (2)", " (3)", … when the name is taken. Main thread (looks at the file system).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dz {

// "{title} - Take {number}": the title trimmed of white space ("Untitled" when empty), cleaned
// by sanitize_stem.
std::string take_export_stem(std::string_view title, std::uint32_t number);

// The first of "<stem>.wav", "<stem> (2).wav", "<stem> (3).wav", … in `folder` that does not
// exist (a dangling link counts as existing, so it is never written through).
std::filesystem::path free_take_path(const std::filesystem::path& folder, std::string_view stem);

}  // namespace dz
