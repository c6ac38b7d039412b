#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dz {

namespace {

template <typename Float>
std::string to_chars_text(Float value, std::chars_format format, bool use_format) {
    char buffer[64];
    const auto result = use_format ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                                   : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

template <typename Float>
DecimalDigits digits_of(Float value) {
    DecimalDigits out;
    out.negative = std::signbit(value);
    if (value == 0) {
        out.digits = "0";
        return out;
    }
    // Scientific shortest form: "d[.ddd]e±XX".
    const std::string text = to_chars_text(std::fabs(value), std::chars_format::scientific, true);
    const std::size_t e = text.find('e');
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') out.digits += text[i];
    }
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    out.exponent = std::atoi(text.c_str() + e + 1);
    return out;
}

template <typename Float>
std::string json_text(Float value, int fixed_low, int fixed_high) {
    if (!std::isfinite(value)) return "null";
    const DecimalDigits d = digits_of(value);
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    const int e = d.exponent;
    if (e >= fixed_low && e <= fixed_high) {
        if (e >= 0) {
            const int whole = e + 1;
            if (n <= whole) {
                out += d.digits;
                out.append(static_cast<std::size_t>(whole - n), '0');
                out += ".0";
            } else {
                out += d.digits.substr(0, static_cast<std::size_t>(whole));
                out += '.';
                out += d.digits.substr(static_cast<std::size_t>(whole));
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += d.digits;
        }
        return out;
    }
    out += d.digits[0];
    if (n > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(e));
    return out;
}

}  // namespace

std::string shortest_text(float value) { return to_chars_text(value, std::chars_format::general, false); }
std::string shortest_text(double value) { return to_chars_text(value, std::chars_format::general, false); }

DecimalDigits shortest_digits(float value) { return digits_of(value); }
DecimalDigits shortest_digits(double value) { return digits_of(value); }

std::string json_float_text(float value) { return json_text(value, -6, 12); }
std::string json_float_text(double value) { return json_text(value, -5, 15); }

}  // namespace dz
