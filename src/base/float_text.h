// Shortest round-trip text of floats (std::to_chars), and the file-format float text built on
// it. An f32 uses the shortest digits of the 32-bit value (0.05f is "0.05", never the digits of
// its 64-bit widening). Pure functions, any thread.
#pragma once
#include <string>

namespace dz {

// std::to_chars' shortest form: "0.05", "120", "1e+16", "-0", "inf", "nan".
std::string shortest_text(float value);
std::string shortest_text(double value);

// The shortest decimal digits of a finite value and the decimal exponent E of the first digit
// (the magnitude lies in [10^E, 10^(E+1))); zero gives digits "0" and E = 0. Infinity and NaN
// give no digits and E = 0.
struct DecimalDigits {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros (except "0" for zero)
    int exponent = 0;
};
DecimalDigits shortest_digits(float value);
DecimalDigits shortest_digits(double value);

// The float text of the sidecar, project and preferences files: positional notation with at
// least one digit after the point while E lies in the fixed range (-6..12 for f32, -5..15 for
// f64): "0.0", "-0.0", "120.0", "0.05", "0.000001"; otherwise the first digit, the other digits
// after a point when there are any, "e" and a signed exponent without leading zeros: "1e+16",
// "1.5e+13", "2.5e-7". A value that is not finite gives "null". The append forms add the text
// to `out` without allocating beyond its growth (the JSON writer's path).
void append_json_float_text(std::string& out, float value);
void append_json_float_text(std::string& out, double value);
std::string json_float_text(float value);
std::string json_float_text(double value);

}  // namespace dz
