// The device pickers' row models: the texts of routes, devices, buffers and the output choice,
// what choosing a row does to AppState and the engine fakes, Refresh, the rows locked while a
// recording or a punch-in runs, and the cached name of the system default output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_app.h"
#include "toolbar/device_pickers.h"
#include "two_devices.h"

namespace dz {
namespace {

// Checks the text and row builders behind the device lists by comparing them with literal labels
// and selection marks. The fixture scripts two devices into the app and its fake audio host; a
// test then opens streams, makes a choice and asks the builders again. Evidence comes from two
// sides: the state in the app and engine, and the fake host's list of builds, where a grown count
// means that a stream was opened. Row positions matter throughout, since a choice is passed as a
// row index. Route texts and the cached default name are tested without the fixture.
class DevicePickers : public TestApp {
protected:
    // The tests rely on the scripted order: index 0 is "Built-in", which the default input
    // resolves to, and index 1 is "Interface". Changing that order would make the edits by index
    // below touch the wrong device.
    DevicePickers() { script_two_devices(app, fakes.audio_host); }
    // Output and (optionally) the default input open, as after start.
    void open_streams(bool input = true) {
        app.engine.open_output();
        if (input) {
            // A failed ASSERT leaves this helper but not the test that called it, and it compiles
            // here because the helper returns void. The empty name asks for the default input.
            ASSERT_TRUE(app.engine.open_input(std::nullopt, false).ok());
        }
    }
    std::vector<std::string> labels(const std::vector<ChoiceRow>& rows) {
        std::vector<std::string> out;
        for (const ChoiceRow& r : rows) out.push_back(r.label);
        return out;
    }
    std::vector<bool> selected(const std::vector<ChoiceRow>& rows) {
        std::vector<bool> out;
        for (const ChoiceRow& r : rows) out.push_back(r.selected);
        return out;
    }
};

TEST(Routes, LabelsListsAndRoutesThatNoLongerFit) {
    const struct {
        const char* word;
        // The first channel counted from zero, then how many channels: {2, 2} starts at the third
        // channel and takes two, so it reads "Outputs 3 & 4", while {1, 1} is "Input 2" alone.
        ChannelRoute route;
        const char* label;
    } labels[] = {
        {"Input", {0, 2}, "Inputs 1 & 2"},
        {"Input", {1, 1}, "Input 2"},
        {"Output", {2, 2}, "Outputs 3 & 4"},
        {"Output", {0, 1}, "Output 1"},
    };
    for (const auto& c : labels) EXPECT_EQ(route_label(c.word, c.route), c.label);

    const struct {
        // One channel gives no pair row. With three channels there is still a single pair row, for
        // channels 1 and 2, followed by one row for each channel.
        std::size_t channels;
        ChannelRoute stored;
        std::vector<ChoiceRow> rows;
    } lists[] = {
        {1, {0, 1}, {{"Input 1", true}}},
        {2, {1, 1}, {{"Inputs 1 & 2", false}, {"Input 1", false}, {"Input 2", true}}},
        // A stored route beyond the device reads channels 1 and 2.
        {2, {2, 2}, {{"Inputs 1 & 2", true}, {"Input 1", false}, {"Input 2", false}}},
        {3, {2, 1}, {{"Inputs 1 & 2", false}, {"Input 1", false}, {"Input 2", false}, {"Input 3", true}}},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.channels);
        // The stored route is fitted before the rows are built, so a row is marked even for a
        // route the device lacks. {2, 2} needs four channels and falls back on a device with two,
        // while {2, 1} ends exactly at the third of three channels and stays.
        EXPECT_EQ(route_rows("Input", c.channels, fitted_route(c.stored, c.channels)), c.rows);
    }
}

TEST_F(DevicePickers, InputDeviceTextRowsAndChoice) {
    EXPECT_EQ(input_device_text(app), "Default input");
    EXPECT_EQ(labels(input_device_rows(app)), (std::vector<std::string>{"Default input", "Built-in", "Interface"}));
    EXPECT_EQ(selected(input_device_rows(app)), (std::vector<bool>{true, false, false}));

    // Row 0 is the default and the devices follow, so row 2 is the second entry of the device
    // list, "Interface".
    choose_input_device(app, 2);
    EXPECT_EQ(app.input_device, "Interface");
    EXPECT_EQ(input_device_text(app), "Interface");
    EXPECT_EQ(selected(input_device_rows(app)), (std::vector<bool>{false, false, true}));
    // Choosing only names the device: the per-frame update opens it.
    EXPECT_TRUE(fakes.audio_host.builds.empty());

    // A chosen device that has gone keeps its name shown, with no row selected.
    app.input_devices = {"Built-in"};
    EXPECT_EQ(input_device_text(app), "Interface");
    EXPECT_EQ(selected(input_device_rows(app)), (std::vector<bool>{false, false}));

    // Row 0 empties the optional instead of storing the words "Default input", so a device name
    // can't be confused with the default.
    choose_input_device(app, 0);
    EXPECT_FALSE(app.input_device);
}

TEST_F(DevicePickers, InputRouteShowsForOpenInputsOfTwoOrMoreChannels) {
    EXPECT_FALSE(input_route_shown(app.engine));  // no input open
    // Changed before the streams open, so the default input opens with a single channel and there
    // is no route to choose.
    fakes.audio_host.devices_script[0].input->channels = 1;
    open_streams();
    EXPECT_FALSE(input_route_shown(app.engine));
    // Opening by name replaces the one-channel input, and the answer follows the input now open.
    ASSERT_TRUE(app.engine.open_input("Interface", false).ok());
    EXPECT_TRUE(input_route_shown(app.engine));
}

TEST_F(DevicePickers, OutputTextsByChoiceAndWidth) {
    const std::optional<std::string> name = "Speakers";
    const struct {
        OutputChoice choice;
        // The long text for no output starts at exactly 240: 239.9 still gives the short one. A
        // named device reads the same at both widths tried, and the system default has no brackets
        // when its name is unknown, however wide the row.
        float width;
        std::optional<std::string> default_name;
        const char* text;
    } cases[] = {
        {NoOutput{}, 196.0f, name, "None (no output)"},
        {NoOutput{}, 239.9f, name, "None (no output)"},
        {NoOutput{}, 240.0f, name, "None (not connected to an output)"},
        {NoOutput{}, 260.0f, name, "None (not connected to an output)"},
        {DefaultOutput{}, 196.0f, name, "System default"},
        {DefaultOutput{}, 260.0f, name, "System default (Speakers)"},
        {DefaultOutput{}, 260.0f, std::nullopt, "System default"},
        {NamedOutput{"Interface"}, 196.0f, name, "Interface"},
        {NamedOutput{"Interface"}, 260.0f, name, "Interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(output_device_text(c.choice, c.width, c.default_name), c.text);
    }
}

TEST_F(DevicePickers, OutputRowsChooseTheEngineOutputAndNoneStopsTheStream) {
    open_streams(false);
    ASSERT_TRUE(app.engine.has_output());
    EXPECT_EQ(labels(output_device_rows(app)),
              (std::vector<std::string>{"System default", "None (not connected to an output)", "Built-in", "Interface"}));
    EXPECT_EQ(selected(output_device_rows(app)), (std::vector<bool>{true, false, false, false}));

    // Row 0 is the system default, row 1 is no output and the devices start at row 2, so row 3
    // below is "Interface". Unlike the input choice, this one acts on the stream at once.
    app.engine.set_output_device(output_choice_of_row(app, 1));
    EXPECT_TRUE(app.engine.output_none);
    EXPECT_FALSE(app.engine.has_output());
    EXPECT_FALSE(output_route_shown(app.engine));
    EXPECT_EQ(selected(output_device_rows(app)), (std::vector<bool>{false, true, false, false}));

    app.engine.set_output_device(output_choice_of_row(app, 3));
    ASSERT_TRUE(app.engine.has_output());
    EXPECT_EQ(fakes.audio_host.builds.back().device, "Interface");
    EXPECT_TRUE(output_route_shown(app.engine));  // four channels
    EXPECT_EQ(selected(output_device_rows(app)), (std::vector<bool>{false, false, false, true}));

    // The same row again reopens nothing.
    const std::size_t builds = fakes.audio_host.builds.size();
    app.engine.set_output_device(output_choice_of_row(app, 3));
    EXPECT_EQ(fakes.audio_host.builds.size(), builds);
}

TEST_F(DevicePickers, RefreshListsTheOutputsAgainAndKeepsTheChoiceAndStream) {
    open_streams(false);
    app.engine.set_output_device(NamedOutput{"Interface"});
    // Counted after "Interface" has been opened, so an equal count at the end shows that the
    // refresh itself opened nothing.
    const std::size_t builds = fakes.audio_host.builds.size();
    // "Interface" is unplugged, a new device appears.
    fakes.audio_host.devices_script.erase(fakes.audio_host.devices_script.begin() + 1);
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Headphones"));
    refresh_output_devices(app);
    EXPECT_EQ(fakes.audio_host.refreshes, 1);
    EXPECT_EQ(app.output_devices, (std::vector<std::string>{"Built-in", "Headphones"}));
    // The choice is kept by name and survives although "Interface" is no longer in the refreshed
    // list.
    EXPECT_EQ(app.engine.output_choice(), OutputChoice(NamedOutput{"Interface"}));
    EXPECT_TRUE(app.engine.has_output());
    EXPECT_EQ(fakes.audio_host.builds.size(), builds);
    // The input list is the per-frame update's and the Preferences' business.
    EXPECT_EQ(app.input_devices, (std::vector<std::string>{"Built-in", "Interface"}));
}

TEST_F(DevicePickers, BufferRowFixedOrManaged) {
    open_streams();
    ASSERT_TRUE(buffer_is_fixed(app.engine));
    EXPECT_TRUE(buffer_row_enabled(app));
    // The delay is the size over the sample rate: 128 / 48000 s is 2.67 ms, shown as 2.7.
    EXPECT_EQ(buffer_combo_text(app.engine), "128 samples (2.7 ms)");
    EXPECT_EQ(buffer_row_tooltip(app.engine),
              "The audio buffer size for input and output. The smallest gives the lowest delay; raise it if you hear "
              "crackles.");
    EXPECT_EQ(labels(buffer_size_rows(app.engine)),
              (std::vector<std::string>{"32 samples (0.7 ms)", "64 samples (1.3 ms)", "128 samples (2.7 ms)",
                                        "256 samples (5.3 ms)", "512 samples (10.7 ms)"}));
    EXPECT_EQ(selected(buffer_size_rows(app.engine)), (std::vector<bool>{false, false, true, false, false}));

    // An interface that keeps its own size: a one-value range on the output.
    fakes.audio_host.devices_script[0].output->buffer_range = BufferSizeRange{512, 512};
    // The output is opened again so that the engine meets the new range. The input keeps its
    // earlier stream, so a managed output alone is enough to end the fixed state.
    app.engine.open_output();
    EXPECT_FALSE(buffer_is_fixed(app.engine));
    EXPECT_FALSE(buffer_row_enabled(app));
    EXPECT_EQ(buffer_combo_text(app.engine), "Managed by your audio interface");
    EXPECT_EQ(buffer_row_tooltip(app.engine),
              "Your audio interface sets its own buffer size, so Dezoruv uses it as it is.");
    // The range leaves 512 as the one possible size, so the mark moves there from 128 although no
    // size was chosen.
    EXPECT_EQ(selected(buffer_size_rows(app.engine)), (std::vector<bool>{false, false, false, false, true}));

    // A fixed output with a managed input is not fixed either.
    fakes.audio_host.devices_script[0].output->buffer_range = BufferSizeRange{32, 4096};
    fakes.audio_host.devices_script[0].input->buffer_range = std::nullopt;
    app.engine.open_output();
    ASSERT_TRUE(app.engine.open_input(std::nullopt, false).ok());
    EXPECT_FALSE(buffer_is_fixed(app.engine));
}

TEST_F(DevicePickers, ChoosingABufferSizeReopensBothStreamsOnlyWhenItChanges) {
    open_streams();
    const struct {
        std::uint32_t size;
        // Streams opened by the call. The cases build on each other: 128 is the starting size, 256
        // reopens two streams, 256 again none, and 32 two more. Reordering them changes the
        // expected counts.
        std::size_t new_builds;
    } cases[] = {{128, 0}, {256, 2}, {256, 0}, {32, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::size_t before = fakes.audio_host.builds.size();
        app.engine.set_buffer_frames(c.size);
        // This must stop the test on a mismatch, because the new builds are read by index below.
        ASSERT_EQ(fakes.audio_host.builds.size(), before + c.new_builds);
        EXPECT_EQ(app.engine.buffer_frames, c.size);
        if (c.new_builds == 0) continue;
        const FakeBuild& output = fakes.audio_host.builds[before];
        const FakeBuild& input = fakes.audio_host.builds[before + 1];
        // The output is reopened before the input, so the first new build is the output's.
        EXPECT_FALSE(output.input);
        EXPECT_TRUE(input.input);
        EXPECT_EQ(output.config.fixed_buffer_frames, c.size);
        EXPECT_EQ(input.config.fixed_buffer_frames, c.size);
    }
}

TEST_F(DevicePickers, MonitoringLineWithItsDelay) {
    EXPECT_FALSE(monitoring_line(app));
    app.monitoring = true;
    EXPECT_FALSE(monitoring_line(app));  // no input open
    open_streams();
    // (128 + monitor target) / 48000 + 128 / 48000, in milliseconds.
    const float target = static_cast<float>(app.engine.shared->monitor_target);
    // The target is read from the engine, so the expected text follows its value. The two buffers
    // alone account for 2 × 128 / 48000 s, about 5.3 ms.
    const float delay = 1000.0f * ((128.0f + target) / 48000.0f + 128.0f / 48000.0f);
    EXPECT_EQ(monitoring_line(app), fmt::format("Monitoring · about {:.1f} ms delay", delay));
    app.monitor_during_playback = true;
    EXPECT_EQ(monitoring_line(app), fmt::format("Monitoring, also during playback · about {:.1f} ms delay", delay));
}

TEST_F(DevicePickers, InputRowsLockWhileRecordingAndWhilePunching) {
    open_streams();
    const struct {
        const char* name;
        bool recording;
        bool punching;
        bool locked;
    } cases[] = {
        {"idle", false, false, false},
        {"recording", true, false, true},
        {"punching", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.recording = c.recording;
        // Whether the optional holds a value is what marks a punch-in as running, so an
        // empty-built one is enough.
        if (c.punching) app.punch_audio.emplace();
        else app.punch_audio.reset();
        EXPECT_EQ(input_rows_locked(app), c.locked);
        // The buffer size shares the lock because changing it reopens the input as well. With
        // fixed buffers on both streams, the lock alone decides here.
        EXPECT_EQ(buffer_row_enabled(app), !c.locked);
    }
    app.recording = false;
    app.punch_audio.reset();
}

// Counts the default-output queries that reach the audio system.
class CountingHost : public FakeAudioHost {
public:
    std::optional<AudioDevice> default_output_device() override {
        ++default_queries;
        // Forwards after counting, so the scripted answer stays the same and just the number of
        // queries is observed.
        return FakeAudioHost::default_output_device();
    }
    int default_queries = 0;
};

TEST(DefaultOutputName, IsAskedOnceAndAgainAfterRefreshOrReopening) {
    // Declared before the engine that is built on it, so it is destroyed after the engine.
    CountingHost host;
    host.devices_script.push_back(FakeAudioHost::duplex("Speakers"));
    host.default_output = "Speakers";
    AudioEngine engine(host);
    for (int frame = 0; frame < 100; ++frame) EXPECT_EQ(engine.default_output_name(), "Speakers");
    EXPECT_EQ(host.default_queries, 1);

    host.devices_script.push_back(FakeAudioHost::duplex("Headphones"));
    host.default_output = "Headphones";
    engine.refresh();
    EXPECT_EQ(engine.default_output_name(), "Headphones");
    EXPECT_EQ(engine.default_output_name(), "Headphones");
    // One query more than before the refresh, although the name was read twice since.
    EXPECT_EQ(host.default_queries, 2);

    // Opening the output asks for its own device and forgets the kept name.
    host.default_output.reset();
    engine.open_output();
    // Taken after opening, which may query the default itself, so that just the name lookups below
    // are counted.
    const int after_open = host.default_queries;
    EXPECT_EQ(engine.default_output_name(), std::nullopt);
    EXPECT_EQ(engine.default_output_name(), std::nullopt);
    // Two lookups cost one query even though the answer is empty: having no default is remembered
    // like a name.
    EXPECT_EQ(host.default_queries, after_open + 1);
}

}  // namespace
}  // namespace dz
