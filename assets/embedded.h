// Resources compiled into the program: the Inter fonts, the mono font and the window icon.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace dz::assets {

// The bytes of the embedded file with that name ("inter_regular", "inter_semibold",
// "inter_italic", "dejavu_mono", "dejavu_sans", "icon"), empty when there is none.
std::span<const unsigned char> embedded(std::string_view name);

}  // namespace dz::assets
