// The text rules of the link's peer files and wire lines (white space is trimmed with
// base/utf8.h's trim_unicode_space): unsigned decimals with one optional leading "+", floats in the usual decimal or
// exponent notation ("inf", "infinity" and "nan" in any case included), and the positional
// float text the peer files are written with. Pure functions, any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz {

// One or more ASCII digits with one optional leading "+", fitting the type; nothing else.
std::optional<std::uint32_t> parse_plus_u32(std::string_view text);
std::optional<std::uint16_t> parse_plus_u16(std::string_view text);

// An optional sign, then "inf", "infinity" or "nan" in any case, or digits with an optional
// point (at least one digit on either side of it) and an optional exponent ("e" or "E", an
// optional sign, digits). No white space. Correctly rounded; beyond the range the result is an
// infinity, below it a zero.
std::optional<double> parse_float64(std::string_view text);
std::optional<float> parse_float32(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float, without exponent and
// without a fraction when whole: "120", "120.5", "0.05", "-0", "NaN", "inf", "-inf".
std::string positional_float_text(float value);

}  // namespace dz
