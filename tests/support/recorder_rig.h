// An application for the recorder's benchmarks: one stereo duplex device "Bench" at `rate`,
// the default both ways, and a hand-driven clock. Nothing else of the window.
#pragma once
#include <cstdint>
#include <memory>

#include "app/app_state.h"
#include "support/fake_audio_host.h"
#include "support/fake_clock.h"

namespace dz {

struct RecorderRig {
    FakeClock clock;
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    explicit RecorderRig(std::uint32_t rate = 48000) {
        host.devices_script.push_back(FakeAudioHost::duplex("Bench", 2, rate));
        host.default_input = "Bench";
        host.default_output = "Bench";
        AppServices s;
        s.clock = &clock;
        s.audio_host = &host;
        app = std::make_unique<AppState>(s);
    }
};

}  // namespace dz
