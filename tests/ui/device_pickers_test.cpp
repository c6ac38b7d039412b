// The device pickers' texts and rules: route labels, routes that no longer fit, buffer sizes,
// the output combo box's text by width, the monitoring line.
#include "ui/device_pickers.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dz {
namespace {

TEST(DevicePickerTexts, RoutesBuffersAndOutputs) {
    EXPECT_EQ(route_label("Input", {0, 2}), "Inputs 1 & 2");
    EXPECT_EQ(route_label("Input", {1, 1}), "Input 2");
    EXPECT_EQ(route_label("Output", {2, 2}), "Outputs 3 & 4");
    // Two channels list the pair first, then each channel.
    std::vector<std::string> labels;
    for (const ChannelRoute& r : channel_routes(2)) labels.push_back(route_label("Input", r));
    EXPECT_EQ(labels, (std::vector<std::string>{"Inputs 1 & 2", "Input 1", "Input 2"}));
    // A stored route beyond the device shows as channels 1 and 2.
    EXPECT_EQ(fitted_route({2, 2}, 2), (ChannelRoute{0, 2}));
    EXPECT_EQ(fitted_route({1, 1}, 2), (ChannelRoute{1, 1}));

    EXPECT_EQ(buffer_size_label(128, 48000), "128 samples (2.7 ms)");
    EXPECT_EQ(buffer_size_label(512, 0), "512 samples (512000.0 ms)");

    struct Case {
        OutputChoice choice;
        float width;
        std::optional<std::string> default_name;
        std::string text;
    };
    const Case cases[] = {
        {NoOutput{}, 196.0f, std::nullopt, "None (no output)"},
        {NoOutput{}, 260.0f, std::nullopt, "None (not connected to an output)"},
        {DefaultOutput{}, 196.0f, std::string("Desk"), "System default"},
        {DefaultOutput{}, 260.0f, std::string("Desk"), "System default (Desk)"},
        {DefaultOutput{}, 260.0f, std::nullopt, "System default"},
        {NamedOutput{"Studio"}, 196.0f, std::nullopt, "Studio"},
    };
    for (const Case& c : cases) EXPECT_EQ(output_choice_text(c.choice, c.width, c.default_name), c.text);
}

class MonitoringLineTest : public TestApp {};

TEST_F(MonitoringLineTest, DelayFromBothBuffers) {
    app.engine.input_buffer_frames = 128;
    app.engine.shared->monitor_target.store(160);
    app.engine.input_rate = 48000;
    app.engine.output_buffer_frames = 256;
    app.engine.output_rate = 48000;
    EXPECT_EQ(monitoring_line(app), "Monitoring \u00b7 about 11.3 ms delay");
    app.monitor_during_playback = true;
    EXPECT_EQ(monitoring_line(app), "Monitoring, also during playback \u00b7 about 11.3 ms delay");
}

}  // namespace
}  // namespace dz
