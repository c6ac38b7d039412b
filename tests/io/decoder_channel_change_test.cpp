// A compressed stream whose channel count changes in the middle (two MP3 streams joined, as
// concatenating files does): the first decoded buffer fixes the channel list, later buffers are
// fitted to it, so extra channels are dropped, missing ones are silent, and every channel keeps
// one length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/audio_file.h"
#include "io_test_util.h"

namespace dz {
namespace {

using test::Bytes;
using test::quoted;

class DecoderChannelChange : public ::testing::Test {
protected:
    // One second of 440 Hz at 44.1 kHz as a bare MP3 stream (no tag, no info frame, so two of
    // them joined are one stream): `levels` gives each channel's amplitude.
    Bytes mp3(const std::string& name, const std::string& levels) {
        std::string expr;
        for (std::size_t at = 0; at < levels.size();) {
            const std::size_t bar = levels.find('|', at);
            const std::string level = levels.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            expr += (expr.empty() ? "" : "|") + level + "*sin(2*PI*440*t)";
            at = bar == std::string::npos ? levels.size() : bar + 1;
        }
        const auto path = dir / name;
        EXPECT_TRUE(test::run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + expr +
                              ":s=44100:d=1' -c:a libmp3lame -write_xing 0 -id3v2_version 0 " +
                              quoted(path)));
        return test::read_file(path);
    }
    static float peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
        float p = 0.0f;
        for (std::size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
        return p;
    }
    test::TempDir dir;
};

TEST_F(DecoderChannelChange, FirstBufferFixesTheChannelList) {
    if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const Bytes stereo = mp3("stereo.mp3", "0.5|0.25");
    const Bytes mono = mp3("mono.mp3", "0.5");

    Bytes stereo_then_mono = stereo;
    stereo_then_mono.insert(stereo_then_mono.end(), mono.begin(), mono.end());
    test::write_file(dir / "sm.mp3", stereo_then_mono);
    auto sm = load_audio_file(dir / "sm.mp3");
    ASSERT_TRUE(sm.ok()) << sm.error();
    ASSERT_EQ(sm->channels.size(), 2u);
    const std::vector<float> left = sm->channels[0].to_vector();
    const std::vector<float> right = sm->channels[1].to_vector();
    ASSERT_EQ(left.size(), right.size());
    EXPECT_NEAR(double(left.size()), 2 * 44100.0, 4096.0);
    // The stereo second: both channels sound; the mono second: the left, and a silent right.
    EXPECT_NEAR(peak(left, 10000, 40000), 0.5f, 0.05f);
    EXPECT_NEAR(peak(right, 10000, 40000), 0.25f, 0.05f);
    EXPECT_NEAR(peak(left, 55000, 85000), 0.5f, 0.05f);
    EXPECT_EQ(peak(right, 55000, right.size()), 0.0f);

    Bytes mono_then_stereo = mono;
    mono_then_stereo.insert(mono_then_stereo.end(), stereo.begin(), stereo.end());
    test::write_file(dir / "ms.mp3", mono_then_stereo);
    auto ms = load_audio_file(dir / "ms.mp3");
    ASSERT_TRUE(ms.ok()) << ms.error();
    ASSERT_EQ(ms->channels.size(), 1u);
    const std::vector<float> only = ms->channels[0].to_vector();
    EXPECT_NEAR(double(only.size()), 2 * 44100.0, 4096.0);
    EXPECT_NEAR(peak(only, 10000, 40000), 0.5f, 0.05f);
    EXPECT_NEAR(peak(only, 55000, 85000), 0.5f, 0.05f);  // the stereo part's first channel
}

}  // namespace
}  // namespace dz
