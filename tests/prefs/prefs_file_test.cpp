/*
 * Checks the preferences text in both directions and the limits on the numbers it carries. The
 * literal kDefaultsText is the expected output of the writing test and the input of the parsing
 * test, so a change to the written form touches both. A PrefsValues points at strings and maps
 * that the test must keep alive while it renders.
 */
#include "prefs/prefs_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dz {
namespace {

constexpr const char* kDefaultsText = R"({
  "tape_effect": true,
  "check_updates": true,
  "last_update_check": 0,
  "input_device": null,
  "output_device": null,
  "output_none": false,
  "output_route": 1,
  "input_route": 1,
  "preroll_value": 1.0,
  "preroll_unit": "Bars",
  "postroll_same": true,
  "postroll_value": 1.0,
  "postroll_unit": "Bars",
  "record_mono": false,
  "latency_ms": {},
  "audio_system": null,
  "snap": {
    "grid": false,
    "regions": false,
    "samples": false,
    "zero": false,
    "pitch": false
  }
})";

TEST(PrefsText, DefaultsAndOrderedDelays) {
    EXPECT_EQ(render_prefs(PrefsValues{}), kDefaultsText);

    // The delays come out in byte order: 0xc3 compares as an unsigned byte above 'z' (0x7a), so
    // "a|z" stands before the accented key.
    std::map<std::string, float> delays = {{"b|x", 1.5f}, {"a|\xc3\xa9", -12.5f}, {"a|z", 0.0f}};
    std::optional<std::string> device = "Mic \"1\"";
    PrefsValues v;
    v.latency_ms = &delays;
    v.input_device = &device;
    // JSON has no NaN, so this must be written as the default 1.0.
    v.preroll_value = std::nan("");
    std::string out = "old text that is reused";
    render_prefs(v, out);
    EXPECT_NE(out.find("\"input_device\": \"Mic \\\"1\\\"\","), std::string::npos);
    EXPECT_NE(out.find("\"preroll_value\": 1.0,"), std::string::npos);
    EXPECT_NE(out.find("\"latency_ms\": {\n    \"a|z\": 0.0,\n    \"a|\xc3\xa9\": -12.5,\n"
                       "    \"b|x\": 1.5\n  },"),
              std::string::npos)
        << out;
}

TEST(PrefsText, ParsesWhatItWrites) {
    auto p = parse_prefs(kDefaultsText);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->tape_effect, true);
    EXPECT_EQ(p->output_route, 1u);
    EXPECT_EQ(p->preroll_unit, TimeUnit::Bars);
    ASSERT_TRUE(p->latency_ms);
    EXPECT_TRUE(p->latency_ms->empty());
    EXPECT_FALSE(p->audio_system);
    EXPECT_EQ(p->snap, Snap{});
    EXPECT_FALSE(p->preroll_bars);
}

// One bad field refuses the whole text instead of falling back to that field's default. The array
// at the end has nineteen elements, against seventeen keys in the default text.
TEST(PrefsText, WholeFileRejection) {
    const char* refused[] = {
        "{",
        R"({"check_updates": "yes"})",
        R"({"tape_effect": true, "tape_effect": false})",
        R"({"latency_ms": {"a": null}})",
        R"({"preroll_unit": "Minutes"})",
        R"({"snap": {"grid": true, "regions": true, "samples": true, "zero": true}})",
        R"({"last_update_check": -1})",
        R"({"input_route": 1.5})",
        R"({} x)",
        R"([true, true, 0, null, null, false, 1, 1, null, 1, "Bars", true, 1, "Bars", false, {},
            null, null, 5])",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_prefs(text)) << text;

    // An array fills the fields by position and may stop early: false lands in tape_effect, and
    // null leaves check_updates unset.
    auto short_array = parse_prefs("[false, null]");
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->tape_effect, false);
    EXPECT_FALSE(short_array->check_updates);
    // Unknown keys are skipped with their nested values and may even repeat, whereas a repeated
    // known key is refused above.
    auto unknown = parse_prefs(R"({"new_key": [1, {"x": 2}], "new_key": 3, "record_mono": true})");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->record_mono, true);
}

TEST(PrefsRanges, RollAndDelayLimits) {
    EXPECT_EQ(roll_length_in_range(500, TimeUnit::Seconds), 60.0);
    EXPECT_EQ(roll_length_in_range(500, TimeUnit::Samples), 500.0);
    EXPECT_EQ(roll_length_in_range(-1, TimeUnit::Beats), 0.0);
    EXPECT_EQ(roll_length_in_range(100, TimeUnit::Beats), 64.0);
    EXPECT_EQ(roll_length_in_range(20, TimeUnit::Bars), 16.0);
    // Infinity gives 1.0, not the upper limit of 16 that a finite 20 bars gets.
    EXPECT_EQ(roll_length_in_range(INFINITY, TimeUnit::Bars), 1.0);
    EXPECT_EQ(preroll_from_bars(3), 3.0);
    EXPECT_EQ(preroll_from_bars(20), 8.0);
    EXPECT_EQ(lineup_delay_in_range(350), 200.0f);
    EXPECT_EQ(lineup_delay_in_range(-12.5), -12.5f);
    EXPECT_EQ(lineup_delay_in_range(-1e30), -200.0f);
    // 1e39 is beyond the largest float (about 3.4e38), so there is no value at all, while -1e30
    // still fits and is clamped to -200.
    EXPECT_FALSE(lineup_delay_in_range(1e39));
    EXPECT_FALSE(lineup_delay_in_range(-1e300));
}

}  // namespace
}  // namespace dz
