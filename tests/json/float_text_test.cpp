/*
 * Compares the text float_text gives for float and double values with fixed tables, including
 * where plain digits give way to an exponent.
 */
#include "json/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dz::json {
namespace {

// Floats stay plain from 1e-6 up to 1e12 and take an exponent at 1e-7 and 1e13. Whole numbers keep
// ".0", and zero keeps its sign.
TEST(FloatText, F32Table) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {120.0f, "120.0"},        {0.1f, "0.1"},           {0.05f, "0.05"},
        {1e13f, "1e+13"},         {1e-7f, "1e-7"},         {1e12f, "1000000000000.0"},
        {1e-6f, "0.000001"},      {0.0f, "0.0"},           {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},          {1.5e13f, "1.5e+13"},    {2.5e-7f, "2.5e-7"},
        {44100.0f, "44100.0"},    {999.999f, "999.999"},   {1.0f, "1.0"},
        {3.4028235e38f, "3.4028235e+38"}, {1e-45f, "1e-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// The limits differ from float: 1e15 is plain here and 1e-6 is not. Widening 0.1f first brings out
// its extra digits, so the argument's type matters.
TEST(FloatText, F64Table) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {220500.0, "220500.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {0.1, "0.1"},
        {-123.456, "-123.456"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// JSON has no literal for infinity or NaN.
TEST(FloatText, NotFiniteIsNull) {
    EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(float_text(std::nan("")), "null");
    EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
}  // namespace dz::json
