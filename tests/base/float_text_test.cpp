/*
 * Checks decimal text for floats and doubles against fixed strings. The JSON tests pin one writer
 * for both widths, and the last test takes the shortest digits apart and parses written text back
 * into the same float.
 */
#include "base/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dz {
namespace {

TEST(FloatText, JsonF32) {
    struct Case { float in; const char* out; };
    // Rows sit on both sides of each switch of notation: 1e12f is written out but 1e13f takes an
    // exponent, 0.000001f is written out but 1e-7f is not. Whole numbers keep ".0", and infinity
    // and NaN become null, since JSON has no number for them.
    const Case cases[] = {
        {0.0f, "0.0"}, {-0.0f, "-0.0"}, {1.0f, "1.0"}, {120.0f, "120.0"}, {44100.0f, "44100.0"},
        {0.05f, "0.05"}, {0.000001f, "0.000001"}, {1e-7f, "1e-7"}, {2.5e-7f, "2.5e-7"},
        {-1.5f, "-1.5"}, {123.456f, "123.456"}, {999.999f, "999.999"},
        {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {1.5e13f, "1.5e+13"},
        {0.1f, "0.1"}, {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_float_text(c.in), c.out) << c.out;
}

TEST(FloatText, JsonF64) {
    struct Case { double in; const char* out; };
    // The switches differ from those for float: 1e15 is still written out, while 0.000001 already
    // takes an exponent. A float widened first shows the digits of the double, so 0.05f no longer
    // reads "0.05".
    const Case cases[] = {
        {0.0, "0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e13, "15000000000000.0"},
        {0.30000000000000004, "0.30000000000000004"}, {-2.5e-7, "-2.5e-7"},
        {static_cast<double>(0.05f), "0.05000000074505806"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_float_text(c.in), c.out) << c.out;
}

TEST(FloatText, ShortestRoundTrips) {
    EXPECT_EQ(shortest_text(0.05f), "0.05");
    EXPECT_EQ(shortest_text(1e16), "1e+16");
    const DecimalDigits d = shortest_digits(-0.00125);
    EXPECT_TRUE(d.negative);
    EXPECT_EQ(d.digits, "125");
    // The exponent belongs to the first digit: "125" with -3 is 1.25e-3.
    EXPECT_EQ(d.exponent, -3);
    // Not finite: no digits, and nothing read past the end of "inf" or "nan".
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {inf, -std::numeric_limits<double>::quiet_NaN()}) {
        const DecimalDigits none = shortest_digits(v);
        EXPECT_EQ(none.digits, "") << v;
        EXPECT_EQ(none.exponent, 0) << v;
    }
    EXPECT_EQ(shortest_digits(std::numeric_limits<float>::infinity()).digits, "");
    // The last two values lie near the largest float and at the smallest normal one.
    for (float v : {0.1f, 3.14159265f, 1e-30f, 3.4e38f, 1.17549435e-38f}) {
        EXPECT_EQ(std::stof(json_float_text(v)), v);
    }
}

}  // namespace
}  // namespace dz
