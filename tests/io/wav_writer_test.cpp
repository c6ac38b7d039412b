/*
 * Writes audio into a temporary folder with write_wav, reads the file back as bytes and compares
 * headers and sample codes at fixed offsets. Two layouts run through the tests: 16-bit mono and
 * stereo have a 44-byte header before the samples, and the other forms tested have the 68-byte
 * extensible one. The last tests concern the file itself: a refused write leaves the old content,
 * a successful one replaces it whole, keeps its mode and goes through a symbolic link.
 */
#include "io/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "io/wav_reader.h"
#include "io_test_util.h"

namespace dz {
namespace {

using test::Bytes;

// Each call writes the same "out.wav", so a second call in a test replaces the first file; the
// returned copy stays valid. The status is checked with EXPECT because a fatal ASSERT can't be
// used in a function that returns a value.
Bytes write_and_read(const test::TempDir& dir, std::uint32_t rate, const std::vector<std::vector<float>>& channels,
                     WavFormat format) {
    const auto path = dir / "out.wav";
    auto status = write_wav(path, rate, channels, format);
    EXPECT_TRUE(status.ok()) << status.error();
    return test::read_file(path);
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    // Little-endian. A byte is promoted to a signed int before a shift, so the top byte is cast
    // first: from 0x80 up, a shift by 24 would otherwise reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(WavWriter, PlainHeaderForStereo16Bit) {
    test::TempDir dir;
    const Bytes file = write_and_read(dir, 44100, {{0.5f, -1.0f}, {1.0f, 0.0f}}, WavFormat::int16());
    Bytes expected;
    test::put_tag(expected, "RIFF");
    // The RIFF size leaves out its own tag and size field: the file has 44 + 8 = 52 bytes, and 52
    // - 8 = 44.
    test::put32(expected, 36 + 8);
    test::put_tag(expected, "WAVE");
    test::put_tag(expected, "fmt ");
    test::put32(expected, 16);
    test::put16(expected, 1);
    test::put16(expected, 2);
    test::put32(expected, 44100);
    // Bytes per second: 44100 frames of 2 channels with 2 bytes each.
    test::put32(expected, 44100 * 4);
    test::put16(expected, 4);
    test::put16(expected, 16);
    test::put_tag(expected, "data");
    test::put32(expected, 8);
    // Samples are interleaved by frame, so the first sample of both channels comes before the
    // second of either. 0.5 * 32767 = 16383.5 rounds away from zero to 16384.
    const Bytes samples = test::le16s({16384, 32767, -32767, 0});
    expected.insert(expected.end(), samples.begin(), samples.end());
    EXPECT_EQ(file, expected);
}

TEST(WavWriter, ExtensibleHeaderForOtherForms) {
    struct Case {
        const char* name;
        std::size_t channels;
        WavFormat format;
        std::uint16_t container_bits;
        // The speaker mask has one bit set for each channel, from the lowest up: three channels
        // give 0x7, six give 0x3F.
        std::uint32_t mask;
        // First byte of the sub-format GUID, 1 for integer PCM and 3 for float; the other 15 bytes
        // are the same for both.
        std::uint8_t guid_first;
    };
    const std::vector<Case> cases = {
        {"mono 24-bit", 1, WavFormat::int24(), 24, 0x1, 1},
        {"stereo float", 2, WavFormat::float32(), 32, 0x3, 3},
        {"three channels 16-bit", 3, WavFormat::int16(), 16, 0x7, 1},
        {"six channels float", 6, WavFormat::float32(), 32, 0x3F, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::vector<std::vector<float>> channels(c.channels, std::vector<float>(5, 0.25f));
        const Bytes f = write_and_read(dir, 48000, channels, c.format);
        const std::uint32_t bytes = c.container_bits / 8;
        const std::uint32_t data = 5 * bytes * static_cast<std::uint32_t>(c.channels);
        // For 24-bit mono this is 5 * 3 = 15 data bytes and a file of 83, so an added pad byte
        // would fail here. The RIFF size below is again the file size less 8.
        ASSERT_EQ(f.size(), 68 + data);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
        EXPECT_EQ(u32_at(f, 4), 60 + data);
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32_at(f, 16), 40u);
        EXPECT_EQ(u16_at(f, 20), 0xFFFE);
        EXPECT_EQ(u16_at(f, 22), c.channels);
        EXPECT_EQ(u32_at(f, 24), 48000u);
        EXPECT_EQ(u32_at(f, 28), 48000u * bytes * c.channels);
        EXPECT_EQ(u16_at(f, 32), bytes * c.channels);
        EXPECT_EQ(u16_at(f, 34), c.container_bits);
        // The extension size: the 40-byte format chunk less the 18 bytes up to and including this
        // field.
        EXPECT_EQ(u16_at(f, 36), 22);
        EXPECT_EQ(u16_at(f, 38), c.format.bits);
        EXPECT_EQ(u32_at(f, 40), c.mask);
        const Bytes guid(f.begin() + 44, f.begin() + 60);
        const Bytes expected_guid = {c.guid_first, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80,         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(guid, expected_guid);
        EXPECT_EQ(std::string(f.begin() + 60, f.begin() + 64), "data");
        EXPECT_EQ(u32_at(f, 64), data);
    }
}

TEST(WavWriter, OneFrameMono24BitHasNoPadByte) {
    test::TempDir dir;
    const Bytes f = write_and_read(dir, 44100, {{0.5f}}, WavFormat::int24());
    EXPECT_EQ(f.size(), 71u);
    EXPECT_EQ(u32_at(f, 4), 63u);
    EXPECT_EQ(u32_at(f, 64), 3u);
    // 0.5 * 8388607 = 4194303.5 rounds to 4194304, which is 0x400000, stored low byte first.
    EXPECT_EQ(Bytes(f.begin() + 68, f.end()), (Bytes{0x00, 0x00, 0x40}));  // 4194304
}

// The scale is the largest positive code, so the range is symmetric: -1.0 gives -32767, and -32768
// is not produced. Values beyond +-1 are clamped before they are scaled.
TEST(WavWriter, IntegerCodesClampRoundAndMapNanToZero) {
    test::TempDir dir;
    const float nan = std::nanf("");
    const std::vector<std::vector<float>> in = {{1.5f, -1.5f, nan, -1.0f, 1.0f, 0.5f, -0.5f}};
    const Bytes f16 = write_and_read(dir, 8000, in, WavFormat::int16());
    EXPECT_EQ(Bytes(f16.begin() + 44, f16.end()), test::le16s({32767, -32767, 0, -32767, 32767, 16384, -16384}));
    const Bytes f24 = write_and_read(dir, 8000, in, WavFormat::int24());
    Bytes expected24;
    for (std::int32_t v : {8388607, -8388607, 0, -8388607, 8388607, 4194304, -4194304})
        for (int i = 0; i < 3; ++i) expected24.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    EXPECT_EQ(Bytes(f24.begin() + 68, f24.end()), expected24);
}

TEST(WavWriter, IntegerCodesEqualTheRoundingRuleOnManySamples) {
    test::TempDir dir;
    std::vector<float> in(200000);
    // A fixed seed gives the same samples in every run, so a failing index can be looked up again.
    std::uint32_t seed = 7;
    for (auto& s : in) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<std::int32_t>(seed)) / 1.9e9f;  // a little beyond +-1
    }
    // These two lie about half a step from zero, one on each side. 0.49999997f is the float just
    // below 0.5, and adding 0.5 to it in single precision already gives 1, so rounding by adding a
    // half and cutting off can go wrong near it.
    in[0] = 0.49999997f / 32767.0f;
    in[1] = -0.5f / 32767.0f;
    for (const auto& [format, scale] : {std::pair{WavFormat::int16(), 32767.0f}, std::pair{WavFormat::int24(), 8388607.0f}}) {
        const Bytes f = write_and_read(dir, 8000, {in}, format);
        const std::size_t bytes = format.bits / 8;
        const std::size_t header = format.bits == 16 ? 44 : 68;
        ASSERT_EQ(f.size(), header + in.size() * bytes);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The rule in its plain form: clamp, scale in single precision, then round with halves
            // going away from zero.
            const auto expected = static_cast<std::int32_t>(std::round(std::clamp(in[i], -1.0f, 1.0f) * scale));
            std::int32_t got = 0;
            for (std::size_t k = 0; k < bytes; ++k) got |= static_cast<std::int32_t>(f[header + i * bytes + k]) << (8 * k);
            // Extends the sign: the code is moved to the top of the word and back down. 16-bit
            // 0x8001 becomes 0x80010000 and then -32767.
            got = (got << (32 - 8 * bytes)) >> (32 - 8 * bytes);
            ASSERT_EQ(got, expected) << i << " " << in[i];
        }
    }
}

// Unlike the integer forms, float output is neither clamped nor cleared of infinities or NaN.
TEST(WavWriter, FloatsAreWrittenUnchanged) {
    test::TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const Bytes f = write_and_read(dir, 8000, {{1.5f, -1.5f, -inf, 0.1f}}, WavFormat::float32());
    EXPECT_EQ(Bytes(f.begin() + 68, f.end()), test::floats({1.5f, -1.5f, -inf, 0.1f}));
    const Bytes n = write_and_read(dir, 8000, {{std::nanf("")}}, WavFormat::float32());
    auto back = decode_wav_bytes(n);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(std::isnan(back->channels[0][0]));
}

TEST(WavWriter, SixteenBitRoundTripMovesOnlyLargeCodesOneStep) {
    test::TempDir dir;
    const Bytes original = test::wav(test::Fmt{}, test::le16s({-32768, 32767, 16416, 16417, -16417, 3, 0}));
    auto read = decode_wav_bytes(original);
    ASSERT_TRUE(read.ok());
    const Bytes again = write_and_read(dir, 44100, read->channels, WavFormat::int16());
    // Reading divides by 32768 and writing multiplies by 32767, so a code loses v / 32768, and
    // from about half scale up that moves it one step. 16416 becomes 16415.49902, which single
    // precision rounds to 16415.5 and so back to 16416. 16417 becomes about 16416.499 and falls to
    // 16416.
    EXPECT_EQ(Bytes(again.begin() + 44, again.end()), test::le16s({-32767, 32766, 16416, 16416, -16416, 3, 0}));
}

TEST(WavWriter, RefusesBeforeWriting) {
    test::TempDir dir;
    const auto path = dir / "keep.wav";
    test::write_file(path, Bytes{1, 2, 3});
    const std::vector<float> one(4, 0.0f);
    // A span that claims more than 4 GiB of 16-bit stereo audio; it is never read.
    const std::span<const float> huge(one.data(), std::size_t{1} << 30);
    const std::vector<std::span<const float>> too_long = {huge, huge};
    EXPECT_EQ(write_wav(path, 44100, std::span<const std::span<const float>>(too_long), WavFormat::int16()).error(),
              "The audio is too long for a WAV file (over 4 GiB)");
    EXPECT_FALSE(write_wav(path, 44100, std::vector<std::vector<float>>{}, WavFormat::int16()).ok());
    EXPECT_FALSE(write_wav(path, 0, {one}, WavFormat::int16()).ok());
    EXPECT_FALSE(write_wav(path, 44100, {one}, WavFormat{32, false}).ok());
    EXPECT_FALSE(write_wav(path, 44100, {one, std::vector<float>(2)}, WavFormat::int16()).ok());
    EXPECT_EQ(test::read_file(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WavWriter, ReplacesAnExistingFileWholeAndKeepsItsMode) {
    test::TempDir dir;
    const auto path = dir / "take.wav";
    // Longer than the new file, so that old bytes left at the end would show in the size. The new
    // file has 44 header bytes and one 2-byte sample, 46 in all.
    test::write_file(path, Bytes(1000, 9));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(write_wav(path, 44100, {{0.0f}}, WavFormat::int16()).ok());
    EXPECT_EQ(test::read_file(path).size(), 46u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the target is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Putting a new file in place of the link's own path would turn the link into a plain file and
// leave the real one as it was. Both are checked.
TEST(WavWriter, WritesThroughASymbolicLink) {
    test::TempDir dir;
    const auto real = dir / "real.wav";
    const auto link = dir / "link.wav";
    test::write_file(real, Bytes{1});
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(write_wav(link, 44100, {{0.0f}}, WavFormat::int16()).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::read_file(real).size(), 46u);
}

TEST(WavWriter, MissingFolderGivesTheSystemText) {
    test::TempDir dir;
    auto status = write_wav(dir / "no-such-folder" / "x.wav", 44100, {{0.0f}}, WavFormat::int16());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "No such file or directory");
}

}  // namespace
}  // namespace dz
