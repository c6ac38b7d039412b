/*
 * Turns text into numbers and floats into text. The parsers check the grammar themselves before
 * std::from_chars converts, and the whole text must match or nothing is returned. For a float out
 * of range, leading_exponent supplies the magnitude that decides between infinity and zero. The
 * writer lays out the digits from shortest_digits by hand, so no exponent ever appears.
 */
#include "link/link_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/float_text.h"

namespace dz {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lower_word[i]) return false;
    return true;
}

template <typename Unsigned>
std::optional<Unsigned> parse_plus_unsigned(std::string_view text) {
    // from_chars takes no leading plus, so one is dropped here; a second, as in "++5", fails the
    // digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    Unsigned value = 0;
    // from_chars refuses a value beyond the type instead of wrapping it.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The decimal exponent of the first non-zero digit of a validated number (digits, optional
// point, optional exponent), saturated far beyond any float's range; nothing when every digit
// is zero.
std::optional<long long> leading_exponent(std::string_view number) {
    std::size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // Capped at every step, so an exponent of any length cannot overflow the long long.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    // Without a point, find gives npos and the point counts as standing just after the last digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] == '.' || mantissa[i] == '0') continue;
        // The digit's power of ten: in "250.5" the point is at index 3, so the 2 at index 0 has
        // place 2; in "0.05" the point is at 1, so the 5 at index 3 has place -2.
        const long long place = i < point ? static_cast<long long>(point - i) - 1
                                          : -static_cast<long long>(i - point);
        return place + exponent;
    }
    return std::nullopt;
}

template <typename Float>
std::optional<Float> parse_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const Float sign = negative ? Float(-1) : Float(1);
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return sign * std::numeric_limits<Float>::infinity();
    // copysign because multiplying a NaN by -1 need not change its sign.
    if (equals_ignoring_case(text, "nan")) return std::copysign(std::numeric_limits<Float>::quiet_NaN(), sign);

    // digits [ "." digits ] [ exponent ], with at least one digit in the mantissa.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    // Refuses a lone "." or "e5", and also "+-5": only one sign was removed, and from_chars would
    // accept the remaining minus.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    Float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The same error code covers too large and too small, so the size of the number decides: as a
    // double, "1e400" has place 400 and becomes infinity, "1e-400" has place -400 and becomes
    // zero.
    if (ec == std::errc::result_out_of_range) {
        const std::optional<long long> place = leading_exponent(text);
        value = place && *place > 0 ? std::numeric_limits<Float>::infinity() : Float(0);
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Applying the sign last also keeps it on a zero: "-0" gives negative zero.
    return sign * value;
}

}  // namespace

std::optional<std::uint32_t> parse_plus_u32(std::string_view text) {
    return parse_plus_unsigned<std::uint32_t>(text);
}

std::optional<std::uint16_t> parse_plus_u16(std::string_view text) {
    return parse_plus_unsigned<std::uint16_t>(text);
}

std::optional<double> parse_float64(std::string_view text) { return parse_float<double>(text); }

std::optional<float> parse_float32(std::string_view text) { return parse_float<float>(text); }

std::string positional_float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const DecimalDigits d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    const int count = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        // Digits "5" with exponent -2 need one zero after the point: "0.05".
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= count) {
        out += d.digits;
        // Digits "12" with exponent 2 need one zero to fill the units place: "120".
        out.append(static_cast<std::size_t>(d.exponent + 1 - count), '0');
    } else {
        // The point falls inside the digits: "1205" with exponent 2 splits after three of them,
        // giving "120.5".
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

}  // namespace dz
