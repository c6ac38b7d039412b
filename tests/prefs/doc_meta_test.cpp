/*
 * Checks the JSON form of a document's metadata and of its markers in both directions, down to the
 * exact text written and the exact error messages. One sample record is written and compared with
 * a literal, then read back and compared with itself, so writer and reader must agree with each
 * other and with the fixed layout. The reading tests go through small helpers that turn text into
 * either a value or an error with its position. A change of field order, number format or error
 * wording therefore fails here.
 */
#include "prefs/doc_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dz {
namespace {

// write_json adds a "meta" member to an object that is already open, so the caller must begin and
// end that object around it.
std::string meta_text(const DocMeta& meta) {
    json::JsonWriter w;
    w.begin_object();
    meta.write_json(w);
    w.end_object();
    return w.take();
}

Result<DocMeta> parse_meta(std::string_view text) {
    // The starting value is only a placeholder: if the parser fails before it calls the reader,
    // this still holds a default record, which is why the parser's status is checked before it is
    // returned.
    Result<DocMeta> out = DocMeta{};
    Status s = json::parse_json(text, [&](json::JsonReader& r) {
        out = DocMeta::read_json(r);
        // Passing the reader's error on as a status makes the parse itself fail, so both kinds of
        // failure arrive in s.
        return out ? Status(Ok{}) : Status(Error{out.error()});
    });
    if (!s) return Error{s.error()};
    return out;
}

Result<Marker> parse_marker(std::string_view text) {
    Marker m;
    Status s = json::parse_json(text, [&](json::JsonReader& r) { return read_json(r, m); });
    // A marker may be partly filled when reading fails; returning the error keeps it from the
    // caller.
    if (!s) return Error{s.error()};
    return m;
}

DocMeta sample_meta() {
    DocMeta meta;
    meta.title = "Kick \"01\"";
    meta.comments = "a\tb\x01";
    meta.filename = "kick.wav";
    meta.rate = 48000;
    meta.depth = Depth::Int16;
    // 0.1 has no exact binary form; the expected text is 0.1, not the longer digits of the float
    // widened to a double.
    meta.tempo = 0.1f;
    meta.beats = 4.0f;
    meta.tempo_synced = true;
    meta.downbeat = 12;
    meta.loops = {{0, 100}, {5, 7}};
    meta.frozen = false;
    Marker point;
    point.pos = 10;
    point.name = "Marker 1";
    Marker region;
    region.pos = 20;
    region.end = 40;
    region.name = "Region";
    region.info = "info";
    region.purpose = Purpose::SingleCycle;
    region.trigger_note = 60;
    Marker tempo;
    tempo.pos = 50;
    tempo.purpose = Purpose::Downbeat;
    tempo.bpm = 92.5f;
    tempo.beats_per_bar = 3;
    tempo.ramp = true;
    meta.markers = {point, region, tempo};
    return meta;
}

TEST(DocMeta, ExactTextWithEveryKindOfMarker) {
    EXPECT_EQ(meta_text(sample_meta()),
              R"({
  "meta": {
    "title": "Kick \"01\"",
    "comments": "a\tb\u0001",
    "filename": "kick.wav",
    "rate": 48000,
    "depth": "Int16",
    "tempo": 0.1,
    "beats": 4.0,
    "tempo_synced": true,
    "downbeat": 12,
    "loops": [
      [
        0,
        100
      ],
      [
        5,
        7
      ]
    ],
    "frozen": false,
    "markers": [
      {
        "pos": 10,
        "end": null,
        "name": "Marker 1",
        "info": "",
        "purpose": "Basic",
        "trigger_note": null,
        "bpm": null,
        "beats_per_bar": null,
        "ramp": false
      },
      {
        "pos": 20,
        "end": 40,
        "name": "Region",
        "info": "info",
        "purpose": "SingleCycle",
        "trigger_note": 60,
        "bpm": null,
        "beats_per_bar": null,
        "ramp": false
      },
      {
        "pos": 50,
        "end": null,
        "name": "",
        "info": "",
        "purpose": "Downbeat",
        "trigger_note": null,
        "bpm": 92.5,
        "beats_per_bar": 3,
        "ramp": true
      }
    ]
  }
})");
}

TEST(DocMeta, RoundTripsAndEmptyLists) {
    const DocMeta meta = sample_meta();
    const std::string text = meta_text(meta);
    // The object after "meta": is the record itself.
    auto back = parse_meta(std::string_view(text).substr(12, text.size() - 14));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, meta);

    DocMeta empty;
    const std::string empty_text = meta_text(empty);
    EXPECT_NE(empty_text.find("\"title\": \"\",\n"), std::string::npos);
    EXPECT_NE(empty_text.find("\"loops\": [],\n"), std::string::npos);
    // No comma follows here because markers are the last member; empty lists stay on one line.
    EXPECT_NE(empty_text.find("\"markers\": []\n"), std::string::npos);
    EXPECT_NE(empty_text.find("\"downbeat\": null,\n"), std::string::npos);
}

TEST(DocMeta, FromDocCopiesTheTwelveFields) {
    Doc doc;
    doc.title = "T";
    doc.markers.push_back(Marker{});
    doc.loops = {{1, 2}};
    doc.downbeat = 3;
    const DocMeta meta = DocMeta::from_doc(doc);
    EXPECT_EQ(meta.title, "T");
    EXPECT_EQ(meta.markers, doc.markers);
    EXPECT_EQ(meta.loops, doc.loops);
    EXPECT_EQ(meta.downbeat, 3u);
    // The document above sets no depth, so this is the value that an untouched one yields.
    EXPECT_EQ(meta.depth, Depth::Float32);
}

TEST(Marker, ReadForms) {
    // The object leaves out end, trigger_note, bpm, beats_per_bar and ramp, which then read as
    // unset or false.
    auto short_object = parse_marker(R"({"pos": 5, "name": "a", "info": "", "purpose": "Beat"})");
    ASSERT_TRUE(short_object) << short_object.error();
    EXPECT_EQ(short_object->pos, 5u);
    EXPECT_FALSE(short_object->end || short_object->trigger_note || short_object->bpm ||
                 short_object->beats_per_bar || short_object->ramp);
    EXPECT_EQ(short_object->purpose, Purpose::Beat);

    // The array form goes by position and may stop after the sixth element, trigger_note; one of
    // five is refused below.
    auto six = parse_marker(R"([7, null, "", "", "CdTrack", null])");
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(six->purpose, Purpose::CdTrack);
    EXPECT_FALSE(six->bpm || six->ramp);

    // A purpose may also be an object whose single key is the variant and whose value is null.
    auto tempo = parse_marker(R"({"pos": 5, "name": "", "info": "", "purpose": {"Basic": null},
                                 "bpm": 1e39, "beats_per_bar": 7})");
    ASSERT_TRUE(tempo) << tempo.error();
    EXPECT_FALSE(tempo->bpm);  // too large for an f32: no tempo rather than infinity
    EXPECT_EQ(tempo->beats_per_bar, 7u);

    Marker written;
    // JSON has no infinity, so the writer must put null, matching what the reader makes of 1e39.
    written.bpm = std::numeric_limits<float>::infinity();
    json::JsonWriter w;
    write_json(w, written);
    EXPECT_NE(w.text().find("\"bpm\": null"), std::string::npos);
}

TEST(Marker, Refusals) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"pos": 5, "name": "a", "purpose": "Beat"})", "missing field `info` at line 1 column 41"},
        {R"([7, null, "", "", "CdTrack"])",
         "invalid length 5, expected struct Marker with 9 elements at line 1 column 27"},
        {R"({"pos": 5, "name": "", "info": "", "purpose": "Basic", "trigger_note": 300})",
         "invalid value: integer `300`, expected u8 at line 1 column 74"},
        {R"({"pos": 5, "name": "", "info": "", "purpose": "basic"})",
         "unknown variant `basic`, expected one of `Basic`, `Beat`, `Downbeat`, `CdTrack`, "
         "`CdIndex`, `SingleCycle` at line 1 column 53"},
        {R"({"pos": 5, "pos": 6})", "duplicate field `pos` at line 1 column 16"},
    };
    // Columns count the characters consumed when the error arises: the missing field is noticed at
    // the closing brace, character 42, giving column 41, while the duplicate is caught at column
    // 16, right after the second key and before its value.
    for (const auto& c : cases) {
        auto m = parse_marker(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error(), c.message);
    }
}

TEST(DocMeta, Refusals) {
    std::string base = R"({"title": "", "comments": "", "filename": "", "rate": RATE,
        "depth": DEPTH, "tempo": TEMPO, "beats": 0, "tempo_synced": false, "downbeat": null,
        "loops": [], "frozen": false, "markers": []})";
    const auto with = [&](std::string rate, std::string depth, std::string tempo) {
        // Each call fills a fresh copy, so the placeholders are there to be found again.
        std::string t = base;
        t.replace(t.find("RATE"), 4, rate);
        t.replace(t.find("DEPTH"), 5, depth);
        t.replace(t.find("TEMPO"), 5, tempo);
        auto r = parse_meta(t);
        // The position is cut off because it moves with the length of the values put in.
        return r ? std::string("ok") : r.error().substr(0, r.error().find(" at line"));
    };
    EXPECT_EQ(with("44100", "\"Int16\"", "120"), "ok");
    // Even a whole number is refused for an integer field once it is written with a fraction,
    // whereas the float fields accept 120 and 0.
    EXPECT_EQ(with("44100.0", "\"Int16\"", "120"),
              "invalid type: floating point `44100.0`, expected u32");
    EXPECT_EQ(with("44100", "\"int16\"", "120"),
              "unknown variant `int16`, expected `Int16` or `Float32`");
    EXPECT_EQ(with("44100", "\"Int16\"", "\"fast\""),
              "invalid type: string \"fast\", expected f32");
    EXPECT_EQ(with("-1", "\"Int16\"", "120"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(parse_meta("[\"\"]").error(),
              "invalid length 1, expected struct DocMeta with 12 elements at line 1 column 3");
}

}  // namespace
}  // namespace dz
