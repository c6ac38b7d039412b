// Float texts of the JSON files: the shortest decimal digits that read back to exactly the
// same value at the value's own width (an f32 keeps the digits of the 32-bit value).
//
// Positional notation with at least one fractional digit ("120.0", "0.05") while the decimal
// exponent of the first significant digit lies in -6..12 (f32) or -5..15 (f64); otherwise
// "1e+16", "1.5e+13", "2.5e-7". Zero is "0.0", negative zero "-0.0". Pure; any thread.
// The one implementation lives in base/float_text.h; these are the JSON module's names for it.
#pragma once
#include <string>

#include "base/float_text.h"

namespace dz::json {

// Appends the float text of a finite value; a value that is not finite appends "null".
inline void append_float_text(std::string& out, float value) { append_json_float_text(out, value); }
inline void append_float_text(std::string& out, double value) { append_json_float_text(out, value); }

inline std::string float_text(float value) { return json_float_text(value); }
inline std::string float_text(double value) { return json_float_text(value); }

}  // namespace dz::json
