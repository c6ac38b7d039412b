// Devices and streams through the fake host: device lists, routes, the buffer-size rule,
// opening and reopening both streams, failure texts, output choices and the output callbacks'
// format conversion and routing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_test_util.h"
#include "support/fake_audio_host.h"

namespace dz {
namespace {

using test::constant_doc;
using test::make_doc;

// The engine keeps using the host it was given, so the host is declared first and must outlive it.
// Tests script the host's devices and errors, call the engine, then look at what the host was
// asked to build.
struct EngineFixture : ::testing::Test {
    std::unique_ptr<FakeAudioHost> host = FakeAudioHost::with_default_device();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>(*host);
    void TearDown() override { engine.reset(); }  // streams before the host
};

// --- Lists and the buffer rule ------------------------------------------------------------

TEST(ChannelRoutes, PairsThenSingles) {
    using R = ChannelRoute;
    // A route is a first channel and a width. Pairs start on even channels and don't overlap, and
    // after them comes each channel by itself. With three channels the last has no partner, so it
    // appears only as a single.
    EXPECT_EQ(channel_routes(0), std::vector<R>{});
    EXPECT_EQ(channel_routes(1), (std::vector<R>{{0, 1}}));
    EXPECT_EQ(channel_routes(2), (std::vector<R>{{0, 2}, {0, 1}, {1, 1}}));
    EXPECT_EQ(channel_routes(3), (std::vector<R>{{0, 2}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(channel_routes(4), (std::vector<R>{{0, 2}, {2, 2}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

// A route is packed into one word as first × 2 + (width - 1): {2, 2} gives 4 + 1 = 5 and {3, 1}
// gives 6 + 0 = 6. The lowest bit tells a pair from a single, so decoding loses nothing.
TEST(ChannelRoutes, RouteWordCodes) {
    EXPECT_EQ(encode_route({0, 2}), 1u);
    EXPECT_EQ(encode_route({2, 2}), 5u);
    EXPECT_EQ(encode_route({3, 1}), 6u);
    EXPECT_EQ(decode_route(5), (ChannelRoute{2, 2}));
    EXPECT_EQ(decode_route(6), (ChannelRoute{3, 1}));
}

// A plan holds the size to ask for, the size to record and whether it is fixed. A request is
// clamped into the device's range. A range with no room to choose, equal or reversed, asks for
// nothing and records its minimum; with no range at all 256 is recorded.
TEST(BufferRule, Table) {
    struct Case {
        std::optional<BufferSizeRange> range;
        std::uint32_t requested;
        BufferPlan plan;
    };
    const Case cases[] = {
        {BufferSizeRange{64, 1024}, 128, {128u, 128, true}},
        {BufferSizeRange{64, 1024}, 32, {64u, 64, true}},
        {BufferSizeRange{64, 1024}, 4096, {1024u, 1024, true}},
        {BufferSizeRange{512, 512}, 128, {std::nullopt, 512, false}},
        {BufferSizeRange{600, 512}, 128, {std::nullopt, 600, false}},
        {std::nullopt, 128, {std::nullopt, 256, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_buffer(c.range, c.requested), c.plan);
    // The retry no longer asks for a size, so it records the range's minimum, or 256 when the
    // range is unknown, as the best value to go on.
    EXPECT_EQ(plan_buffer_retry(BufferSizeRange{64, 1024}), (BufferPlan{std::nullopt, 64, false}));
    EXPECT_EQ(plan_buffer_retry(std::nullopt), (BufferPlan{std::nullopt, 256, false}));
}

// A device is listed for a direction only if it has a configuration for it, so Mic is missing from
// the outputs and Speakers from the inputs. When the host can't list its devices the result is an
// empty list, not an error.
TEST_F(EngineFixture, DeviceListsKeepLayerOrderAndDirection) {
    host->devices_script.push_back({"Mic", DeviceConfig{1, 44100, SampleFormat::I16, {}}, {}, {}, {}});
    host->devices_script.push_back({"Speakers", {}, DeviceConfig{2, 48000, SampleFormat::F32, {}}, {}, {}});
    EXPECT_EQ(input_device_names(*host), (std::vector<std::string>{"Fake Device", "Mic"}));
    EXPECT_EQ(output_device_names(*host), (std::vector<std::string>{"Fake Device", "Speakers"}));
    EXPECT_EQ(default_output_device_name(*host), "Fake Device");
    host->list_error = "no list";
    EXPECT_TRUE(input_device_names(*host).empty());
    EXPECT_TRUE(output_device_names(*host).empty());
}

// --- Output --------------------------------------------------------------------------------

TEST_F(EngineFixture, OutputOpensWithTheBufferRule) {
    struct Case {
        std::optional<BufferSizeRange> range;
        std::uint32_t requested;
        std::optional<std::uint32_t> asked;
        std::uint32_t recorded;
        bool fixed;
    };
    const Case cases[] = {
        {BufferSizeRange{64, 1024}, 128, 128u, 128, true},
        {BufferSizeRange{64, 1024}, 32, 64u, 64, true},
        {BufferSizeRange{512, 512}, 128, std::nullopt, 512, false},
        {std::nullopt, 128, std::nullopt, 256, false},
    };
    for (const auto& c : cases) {
        host->devices_script[0].output->buffer_range = c.range;
        engine->buffer_frames = c.requested;
        // The stream of the previous case is dropped first, so has_output() below can only be true
        // because this case opened one.
        engine->output_stream.reset();
        engine->open_output();
        ASSERT_TRUE(engine->has_output());
        EXPECT_EQ(host->builds.back().config.fixed_buffer_frames, c.asked);
        EXPECT_EQ(engine->output_buffer_frames, c.recorded);
        EXPECT_EQ(engine->output_fixed_buffer, c.fixed);
    }
    EXPECT_EQ(engine->output_rate, 48000u);
    EXPECT_EQ(engine->output_channels, 2);
    EXPECT_EQ(engine->output_label, "Fake Device");
}

// The first build asks for a fixed size and is refused, the second leaves the size to the device.
// Because the second one works, no error may remain, and the recorded size is the 64 at the bottom
// of the range.
TEST_F(EngineFixture, RefusedFixedSizeIsRetriedWithTheDefaultSilently) {
    host->devices_script[0].output->buffer_range = BufferSizeRange{64, 1024};
    host->fail_fixed_builds = true;
    engine->open_output();
    ASSERT_TRUE(engine->has_output());
    EXPECT_FALSE(engine->output_error.has_value());
    EXPECT_EQ(engine->output_buffer_frames, 64u);
    EXPECT_FALSE(engine->output_fixed_buffer);
    ASSERT_EQ(host->builds.size(), 2u);
    EXPECT_FALSE(host->builds[1].config.fixed_buffer_frames.has_value());
}

// What the device grants wins over what was asked for, since times worked out from the buffer size
// must match the buffers that really arrive.
TEST_F(EngineFixture, GrantedBufferSizeIsTheOneRecorded) {
    host->granted_frames = 441;
    engine->open_output();
    EXPECT_EQ(engine->output_buffer_frames, 441u);
}

// Each step repairs the fault before it and adds the next one, so the order matters: an earlier
// fault left in place would hide the later text.
TEST_F(EngineFixture, OutputFailureTexts) {
    // No device at all.
    host->default_output.reset();
    engine->open_output();
    EXPECT_EQ(engine->output_error, "No audio output device found");
    EXPECT_FALSE(engine->has_output());
    // Configuration error.
    host->default_output = "Fake Device";
    host->devices_script[0].output_config_error = "device is busy";
    engine->open_output();
    EXPECT_EQ(engine->output_error, "Output config: device is busy");
    // Both builds fail.
    host->devices_script[0].output_config_error.reset();
    // Two failures are needed, one for the fixed size and one for the retry. A single one would be
    // covered up by the retry.
    host->failing_builds = 2;
    host->build_error = "cannot open";
    engine->open_output();
    EXPECT_EQ(engine->output_error, "cannot open");
    EXPECT_FALSE(engine->has_output());
    // Unsupported format.
    host->devices_script[0].output->format = SampleFormat::I24;
    engine->open_output();
    EXPECT_EQ(engine->output_error, "Unsupported output format i24");
    EXPECT_EQ(host->live_stream_count(), 0);
}

// The new stream is built and started before the old one is given up. When the start fails, only
// the new one is released, so one live stream remains and it is the first.
TEST_F(EngineFixture, OutputThatFailsToStartIsReleasedAndReported) {
    engine->open_output();
    auto* first = host->output_stream();
    ASSERT_NE(first, nullptr);
    host->play_error = "start refused";
    engine->output_error.reset();
    engine->open_output();
    EXPECT_EQ(engine->output_error, "start refused");
    EXPECT_EQ(host->output_stream(), first);  // the running stream stays
    EXPECT_EQ(host->live_stream_count(), 1);
    EXPECT_EQ(engine->no_output_reason(), "start refused");
}

TEST_F(EngineFixture, SavedOutputNameThatIsGoneOpensTheDefault) {
    engine->output_device = "Gone";
    engine->open_output();
    ASSERT_TRUE(engine->has_output());
    EXPECT_EQ(engine->output_label, "Fake Device");
}

// Walks through default, named and no output. A real change stops playback and leaves at most one
// stream alive, while choosing what is already chosen must not disturb a running playback.
TEST_F(EngineFixture, OutputChoices) {
    host->devices_script.push_back(FakeAudioHost::duplex("USB", 4));
    engine->open_output();
    engine->shared->playing = true;
    const auto builds = host->builds.size();

    engine->set_output_device(DefaultOutput{});  // unchanged: nothing happens
    EXPECT_TRUE(engine->shared->playing.load());
    EXPECT_EQ(host->builds.size(), builds);

    engine->set_output_device(NamedOutput{"USB"});
    EXPECT_FALSE(engine->shared->playing.load());
    EXPECT_EQ(engine->output_label, "USB");
    EXPECT_EQ(engine->output_channels, 4);
    EXPECT_EQ(engine->output_choice(), OutputChoice{NamedOutput{"USB"}});
    EXPECT_EQ(host->live_stream_count(), 1);

    engine->set_output_device(NoOutput{});
    EXPECT_EQ(engine->output_label, "None");
    EXPECT_FALSE(engine->has_output());
    // Both "none" and "default" leave output_device empty, so output_none is what tells them
    // apart.
    EXPECT_TRUE(engine->output_none);
    EXPECT_FALSE(engine->output_device.has_value());

    engine->set_output_device(DefaultOutput{});
    EXPECT_EQ(engine->output_label, "Fake Device");
    EXPECT_FALSE(engine->output_none);
}

// The monitor target depends on the output's buffer and rate, so a running input has to be opened
// again after the output. It keeps its record flag, which the reopening must pass on.
TEST_F(EngineFixture, OutputChangeReopensARunningInput) {
    host->devices_script.push_back(FakeAudioHost::duplex("USB", 2, 96000));
    engine->buffer_frames = 128;
    engine->open_output();
    ASSERT_TRUE(engine->open_input(std::nullopt, true).ok());
    engine->set_output_device(NamedOutput{"USB"});
    ASSERT_NE(host->input_stream(), nullptr);
    EXPECT_TRUE(host->builds.back().input);  // the input was built again, after the output
    EXPECT_TRUE(engine->input_record);
    // The monitor target follows the new output: ceil(128 × 48000 / 96000) + 128 + 32.
    EXPECT_EQ(engine->shared->monitor_target.load(), 64u + 128u + 32u);
}

// The size applies to both directions, so both streams are rebuilt, and two live streams show that
// neither old one was left behind. Choosing the current size builds nothing.
TEST_F(EngineFixture, BufferSizeChoiceReopensBothStreams) {
    engine->open_output();
    ASSERT_TRUE(engine->open_input(std::nullopt, false).ok());
    const auto builds = host->builds.size();
    engine->set_buffer_frames(128);  // unchanged
    EXPECT_EQ(host->builds.size(), builds);
    engine->set_buffer_frames(256);
    EXPECT_EQ(engine->output_buffer_frames, 256u);
    EXPECT_EQ(engine->input_buffer_frames, 256u);
    EXPECT_EQ(host->live_stream_count(), 2);
}

// --- Input ---------------------------------------------------------------------------------

TEST_F(EngineFixture, OpenInputSetsRatesTargetAndAnchorRequest) {
    host->devices_script[0].input = DeviceConfig{2, 44100, SampleFormat::F32, BufferSizeRange{32, 4096}};
    engine->open_output();  // 128 frames at 48000
    engine->shared->in_anchor_wall = 5.0;
    ASSERT_TRUE(engine->open_input(std::nullopt, true).ok());
    EXPECT_EQ(engine->input_rate, 44100u);
    EXPECT_EQ(engine->shared->input_rate.load(), 44100u);
    EXPECT_EQ(engine->shared->monitor_target.load(), 278u);  // 118 + 128 + 32
    EXPECT_EQ(engine->shared->in_anchor_wall.load(), 0.0);
    EXPECT_TRUE(engine->shared->reanchor.load());
    EXPECT_TRUE(engine->shared->recording.load());
    EXPECT_FALSE(engine->input_device.has_value());
    EXPECT_TRUE(engine->input_fixed_buffer);
}

// 0.002 × 192000 = 384 frames, which is more than the 64 that the buffers add up to, so the floor
// decides.
TEST_F(EngineFixture, MonitorTargetHasAFloorOfTwoMilliseconds) {
    host->devices_script[0].input = DeviceConfig{2, 192000, SampleFormat::F32, BufferSizeRange{32, 32}};
    ASSERT_TRUE(engine->open_input(std::nullopt, false).ok());  // no output: 0 + 32 + 32
    EXPECT_EQ(engine->shared->monitor_target.load(), 384u);
}

// A named input that is gone is an error, unlike an output, which falls back to the default
// device. A recording from the wrong device would be worse than none. As in the output test, each
// fault is repaired before the next is set.
TEST_F(EngineFixture, InputFailureTexts) {
    EXPECT_EQ(engine->open_input(std::string("Gone"), true).error(), "No audio input device found");
    host->default_input.reset();
    EXPECT_EQ(engine->open_input(std::nullopt, true).error(), "No audio input device found");
    host->default_input = "Fake Device";
    host->devices_script[0].input_config_error = "bad config";
    EXPECT_EQ(engine->open_input(std::nullopt, true).error(), "bad config");
    host->devices_script[0].input_config_error.reset();
    host->devices_script[0].input->format = SampleFormat::U8;
    EXPECT_EQ(engine->open_input(std::nullopt, true).error(), "Unsupported input format u8");
    host->devices_script[0].input->format = SampleFormat::F32;
    host->play_error = "cannot start";
    EXPECT_EQ(engine->open_input(std::nullopt, true).error(), "cannot start");
    // The stream was built but refused to start, so it has to be released again and recording must
    // not stay on.
    EXPECT_FALSE(engine->has_input());
    EXPECT_FALSE(engine->shared->recording.load());
    EXPECT_EQ(host->live_stream_count(), 0);
}

TEST_F(EngineFixture, InputRouteThatDoesNotFitFallsBackButStaysRequested) {
    host->devices_script.push_back(FakeAudioHost::duplex("Quad", 4));
    engine->set_input_route(2, 2);  // no input open: only stored
    EXPECT_EQ(host->builds.size(), 0u);
    ASSERT_TRUE(engine->open_input(std::nullopt, true).ok());
    EXPECT_EQ(engine->input_route, (ChannelRoute{2, 2}));
    EXPECT_EQ(engine->input_width, 2u);
    // Channels 0 and 1 of the two-channel device are used.
    host->pump_input(std::vector<float>{0.1f, 0.2f});
    auto chunk = engine->chunk_rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, (std::vector<float>{0.1f, 0.2f}));
    ASSERT_TRUE(engine->open_input(std::string("Quad"), true).ok());
    host->pump_input(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
    chunk = engine->chunk_rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, (std::vector<float>{0.3f, 0.4f}));
    EXPECT_EQ(engine->input_device, "Quad");
}

// Reopening must reuse the named device, not the default, and the false flag, or a mere change of
// route would start a recording. Setting the same route again builds nothing.
TEST_F(EngineFixture, SetInputRouteReopensARunningInputWithItsDeviceAndFlag) {
    host->devices_script.push_back(FakeAudioHost::duplex("Quad", 4));
    ASSERT_TRUE(engine->open_input(std::string("Quad"), false).ok());
    engine->set_input_route(3, 1);
    EXPECT_EQ(engine->input_width, 1u);
    EXPECT_EQ(host->input_stream()->device().name, "Quad");
    EXPECT_FALSE(engine->shared->recording.load());
    const auto builds = host->builds.size();
    engine->set_input_route(3, 1);
    EXPECT_EQ(host->builds.size(), builds);
}

// Chunks waiting from the earlier opening belong to another recording and would end up at the head
// of the new one, so opening empties the channel. With monitoring on, the pumped samples also go
// to the monitor queue, which stop_input must leave empty.
TEST_F(EngineFixture, OpenInputThrowsAwayWaitingChunksAndStopInputClearsState) {
    ASSERT_TRUE(engine->open_input(std::nullopt, true).ok());
    host->pump_input(std::vector<float>{0.5f, 0.5f});
    engine->shared->monitoring = true;
    host->pump_input(std::vector<float>(400, 0.1f));
    ASSERT_TRUE(engine->open_input(std::nullopt, true).ok());
    EXPECT_FALSE(engine->chunk_rx.try_recv().has_value());
    engine->stop_input();
    EXPECT_FALSE(engine->shared->recording.load());
    EXPECT_FALSE(engine->has_input());
    // The queue is shared with the audio callbacks, so it is read under its mutex here too.
    std::lock_guard lock(engine->shared->monitor_fifo.mutex);
    EXPECT_TRUE(engine->shared->monitor_fifo.value.empty());
}

// --- Output callbacks: conversion and routing --------------------------------------------

struct OutputFormatFixture : EngineFixture {
    // Plays a two-sample mono document [v0, v1] on a stereo device of `format` and returns the
    // first two frames.
    template <typename T>
    std::vector<T> play(SampleFormat format, float v0, float v1) {
        host->devices_script[0].output->format = format;
        // Document and flags come before the opening, so the first pumped block starts at v0. The
        // tape is off, since its ramp would start both samples near zero. T must be the sample
        // type that belongs to the format.
        engine->publish_doc(make_doc({{v0, v1}}));
        engine->shared->tape = false;
        engine->shared->playing = true;
        engine->open_output();
        return host->pump_output<T>(2);
    }
};

// The scale is 32768, which fits on the negative side only, so 1.0 is held at 32767. Each mono
// sample appears twice, once per channel.
TEST_F(OutputFormatFixture, SignedSixteen) {
    EXPECT_EQ(play<std::int16_t>(SampleFormat::I16, 1.0f, -1.0f),
              (std::vector<std::int16_t>{32767, 32767, -32768, -32768}));
}

// Silence in an unsigned format is the middle value 0x8000, and -1.0 lands on 0.
TEST_F(OutputFormatFixture, UnsignedSixteen) {
    EXPECT_EQ(play<std::uint16_t>(SampleFormat::U16, 0.0f, -1.0f),
              (std::vector<std::uint16_t>{0x8000, 0x8000, 0, 0}));
}

TEST_F(OutputFormatFixture, SignedThirtyTwo) {
    // The lowest value is written as a subtraction because 2147483648 doesn't fit into an int
    // before the minus is applied.
    EXPECT_EQ(play<std::int32_t>(SampleFormat::I32, 1.0f, -1.0f),
              (std::vector<std::int32_t>{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1}));
}

// 0.25 and -0.5 are exact in float and in double, so equality is a fair test.
TEST_F(OutputFormatFixture, Floats) {
    EXPECT_EQ(play<double>(SampleFormat::F64, 0.25f, -0.5f), (std::vector<double>{0.25, 0.25, -0.5, -0.5}));
}

// Values outside -1 to 1 are held at the limits and NaN becomes silence. 1e-5 shows the rounding:
// times 32768 it is 0.33 and gives 0, times 2147483648 it is about 21474.8 and gives 21474, with
// the sign mirrored for -1e-5.
TEST(OutputConversion, Table) {
    struct Case {
        float x;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
    };
    const Case cases[] = {
        {0.0f, 0, 0x8000, 0},
        {0.5f, 16384, 0xC000, 1073741824},
        {-0.5f, -16384, 0x4000, -1073741824},
        {1.0f, 32767, 0xFFFF, 2147483647},
        {-1.0f, -32768, 0x0000, -2147483647 - 1},
        {2.0f, 32767, 0xFFFF, 2147483647},
        {1e-5f, 0, 0x8000, 21474},  // truncated toward zero
        {-1e-5f, 0, 0x8000, -21474},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0x8000, 0},
        {std::numeric_limits<float>::infinity(), 32767, 0xFFFF, 2147483647},
    };
    // The unsigned column is the signed one with 0x8000 added, for example 16384 + 0x8000 =
    // 0xC000.
    for (const auto& c : cases) {
        EXPECT_EQ(float_to_i16(c.x), c.i16) << c.x;
        EXPECT_EQ(float_to_u16(c.x), c.u16) << c.x;
        EXPECT_EQ(float_to_i32(c.x), c.i32) << c.x;
    }
}

// Four unsigned channels with left at 0.5 and right at -0.25, so left, right, a fold of both and
// silence all give different words. In this format silence is 0x8000, so a channel that was merely
// zeroed would show up as wrong.
struct RoutingFixture : EngineFixture {
    void SetUp() override {
        host->devices_script[0] = FakeAudioHost::duplex("Fake Device", 4, 48000, SampleFormat::U16);
        engine->publish_doc(make_doc({{0.5f, 0.5f}, {-0.25f, -0.25f}}));
        engine->shared->tape = false;
        engine->shared->playing = true;
        engine->open_output();
    }
};

TEST_F(RoutingFixture, PairRouteSilencesTheOtherChannels) {
    // The route is stored after the stream was opened, and the very next block obeys it. A change
    // of route needs no new stream.
    engine->output_route->store(encode_route({2, 2}));
    auto block = host->pump_output<std::uint16_t>(1);
    // Flipping the top bit turns a signed sample into an unsigned one: 0.5 is 16384, and -0.25 is
    // -8192, or 0xE000 in 16 bits.
    EXPECT_EQ(block, (std::vector<std::uint16_t>{0x8000, 0x8000, 0x8000 ^ 16384, 0x8000 ^ 0xE000}));
}

TEST_F(RoutingFixture, SingleRouteFoldsBothChannels) {
    engine->output_route->store(encode_route({1, 1}));
    auto block = host->pump_output<std::uint16_t>(1);
    // (0.5 + −0.25) × 0.5 = 0.125 → 4096.
    EXPECT_EQ(block, (std::vector<std::uint16_t>{0x8000, 0x8000 ^ 4096, 0x8000, 0x8000}));
}

// The route names channels 4 and 5, but the device ends at 3. Falling back to channels 0 and 1
// keeps the sound audible and the writes inside the frame.
TEST_F(RoutingFixture, RouteThatDoesNotFitFallsBackToTheFirstPair) {
    engine->output_route->store(encode_route({4, 2}));
    auto block = host->pump_output<std::uint16_t>(1);
    EXPECT_EQ(block, (std::vector<std::uint16_t>{0x8000 ^ 16384, 0x8000 ^ 0xE000, 0x8000, 0x8000}));
}

// A device with one channel gets the left samples as they are. A fold like the one for a single
// route would give 0.125 here, not 0.5.
TEST_F(EngineFixture, MonoDeviceHearsTheFirstChannelDirectly) {
    host->devices_script[0] = FakeAudioHost::duplex("Fake Device", 1);
    engine->publish_doc(make_doc({{0.5f, 0.5f}, {-0.25f, -0.25f}}));
    engine->shared->tape = false;
    engine->shared->playing = true;
    engine->open_output();
    EXPECT_EQ(host->pump_output<float>(2), (std::vector<float>{0.5f, 0.5f}));
}

// The three numbers are the callback time, the time at which the block will be heard and the wall
// clock. Latency is the second less the first, 0.02 at the start, and it is measured even while
// nothing plays; the generation moves only when a run of playback begins.
TEST_F(EngineFixture, PlaybackStartAnchorsTheWallClockAndMovesTheGeneration) {
    engine->publish_doc(constant_doc(48000, 0.1f));
    engine->open_output();
    host->pump_output<float>(64, {1.0, 1.02, 5000.0});
    EXPECT_EQ(engine->shared->generation.load(), 0u);
    EXPECT_NEAR(engine->shared->out_latency.load(), 0.02, 1e-12);
    engine->shared->playing = true;
    host->pump_output<float>(64, {2.0, 2.01, 6000.0});
    EXPECT_EQ(engine->shared->generation.load(), 1u);
    // The start is placed where it is heard: 6000 plus a latency of 0.01. The next block belongs
    // to the same run and must not move the generation.
    EXPECT_NEAR(engine->shared->out_start_wall.load(), 6000.01, 1e-9);
    host->pump_output<float>(64, {3.0, 2.5, 7000.0});  // a stamp before the callback: 0
    EXPECT_EQ(engine->shared->generation.load(), 1u);
    EXPECT_EQ(engine->shared->out_latency.load(), 0.0);
    // A pause and a resume start a new generation.
    engine->shared->stopping = true;
    // Nothing sets playing again here, so one block with stopping set is enough to end the run,
    // and the block after it counts as a new start.
    host->pump_output<float>(64, {4.0, 4.0, 8000.0});
    engine->shared->stopping = false;
    host->pump_output<float>(64, {5.0, 5.0, 9000.0});
    EXPECT_EQ(engine->shared->generation.load(), 2u);
}

// The error is only noted when the stream reports it, and poll() later closes the stream, stops
// playback and keeps the text as the reason. A stream therefore isn't destroyed from inside its
// own callback.
TEST_F(EngineFixture, OutputThatReportsAnErrorIsClosedAtTheNextPoll) {
    engine->open_output();
    auto* first = host->output_stream();
    ASSERT_NE(first, nullptr);
    engine->shared->playing = true;
    ::testing::internal::CaptureStderr();
    first->report_error("the audio device Fake Device was removed");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(engine->has_output());  // only the main thread's poll acts on it
    engine->poll();
    EXPECT_FALSE(engine->has_output());
    EXPECT_FALSE(engine->shared->playing.load());
    EXPECT_EQ(engine->no_output_reason(), "the audio device Fake Device was removed");

    // Opening the output again plays again.
    engine->open_output();
    EXPECT_TRUE(engine->has_output());
    // The old error must have been used up by the first poll, or this one would close the new
    // stream as well.
    engine->poll();
    EXPECT_TRUE(engine->has_output());
}

// The text is compared whole, so the prefix and the line break are part of what is fixed here.
TEST_F(EngineFixture, StreamErrorsArePrintedWithTheirPrefix) {
    engine->open_output();
    ::testing::internal::CaptureStderr();
    host->output_stream()->report_error("device unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio stream error: device unplugged\n");
}

}  // namespace
}  // namespace dz
