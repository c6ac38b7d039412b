// The FLAC decoder pool gives exactly what one decoder gives: the same samples bit for bit, the
// same rate and the same error, for streams whose frames change the channel count, the rate or
// the depth part way, with batches of every size on two to four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flac_stream.h"
#include "io/audio_file.h"
#include "io/audio_file_internal.h"
#include "io_test_util.h"
#include "support/sanitizer_build.h"

namespace dz {
namespace {

using audio_file_internal::FlacPoolChoice;
using test::Bytes;
using test::flac_ramp;
using test::FlacFrame;
using test::FlacStreamInfo;
using test::quoted;

constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;

// Pools of two to four threads, batches of one packet (every frame on its own thread) up to the
// usual eight.
const FlacPoolChoice kPools[] = {{2, 1}, {3, 2}, {4, 3}, {2, 8}, {4, 8}};

// Expects `pooled` to be exactly `one`: the same error, or the same rate and samples, bit for bit.
void expect_same(const Result<Doc>& pooled, const Result<Doc>& one) {
    ASSERT_EQ(pooled.ok(), one.ok());
    if (!one.ok()) {
        EXPECT_EQ(pooled.error(), one.error());
        return;
    }
    EXPECT_EQ(pooled->sample_rate, one->sample_rate);
    ASSERT_EQ(pooled->channels.size(), one->channels.size());
    for (std::size_t c = 0; c < one->channels.size(); ++c) {
        const auto want = one->channels[c].samples();
        const auto got = pooled->channels[c].samples();
        ASSERT_EQ(got.size(), want.size()) << "channel " << c;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) ++differing;
        EXPECT_EQ(differing, 0u) << "channel " << c;
    }
}

// Loads `path` with one decoder and with each pool; every pooled result must be the one
// decoder's. Returns the one decoder's.
Result<Doc> load_both_ways(const std::filesystem::path& path) {
    auto one = audio_file_internal::decode_other_audio(path, kBudget, {1, 8});
    for (const FlacPoolChoice& pool : kPools) {
        SCOPED_TRACE(testing::Message() << pool.decoders << " threads, " << pool.packets_per_batch << " packets a batch");
        expect_same(audio_file_internal::decode_other_audio(path, kBudget, pool), one);
    }
    return one;
}

// A frame of `channels` ramps of `length` samples; channel c of frame `index` starts at a
// value that tells both apart.
FlacFrame ramps(int index, int channels, std::size_t length = 4096, std::uint32_t rate = 44100, int bits = 16) {
    FlacFrame f;
    f.rate = rate;
    f.bits = bits;
    const int depth = bits ? bits : 16;
    for (int c = 0; c < channels; ++c)
        f.channels.push_back(flac_ramp(length, index * 977 + c * 5003, c % 2 ? -3 : 5, depth));
    return f;
}

// The frames of a stream as runs: {count, channels} each.
std::vector<FlacFrame> runs(std::initializer_list<std::pair<int, int>> parts, std::size_t length = 4096) {
    std::vector<FlacFrame> frames;
    for (const auto& [count, channels] : parts)
        for (int i = 0; i < count; ++i) frames.push_back(ramps(static_cast<int>(frames.size()), channels, length));
    return frames;
}

// What one decoder keeps of a stream of 16-bit frames: the first frame's channel count (at
// most two); a frame with fewer channels is silent in the others.
std::vector<std::vector<float>> kept_samples(const std::vector<FlacFrame>& frames) {
    const std::size_t kept = std::min<std::size_t>(frames.front().channels.size(), 2);
    std::vector<std::vector<float>> out(kept);
    for (const FlacFrame& f : frames) {
        for (std::size_t c = 0; c < kept; ++c) {
            const std::size_t length = f.channels.front().size();
            for (std::size_t i = 0; i < length; ++i)
                out[c].push_back(c < f.channels.size() ? static_cast<float>(f.channels[c][i]) / 32768.0f : 0.0f);
        }
    }
    return out;
}

class FlacPool : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const FlacStreamInfo& info, const std::vector<FlacFrame>& frames) {
        const auto path = dir / name;
        test::write_file(path, test::flac_stream(info, frames));
        return path;
    }
    test::TempDir dir;
};

TEST_F(FlacPool, ChannelChangesGiveOneDecodersSamples) {
    struct Case {
        const char* name;
        int stream_channels;
        std::vector<FlacFrame> frames;
        std::size_t max_block = 4096;
    };
    const std::vector<Case> cases = {
        {"mono between stereo", 2, runs({{10, 2}, {10, 1}, {20, 2}})},
        {"stereo then mono", 2, runs({{15, 2}, {15, 1}})},
        {"1, 6, 2", 1, runs({{8, 1}, {8, 6}, {8, 2}})},
        {"a mono frame in every batch", 2, runs({{3, 2}, {1, 1}, {3, 2}, {1, 1}, {5, 2}, {1, 1}, {2, 2}})},
        // Frames of 32768: a batch of eight holds more than the pool keeps, so the reading thread
        // decodes those batches again itself.
        {"long frames", 2, runs({{5, 2}, {3, 1}, {6, 2}, {9, 1}, {2, 2}}, 32768), 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlacStreamInfo info;
        info.channels = c.stream_channels;
        info.max_block = static_cast<std::uint16_t>(c.max_block);
        const auto path = write("stream.flac", info, c.frames);
        auto doc = load_both_ways(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->sample_rate, 44100u);
        const auto want = kept_samples(c.frames);
        ASSERT_EQ(doc->channels.size(), want.size());
        for (std::size_t ch = 0; ch < want.size(); ++ch) EXPECT_TRUE(doc->channels[ch].to_vector() == want[ch]) << "channel " << ch;
    }
}

// A frame that says "the stream's rate" gets the rate of the last frame that stated one, also
// when that frame was decoded in another batch; the document has the last frame's rate.
TEST_F(FlacPool, AFrameWithoutARateTakesTheLastStatedOne) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> rates;  // per frame; 0: "the stream's"
        std::uint32_t document_rate;
    };
    auto repeat = [](std::initializer_list<std::pair<int, std::uint32_t>> parts) {
        std::vector<std::uint32_t> out;
        for (const auto& [count, rate] : parts) out.insert(out.end(), static_cast<std::size_t>(count), rate);
        return out;
    };
    const std::vector<Case> cases = {
        {"stated, then the stream's", repeat({{9, 48000}, {20, 0}}), 48000},
        {"the stream's throughout", repeat({{20, 0}}), 44100},
        {"a change in the middle", repeat({{5, 0}, {1, 22050}, {12, 0}}), 22050},
        {"changes back", repeat({{4, 44100}, {6, 96000}, {3, 0}, {7, 44100}, {2, 0}}), 44100},
        {"rates no code names", repeat({{3, 0}, {2, 12345}, {5, 0}, {1, 300000}, {9, 0}}), 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FlacFrame> frames;
        for (std::size_t i = 0; i < c.rates.size(); ++i) frames.push_back(ramps(static_cast<int>(i), 2, 4096, c.rates[i]));
        const auto path = write("rates.flac", {}, frames);
        auto doc = load_both_ways(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->sample_rate, c.document_rate);
        EXPECT_EQ(doc->length(), c.rates.size() * 4096);
    }
}

// Frames of another depth than the stream's: whatever one decoder makes of them (a deeper
// frame is refused and left out), the pool makes the same; a stream of nothing but refused
// frames fails with the same text.
TEST_F(FlacPool, DepthChangesGiveOneDecodersResult) {
    struct Case {
        const char* name;
        int stream_bits;
        std::vector<int> bits;  // per frame; 0: "the stream's"
        bool loads;
    };
    const std::vector<Case> cases = {
        {"16, then 24", 16, {16, 16, 16, 24, 24, 24, 24, 16, 16, 16}, true},
        {"16 with 8 and 12", 16, {16, 8, 8, 12, 16, 12, 16, 0, 0, 16}, true},
        {"24 with 16", 24, {24, 24, 16, 16, 16, 20, 24, 0, 24, 16}, true},
        {"all deeper than the stream", 8, {16, 24, 16, 24, 16, 24}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FlacFrame> frames;
        for (std::size_t i = 0; i < c.bits.size(); ++i) frames.push_back(ramps(static_cast<int>(i), 2, 4096, 44100, c.bits[i]));
        FlacStreamInfo info;
        info.bits = c.stream_bits;
        const auto path = write("depths.flac", info, frames);
        auto doc = load_both_ways(path);
        EXPECT_EQ(doc.ok(), c.loads);
        if (!doc.ok()) {
            EXPECT_EQ(doc.error(), "The file contains no audio");
        }
    }
}

// A real encoder's frames: a stereo file with the frames of a mono encode joined to its end.
TEST_F(FlacPool, EncodedStereoThenMonoGivesOneDecodersSamples) {
    if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string music = "-f lavfi -i sine=f=440:d=8 -f lavfi -i anoisesrc=d=8:a=0.3:seed=42 ";
    ASSERT_TRUE(test::run("ffmpeg -nostdin -v error -y " + music + "-filter_complex amerge=inputs=2 -c:a flac " +
                          quoted(dir / "stereo.flac")));
    ASSERT_TRUE(test::run("ffmpeg -nostdin -v error -y " + music + "-filter_complex amix=inputs=2 -sample_fmt s16 -c:a flac " +
                          quoted(dir / "mono.flac")));
    Bytes joined = test::read_file(dir / "stereo.flac");
    const Bytes mono = test::read_file(dir / "mono.flac");
    // The mono file's frames start after its metadata blocks.
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= mono.size();) {
        last = (mono[at] & 0x80) != 0;
        at += 4 + ((mono[at + 1] << 16) | (mono[at + 2] << 8) | mono[at + 3]);
    }
    joined.insert(joined.end(), mono.begin() + static_cast<std::ptrdiff_t>(at), mono.end());
    test::write_file(dir / "joined.flac", joined);

    auto mono_alone = load_audio_file(dir / "mono.flac");
    ASSERT_TRUE(mono_alone.ok()) << mono_alone.error();
    auto doc = load_both_ways(dir / "joined.flac");
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_EQ(doc->channels.size(), 2u);
    // The parser hands over some frames twice where the two parts meet; after that the mono
    // frames come as they are: the left channel has them, the right is silent.
    const std::size_t tail = mono_alone->length() - 44100;
    ASSERT_GT(doc->length(), 2 * tail);
    const auto left = doc->channels[0].samples();
    const auto alone = mono_alone->channels[0].samples();
    EXPECT_TRUE(std::equal(left.end() - tail, left.end(), alone.end() - tail));
    const auto right = doc->channels[1].samples();
    float peak = 0.0f;
    for (std::size_t i = right.size() - tail; i < right.size(); ++i) peak = std::max(peak, std::fabs(right[i]));
    EXPECT_EQ(peak, 0.0f);
}

// At the edge of the budget the pool holds back (at the end, one packet at a time) and still
// gives one decoder's result: the audio that just fits loads, one frame less room refuses it.
TEST_F(FlacPool, AtTheBudgetsEdgeTheResultIsOneDecoders) {
    const auto path = write("edge.flac", {}, runs({{20, 2}, {5, 1}, {15, 2}}));
    const std::uint64_t audio_bytes = 40 * 4096 * 2 * sizeof(float);
    for (const std::uint64_t budget : {audio_bytes, audio_bytes - 1}) {
        SCOPED_TRACE(budget);
        const auto one = audio_file_internal::decode_other_audio(path, budget, {1, 8});
        EXPECT_EQ(one.ok(), budget == audio_bytes);
        if (!one.ok()) {
            EXPECT_EQ(one.error(), "There is not enough memory to load this file");
        }
        for (const FlacPoolChoice& pool : kPools) expect_same(audio_file_internal::decode_other_audio(path, budget, pool), one);
    }
}

// The packets in flight count against the budget: a Matroska file whose packets each hold one
// short frame and 1 MiB that the decoder leaves out loads within the budget and a margin, not
// with a batch of packets held for every thread.
TEST_F(FlacPool, PacketsInFlightCountAgainstTheBudget) {
    if (const char* why = test::cannot_measure_resident_memory()) GTEST_SKIP() << why;
    if (!test::reset_resident_peak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    constexpr int kPackets = 64;
    constexpr std::size_t kJunk = std::size_t{1} << 20;
    std::vector<Bytes> packets;
    for (int p = 0; p < kPackets; ++p) {
        Bytes packet = test::flac_frame(ramps(p, 2), static_cast<std::uint32_t>(p), 16);
        packet.resize(packet.size() + kJunk);
        packets.push_back(std::move(packet));
    }
    const auto path = dir / "junk-after-every-frame.mka";
    test::write_file(path, test::matroska_flac({}, packets, kPackets * 4096));
    packets.clear();
    constexpr std::uint64_t kBudget8MiB = std::uint64_t{8} << 20;

    ASSERT_TRUE(test::reset_resident_peak());
    const long before = test::resident_kib("VmRSS:");
    auto doc = audio_file_internal::decode_other_audio(path, kBudget8MiB, {4, 8});
    const long rise_kib = test::resident_kib("VmHWM:") - before;
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->length(), std::uint64_t{kPackets} * 4096);
    // The pool holds at most the budget; with the demuxer's packet, the decoders and the
    // channels the load stays well under four times it (about 20 MB). The 64 MiB of packets
    // that a batch for every thread would hold do not fit.
    EXPECT_LT(rise_kib, 4 * 8 * 1024);
}

}  // namespace
}  // namespace dz
