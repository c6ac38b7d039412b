/*
 * Turns floats into decimal text or bare digits, always starting from the shortest form
 * std::to_chars gives that still reads back as the same value. One path copies that text out as it
 * is; the other two take the scientific form apart into digits and an exponent, to return them or
 * to lay them out afresh for JSON. The templates keep a float a float all the way, since widening
 * it first would bring out the digits of the double. No state is shared between calls.
 */
#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace dz {

namespace {

// With `use_format` false, `format` is ignored and std::to_chars itself picks the shorter of fixed
// and scientific notation.
template <typename Float>
std::string to_chars_text(Float value, std::chars_format format, bool use_format) {
    char buffer[64];
    const auto result = use_format ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                                   : std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars writes no terminating null, so the returned pointer is what ends the text.
    return std::string(buffer, result.ptr);
}

template <typename Float>
DecimalDigits digits_of(Float value) {
    DecimalDigits out;
    out.negative = std::signbit(value);
    if (value == 0) {
        out.digits.assign(1, '0');  // not `= "0"`: GCC 12 warns falsely (-Wrestrict) at -O3
        return out;
    }
    // Scientific shortest form: "d[.ddd]e±XX". "inf" and "nan" have no digits to give.
    const std::string text = to_chars_text(std::fabs(value), std::chars_format::scientific, true);
    const std::size_t e = text.find('e');
    // Infinity and NaN leave here with no digits and exponent 0, but with their sign already set.
    if (e == std::string::npos) return out;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') out.digits += text[i];
    }
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    // atoi takes the sign and leading zeros: 120 is "1.2e+02", giving digits "12" and exponent 2.
    out.exponent = std::atoi(text.c_str() + e + 1);
    return out;
}

// Lays out the shortest scientific digits that std::to_chars gives ("-1.5e+13") by our rules.
template <typename T>
void append_shortest(std::string& out, T value, int fixed_low, int fixed_high) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        // Negative zero compares equal to 0, so only the sign bit tells the two apart.
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a scientific double
    const char* p = buffer;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // A shortest double has at most 17 digits.
    char digits[32];
    int count = 0;
    while (p != end && *p != 'e') {
        if (*p != '.') digits[count++] = *p;
        ++p;
    }
    int exponent = 0;
    // std::from_chars accepts a minus but refuses a plus, so a plus is stepped over first.
    if (p != end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

    if (exponent >= fixed_low && exponent <= fixed_high) {
        if (exponent >= 0) {
            const int integer_digits = exponent + 1;
            // Digits that run out are filled up with zeros: "12" with exponent 2 becomes "120",
            // then ".0" below.
            for (int i = 0; i < integer_digits; ++i) out += i < count ? digits[i] : '0';
            out += '.';
            if (count > integer_digits) {
                out.append(digits + integer_digits, static_cast<std::size_t>(count - integer_digits));
            } else {
                out += '0';
            }
        } else {
            out += "0.";
            // 0.05 has digit "5" and exponent -2, so one zero goes between the point and the 5.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<std::size_t>(count));
        }
        return;
    }
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    char exp_text[8];
    // Writing the absolute value anew drops the padding of std::to_chars: "e-07" becomes "e-7".
    auto [exp_end, exp_ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, std::abs(exponent));
    (void)exp_ec;
    out.append(exp_text, exp_end);
}

}  // namespace

std::string shortest_text(float value) { return to_chars_text(value, std::chars_format::general, false); }
std::string shortest_text(double value) { return to_chars_text(value, std::chars_format::general, false); }

DecimalDigits shortest_digits(float value) { return digits_of(value); }
DecimalDigits shortest_digits(double value) { return digits_of(value); }

void append_json_float_text(std::string& out, float value) { append_shortest(out, value, -6, 12); }
// Both bounds are inclusive: 1e15 is written out in full, 1e16 becomes "1e+16".
void append_json_float_text(std::string& out, double value) { append_shortest(out, value, -5, 15); }

std::string json_float_text(float value) {
    std::string out;
    append_json_float_text(out, value);
    return out;
}

std::string json_float_text(double value) {
    std::string out;
    append_json_float_text(out, value);
    return out;
}

}  // namespace dz
