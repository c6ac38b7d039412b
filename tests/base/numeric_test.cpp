/*
 * Pins how numbers are converted and combined when the result does not fit: out-of-range values
 * stop at the nearest end of the target range instead of wrapping, and NaN becomes a chosen
 * number. Tables run the main cases and print the input on failure, while single lines cover other
 * target types. Many inputs sit on or next to a range end, where rounding makes the floating-point
 * limit differ from the integer one.
 */
#include "base/numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace dz {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(SaturateCast, DoubleToU64) {
    struct Case { double in; std::uint64_t out; };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already 2^53
    // before the cast sees it.
    const Case cases[] = {
        {0.0, 0}, {-0.0, 0}, {1.9, 1}, {-1.9, 0}, {-1e300, 0}, {kNan, 0}, {-kInf, 0},
        {kInf, kU64Max}, {18446744073709551616.0, kU64Max}, {1e300, kU64Max},
        {9007199254740993.0, 9007199254740992ull},
        {18446744073709549568.0, 18446744073709549568ull},  // largest double below 2^64
    };
    for (const Case& c : cases) EXPECT_EQ(saturate_cast<std::uint64_t>(c.in), c.out) << c.in;
}

TEST(SaturateCast, SignedAndNarrowTargets) {
    EXPECT_EQ(to_i64(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(to_i64(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(to_i64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(to_i64(-2.7), -2);
    // These three are 2^31 itself, the next float beyond -2^31 and the last float below 2^31; only
    // the last fits and must come through unchanged.
    EXPECT_EQ(to_i32(2147483648.0f), 2147483647);
    EXPECT_EQ(to_i32(-2147483904.0f), -2147483647 - 1);
    EXPECT_EQ(to_i32(2147483520.0f), 2147483520);
    EXPECT_EQ(to_u32(4294967296.0), 4294967295u);
    EXPECT_EQ(to_u32(-5.0f), 0u);
    EXPECT_EQ(to_i16(32767.9), 32767);
    EXPECT_EQ(to_i16(40000.0f), 32767);
    EXPECT_EQ(to_i16(-40000.0f), -32768);
    EXPECT_EQ(to_i16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(to_u8(255.5), 255);
    EXPECT_EQ(to_u8(256.0), 255);
    EXPECT_EQ(to_u8(-0.5), 0);
    EXPECT_EQ(to_u64(std::numeric_limits<float>::infinity()), kU64Max);
    EXPECT_EQ(to_u64(1.8446744e19f), kU64Max);  // 2^64 as f32
}

// Rounding comes first and the range limit second: -0.5 goes to -1 and then to 0, while 254.5 goes
// to 255 and still fits a byte.
TEST(RoundToU64, HalfAwayFromZeroThenSaturate) {
    struct Case { double in; std::uint64_t out; };
    const Case cases[] = {
        {0.5, 1}, {1.5, 2}, {2.5, 3}, {2.4999, 2}, {3.265, 3}, {-0.4, 0}, {-0.5, 0},
        {-7.0, 0}, {kNan, 0}, {kInf, kU64Max}, {1e20, kU64Max}, {1e6 + 0.5, 1000001},
    };
    for (const Case& c : cases) EXPECT_EQ(round_to_u64(c.in), c.out) << c.in;
    EXPECT_EQ(round_to_u64(2.5f), 3u);
    EXPECT_EQ(round_saturate<std::int32_t>(-2.5), -3);
    EXPECT_EQ(round_saturate<std::uint8_t>(254.5f), 255);
}

TEST(ClampNan, NeverReturnsNan) {
    struct Case { double in, lo, hi, out; };
    const Case cases[] = {
        {5.0, 0.0, 10.0, 5.0}, {-1.0, 0.0, 10.0, 0.0}, {11.0, 0.0, 10.0, 10.0},
        {kNan, 20.0, 999.999, 20.0}, {kInf, 20.0, 999.999, 999.999}, {-kInf, 16.0, 1e9, 16.0},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_nan(c.in, c.lo, c.hi), c.out) << c.in;
    // The fourth argument takes the place of the lower bound as the answer for NaN.
    EXPECT_EQ(clamp_nan(kNan, 0.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(nan_to(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(finite_or(kInf, 3.0), 3.0);
    EXPECT_EQ(finite_or(2.0, 3.0), 2.0);
}

TEST(SaturatingArithmetic, Positions) {
    // Plain unsigned addition would wrap to 3 here.
    EXPECT_EQ(add_saturate(kU64Max - 1, 5), kU64Max);
    EXPECT_EQ(add_saturate(1, 2), 3u);
    EXPECT_EQ(sub_saturate(2, 5), 0u);
    EXPECT_EQ(sub_saturate(5, 2), 3u);
}

}  // namespace
}  // namespace dz
