// A known input file recorded in mode Now through SDL's `disk` driver lands in the document
// sample for sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dispatch_dialog.h"
#include "app/recording.h"
#include "base/clock.h"
#include "platform/sdl_audio_host.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real clocks rather than fakes, since the recording here runs in real time while the test sleeps
// and polls.
class SteadyClock : public Clock {
public:
    double monotonic_seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    double unix_seconds() const override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

TEST(RecordingDiskDriver, KnownInputLandsInTheDocument) {
    const fs::path out_path = fs::temp_directory_path() / ("dz_rec_out_" + std::to_string(getpid()) + ".raw");
    const fs::path in_path = fs::temp_directory_path() / ("dz_rec_in_" + std::to_string(getpid()) + ".raw");
    // The driver and both file names must be in the environment before SdlAudioHost is built
    // below, because SDL reads them when it opens its audio.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_path.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", in_path.c_str(), 1);

    constexpr std::size_t kFrames = 9600;
    std::vector<float> input(kFrames * 2);
    // Interleaved stereo: odd samples, the right channel, sit 0.25 higher, so swapped channels
    // would show. Sample 0 is -0.5, sample 1 about -0.249, and the peak stays below 0.75, inside
    // full scale.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 997) / 997.0f - 0.5f + (i % 2 ? 0.25f : 0.0f);
    {
        // The inner scope closes the stream, so the whole input is on disk before the device reads
        // it.
        std::ofstream file(in_path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size() * sizeof(float)));
    }
    {
        // Clock and host are declared before the AppState that keeps pointers to them, so they are
        // destroyed after it.
        SteadyClock clock;
        SdlAudioHost host;
        ASSERT_EQ(host.name(), "disk");
        AppServices services;
        services.clock = &clock;
        services.audio_host = &host;
        AppState app(services);
        // 9600 frames are 37.5 buffers of 256, so the last compared frame falls inside a buffer.
        app.engine.buffer_frames = 256;
        app.rec_mode = RecMode::Now;
        start_recording(app);
        const auto* card = app.pending_dialog ? app.pending_dialog->get<PendingDialog::Message>() : nullptr;
        ASSERT_TRUE(app.recording) << (card ? card->text : std::string());
        // The deadline turns a stalled device into a failed length check instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (app.doc->length() < kFrames && std::chrono::steady_clock::now() < deadline) {
            drain_input(app);
            std::this_thread::sleep_for(5ms);
        }
        stop_recording(app);
        // Recording may run past the input's end before it stops, so only the first kFrames are
        // compared.
        ASSERT_GE(app.doc->length(), kFrames);
        ASSERT_EQ(app.doc->channels.size(), 2u);
        EXPECT_EQ(app.doc->sample_rate, app.engine.input_rate);
        for (std::size_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(app.doc->channels[0][f], input[f * 2]) << "frame " << f;
            ASSERT_EQ(app.doc->channels[1][f], input[f * 2 + 1]) << "frame " << f;
        }
        EXPECT_EQ(app.status.text.rfind("Recorded ", 0), 0u);
    }
    std::error_code ec;
    fs::remove(out_path, ec);
    fs::remove(in_path, ec);
}

}  // namespace
}  // namespace dz
