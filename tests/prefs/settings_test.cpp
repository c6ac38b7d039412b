/*
 * Checks how a Settings record is written as JSON, read back and brought into range. The tests
 * start from the written default record, swap or cut one key with edited, and parse the result, so
 * a read rule is tried against text that is otherwise complete. Reading and range limits are
 * separate steps: parse_settings reports missing fields and wrong types, and settings_in_range
 * later fits the values to the length of the audio.
 */
#include "prefs/settings.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

// write_settings_json adds a key with its object to an object that is already open, so the outer
// braces are opened and closed here. Callers that want the settings alone must strip that wrapper.
std::string settings_text(const Settings& s) {
    json::JsonWriter w;
    w.begin_object();
    write_settings_json(w, s);
    w.end_object();
    return w.take();
}

// The status is turned into the Result by hand because the record is filled through a reference
// while the reader runs.
Result<Settings> parse_settings(std::string_view text) {
    Settings s;
    Status status = json::parse_json(text, [&](json::JsonReader& r) { return read_json(r, s); });
    if (!status) return Error{status.error()};
    return s;
}

// The written text of the default record with one key replaced (or removed with "").
std::string edited(std::string_view key, std::string_view value) {
    std::string text = settings_text(Settings{});
    // Searching from index 1 skips the wrapper's own brace and finds the inner one. The two
    // pop_back calls then drop the newline and brace that close the wrapper.
    text = text.substr(text.find("{", 1));  // the settings object itself
    text.pop_back();
    text.pop_back();
    // The first match is taken, and the key must be present: there is no check for a failed
    // search.
    const std::string needle = "\"" + std::string(key) + "\": ";
    const std::size_t at = text.find(needle);
    std::size_t end = at + needle.size();
    // Depth keeps commas and newlines inside a nested value from ending it. For snap, the scan
    // passes the commas between its flags and stops at the one after its closing brace.
    int depth = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (depth == 0 && (c == ',' || c == '\n')) break;
    }
    // Removal cuts from the newline before the key through the comma after its value, so the
    // neighbouring lines join without a doubled comma.
    if (value.empty()) {
        const std::size_t line_start = text.rfind('\n', at);
        return text.substr(0, line_start) + text.substr(end + (text[end] == ',' ? 1 : 0));
    }
    return text.substr(0, at + needle.size()) + std::string(value) + text.substr(end);
}

// The position is cut off so that expected messages do not depend on where the edited key stands
// in the text.
std::string error_of(std::string_view text) {
    auto s = parse_settings(text);
    return s ? std::string("ok") : s.error().substr(0, s.error().find(" at line"));
}

TEST(Settings, WrittenFormAndRoundTrip) {
    Settings s;
    s.selection = FrameSpan{3, 9};
    s.rec_duration = {RecDuration::Kind::Minutes, 2.0f};
    s.spec.gradient = SpecGradient::Steps12dB;
    const std::string text = settings_text(s);
    // A selection is written as a two-element array, and playhead is the last key, so no comma
    // follows it.
    EXPECT_NE(text.find("    \"selection\": [\n      3,\n      9\n    ],\n    \"playhead\": 0.0\n  }\n}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"rec_duration\": {\n      \"Minutes\": 2.0\n    },"), std::string::npos);
    EXPECT_NE(text.find("\"view_len\": 220500.0,"), std::string::npos);
    // The length leaves out the wrapper's final newline and brace, the same cut that edited makes.
    auto back = parse_settings(text.substr(text.find("{", 1), text.size() - text.find("{", 1) - 2));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);

    Settings none;
    EXPECT_NE(settings_text(none).find("\"selection\": null,"), std::string::npos);
    EXPECT_NE(settings_text(none).find("\"rec_duration\": \"Indefinite\","), std::string::npos);
}

// Absent keys differ: beats_per_bar falls back to 4 and selection to none, but a missing bpm is an
// error.
TEST(Settings, ReadRules) {
    EXPECT_EQ(error_of(edited("beats_per_bar", "")), "ok");
    EXPECT_EQ(parse_settings(edited("beats_per_bar", ""))->beats_per_bar, 4u);
    EXPECT_FALSE(parse_settings(edited("selection", ""))->selection);
    EXPECT_EQ(error_of(edited("bpm", "")), "missing field `bpm`");
    EXPECT_EQ(error_of(edited("time_fmt", "\"Beats\"")),
              "unknown variant `Beats`, expected one of `Seconds`, `Samples`, `Bars`");
    auto two_minutes = parse_settings(edited("rec_duration", R"({"Minutes": 2})"));
    ASSERT_TRUE(two_minutes);
    EXPECT_EQ(two_minutes->rec_duration, (RecDuration{RecDuration::Kind::Minutes, 2.0f}));
    // Minutes carries a number, so its bare name is refused, while Indefinite may stand alone or
    // as a key with null.
    EXPECT_EQ(error_of(edited("rec_duration", R"("Minutes")")),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(parse_settings(edited("rec_duration", R"({"Indefinite": null})"))->rec_duration,
              RecDuration{});
    // The unknown key is passed over and does not make up for the missing one, although the object
    // has five entries.
    EXPECT_EQ(error_of(edited("snap", R"({"grid": true, "regions": false, "samples": false,
                                          "zero": false, "other": 1})")),
              "missing field `pitch`");
    auto unknown = parse_settings(edited(
        "spec", R"({"bands": 512, "natural_scale": true, "natural_weight": false,
                    "enhanced": false, "draft": false, "gradient": "Matrix", "x": [{}]})"));
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->spec.bands, 512u);
    EXPECT_EQ(unknown->spec.gradient, SpecGradient::Matrix);
    EXPECT_EQ(error_of("[]"), "invalid length 0, expected struct Settings with 25 elements");
    EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct Settings");
    // A number beyond the f32 range enters as the default, never as infinity.
    EXPECT_EQ(parse_settings(edited("bpm", "1e39"))->bpm, 120.0f);
}

TEST(Settings, BroughtIntoRangeWhenApplied) {
    Settings s;
    s.beats_per_bar = 0;
    EXPECT_EQ(settings_in_range(s, 100).beats_per_bar, 1u);
    s.beats_per_bar = 40;
    EXPECT_EQ(settings_in_range(s, 100).beats_per_bar, 32u);

    // The length is raised to 16 before the start is limited, so the start ends at 99984 and not
    // at 99997, which a length of 3 would allow.
    s.view_len = 3;
    s.view_start = 1e9;
    Settings v = settings_in_range(s, 100000);
    EXPECT_EQ(v.view_len, 16.0);
    EXPECT_EQ(v.view_start, 100000.0 - 16.0);

    s.selection = FrameSpan{500, 200000};
    EXPECT_EQ(settings_in_range(s, 100000).selection, (FrameSpan{500, 100000}));
    // A reversed span is not swapped: its end stays at 10 and its start is pulled down to it,
    // which leaves an empty span.
    s.selection = FrameSpan{90, 10};
    EXPECT_EQ(settings_in_range(s, 100000).selection, (FrameSpan{10, 10}));

    s.bpm = 1234.5678f;
    EXPECT_EQ(settings_in_range(s, 0).bpm, 999.999f);
    // The tempo is rounded to three decimals, which is also why the upper limit is 999.999.
    s.bpm = 90.12345f;
    EXPECT_EQ(settings_in_range(s, 0).bpm, 90.123f);

    // With no audio the view is still 16 frames long, and the start is held at 0 although length
    // minus view would be negative.
    Settings empty;
    empty.view_len = 5;
    empty.view_start = -4;
    Settings e = settings_in_range(empty, 0);
    EXPECT_EQ(e.view_len, 16.0);
    EXPECT_EQ(e.view_start, 0.0);
}

TEST(Settings, NamesRoundTrip) {
    EXPECT_EQ(name_of(TimeUnit::Samples), "Samples");
    EXPECT_EQ(time_unit_from_name("Beats"), TimeUnit::Beats);
    EXPECT_FALSE(time_unit_from_name("beats"));
    EXPECT_EQ(waveform_mode_from_name("Overlay"), WaveformMode::Overlay);
    EXPECT_EQ(spec_gradient_from_name("DeeperFurnace"), SpecGradient::DeeperFurnace);
    // The index follows the written order of the snap flags, counted from zero: grid, regions,
    // samples, zero, pitch.
    EXPECT_EQ(snap_field_from_name("pitch"), 4u);
    EXPECT_FALSE(snap_field_from_name("Grid"));
}

}  // namespace
}  // namespace dz
