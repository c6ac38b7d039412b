/*
 * Drives loading and saving of preferences through the app state, with a temporary folder and a
 * scripted audio host in place of the real ones. JSON text goes into settings.json, the load
 * carries it into fields of the app and its engine, and last_prefs_json remembers the rendering
 * that save_prefs_if_changed compares with before it writes. Tests therefore check three things:
 * the fields, the remembered text and whether the file exists. A second fixture takes a Settings
 * value from the state, applies it again, and checks how out-of-range values are limited.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../prefs/temp_folder.h"
#include "app/prefs_settings.h"
#include "prefs/prefs_file.h"
#include "support/test_app.h"

namespace dz {
namespace {

class PrefsState : public TestApp {
protected:
    // The folder is two levels deep and not created here, so a test starts with neither a file nor
    // its parent; write_settings makes both levels when it needs them.
    PrefsState() { fakes.paths.config = folder / "cfg/dezoruv"; }

    std::string settings_path() const { return fakes.paths.config + "/settings.json"; }
    void write_settings(std::string_view text) {
        std::filesystem::create_directories(fakes.paths.config);
        TempFolder::write(settings_path(), text);
    }
    // Writes `text` as settings.json and loads it.
    void load(std::string_view text) {
        write_settings(text);
        app.load_prefs();
    }
    // A stereo duplex device per name; the first is the default both ways.
    void script_devices(std::initializer_list<std::string> names, std::uint16_t channels = 2) {
        for (const auto& name : names) {
            fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex(name, channels));
        }
        // Needs at least one name, because the first is dereferenced. The script above is appended
        // to, so a second call would add devices, not replace them.
        fakes.audio_host.default_input = *names.begin();
        fakes.audio_host.default_output = *names.begin();
        // Filled by hand so that the list of inputs matches the scripted host before a test loads
        // a stored device name.
        app.input_devices = input_device_names(fakes.audio_host);
    }

    TempFolder folder;
};

TEST_F(PrefsState, NoFileMeansDefaultsAndNothingWritten) {
    app.load_prefs();
    // Without a file the remembered text is the rendering of the defaults, so the save that
    // follows finds no difference and leaves the disk alone.
    EXPECT_EQ(app.last_prefs_json, render_prefs(PrefsValues{}));
    app.save_prefs_if_changed();
    EXPECT_FALSE(std::filesystem::exists(settings_path()));

    app.record_mono = true;
    app.save_prefs_if_changed();
    ASSERT_TRUE(std::filesystem::exists(settings_path()));  // folder created on demand
    EXPECT_EQ(TempFolder::read(settings_path()), app.prefs_json());
    EXPECT_NE(app.last_prefs_json.find("\"record_mono\": true"), std::string::npos);
}

TEST_F(PrefsState, UnchangedStateIsNotRewrittenEvenWithSeveralDelays) {
    app.lineup_delays = {{"x|b", 2.0f}, {"x|a", 1.0f}, {"a|z", -3.0f}};
    app.save_prefs_if_changed();
    // Asserting the removal proves that the first save wrote the file; with it gone, a second
    // write would show up as a new file.
    ASSERT_TRUE(std::filesystem::remove(settings_path()));
    app.save_prefs_if_changed();
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(PrefsState, FailedWriteIsNotRetried) {
    // The program folder cannot be created: a file stands where its parent should be.
    TempFolder::write(folder / "cfg", "not a folder");
    app.load_prefs();
    app.tape_effect = false;
    app.save_prefs_if_changed();
    // The new text is remembered although the write failed, which is why the next save sees
    // nothing to do.
    EXPECT_NE(app.last_prefs_json.find("\"tape_effect\": false"), std::string::npos);
    // With the obstacle gone a write could succeed, so a missing settings.json now means that none
    // was tried.
    std::filesystem::remove(folder / "cfg");
    app.save_prefs_if_changed();
    EXPECT_FALSE(std::filesystem::exists(settings_path()));  // no retry without a change
    // The failed save remembered false, so going back to true counts as a change and is written,
    // even though true is also the default.
    app.tape_effect = true;
    app.save_prefs_if_changed();
    EXPECT_TRUE(std::filesystem::exists(settings_path()));
}

TEST_F(PrefsState, StoredKeys) {
    load(R"({"tape_effect": false, "check_updates": false, "last_update_check": 1700000000,
             "postroll_same": false, "record_mono": true,
             "snap": {"grid": false, "regions": true, "samples": false, "zero": false,
                      "pitch": false}})");
    EXPECT_FALSE(app.tape_effect);
    EXPECT_FALSE(app.check_updates);
    EXPECT_EQ(app.last_update_check, 1700000000u);
    EXPECT_FALSE(app.postroll_same);
    EXPECT_TRUE(app.record_mono);
    EXPECT_TRUE(app.snap.regions);
    // A load leaves the remembered text equal to the current rendering, so loading alone does not
    // cause a write.
    EXPECT_EQ(app.last_prefs_json, app.prefs_json());
}

// The value and unit are taken as a pair and win over preroll_bars; either one alone leaves the
// setting as it was. Limits depend on the unit: 20 bars become 8 and 500 seconds become 60, while
// 500 samples stay, and -1 becomes 0. 1e400 is too large for a double and changes nothing.
TEST_F(PrefsState, PreRollAndPostRollTable) {
    const struct {
        const char* text;
        double value;
        TimeUnit unit;
    } cases[] = {
        {R"({"preroll_bars": 3})", 3.0, TimeUnit::Bars},
        {R"({"preroll_bars": 20})", 8.0, TimeUnit::Bars},
        {R"({"preroll_bars": 3, "preroll_value": 2, "preroll_unit": "Beats"})", 2.0, TimeUnit::Beats},
        {R"({"preroll_value": 500, "preroll_unit": "Seconds"})", 60.0, TimeUnit::Seconds},
        {R"({"preroll_value": 500, "preroll_unit": "Samples"})", 500.0, TimeUnit::Samples},
        {R"({"preroll_value": -1, "preroll_unit": "Bars"})", 0.0, TimeUnit::Bars},
        {R"({"preroll_value": 2})", 1.0, TimeUnit::Bars},
        {R"({"preroll_unit": "Beats"})", 1.0, TimeUnit::Bars},
        {R"({"preroll_value": 1e400, "preroll_unit": "Beats"})", 1.0, TimeUnit::Bars},  // damaged
        {R"({"preroll_value": null, "preroll_unit": "Beats"})", 1.0, TimeUnit::Bars},
    };
    for (const auto& c : cases) {
        // Every row starts from 1 bar, so a row whose keys are not taken up must end there.
        // Otherwise the 0 left by the -1 row could reach the row after it.
        app.preroll_value = 1.0;
        app.preroll_unit = TimeUnit::Bars;
        load(c.text);
        EXPECT_EQ(app.preroll_value, c.value) << c.text;
        EXPECT_EQ(app.preroll_unit, c.unit) << c.text;
    }
    load(R"({"postroll_value": 100, "postroll_unit": "Beats"})");
    EXPECT_EQ(app.postroll_value, 64.0);
    EXPECT_EQ(app.postroll_unit, TimeUnit::Beats);
}

TEST_F(PrefsState, LatencyMap) {
    // 350 is cut to the limit of 200, while -12.5 lies within range and is kept as it is.
    load(R"({"latency_ms": {"a|b|c|128": 350, "d|e|f|64": -12.5}})");
    EXPECT_EQ(app.lineup_delays, (std::map<std::string, float>{{"a|b|c|128", 200.0f},
                                                              {"d|e|f|64", -12.5f}}));
    // 1e39 is beyond the largest float, about 3.4e38. The entry is dropped, but the map still
    // replaces the earlier one, so it ends up empty.
    load(R"({"latency_ms": {"big": 1e39}})");
    EXPECT_TRUE(app.lineup_delays.empty());
    app.lineup_delays = {{"kept", 4.0f}};
    // A null entry, unlike an oversized number, refuses the file: the delays already held survive,
    // and the valid record_mono beside it is not applied.
    load(R"({"latency_ms": {"a": null}, "record_mono": true})");
    EXPECT_EQ(app.lineup_delays, (std::map<std::string, float>{{"kept", 4.0f}}));
    EXPECT_FALSE(app.record_mono);  // the whole file was refused
}

TEST_F(PrefsState, WholeFileRejection) {
    // The texts have a repeated key, a value of the wrong type, a missing closing brace and a byte
    // that is not valid UTF-8. Each also holds a good record_mono, so its staying false shows that
    // nothing is applied in part.
    for (const char* text : {R"({"record_mono": true, "tape_effect": false, "tape_effect": false})",
                             R"({"record_mono": true, "check_updates": "no"})",
                             R"({"record_mono": true)", "{\"record_mono\": true, \"x\": \"\xff\"}"}) {
        load(text);
        EXPECT_FALSE(app.record_mono) << text;
        EXPECT_TRUE(app.tape_effect) << text;
        EXPECT_EQ(app.last_prefs_json, render_prefs(PrefsValues{})) << text;
    }
}

TEST_F(PrefsState, InputDeviceOnlyWhenPresent) {
    script_devices({"Built-in", "USB Mic"});
    load(R"({"input_device": "USB Mic"})");
    EXPECT_EQ(app.input_device, "USB Mic");
    // A name that matches no listed input leaves the current choice alone. The comparison is
    // case-sensitive, so the lower-case spelling below does not match either, and the value seen
    // is still the one from the first load.
    load(R"({"input_device": "Gone"})");
    EXPECT_EQ(app.input_device, "USB Mic");
    load(R"({"input_device": "usb mic"})");
    EXPECT_EQ(app.input_device, "USB Mic");
}

TEST_F(PrefsState, OutputChoices) {
    script_devices({"Built-in", "Interface"});
    // output_none wins over a device named beside it, and the name is then rendered as null.
    load(R"({"output_none": true, "output_device": "Interface"})");
    EXPECT_TRUE(app.engine.output_none);
    EXPECT_NE(app.last_prefs_json.find("\"output_device\": null,\n  \"output_none\": true"),
              std::string::npos);

    // Back to the default output, so the next load cannot pass on a choice left by the one before.
    app.engine.set_output_device(DefaultOutput{});
    load(R"({"output_device": "Interface"})");
    EXPECT_EQ(app.engine.output_device, "Interface");
    EXPECT_NE(app.last_prefs_json.find("\"output_device\": \"Interface\""), std::string::npos);

    app.engine.set_output_device(DefaultOutput{});
    // A device that is not connected falls back to the default output, not to silence, and its
    // name is gone from the remembered text.
    load(R"({"output_device": "Not connected"})");
    EXPECT_FALSE(app.engine.output_device);
    EXPECT_FALSE(app.engine.output_none);
    EXPECT_NE(app.last_prefs_json.find("\"output_device\": null"), std::string::npos);
}

TEST_F(PrefsState, RoutesAreStoredAndWrittenAsUsed) {
    script_devices({"Duo"});
    app.engine.input_channels = 2;
    load(R"({"input_route": 5, "output_route": 6})");
    EXPECT_EQ(app.engine.input_route, (ChannelRoute{2, 2}));
    // The engine keeps the number 6 even though two channels cannot use it; only the rendering
    // adapts, here to 1.
    EXPECT_EQ(app.engine.output_route->load(), 6u);  // stored unchanged
    EXPECT_NE(app.last_prefs_json.find("\"output_route\": 1,\n  \"input_route\": 1,"),
              std::string::npos);
    // More channels bring the stored numbers back into the text, which works only if the earlier
    // fallback did not overwrite them. With one input channel, the same input route is written as
    // 0.
    app.engine.input_channels = 4;
    app.engine.output_channels = 4;
    EXPECT_NE(app.prefs_json().find("\"output_route\": 6,\n  \"input_route\": 5,"),
              std::string::npos);
    app.engine.input_channels = 1;
    EXPECT_NE(app.prefs_json().find("\"input_route\": 0,"), std::string::npos);
}

TEST_F(PrefsState, AudioSystemSpecialCase) {
    script_devices({"Built-in", "Interface"});
    app.engine.set_output_device(NamedOutput{"Interface"});
    load(R"({"audio_system": "ASIO"})");
    EXPECT_FALSE(app.input_device);
    // Only the lower-case spelling takes effect: the input then follows the chosen output device
    // and the output list is filled. The key itself is rendered as null afterwards.
    load(R"({"audio_system": "asio"})");
    EXPECT_EQ(app.input_device, "Interface");
    EXPECT_EQ(app.output_devices, (std::vector<std::string>{"Built-in", "Interface"}));
    EXPECT_NE(app.last_prefs_json.find("\"audio_system\": null"), std::string::npos);
}

TEST_F(PrefsState, RecentListThroughTheState) {
    const std::string a = folder / "a.wav";
    TempFolder::write(a, "");
    app.remember_recent(a);
    // The newest path comes first in recent.txt, and a path with no file is still written; it is
    // loading the list that leaves it out.
    app.remember_recent(folder / "gone.wav");
    EXPECT_EQ(TempFolder::read(fakes.paths.config + "/recent.txt"),
              folder / "gone.wav" + "\n" + a);
    app.recent.clear();
    app.load_recent_list();
    EXPECT_EQ(app.recent, (std::vector<std::string>{a}));
}

}  // namespace
}  // namespace dz

namespace dz {
namespace {

class SettingsApply : public TestApp {};

TEST_F(SettingsApply, RoundTripThroughTheState) {
    set_doc(make_doc(2, 100000));
    app.bpm = 97.0f;
    app.time_fmt = TimeFormat::Samples;
    app.snap.zero = true;
    app.selection = Selection{10, 20};
    app.view_start = 50.0;
    app.view_len = 1000.0;
    set_playhead(1234.0);
    const Settings saved = settings_from_state(app);
    EXPECT_EQ(saved.playhead, 1234.0);

    // Each field saved above is moved away first, so the final comparison passes only if
    // apply_settings puts all of them back.
    app.bpm = 120.0f;
    app.time_fmt = TimeFormat::Bars;
    app.snap = Snap{};
    app.selection.reset();
    set_playhead(0.0);
    apply_settings(app, saved);
    EXPECT_EQ(settings_from_state(app), saved);
}

TEST_F(SettingsApply, BroughtIntoRangeForTheOpenedTake) {
    set_doc(make_doc(1, 100000));
    Settings s;
    s.bpm = 5000.0f;
    s.beats_per_bar = 0;
    s.view_len = 3.0;
    // The start is limited using the length already raised from 3 to 16, so the view ends exactly
    // at the take's last frame: 100000 - 16 = 99984.
    s.view_start = 1e9;
    s.selection = FrameSpan{90, 200000};
    apply_settings(app, s);
    EXPECT_EQ(app.bpm, 999.999f);
    EXPECT_EQ(app.beats_per_bar, 1u);
    EXPECT_EQ(app.view_len, 16.0);
    EXPECT_EQ(app.view_start, 100000.0 - 16.0);
    EXPECT_EQ(app.selection, (Selection{90, 100000}));

    // A playhead that is not a number starts from 0 instead of stalling the render.
    s.playhead = std::nan("");
    apply_settings(app, s);
    EXPECT_EQ(app.engine.shared->play_pos.load(), 0.0);
}

}  // namespace
}  // namespace dz
