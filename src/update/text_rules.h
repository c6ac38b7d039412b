// Small text rules of the update module. Pure functions, any thread.
#pragma once
#include <string>
#include <string_view>

namespace dz {

// The text without Unicode white space (White_Space property) at either end. The text must be
// valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Whether a manifest's archive name is safe to put into an address and a path: one or more of
// A–Z, a–z, 0–9, ".", "_", "-", ending in ".zip", and no "..".
bool is_safe_archive_name(std::string_view name);

}  // namespace dz
