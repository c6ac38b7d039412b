/*
 * Checks in one short test that an engine on a fake host opens the default device and takes its
 * name.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/fake_audio_host.h"

namespace dz {
namespace {

TEST(AudioEngineSmoke, OpensDefaultOutput) {
    auto host = FakeAudioHost::with_default_device();
    AudioEngine engine(*host);
    engine.open_output();
    EXPECT_TRUE(engine.has_output());
    EXPECT_EQ(engine.output_label, "Fake Device");
}

}  // namespace
}  // namespace dz
