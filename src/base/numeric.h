// Float-to-integer conversions that never reach undefined behaviour, and NaN-aware clamps.
//
// Every conversion saturates: NaN gives 0, a value beyond the target's range gives the nearest
// bound, anything else is truncated toward zero (the `saturate_*` family) or rounded half away
// from zero first (the `round_*` family). Pure functions, any thread.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace dz {

// Converts a float (f32 or f64) to the integer type Int: truncation toward zero, NaN -> 0,
// below the range -> the minimum, above -> the maximum.
template <typename Int, typename Float>
constexpr Int saturate_cast(Float value) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (value != value) return 0;  // NaN
    // The bounds as floats: min is a power of two (or 0) and converts exactly; max + 1 is a
    // power of two and converts exactly, so compare with >= against it.
    constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr Float hi_excl =
        static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * static_cast<Float>(2);
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi_excl) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// Rounds half away from zero, then saturates as saturate_cast does.
template <typename Int, typename Float>
inline Int round_saturate(Float value) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (value != value) return 0;
    return saturate_cast<Int>(std::round(value));
}

// The position rule: a fractional sample position becomes an index by rounding half away from
// zero and saturating (negative or NaN -> 0, above the u64 range -> the largest value).
inline std::uint64_t round_to_u64(double value) { return round_saturate<std::uint64_t>(value); }
inline std::uint64_t round_to_u64(float value) { return round_saturate<std::uint64_t>(value); }

// Short names for the common targets.
template <typename Float>
constexpr std::uint64_t to_u64(Float v) { return saturate_cast<std::uint64_t>(v); }
template <typename Float>
constexpr std::int64_t to_i64(Float v) { return saturate_cast<std::int64_t>(v); }
template <typename Float>
constexpr std::uint32_t to_u32(Float v) { return saturate_cast<std::uint32_t>(v); }
template <typename Float>
constexpr std::int32_t to_i32(Float v) { return saturate_cast<std::int32_t>(v); }
template <typename Float>
constexpr std::int16_t to_i16(Float v) { return saturate_cast<std::int16_t>(v); }
template <typename Float>
constexpr std::uint16_t to_u16(Float v) { return saturate_cast<std::uint16_t>(v); }
template <typename Float>
constexpr std::uint8_t to_u8(Float v) { return saturate_cast<std::uint8_t>(v); }
template <typename Float>
constexpr std::size_t to_usize(Float v) { return saturate_cast<std::size_t>(v); }

// Clamps into [lo, hi] (lo <= hi); NaN gives `if_nan` (by default lo). Unlike std::clamp the
// result is never NaN.
template <typename Float>
constexpr Float clamp_nan(Float value, Float lo, Float hi, Float if_nan) {
    static_assert(std::is_floating_point_v<Float>);
    if (value != value) return if_nan;
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}
template <typename Float>
constexpr Float clamp_nan(Float value, Float lo, Float hi) {
    return clamp_nan(value, lo, hi, lo);
}

// Replaces NaN by `fallback` (0 by default); other values pass.
template <typename Float>
constexpr Float nan_to(Float value, Float fallback = Float(0)) {
    return value != value ? fallback : value;
}

// Replaces a non-finite value (NaN, +-inf) by `fallback`.
template <typename Float>
inline Float finite_or(Float value, Float fallback) {
    return std::isfinite(value) ? value : fallback;
}

// Saturating u64 arithmetic for positions.
constexpr std::uint64_t add_saturate(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}
constexpr std::uint64_t sub_saturate(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace dz
