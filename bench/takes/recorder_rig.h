// The recorder benchmarks' application: a real AppState over the fake audio host of the tests,
// with one stereo 48 kHz device for input and output.
#pragma once
#include <memory>

#include "app/app_state.h"
#include "support/fake_audio_host.h"
#include "support/fake_clock.h"

namespace dz {

struct RecorderRig {
    FakeClock clock;
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    RecorderRig() {
        host.devices_script.push_back(FakeAudioHost::duplex("Bench", 2, 48000));
        host.default_input = "Bench";
        host.default_output = "Bench";
        AppServices s;
        s.clock = &clock;
        s.audio_host = &host;
        app = std::make_unique<AppState>(s);
    }
};

}  // namespace dz
