// The devices the record options tests run with: "Built-in" (stereo, 48 kHz, the default both
// ways) and "Interface" (four channels, 44.1 kHz), listed in AppState as after start.
#pragma once
#include "support/test_app.h"

namespace dz {

inline void script_two_devices(AppState& app, FakeAudioHost& host) {
    host.devices_script.push_back(FakeAudioHost::duplex("Built-in", 2, 48000));
    host.devices_script.push_back(FakeAudioHost::duplex("Interface", 4, 44100));
    host.default_input = "Built-in";
    host.default_output = "Built-in";
    app.input_devices = input_device_names(host);
    app.output_devices = output_device_names(host);
}

}  // namespace dz
