/*
 * Checks the JSON writer by building small documents through its chained calls and comparing the
 * whole text, read with text() or take(). The cases cover the two-space layout, empty containers,
 * escaping and numbers JSON cannot hold.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dz::json {
namespace {

TEST(JsonWriter, PrettyLayout) {
    JsonWriter w;
    w.begin_object();
    w.key("title").write_string("");
    w.key("empty_list").begin_array().end_array();
    w.key("empty_map").begin_object().end_object();
    w.key("pair").write_pair(1, 2);
    w.key("list").begin_array();
    w.write_pair(3, 4);
    // Array elements take no key, so a pair or object written here starts on its own line, one
    // level deeper than the list.
    w.begin_object().key("a").write_null().end_object();
    w.end_array();
    w.key("on").write_bool(true);
    w.key("tempo").write_f32(120.0f);
    w.key("gone").write_optional_u64(std::nullopt);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"title\": \"\",\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"pair\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"list\": [\n"
              "    [\n"
              "      3,\n"
              "      4\n"
              "    ],\n"
              "    {\n"
              "      \"a\": null\n"
              "    }\n"
              "  ],\n"
              "  \"on\": true,\n"
              "  \"tempo\": 120.0,\n"
              "  \"gone\": null\n"
              "}");
}

TEST(JsonWriter, EmptyTopLevelObject) {
    JsonWriter w;
    w.begin_object().end_object();
    EXPECT_EQ(w.take(), "{}");
}

TEST(JsonWriter, Escaping) {
    std::string out;
    append_quoted(out, "a\tb\"c\\d\x01/\x7f\n\r\b\f\x1f\xc3\xa9");
    EXPECT_EQ(out, "\"a\\tb\\\"c\\\\d\\u0001/\x7f\\n\\r\\b\\f\\u001f\xc3\xa9\"");
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
    JsonWriter w;
    // JSON has no infinity or NaN, so both come out as null.
    w.begin_array().write_f32(1.0f / 0.0f).write_f64(std::nan("")).end_array();
    EXPECT_EQ(w.text(), "[\n  null,\n  null\n]");
}

}  // namespace
}  // namespace dz::json
