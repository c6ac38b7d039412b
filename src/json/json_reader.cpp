// Index of this file:
// [SECTION] positions and errors
// [SECTION] tokens: whitespace, identifiers, strings, numbers
// [SECTION] scalars
// [SECTION] containers, records and enums
// [SECTION] skipping
#include "json/json_reader.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "json/float_text.h"
#include "json/json_writer.h"

namespace dz::json {
namespace {

// Reads JSON text by request: the caller names the type it expects, and the reader checks the text
// and fills the caller's variable or returns an error with line and column. All methods share one
// position, pos_. peek_token skips whitespace and shows the next byte without consuming it, and
// the read methods branch on that byte. Containers go through enter(), then next_element or
// next_key before each item, a callback that must consume exactly one value, and a closing step
// that calls leave(). Nothing rewinds after an error, so a failed reader is not to be used
// further. scratch_ holds the latest record key or variant name and is overwritten by nested
// reads.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        // Bounds of the second byte, narrowed for four lead bytes. E0 80 80 would be an overlong
        // form, ED A0 80 the surrogate U+D800, F0 80 80 80 overlong again, and F4 90 80 80 would
        // lie above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // 80..BF are continuation bytes and cannot lead, while C0 and C1 could only start overlong
        // forms, so all of them fall to the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are touched: E2 82
        // at the end leaves 2 bytes where 3 are needed.
        if (end - p <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        // Starts at 2 because p[1] has already passed the narrower range test.
        for (int k = 2; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

// Expects a code point that is not a surrogate; parse_escape filters those out beforehand. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Gives the tail of the "unknown variant" message: `a` alone, `a` or `b` for two, and one of `a`,
// `b`, `c` from three on.
std::string expected_variants(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "there are no variants";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

// [SECTION] positions and errors -------------------------------------------------------------

Error JsonReader::error_at(std::size_t offset, std::string_view message) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fail(fmt::format("{} at line {} column {}", message, line, offset - line_start));
}

// The byte at the reader counts itself.
Error JsonReader::peek_error(std::string_view message) const {
    return error_at(pos_ + 1, message);
}

// Expects pos_ on the opening bracket and consumes it only when the depth allows. The count drops
// before the test, so a depth_left_ of 3 admits two open containers and refuses the third. This
// bounds the recursion of skip_value and of nested callbacks.
Status JsonReader::enter() {
    if (--depth_left_ == 0) return peek_error("recursion limit exceeded");
    ++pos_;
    return Ok{};
}

// [SECTION] tokens: whitespace, identifiers, strings, numbers ---------------------------------

int JsonReader::peek_token() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            // The cast keeps bytes from 0x80 up positive; with a signed char, 0xFF would look like
            // the -1 that means end of text.
            return static_cast<unsigned char>(c);
        }
        ++pos_;
    }
    return -1;
}

// Looks at the first letter only, so the caller still has to consume it and check the rest with
// parse_ident.
bool JsonReader::at_null() { return peek_token() == 'n'; }

// The caller has consumed the first letter and passes the remaining ones. A wrong byte is consumed
// before the error, so the column points at it. What follows the word is not examined: in "nullx"
// the x is left for the next token check.
Status JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return error_at(pos_, "EOF while parsing a value");
        if (text_[pos_++] != expected) return error_at(pos_, "expected ident");
    }
    return Ok{};
}

Status JsonReader::decode_hex(std::uint16_t& out) {
    // Fewer than four bytes count as a cut-off text whatever they hold, and the error is placed at
    // the very end. pos_ never exceeds the size here, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return error_at(pos_, "EOF while parsing a string");
    }
    std::uint16_t value = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = text_[pos_++];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return error_at(pos_, "invalid escape");
        }
        // Four hex digits fill the 16 bits exactly, so this cannot overflow: 00e9 gives 0xE9.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    out = value;
    return Ok{};
}

// After the backslash. With `validate`, surrogates must pair up; skipped strings only need
// well-formed escapes.
Status JsonReader::parse_escape(std::string* out, bool validate) {
    if (pos_ >= text_.size()) return error_at(pos_, "EOF while parsing a string");
    const char c = text_[pos_++];
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return error_at(pos_, "invalid escape");
    }
    if (plain != 0) {
        if (out) *out += plain;
        return Ok{};
    }
    std::uint16_t first = 0;
    if (Status s = decode_hex(first); !s) return s;
    // A skipped string stops after the four digits. The second half of a surrogate pair is then
    // met as an escape of its own by the loop in parse_string.
    if (!validate) return Ok{};
    // A trailing surrogate is valid only as the second half of a pair, and that half is consumed
    // further down, so one met here stands alone.
    if (first >= 0xDC00 && first <= 0xDFFF) {
        return error_at(pos_, "lone leading surrogate in hex escape");
    }
    if (first < 0xD800 || first > 0xDBFF) {
        if (out) append_utf8(*out, first);
        return Ok{};
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return error_at(pos_, "EOF while parsing a string");
        if (text_[pos_] != expected) {
            // Steps over the unexpected byte so that the reported column includes it.
            ++pos_;
            return error_at(pos_, "unexpected end of hex escape");
        }
        ++pos_;
    }
    std::uint16_t second = 0;
    if (Status s = decode_hex(second); !s) return s;
    if (second < 0xDC00 || second > 0xDFFF) {
        return error_at(pos_, "lone leading surrogate in hex escape");
    }
    // Each half carries 10 bits. D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, and adding 0x10000
    // makes U+1F600.
    const std::uint32_t cp =
        ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
    if (cp > 0x10FFFF) return error_at(pos_, "invalid unicode code point");
    if (out) append_utf8(*out, cp);
    return Ok{};
}

// After the opening quote; appends the unescaped text to `out` when given. With `validate`
// the text must be valid UTF-8.
Status JsonReader::parse_string(std::string* out, bool validate) {
    // `run` marks the start of bytes that need no unescaping, which are copied in one append.
    // `out_start` is remembered because `out` may already hold text, and only what this call adds
    // is validated.
    std::size_t run = pos_;
    std::size_t out_start = out ? out->size() : 0;
    for (;;) {
        while (pos_ < text_.size()) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not mistaken for control characters
            // below 0x20.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ >= text_.size()) return error_at(pos_, "EOF while parsing a string");
        const char c = text_[pos_];
        // The pending run is copied before the stopping byte is judged, so on an error `out` keeps
        // the text read so far.
        if (out) out->append(text_.data() + run, pos_ - run);
        if (c == '"') {
            ++pos_;
            // Checked once, over the decoded text, when the closing quote has been consumed; an
            // encoding error is therefore reported at the end of the string and not at the bad
            // byte. Without `out` the bytes are not checked, whatever `validate` says.
            if (validate && out &&
                !valid_utf8(std::string_view(*out).substr(out_start))) {
                return error_at(pos_, "invalid unicode code point");
            }
            return Ok{};
        }
        ++pos_;
        if (c != '\\') {
            return error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (Status s = parse_escape(out, validate); !s) return s;
        // The next run begins after the escape, whose decoded form is already in `out`.
        run = pos_;
    }
}

// Expects pos_ on a minus sign or a digit. With `convert` false only the grammar is checked and
// `out` stays untouched, so a skipped 1e999 passes although reading it would fail.
Status JsonReader::parse_number(Number& out, bool convert) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    const auto next = [&]() -> int {
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
    };
    // Integer part.
    std::uint64_t significand = 0;
    bool overflow = false;
    int c = next();
    if (c == '0') {
        ++pos_;
        // A zero must stand alone before the point or exponent, so 01 is refused.
        if (is_digit(next())) return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (is_digit(next())) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tested before multiplying, so the product never wraps. 18446744073709551615 still
            // fits; with a last digit of 6 the limit becomes 1844674407370955160, one below the
            // significand, and `overflow` is set. The remaining digits are then only stepped over.
            if (significand > (UINT64_MAX - digit) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        // The offending byte, if there is one, is consumed so that the column includes it: -x is
        // reported at the x.
        if (c >= 0) ++pos_;
        return error_at(pos_, "invalid number");
    }
    // An integer too large for 64 bits is not an error in itself; it is read as a floating-point
    // value from its full text.
    bool is_float = overflow;
    // Fraction.
    if (next() == '.') {
        is_float = true;
        ++pos_;
        if (!is_digit(next())) {
            if (next() < 0) return peek_error("EOF while parsing a value");
            return peek_error("invalid number");
        }
        while (is_digit(next())) ++pos_;
    }
    // Exponent.
    if (next() == 'e' || next() == 'E') {
        is_float = true;
        ++pos_;
        if (next() == '+' || next() == '-') ++pos_;
        if (!is_digit(next())) {
            if (next() >= 0) ++pos_;
            return error_at(pos_, "invalid number");
        }
        while (is_digit(next())) ++pos_;
    }
    if (!convert) return Ok{};

    if (!is_float) {
        if (!negative) {
            out.kind = Number::Kind::Unsigned;
            out.u = significand;
            return Ok{};
        }
        // -0 and negatives beyond the i64 range are read as floats.
        if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.kind = Number::Kind::Negative;
            // 2^63 has no positive 64-bit signed form to negate, so the lowest value is assigned
            // directly.
            out.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                        ? INT64_MIN
                        : -static_cast<std::int64_t>(significand);
            return Ok{};
        }
        // A signed 64-bit integer has no negative zero, so -0 becomes a float, which keeps the
        // sign.
        if (significand == 0) {
            out.kind = Number::Kind::Float;
            out.f = -0.0;
            return Ok{};
        }
    }
    // Fractions, exponents, overflowed integers and negatives below the i64 range arrive here. The
    // grammar has been checked above, so from_chars takes the whole token and its end pointer
    // tells nothing new.
    const std::string_view token = text_.substr(start, pos_ - start);
    double value = 0.0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    // from_chars gives the same code for values too large and too small and leaves `value` unset,
    // so the two are told apart from the text. Too large is an error, too small becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal exponent of the first significant digit.
        std::size_t i = negative ? 1 : 0;
        // Decimal exponent of the first nonzero digit, with -1 meaning none found yet. 123.4 ends
        // at 2. 0.001 counts two zeros after the point and gives -(2 + 1) = -3.
        long long magnitude = -1;
        bool seen_point = false;
        long long fraction_zeros = 0;
        for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
            if (token[i] == '.') {
                seen_point = true;
            } else if (token[i] != '0' || magnitude >= 0) {
                if (!seen_point) {
                    ++magnitude;
                } else if (magnitude < 0) {
                    magnitude = -(fraction_zeros + 1);
                    break;
                }
            } else if (seen_point) {
                ++fraction_zeros;
            }
        }
        long long exponent = 0;
        std::size_t e = token.find_first_of("eE");
        if (e != std::string_view::npos) {
            bool exp_negative = token[e + 1] == '-';
            std::size_t k = e + 1 + ((token[e + 1] == '-' || token[e + 1] == '+') ? 1 : 0);
            for (; k < token.size(); ++k) {
                // Digits are dropped once the exponent has reached 100000, so an exponent of any
                // length cannot overflow the variable.
                if (exponent < 100000) exponent = exponent * 10 + (token[k] - '0');
            }
            if (exp_negative) exponent = -exponent;
        }
        // 1e400 gives 0 + 400 and is refused; 1e-400 gives -400 and falls through to zero.
        if (magnitude + exponent > 0) return error_at(pos_, "number out of range");
        // Keeps the sign, so -1e-400 reads as -0.0.
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(value)) {
        return error_at(pos_, "number out of range");
    }
    out.kind = Number::Kind::Float;
    out.f = value;
    return Ok{};
}

// [SECTION] scalars ---------------------------------------------------------------------------

Error JsonReader::invalid_type(std::string_view expected) {
    // Builds the message for a value of the wrong type, such as: invalid type: integer `5`,
    // expected a boolean. Scalars are read in full in order to be named, so a malformed one is
    // reported for its own syntax error instead. Arrays and objects are named by their opening
    // bracket and not read.
    const int c = peek_token();
    std::string found;
    switch (c) {
        case -1: return peek_error("EOF while parsing a value");
        case 'n':
            ++pos_;
            if (Status s = parse_ident("ull"); !s) return Error{s.error()};
            found = "null";
            break;
        case 't':
            ++pos_;
            if (Status s = parse_ident("rue"); !s) return Error{s.error()};
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (Status s = parse_ident("alse"); !s) return Error{s.error()};
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string text;
            if (Status s = parse_string(&text, true); !s) return Error{s.error()};
            found = "string ";
            append_quoted(found, text);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                Number number;
                if (Status s = parse_number(number, true); !s) return Error{s.error()};
                switch (number.kind) {
                    case Number::Kind::Unsigned: found = fmt::format("integer `{}`", number.u); break;
                    case Number::Kind::Negative: found = fmt::format("integer `{}`", number.i); break;
                    case Number::Kind::Float:
                        found = fmt::format("floating point `{}`", float_text(number.f));
                        break;
                }
                break;
            }
            return peek_error("expected value");
    }
    return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// For a number of the right kind outside the range, which the caller has already consumed: 300
// read as u8 gives: invalid value: integer `300`, expected u8.
Error JsonReader::invalid_value(const Number& number, std::string_view expected) const {
    std::string found;
    switch (number.kind) {
        case Number::Kind::Unsigned: found = fmt::format("integer `{}`", number.u); break;
        case Number::Kind::Negative: found = fmt::format("integer `{}`", number.i); break;
        case Number::Kind::Float: found = fmt::format("floating point `{}`", float_text(number.f)); break;
    }
    return error_here(fmt::format("invalid value: {}, expected {}", found, expected));
}

Status JsonReader::read_bool(bool& out) {
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c == 't') {
        ++pos_;
        if (Status s = parse_ident("rue"); !s) return s;
        // Assigned only after the whole word has matched, so a failed read leaves the caller's
        // value alone.
        out = true;
        return Ok{};
    }
    if (c == 'f') {
        ++pos_;
        if (Status s = parse_ident("alse"); !s) return s;
        out = false;
        return Ok{};
    }
    return invalid_type("a boolean");
}

// `expected` serves only the error text; the range and kind of the number are left to the caller.
Status JsonReader::read_number(Number& out, std::string_view expected) {
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c == '-' || is_digit(c)) return parse_number(out, true);
    return invalid_type(expected);
}

// Accepts only tokens that parse_number classed as unsigned. 5.0 and -0 are refused as floating
// point although they are whole, and so is an integer beyond 64 bits. `out` changes only on
// success.
Status JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    Number number;
    if (Status s = read_number(number, expected); !s) return s;
    switch (number.kind) {
        case Number::Kind::Unsigned:
            if (number.u > max) return invalid_value(number, expected);
            out = number.u;
            return Ok{};
        case Number::Kind::Negative: return invalid_value(number, expected);
        case Number::Kind::Float:
            return error_here(fmt::format("invalid type: floating point `{}`, expected {}",
                                          float_text(number.f), expected));
    }
    return Ok{};
}

Status JsonReader::read_u8(std::uint8_t& out) {
    std::uint64_t value = 0;
    if (Status s = read_unsigned(value, UINT8_MAX, "u8"); !s) return s;
    // read_unsigned has already held the value to the maximum passed, so the narrowing loses
    // nothing.
    out = static_cast<std::uint8_t>(value);
    return Ok{};
}

Status JsonReader::read_u32(std::uint32_t& out) {
    std::uint64_t value = 0;
    if (Status s = read_unsigned(value, UINT32_MAX, "u32"); !s) return s;
    out = static_cast<std::uint32_t>(value);
    return Ok{};
}

// The range test cannot fail with this maximum; larger integers arrive as floats and get the type
// error.
Status JsonReader::read_u64(std::uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }

Status JsonReader::read_f32(float& out) {
    Number number;
    if (Status s = read_number(number, "f32"); !s) return s;
    switch (number.kind) {
        case Number::Kind::Unsigned: out = static_cast<float>(number.u); break;
        case Number::Kind::Negative: out = static_cast<float>(number.i); break;
        case Number::Kind::Float: {
            // Narrowing a double beyond the float range is undefined: done by hand as the
            // nearest rounding would (the records replace an infinity where it enters).
            constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // largest float + half a step
            const double magnitude = std::fabs(number.f);
            const float sign = std::signbit(number.f) ? -1.0f : 1.0f;
            // The halfway point itself rounds to infinity under ties-to-even, hence >=. 1e39
            // becomes infinity and still counts as a successful read, whereas 1e400 has already
            // failed in parse_number.
            if (magnitude >= kRoundsToInfinity) {
                out = sign * std::numeric_limits<float>::infinity();
            } else if (magnitude > static_cast<double>(std::numeric_limits<float>::max())) {
                // Above the largest float but less than half a step away, the nearest float is the
                // largest one: 3.4028235e38 lands here.
                out = sign * std::numeric_limits<float>::max();
            } else {
                out = static_cast<float>(number.f);
            }
            break;
        }
    }
    return Ok{};
}

Status JsonReader::read_f64(double& out) {
    Number number;
    if (Status s = read_number(number, "f64"); !s) return s;
    switch (number.kind) {
        // Integers above 2^53 may lose their low digits: 9007199254740993 has no exact double.
        case Number::Kind::Unsigned: out = static_cast<double>(number.u); break;
        case Number::Kind::Negative: out = static_cast<double>(number.i); break;
        case Number::Kind::Float: out = number.f; break;
    }
    return Ok{};
}

Status JsonReader::read_string(std::string& out) {
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c != '"') return invalid_type("a string");
    ++pos_;
    // Cleared only once a string is certain, so a type error leaves the old text. An error inside
    // the string leaves `out` with the part decoded so far.
    out.clear();
    return parse_string(&out, true);
}

// [SECTION] containers, records and enums -----------------------------------------------------

Status JsonReader::next_element(bool& first, bool& more) {
    // On success the reader stands either on the first byte of an element (`more` true) or on the
    // unconsumed `]`, which end_array takes. The caller owns `first`, starts it at true and passes
    // the same variable each round.
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a list");
    if (c == ']') {
        more = false;
        return Ok{};
    }
    // No comma is due before the first element. Whether the byte can start a value is for the
    // element's reader to judge.
    if (first) {
        first = false;
        more = true;
        return Ok{};
    }
    if (c != ',') return peek_error("expected `,` or `]`");
    ++pos_;
    // Looking past the comma tells [1,] from a text that ends there, each with its own message.
    const int after = peek_token();
    if (after == ']') return peek_error("trailing comma");
    if (after == -1) return peek_error("EOF while parsing a value");
    more = true;
    return Ok{};
}

Status JsonReader::next_key(bool& first, bool& more) {
    // Works like next_element, but also makes sure that a key follows. With `more` true the reader
    // stands on the opening quote, which the caller must step over before parse_string.
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing an object");
    if (c == '}') {
        more = false;
        return Ok{};
    }
    if (first) {
        first = false;
        if (c != '"') return peek_error("key must be a string");
        more = true;
        return Ok{};
    }
    if (c != ',') return peek_error("expected `,` or `}`");
    ++pos_;
    const int after = peek_token();
    if (after == '"') {
        more = true;
        return Ok{};
    }
    if (after == '}') return peek_error("trailing comma");
    if (after == -1) return peek_error("EOF while parsing a value");
    return peek_error("key must be a string");
}

Status JsonReader::parse_colon() {
    const int c = peek_token();
    if (c == ':') {
        ++pos_;
        return Ok{};
    }
    if (c == -1) return peek_error("EOF while parsing an object");
    return peek_error("expected `:`");
}

// At the end of an array whose reader took all the elements it wanted.
Status JsonReader::end_array() {
    // read_array arrives here on the bracket. read_pair and the array form of read_record stop
    // after a fixed number of elements, so surplus ones surface here: [1,2,3] read as a pair gives
    // "trailing characters", and [1,2,] gives "trailing comma".
    const int c = peek_token();
    if (c == ']') {
        ++pos_;
        leave();
        return Ok{};
    }
    if (c == -1) return peek_error("EOF while parsing a list");
    if (c == ',') {
        ++pos_;
        if (peek_token() == ']') return peek_error("trailing comma");
    }
    return peek_error("trailing characters");
}

Status JsonReader::end_object() {
    // The readers here arrive after next_key has seen the closing brace without consuming it; this
    // step takes it and gives the depth level back.
    const int c = peek_token();
    if (c == '}') {
        ++pos_;
        leave();
        return Ok{};
    }
    if (c == -1) return peek_error("EOF while parsing an object");
    if (c == ',') return peek_error("trailing comma");
    return peek_error("trailing characters");
}

Status JsonReader::read_array(FunctionRef<Status(std::size_t)> read_element,
                              std::string_view expected) {
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c != '[') return invalid_type(expected);
    if (Status s = enter(); !s) return s;
    bool first = true;
    for (std::size_t index = 0;; ++index) {
        bool more = false;
        if (Status s = next_element(first, more); !s) return s;
        if (!more) break;
        // The callback must consume exactly one value, or the next separator check fails. Elements
        // delivered before an error are not taken back, and an empty array makes no calls.
        if (Status s = read_element(index); !s) return s;
    }
    return end_array();
}

Status JsonReader::read_pair(std::uint64_t& start, std::uint64_t& end) {
    static constexpr std::string_view kExpected = "a tuple of size 2";
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c != '[') return invalid_type(kExpected);
    if (Status s = enter(); !s) return s;
    bool first = true;
    // The numbers go straight into the caller's variables, so an error in the second leaves the
    // first already changed. Their order is not compared.
    std::uint64_t* targets[2] = {&start, &end};
    for (std::size_t index = 0; index < 2; ++index) {
        bool more = false;
        if (Status s = next_element(first, more); !s) return s;
        // The index equals the number of elements found: [5] gives: invalid length 1, expected a
        // tuple of size 2.
        if (!more) return error_here(fmt::format("invalid length {}, expected {}", index, kExpected));
        if (Status s = read_u64(*targets[index]); !s) return s;
    }
    return end_array();
}

Status JsonReader::read_map(FunctionRef<Status(std::string&&)> read_value) {
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    if (c != '{') return invalid_type("a map");
    if (Status s = enter(); !s) return s;
    bool first = true;
    for (;;) {
        bool more = false;
        if (Status s = next_key(first, more); !s) return s;
        if (!more) break;
        ++pos_;  // the opening quote
        // A fresh string per key, not scratch_, because the callback takes it over by move and may
        // start nested reads that reuse scratch_. Duplicate keys are all passed on, in the order
        // of the text.
        std::string key;
        if (Status s = parse_string(&key, true); !s) return s;
        if (Status s = parse_colon(); !s) return s;
        if (Status s = read_value(std::move(key)); !s) return s;
    }
    return end_object();
}

Status JsonReader::read_record(const RecordShape& shape,
                               FunctionRef<Status(std::size_t)> read_field) {
    // The object form marks fields in a 64-bit mask, and a shift by 64 or more would be undefined.
    assert(shape.fields.size() <= 64 && "a record holds at most 64 fields");
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    // A record may also be written as an array, its values in the order of shape.fields. That
    // order is therefore part of the file format, and moving a field changes how such arrays are
    // read.
    if (c == '[') {
        if (Status s = enter(); !s) return s;
        bool first = true;
        for (std::size_t index = 0; index < shape.fields.size(); ++index) {
            bool more = false;
            if (Status s = next_element(first, more); !s) return s;
            if (!more) {
                // Defaulted trailing fields keep their defaults; anything else is too short.
                for (std::size_t k = index; k < shape.fields.size(); ++k) {
                    // Stricter than the object form, which insists on Required fields only. With
                    // three fields of which just the last is Defaulted, [1,2] is accepted and [1]
                    // fails with length 1.
                    if (shape.fields[k].presence != Presence::Defaulted) {
                        return error_here(
                            fmt::format("invalid length {}, expected {}", index, shape.array_text));
                    }
                }
                break;
            }
            if (Status s = read_field(index); !s) return s;
        }
        // Elements beyond the last field are refused here, unlike unknown keys in the object form.
        return end_array();
    }
    if (c != '{') return invalid_type(shape.struct_text);
    if (Status s = enter(); !s) return s;
    // Bit k is set once field k has been met; it serves both the duplicate and the missing-field
    // checks.
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
        bool more = false;
        if (Status s = next_key(first, more); !s) return s;
        if (!more) break;
        ++pos_;  // the opening quote
        scratch_.clear();
        if (Status s = parse_string(&scratch_, true); !s) return s;
        // The field count stands for "not found", since valid indices lie below it. The name is
        // resolved to an index before the value is read, because a nested record would overwrite
        // scratch_.
        std::size_t field = shape.fields.size();
        for (std::size_t k = 0; k < shape.fields.size(); ++k) {
            if (shape.fields[k].name == scratch_) {
                field = k;
                break;
            }
        }
        if (field < shape.fields.size()) {
            const std::uint64_t bit = std::uint64_t{1} << field;
            // Reported before the colon and the value are read. Unknown keys have no bit, so they
            // may repeat.
            if (seen & bit) return error_here(fmt::format("duplicate field `{}`", scratch_));
            seen |= bit;
        }
        if (Status s = parse_colon(); !s) return s;
        if (field < shape.fields.size()) {
            if (Status s = read_field(field); !s) return s;
        } else {
            // An unknown field is dropped, but its value must still be well-formed.
            if (Status s = skip_value(); !s) return s;
        }
    }
    // At the closing brace, not yet consumed.
    for (std::size_t k = 0; k < shape.fields.size(); ++k) {
        // Reports the first missing Required field in shape order. For other absent fields
        // read_field is simply not called, so whatever the caller set beforehand stays.
        if (shape.fields[k].presence == Presence::Required && !(seen & (std::uint64_t{1} << k))) {
            return error_here(fmt::format("missing field `{}`", shape.fields[k].name));
        }
    }
    return end_object();
}

Status JsonReader::read_enum(const EnumShape& shape, std::size_t& variant) {
    // Suits shapes in which no variant carries a value. This callback consumes nothing, so a
    // carried value would still be standing before the closing brace and be refused.
    return read_enum(shape, variant, [](std::size_t) -> Status { return Ok{}; });
}

Status JsonReader::read_enum(const EnumShape& shape, std::size_t& variant,
                             FunctionRef<Status(std::size_t)> read_value) {
    // Turns a name into its index in shape.names; the first match wins, and an unknown name lists
    // all the variants in the error.
    const auto find = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t k = 0; k < shape.names.size(); ++k) {
            if (shape.names[k] == name) return k;
        }
        return error_here(fmt::format("unknown variant `{}`, expected {}", name,
                                      expected_variants(shape.names)));
    };
    // Bit k of with_value belongs to names[k]: a mask of binary 10 says that only the second
    // variant has a value.
    const auto carries_value = [&](std::size_t k) { return (shape.with_value >> k) & 1; };
    const int c = peek_token();
    if (c == -1) return peek_error("EOF while parsing a value");
    // A bare string is the short form for variants without a value; one that needs a value must
    // use the object form.
    if (c == '"') {
        ++pos_;
        scratch_.clear();
        if (Status s = parse_string(&scratch_, true); !s) return s;
        auto found = find(scratch_);
        if (!found) return Error{found.error()};
        if (carries_value(*found)) {
            return error_here("invalid type: unit variant, expected newtype variant");
        }
        variant = *found;
        return Ok{};
    }
    if (c != '{') return peek_error("expected value");
    if (Status s = enter(); !s) return s;
    const int key = peek_token();
    if (key == -1) return peek_error("EOF while parsing a value");
    if (key != '"') return peek_error("expected value");
    ++pos_;
    scratch_.clear();
    if (Status s = parse_string(&scratch_, true); !s) return s;
    auto found = find(scratch_);
    if (!found) return Error{found.error()};
    if (Status s = parse_colon(); !s) return s;
    if (carries_value(*found)) {
        // The index has been taken from scratch_ by now, so the callback is free to run reads that
        // overwrite it. It must consume exactly one value.
        if (Status s = read_value(*found); !s) return s;
    } else if (at_null()) {
        ++pos_;
        if (Status s = parse_ident("ull"); !s) return s;
    } else {
        return invalid_type("unit");
    }
    const int close = peek_token();
    if (close == -1) return error_here("EOF while parsing an object");
    // The object holds exactly one key, so a comma after the first value ends here as well.
    if (close != '}') return error_here("expected value");
    ++pos_;
    leave();
    // Set only when the whole enum has been read. A callback must go by its own argument, as
    // `variant` still has its old content while it runs.
    variant = *found;
    return Ok{};
}

// [SECTION] skipping --------------------------------------------------------------------------

Status JsonReader::skip_value() {
    // Steps over one value of any kind, calling itself for nested ones; enter() limits how deep
    // that goes.
    const int c = peek_token();
    switch (c) {
        case -1: return peek_error("EOF while parsing a value");
        case 'n': ++pos_; return parse_ident("ull");
        case 't': ++pos_; return parse_ident("rue");
        case 'f': ++pos_; return parse_ident("alse");
        // Without `out` and `validate`, neither UTF-8 nor the pairing of surrogates is checked in
        // a skipped string.
        case '"': ++pos_; return parse_string(nullptr, false);
        case '[': {
            if (Status s = enter(); !s) return s;
            bool first = true;
            for (;;) {
                bool more = false;
                if (Status s = next_element(first, more); !s) return s;
                if (!more) break;
                if (Status s = skip_value(); !s) return s;
            }
            return end_array();
        }
        case '{': {
            if (Status s = enter(); !s) return s;
            bool first = true;
            for (;;) {
                bool more = false;
                if (Status s = next_key(first, more); !s) return s;
                if (!more) break;
                ++pos_;
                // Keys are held to the full string rules even inside skipped objects, unlike
                // skipped string values. This overwrites scratch_, so a caller must be finished
                // with its own key, as read_record is. Repeated keys pass unnoticed.
                scratch_.clear();
                if (Status s = parse_string(&scratch_, true); !s) return s;
                if (Status s = parse_colon(); !s) return s;
                if (Status s = skip_value(); !s) return s;
            }
            return end_object();
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number ignored;
                return parse_number(ignored, false);
            }
            return peek_error("expected value");
    }
}

Status JsonReader::finish() {
    // To be called after the outermost value, since the read methods stop right behind their
    // value. Only whitespace may remain.
    if (peek_token() != -1) return peek_error("trailing characters");
    return Ok{};
}

}  // namespace dz::json
