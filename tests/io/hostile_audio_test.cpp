// Files that claim far more audio, or far more metadata, than they hold: each is refused with a
// clear text while the process stays within a small margin of the memory it had.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "io/audio_file.h"
#include "io/load_budget.h"
#include "io/wav_writer.h"
#include "io_test_util.h"

namespace dz {
namespace {

using test::Bytes;
using test::quoted;

constexpr long kMarginKiB = 100 * 1024;  // 100 MB above the level before the load

// Loads `path` and gives the result and how far the peak rose above the level before.
struct Measured {
    Result<Doc> doc;
    long rise_kib;
};
Measured load_measured(const std::filesystem::path& path, std::uint64_t budget) {
    const long before = test::resident_kib("VmRSS:");
    auto doc = load_audio_file(path, budget);
    return {std::move(doc), test::resident_kib("VmHWM:") - before};
}

// "RIFF", "WAVE", then a LIST/INFO chunk whose one entry says it is about 2 GB long: 33 bytes.
Bytes tiny_riff_with_huge_info() {
    Bytes b;
    test::put_tag(b, "RIFF");
    test::put32(b, 0x7FFFFFF0u);
    test::put_tag(b, "WAVE");
    test::put_tag(b, "LIST");
    test::put32(b, 0x7FFFFFE0u);
    test::put_tag(b, "INFO");
    test::put_tag(b, "INAM");
    test::put32(b, 0x7FFFFF00u);
    b.push_back('x');
    return b;
}

class HostileAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::reset_resident_peak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    }
    test::TempDir dir;
};

TEST_F(HostileAudio, ATinyFileClaimingAHugeMetadataChunkIsRefusedWithoutTheMemory) {
    const Bytes bytes = tiny_riff_with_huge_info();
    ASSERT_EQ(bytes.size(), 33u);
    // Whichever road the name picks: our reader then the decoder, or the decoder's probe.
    for (const char* name : {"tiny.wav", "tiny.mp3", "tiny"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, bytes);
        ASSERT_TRUE(test::reset_resident_peak());
        const Measured m = load_measured(dir / name, load_memory_budget());
        ASSERT_FALSE(m.doc);
        EXPECT_FALSE(m.doc.error().empty());
        EXPECT_LT(m.rise_kib, kMarginKiB);
    }
}

TEST_F(HostileAudio, AnHourOfSilenceBeyondTheBudgetIsRefusedBeforeItIsDecoded) {
    if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // 53 KB of FLAC that decodes to 1.4 GB of floats.
    const auto flac = dir / "hour.flac";
    ASSERT_TRUE(test::run("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 3600 -c:a flac " +
                          quoted(flac)));
    ASSERT_TRUE(test::reset_resident_peak());
    const Measured m = load_measured(flac, std::uint64_t{1} << 30);
    ASSERT_FALSE(m.doc);
    EXPECT_EQ(m.doc.error(), kNotEnoughMemory);
    EXPECT_LT(m.rise_kib, kMarginKiB);
}

// Streams whose length is unknown or only guessed are bounded as their channels grow; a WAV
// file's stated length is checked before its channels are made.
TEST_F(HostileAudio, AudioPastTheBudgetIsRefusedAsItGrows) {
    if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        const char* args;
        std::uint64_t frames;  // 20 s at 44.1 kHz
    };
    const Case cases[] = {
        // No Xing header: the length is a guess from the bit rate.
        {"guess.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 882000},
        {"raw.ogg", "-c:a libvorbis", 882000},
        {"adpcm.wav", "-c:a adpcm_ima_wav", 882000},
        {"plain.wav", "-c:a pcm_s16le", 882000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        ASSERT_TRUE(test::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=44100:d=20 -ac 2 ") +
                              c.args + " " + quoted(path)));
        // A budget of a quarter of the audio: refused.
        auto refused = load_audio_file(path, c.frames * 2 * sizeof(float) / 4);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kNotEnoughMemory);
        // Room for all of it: loaded whole.
        auto loaded = load_audio_file(path, c.frames * 2 * sizeof(float) * 2);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_NEAR(static_cast<double>(loaded->length()), static_cast<double>(c.frames), 44100 * 0.1);
    }
}

}  // namespace
}  // namespace dz
