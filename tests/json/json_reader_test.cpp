/*
 * Runs JsonReader over short texts through parse_json, which hands the reader to a callback and
 * returns a Status. The Point record, with its shape and read function, serves the tests of
 * records, messages and nesting; enum_result does the same for enums; the remaining tests call the
 * single read methods directly. Error texts are compared in full, including line and column, so a
 * change in wording or in the point where an error is noticed fails here.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace dz::json {
namespace {

// A small record with one field of each presence.
struct Point {
    std::uint64_t x = 0;
    std::string label;
    std::optional<std::uint8_t> note;
    bool ramp = false;
};

// The order is part of the format: an entry's index is what read_point receives, and it is also
// the field's position in the array form. A new field needs the same place here and in the switch.
constexpr FieldSpec kPointFields[] = {
    {"x"}, {"label"}, {"note", Presence::Optional}, {"ramp", Presence::Defaulted}};
// The first text is used when the value has the wrong type, the second when an array is too short.
constexpr RecordShape kPointShape{"struct Point", "struct Point with 4 elements", kPointFields};

// The reader finds the field and passes its index; the callback reads the value and returns its
// status, so an error in a field becomes the record's error.
Status read_point(JsonReader& r, Point& p) {
    return r.read_record(kPointShape, [&](std::size_t field) -> Status {
        switch (field) {
            case 0: return r.read_u64(p.x);
            case 1: return r.read_string(p.label);
            // An optional field is handed the method that reads its value when it is not null.
            case 2: return r.read_optional(p.note, &JsonReader::read_u8);
            default: return r.read_bool(p.ramp);
        }
    });
}

// A text that fails partway may have filled some fields already, so the Point is returned only
// when the whole parse succeeds.
Result<Point> parse_point(std::string_view text) {
    Point p;
    Status s = parse_json(text, [&](JsonReader& r) { return read_point(r, p); });
    if (!s) return Error{s.error()};
    return p;
}

// Gives "ok" for success, so one string comparison covers both outcomes.
std::string point_error(std::string_view text) {
    auto result = parse_point(text);
    return result ? "ok" : result.error();
}

TEST(JsonReader, RecordInObjectAndArrayForm) {
    // Keys may come in any order. The missing "ramp" keeps the false it was built with.
    auto a = parse_point(R"({"note": null, "label": "a", "x": 7})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->x, 7u);
    EXPECT_EQ(a->label, "a");
    EXPECT_FALSE(a->note);
    EXPECT_FALSE(a->ramp);

    auto b = parse_point(" [ 1 , \"b\", 60, true ] \n");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->x, 1u);
    EXPECT_EQ(b->note, 60);
    EXPECT_TRUE(b->ramp);

    auto c = parse_point(R"([1,"b",null])");  // the defaulted trailing field may be missing
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE(c->ramp);
}

// Repeated keys are refused for known fields but not for unknown ones. A skipped value is checked
// for its form, not its range: 2e400 passes here, while the same kind of number in "x" is out of
// range.
TEST(JsonReader, UnknownKeysAreSkippedEvenTwice) {
    auto p = parse_point(
        R"({"zz": [{"a": [1, {}, "\u00e9"]}], "x": 1, "zz": 2e400, "label": "a", "q": null})");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->x, 1u);
}

// The column counts what has been consumed on the line, so an error about a value points at its
// last character, and one noticed right after a line break has column 0. A missing field is
// noticed before the closing brace is taken: column 12 of a 13-character text. In array form the
// optional "note" can't be left out, unlike in an object: two elements are an invalid length.
TEST(JsonReader, MessagesWithTheirPlace) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"label":"a"})", "missing field `x` at line 1 column 12"},
        {"{\n  \"x\": 1\n}", "missing field `label` at line 3 column 0"},
        {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":1,})", "trailing comma at line 1 column 8"},
        {R"({"x" 1})", "expected `:` at line 1 column 6"},
        {R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {R"({"x":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 8"},
        {R"({"x":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
        {R"({"x":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 8"},
        {R"({"x":[]})", "invalid type: sequence, expected u64 at line 1 column 5"},
        {R"({"x":1,"label":"a","note":300})",
         "invalid value: integer `300`, expected u8 at line 1 column 29"},
        {R"({"x":1,"label":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 19"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {R"({"x":-})", "invalid number at line 1 column 7"},
        {R"({"x":1e400})", "number out of range at line 1 column 10"},
        {"{\"label\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {R"({"label":"\q"})", "invalid escape at line 1 column 12"},
        {R"({"label":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
        {R"({"label":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
        {R"({"label":"\u12"})", "invalid escape at line 1 column 15"},
        {"{\"label\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
        {R"({"label":"abc)", "EOF while parsing a string at line 1 column 13"},
        {R"({"x":1,"label":"a"})" "x", "trailing characters at line 1 column 20"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"x":1)", "EOF while parsing an object at line 1 column 6"},
        {R"([1, "a")", "EOF while parsing a list at line 1 column 7"},
        {R"([1])", "invalid length 1, expected struct Point with 4 elements at line 1 column 2"},
        {R"([1,"a"])", "invalid length 2, expected struct Point with 4 elements at line 1 column 6"},
        {R"([1,"a",null,true,5])", "trailing characters at line 1 column 18"},
        {R"([1,"a",null,true,])", "trailing comma at line 1 column 18"},
        {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Point at line 1 column 1"},
        {"@", "expected value at line 1 column 1"},
        {R"({"x":1,"label":"a","zz":[1,]})", "trailing comma at line 1 column 28"},
        {R"({"x":1,"label":"a","zz":})", "expected value at line 1 column 25"},
    };
    for (const auto& c : cases) EXPECT_EQ(point_error(c.text), c.message) << c.text;
}

TEST(JsonReader, RecursionLimit) {
    // The arrays sit under the unknown key "u", so the limit is tested on a value that is being
    // skipped.
    const auto nested = [](int depth) {
        return std::string(R"({"u":)") + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + R"(,"x":1,"label":"a"})";
    };
    // The record's own object is one level: 126 more make 127.
    EXPECT_EQ(point_error(nested(126)), "ok");
    // Five characters come before the brackets, so column 132 is the 127th bracket, which would
    // open level 128.
    EXPECT_EQ(point_error(nested(127)), "recursion limit exceeded at line 1 column 132");
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += R"({"a":)";
    // The objects are never closed, but the limit is met before the text ends. Just the message is
    // compared, which is 24 characters long.
    EXPECT_EQ(point_error(objects).substr(0, 24), "recursion limit exceeded");
}

// A name's position is its variant index, which read_enum stores.
constexpr std::string_view kDepthNames[] = {"Int16", "Float32"};
constexpr std::string_view kDurationNames[] = {"Indefinite", "Minutes", "Megabytes"};

// Returns the error, the variant index, or "index:value" when a nonzero value was read, cut to a
// whole number. The starting index 99 matches no variant, so one left unset would show.
std::string enum_result(std::string_view text, bool durations = false) {
    std::size_t variant = 99;
    float value = 0;
    // Bit i of the mask marks variant i as carrying a value: 0b110 covers "Minutes" and
    // "Megabytes" but not "Indefinite". Without a mask no variant carries one.
    const EnumShape shape = durations ? EnumShape{kDurationNames, 0b110} : EnumShape{kDepthNames};
    Status s = parse_json(text, [&](JsonReader& r) {
        return r.read_enum(shape, variant, [&](std::size_t) { return r.read_f32(value); });
    });
    if (!s) return s.error();
    return std::to_string(variant) + (value != 0 ? ":" + std::to_string(static_cast<int>(value)) : "");
}

// A variant without a value may be a bare string or an object with null; one with a value needs
// the object form, so a bare "Minutes" is refused. The object must hold exactly one key. The
// message joins two names with "or" and lists three after "one of".
TEST(JsonReader, Enums) {
    EXPECT_EQ(enum_result(R"("Float32")"), "1");
    EXPECT_EQ(enum_result(R"({"Int16": null})"), "0");
    EXPECT_EQ(enum_result(R"("int16")"),
              "unknown variant `int16`, expected `Int16` or `Float32` at line 1 column 7");
    EXPECT_EQ(enum_result(R"("x")", true),
              "unknown variant `x`, expected one of `Indefinite`, `Minutes`, `Megabytes` at line 1 "
              "column 3");
    EXPECT_EQ(enum_result(R"({"Float32": 1})"),
              "invalid type: integer `1`, expected unit at line 1 column 13");
    EXPECT_EQ(enum_result("{}"), "expected value at line 1 column 2");
    EXPECT_EQ(enum_result("5"), "expected value at line 1 column 1");
    EXPECT_EQ(enum_result(R"({"Int16":null,"x":1})"), "expected value at line 1 column 13");
    EXPECT_EQ(enum_result(R"({"Minutes": 2})", true), "1:2");
    EXPECT_EQ(enum_result(R"({"Indefinite": null})", true), "0");
    EXPECT_EQ(enum_result(R"("Minutes")", true),
              "invalid type: unit variant, expected newtype variant at line 1 column 9");
}

TEST(JsonReader, StringsAndNumbers) {
    std::string text;
    ASSERT_TRUE(parse_json(R"("\u00e9\ud83d\ude00\/\n")",
                           [&](JsonReader& r) { return r.read_string(text); }));
    EXPECT_EQ(text, "\xc3\xa9\xf0\x9f\x98\x80/\n");

    float f = 0;
    ASSERT_TRUE(parse_json("0.1", [&](JsonReader& r) { return r.read_f32(f); }));
    EXPECT_EQ(f, 0.1f);
    ASSERT_TRUE(parse_json("16777217", [&](JsonReader& r) { return r.read_f32(f); }));
    // 16777217 is 2^24 + 1, which lies midway between two floats; the tie goes to the even one.
    EXPECT_EQ(f, 16777216.0f);
    ASSERT_TRUE(parse_json("1e39", [&](JsonReader& r) { return r.read_f32(f); }));
    EXPECT_TRUE(std::isinf(f));  // narrowed; records sanitise where it enters
    // Beyond the float range the narrowing rounds as the hardware would, without relying on
    // an out-of-range conversion: infinities of the value's sign, the largest float just above it.
    const struct {
        const char* text;
        // The border is 2^128 - 2^103, midway between the largest float and 2^128. A double on it
        // becomes infinite, and the next one below becomes the largest float.
        float value;
    } narrowed[] = {
        {"-1e300", -std::numeric_limits<float>::infinity()},
        {"1e300", std::numeric_limits<float>::infinity()},
        {"3.4028235677973366e38", std::numeric_limits<float>::infinity()},
        {"3.4028235677973362e38", std::numeric_limits<float>::max()},
        {"-3.4028235e38", -std::numeric_limits<float>::max()},
    };
    for (const auto& c : narrowed) {
        ASSERT_TRUE(parse_json(c.text, [&](JsonReader& r) { return r.read_f32(f); })) << c.text;
        EXPECT_EQ(f, c.value) << c.text;
    }

    double d = 1;
    ASSERT_TRUE(parse_json("-0", [&](JsonReader& r) { return r.read_f64(d); }));
    // Zero equals negative zero, so the sign has to be checked apart.
    EXPECT_TRUE(d == 0 && std::signbit(d));
    ASSERT_TRUE(parse_json("1e-400", [&](JsonReader& r) { return r.read_f64(d); }));
    // A number too small for a double becomes zero without an error, whereas one too large is
    // refused.
    EXPECT_EQ(d, 0.0);
    ASSERT_TRUE(parse_json("-1.5E+2", [&](JsonReader& r) { return r.read_f64(d); }));
    EXPECT_EQ(d, -150.0);

    std::uint64_t u = 0;
    ASSERT_TRUE(parse_json("18446744073709551615", [&](JsonReader& r) { return r.read_u64(u); }));
    EXPECT_EQ(u, UINT64_MAX);
    // One past the 64-bit range, the number is taken as floating point and so has the wrong type.
    // 4294967296 below is still an integer, merely too large for 32 bits, and is reported as a
    // wrong value.
    Status big = parse_json("18446744073709551616", [&](JsonReader& r) { return r.read_u64(u); });
    EXPECT_EQ(big.error(),
              "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
              "column 20");
    std::uint32_t u32 = 0;
    Status over = parse_json("4294967296", [&](JsonReader& r) { return r.read_u32(u32); });
    EXPECT_EQ(over.error(), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
}

TEST(JsonReader, ListsPairsAndMaps) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    Status s = parse_json("[[1,2],[3,4]]", [&](JsonReader& r) {
        return r.read_array([&](std::size_t) {
            std::uint64_t a = 0, b = 0;
            Status e = r.read_pair(a, b);
            // The pair is stored before its status is returned, so the list can be relied on only
            // once the whole parse has succeeded.
            pairs.emplace_back(a, b);
            return e;
        });
    });
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second, 4u);

    // A pair needs exactly two elements: one is an invalid length, and a third is refused as
    // trailing characters.
    std::uint64_t a = 0, b = 0;
    EXPECT_EQ(parse_json("[1]", [&](JsonReader& r) { return r.read_pair(a, b); }).error(),
              "invalid length 1, expected a tuple of size 2 at line 1 column 2");
    EXPECT_EQ(parse_json("[1,2,3]", [&](JsonReader& r) { return r.read_pair(a, b); }).error(),
              "trailing characters at line 1 column 6");
    EXPECT_EQ(parse_json("{}", [&](JsonReader& r) { return r.read_pair(a, b); }).error(),
              "invalid type: map, expected a tuple of size 2 at line 1 column 0");

    std::map<std::string, double> map;
    s = parse_json(R"({"b": 1, "a": 2.5, "b": 3})", [&](JsonReader& r) {
        // read_map passes repeated keys on, and map[key] refers to the same entry again, so the
        // last value wins: "b" ends as 3 and the map has two entries.
        return r.read_map([&](std::string&& key) { return r.read_f64(map[key]); });
    });
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["b"], 3.0);
}

}  // namespace
}  // namespace dz::json
