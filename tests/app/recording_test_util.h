// Shared fixture of the recorder tests: a TestApp with a scripted input device, blocks pumped
// through the real input callback, and a fake link that records what the recorder sends.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/recording.h"
#include "app/takes_list.h"
#include "support/test_app.h"

namespace dz {

class FakeRecorderLink : public RecorderLink {
public:
    void send_link_command(AppState&, std::uint32_t peer, const LinkMessage& m) override {
        sent.emplace_back(peer, m);
    }
    void match_linked_tempo(AppState&) override { ++tempo_matches; }
    std::uint32_t own_pid() const override { return 777; }

    std::vector<std::pair<std::uint32_t, LinkMessage>> sent;
    int tempo_matches = 0;
};

// The sample pump_counting sends for input frame f (counted from the first) of channel c.
inline float counted_sample(std::uint64_t f, std::size_t c, float scale = 1e-6f) {
    return static_cast<float>(f) * scale + (c ? 0.5f : 0.0f);
}
// Whether every channel of `d` holds, from frame `at`, the first `frames` frames pump_counting
// sent.
inline bool holds_counted(const Doc& d, std::uint64_t at, std::uint64_t frames) {
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        if (d.channels[c].size() < at + frames) return false;
        for (std::uint64_t f = 0; f < frames; ++f)
            if (d.channels[c][at + f] != counted_sample(f, c)) return false;
    }
    return true;
}

// The bytes a running recording or punch-in has filled (its channels and its punch buffer), so
// a test can set a cap just above them.
inline std::uint64_t filled_bytes(const AppState& app) {
    std::uint64_t samples = app.punch_audio ? app.punch_audio->size() : 0;
    for (const Channel& c : app.doc->channels) samples += c.size();
    return samples * sizeof(float);
}

class RecorderTest : public TestApp {
protected:
    // One input device of `channels` channels at `rate`, the default both ways.
    void script_device(std::uint32_t rate = 48000, std::uint16_t channels = 2) {
        fakes.audio_host.devices_script.clear();
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Fake Device", channels, rate));
        fakes.audio_host.default_input = "Fake Device";
        fakes.audio_host.default_output = "Fake Device";
    }
    void SetUp() override { script_device(); }

    // One device block of `frames` frames; sample (frame f, channel c) = value(f, c). The
    // input callback anchors the first block at `wall`.
    void pump(std::size_t frames, const std::function<float(std::size_t, std::size_t)>& value,
              double wall = 1000.0) {
        const std::size_t channels = fakes.audio_host.input_stream()->config().channels;
        std::vector<float> block(frames * channels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) block[f * channels + c] = value(f, c);
        ASSERT_TRUE(fakes.audio_host.pump_input(block, BlockTiming{0.0, 0.0, wall}));
    }
    void pump_level(std::size_t frames, float level) {
        pump(frames, [level](std::size_t, std::size_t) { return level; });
    }
    // Frames counted across pumps, so tests can recognise every input frame.
    void pump_counting(std::size_t frames, float scale = 1e-6f) {
        pump(frames, [&](std::size_t f, std::size_t c) { return counted_sample(counted_ + f, c, scale); });
        counted_ += frames;
    }
    std::vector<float> channel(std::size_t c = 0) const { return app.doc->channels[c].to_vector(); }
    // The message card waiting to show: none or one text.
    std::vector<std::string> messages() const { return waiting_message(app); }

    std::uint64_t counted_ = 0;
};

}  // namespace dz
