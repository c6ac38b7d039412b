// The interface's font families, named without the toolkit so painters and tests can use them.
//
// Any thread (plain values).
#pragma once
#include <cstdint>

namespace dz {

// Proportional is Inter Regular, SemiBold Inter Semi Bold, Italic Inter Italic, Monospace
// DejaVu Sans Mono. Every family carries the fallback font merged in for user text.
enum class FontFamily : std::uint8_t { Proportional, SemiBold, Italic, Monospace };

}  // namespace dz
