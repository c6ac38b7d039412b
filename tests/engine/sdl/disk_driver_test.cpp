// End-to-end through SDL's `disk` audio driver: a document played with the tape off arrives in
// the output file sample for sample, and a known input file arrives as recorded chunks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "platform/sdl_audio_host.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points SDL's disk driver at two raw files and removes them afterwards. The process id in the
// names keeps test processes that run side by side from sharing files.
struct DiskDriver : ::testing::Test {
    fs::path out_path = fs::temp_directory_path() / ("dz_engine_out_" + std::to_string(getpid()) + ".raw");
    fs::path in_path = fs::temp_directory_path() / ("dz_engine_in_" + std::to_string(getpid()) + ".raw");

    void SetUp() override {
        // The variables have to be set before an SdlAudioHost is created, since SDL picks its
        // driver when audio is initialised.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out_path.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", in_path.c_str(), 1);
    }
    void TearDown() override {
        // The error_code form doesn't throw when a file is missing, which is normal here: the
        // playback test creates no input file.
        std::error_code ec;
        fs::remove(out_path, ec);
        fs::remove(in_path, ec);
    }
    static std::vector<float> read_floats(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        // The extra brackets around the first iterator keep this from being parsed as a function
        // declaration. Bytes at the end that don't fill a whole float are dropped by the division
        // below.
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }
};

// The comparison is exact, so nothing on the way may resample, scale or dither. The tape is off
// because its start ramp would change the first quarter second, which is longer than these 9600
// frames.
TEST_F(DiskDriver, PlayedDocumentArrivesSampleForSample) {
    constexpr std::size_t kFrames = 9600;
    auto doc = std::make_shared<Doc>();
    std::vector<float> left(kFrames), right(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // The offset makes the very first sample 0.05 and not 0, so the search for the first
        // non-zero float finds frame 0, left channel.
        left[i] = 0.8f * std::sin(static_cast<float>(i) * 0.01f) + 0.05f;
        right[i] = -0.5f + static_cast<float>(i) / kFrames;
    }
    doc->channels = {Channel(left), Channel(right)};
    doc->sample_rate = 48000;
    {
        SdlAudioHost host;
        ASSERT_EQ(host.name(), "disk");
        AudioEngine engine(host);
        engine.buffer_frames = 512;
        // The document and the flags are in place before the output opens, so the callback can't
        // run with half of them set.
        engine.publish_doc(doc);
        engine.shared->tape = false;
        engine.shared->playing = true;
        engine.open_output();
        ASSERT_TRUE(engine.has_output()) << engine.output_error.value_or("");
        EXPECT_EQ(engine.output_rate, 48000u);
        EXPECT_EQ(engine.output_buffer_frames, 512u);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (engine.shared->playing.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(engine.shared->playing.load());
        // playing turns false when the last block is rendered, which is before that block has
        // reached the file.
        std::this_thread::sleep_for(50ms);
    }  // closing the stream flushes the file
    auto written = read_floats(out_path);
    // The paused device may have written silence before playback started.
    auto first = std::find_if(written.begin(), written.end(), [](float v) { return v != 0.0f; });
    // Checked first, because the loop below indexes from the iterator without bounds.
    ASSERT_GE(written.end() - first, static_cast<std::ptrdiff_t>(kFrames * 2));
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(first[i * 2], left[i]) << "frame " << i;
        ASSERT_EQ(first[i * 2 + 1], right[i]) << "frame " << i;
    }
}

TEST_F(DiskDriver, KnownInputFileArrivesAsChunks) {
    constexpr std::size_t kFrames = 4800;
    std::vector<float> input(kFrames * 2);
    // A sawtooth that climbs from -0.5 in steps of 0.001 makes a lost, repeated or swapped sample
    // show up as a mismatch.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    {
        // The block closes the file, so all samples are on disk before the driver opens it.
        std::ofstream file(in_path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
    }
    std::vector<float> received;
    {
        SdlAudioHost host;
        AudioEngine engine(host);
        engine.buffer_frames = 256;
        auto opened = engine.open_input(std::nullopt, true);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(engine.input_width, 2u);
        // The deadline turns an input that never delivers into a failed check instead of an
        // endless loop.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<float> chunk;
        while (received.size() < input.size() && std::chrono::steady_clock::now() < deadline) {
            while (engine.chunk_rx.try_recv(chunk)) received.insert(received.end(), chunk.begin(), chunk.end());
            std::this_thread::sleep_for(5ms);
        }
        engine.stop_input();
        // A non-zero anchor shows that the input callback recorded when the capture began.
        EXPECT_GT(engine.shared->in_anchor_wall.load(), 0.0);
    }
    // Capture may run past the known samples before it is stopped, so more is accepted and only
    // the known part is compared.
    ASSERT_GE(received.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(received[i], input[i]) << "sample " << i;
}

}  // namespace
}  // namespace dz
