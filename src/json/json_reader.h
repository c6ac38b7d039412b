// The one JSON reader of the program: reads records straight from the bytes of a whole file.
//
// Grammar: RFC 8259 (no comments, trailing commas, single quotes, NaN or Infinity; strings
// with the standard escapes, valid UTF-8 and no raw control bytes); whitespace is space, tab,
// line feed and carriage return; objects and arrays nest at most 127 levels.
//
// Records are read by field name (keys in any order, unknown keys skipped, a known key twice
// is an error, required keys checked at the closing brace) or as an array of their values in
// declaration order. Enums are read by variant name, or as an object with the name as its
// only key. Every error is one message followed by " at line {} column {}"; the first error
// ends the read and the caller keeps none of the partly read record.
//
//     static constexpr FieldSpec kFields[] = {{"pos"}, {"end", Presence::Optional}};
//     static constexpr RecordShape kShape{"struct Span", "struct Span with 2 elements", kFields};
//     Span span;
//     Status s = parse_json(bytes, [&](JsonReader& r) {
//         return r.read_record(kShape, [&](std::size_t field) -> Status {
//             switch (field) {
//                 case 0: return r.read_u64(span.pos);
//                 default: return r.read_optional(span.end, &JsonReader::read_u64);
//             }
//         });
//     });
//
// Main thread or any single thread; one reader per text. The text must outlive the reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/function_ref.h"

namespace dz::json {

// How a record's key may be absent.
enum class Presence : std::uint8_t {
    Required,   // must be present in both forms
    Optional,   // object form: may be missing (absent); array form: must be present (may be null)
    Defaulted,  // may be missing in both forms; the caller's default value stays
};

struct FieldSpec {
    std::string_view name;
    Presence presence = Presence::Required;
};

struct RecordShape {
    std::string_view struct_text;  // expected part when the value is no object or array
    std::string_view array_text;   // expected part when the array form is too short
    std::span<const FieldSpec> fields;  // in declaration order, at most 64
};

// The variants of an enum in declaration order; bit i of `with_value` marks variant i as one
// that carries a value.
struct EnumShape {
    std::span<const std::string_view> names;
    std::uint64_t with_value = 0;
};

// "`A` or `B`", "one of `A`, `B`, `C`": the expected part of an unknown-variant message.
std::string expected_variants(std::span<const std::string_view> names);

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // --- Scalars ------------------------------------------------------------------------
    Status read_bool(bool& out);
    // Integers without fraction or exponent, 0 to the type's maximum.
    Status read_u8(std::uint8_t& out);
    Status read_u32(std::uint32_t& out);
    Status read_u64(std::uint64_t& out);
    // Any number. An integer becomes the nearest f32; a fraction is read as f64 and narrowed
    // (a number beyond the f32 range becomes infinite: callers sanitise where it enters).
    Status read_f32(float& out);
    Status read_f64(double& out);
    Status read_string(std::string& out);

    // Whether the next value is null (skips whitespace; consumes nothing else).
    bool at_null();
    // null, or a value read by `read` (a member function or a callable taking T&).
    template <typename T, typename Read>
    Status read_optional(std::optional<T>& out, Read read);

    // --- Containers -----------------------------------------------------------------------
    // An array; `read_element` is called with the index of each element, at its value.
    Status read_array(FunctionRef<Status(std::size_t)> read_element,
                      std::string_view expected = "a sequence");
    // A pair [start, end] of unsigned integers ("a tuple of size 2").
    Status read_pair(std::uint64_t& start, std::uint64_t& end);
    // An object with free keys (a map); `read_value` is called with each key, at its value.
    Status read_map(FunctionRef<Status(std::string&&)> read_value);
    // A record in object or array form; `read_field` is called with the field's index.
    Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t)> read_field);
    // An enum; `variant` receives the variant's index. `read_value` reads the value of a
    // variant that carries one (it may be omitted when none does).
    Status read_enum(const EnumShape& shape, std::size_t& variant,
                     FunctionRef<Status(std::size_t)> read_value);
    Status read_enum(const EnumShape& shape, std::size_t& variant);

    // Skips one well-formed value of any kind.
    Status skip_value();
    // Only whitespace may follow the value read ("trailing characters").
    Status finish();

    // An error at the reader's current place (the byte just read counted, the next not).
    Error error_here(std::string_view message) const { return error_at(pos_, message); }
    std::size_t offset() const { return pos_; }

private:
    struct Number {
        enum class Kind : std::uint8_t { Unsigned, Negative, Float } kind = Kind::Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0.0;
    };

    int peek_token();  // skips whitespace; the next byte, or -1 at the end
    Error error_at(std::size_t offset, std::string_view message) const;
    Error peek_error(std::string_view message) const;
    Status enter();  // at '[' or '{': one level deeper, the bracket consumed
    void leave() { ++depth_left_; }
    Status parse_ident(std::string_view rest);
    Status parse_string(std::string* out, bool validate);  // after the opening quote
    Status parse_escape(std::string* out, bool validate);
    Status decode_hex(std::uint16_t& out);
    Status parse_number(Number& out, bool convert);  // at '-' or a digit
    Status read_number(Number& out, std::string_view expected);
    Error invalid_type(std::string_view expected);  // describes the value at the reader
    Error invalid_value(const Number& number, std::string_view expected) const;
    Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    // Separators inside containers; `first` tracks the first entry.
    Status next_element(bool& first, bool& more);
    Status next_key(bool& first, bool& more);
    Status parse_colon();
    Status end_array();
    Status end_object();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_left_ = 128;
    std::string scratch_;
};

// Reads one whole document: `read_top` reads the top-level value, then only whitespace may
// follow.
template <typename Read>
Status parse_json(std::string_view text, Read&& read_top) {
    JsonReader reader(text);
    Status status = read_top(reader);
    if (!status) return status;
    return reader.finish();
}

template <typename T, typename Read>
Status JsonReader::read_optional(std::optional<T>& out, Read read) {
    if (at_null()) {
        pos_ += 1;
        Status status = parse_ident("ull");
        if (!status) return status;
        out.reset();
        return Ok{};
    }
    T value{};
    Status status = [&] {
        if constexpr (std::is_member_function_pointer_v<Read>) {
            return (this->*read)(value);
        } else {
            return read(value);
        }
    }();
    if (!status) return status;
    out = std::move(value);
    return Ok{};
}

}  // namespace dz::json
