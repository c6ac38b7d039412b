// Small text rules of the update module. Pure functions, any thread.
#pragma once
#include <string>
#include <string_view>

#include "base/utf8.h"  // trim_unicode_space

namespace dz {

// Whether a manifest's archive name is safe to put into an address and a path: one or more of
// A–Z, a–z, 0–9, ".", "_", "-", ending in ".zip", and no "..".
bool is_safe_archive_name(std::string_view name);

}  // namespace dz
