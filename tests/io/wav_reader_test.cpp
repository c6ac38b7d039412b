/*
 * Decodes WAV images that the shared test helpers build in memory and compares the resulting
 * floats, sample rates and error texts exactly. One table of stored forms feeds two tests: a short
 * mono conversion, and a long run over several channel counts that decodes the same image from
 * memory and from a file descriptor. The remaining tests cover NaN, channel order, empty data and
 * the skipping of other chunks. Refusals are tested by damaging an image, or writing a false
 * length into it, and matching the message word for word.
 */
#include "io/wav_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io_test_util.h"

namespace dz {
namespace {

using test::Bytes;
using test::chunk;
using test::Fmt;
using test::riff;
using test::wav;

Result<DecodedAudio> decode(const Bytes& b) { return decode_wav_bytes(b); }

// Every stored form the reader takes, with samples and the floats they stand for.
struct StoredForm {
    const char* name;
    Fmt fmt;
    // Raw little-endian sample bytes of one channel, as they stand in the data chunk.
    Bytes data;
    // One float for each stored sample. The byte width of a sample is worked out as data.size() /
    // expected.size(), so the two lists must stay in step and this one must not be empty.
    std::vector<float> expected;
};

// Integer codes are scaled by half their range, so the most negative code gives exactly -1 and the
// largest stays one step below 1: 32767 / 32768 = 0.999969482421875. 8-bit samples are unsigned
// with their zero at 128, hence 255 becomes (255 - 128) / 128 = 0.9921875.
std::vector<StoredForm> stored_forms() {
    Fmt u8{.bits = 8};
    Fmt s16{.bits = 16};
    Fmt s24{.bits = 24};
    Fmt s32{.bits = 32};
    Fmt f32{.tag = 3, .bits = 32};
    // 24 valid bits in a 32-bit container. The word 0x000001FF loses its low byte and leaves the
    // code 1, so it stands for 1 / 8388608, and 0xFF leaves nothing but 0.
    Fmt ext24in32{.tag = 0xFFFE, .bits = 32, .valid_bits = 24};
    Fmt ext24{.tag = 0xFFFE, .bits = 24};
    Fmt ext_float{.tag = 0xFFFE, .bits = 32, .guid = test::kFloatGuid};
    // A plain PCM chunk of 18 bytes is accepted with 24 bits and with an extension size of 5. The
    // refusal table shows the limits of this tolerance: 32 bits in the same layout are refused,
    // and so is a nonzero extension size for float.
    Fmt pcm18_24{.bits = 24, .plain_size = 18, .plain_cb = 5};
    const float inf = std::numeric_limits<float>::infinity();
    return {
        {"8-bit", u8, {0, 128, 255}, {-1.0f, 0.0f, 0.9921875f}},
        {"16-bit", s16, test::le16s({-32768, 32767, 1, 0}), {-1.0f, 0.999969482421875f, 1.0f / 32768, 0.0f}},
        {"24-bit", s24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
         {-1.0f, 1.0f - 1.0f / 8388608, 1.0f / 8388608, -1.0f / 8388608}},
        {"32-bit", s32, test::le32s({INT32_MIN, INT32_MAX, 1 << 8}),
         {-1.0f, 1.0f, 1.0f / 8388608}},  // INT32_MAX rounds to 2^31 in single precision
        // The valid bits sit at the top of the word; the low byte is padding and ignored.
        {"24 in 32", ext24in32, test::le32s({0x7FFFFF00, 0x000001FF, static_cast<std::int64_t>(0x80000000u), 0xFF}),
         {1.0f - 1.0f / 8388608, 1.0f / 8388608, -1.0f, 0.0f}},
        {"extensible 24", ext24, {0x00, 0x00, 0x40}, {0.5f}},
        {"float", f32, test::floats({1.5f, -inf, 0.25f}), {1.5f, -inf, 0.25f}},
        {"extensible float", ext_float, test::floats({-2.0f}), {-2.0f}},
        {"plain 18-byte chunk with 24 bits", pcm18_24, {0x00, 0x00, 0xC0}, {-0.5f}},
    };
}

TEST(WavReader, ConvertsEveryStoredForm) {
    for (const auto& c : stored_forms()) {
        SCOPED_TRACE(c.name);
        auto r = decode(wav(c.fmt, c.data));
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->channels.size(), 1u);
        EXPECT_EQ(r->sample_rate, 44100u);
        // The vectors are compared with exact float equality, so a change in how a form is scaled
        // fails even when it is tiny. NaN can't be in the table for the same reason, as it never
        // equals itself.
        EXPECT_EQ(r->channels[0], c.expected);
    }
}

// Mono, stereo and other counts take apart ways through the conversion, and a file is read in
// blocks: every form, in each count, long enough for several blocks, from memory and from a
// file, whose bytes are summed whole on the way.
TEST(WavReader, DeinterleavesEveryStoredFormInAnyChannelCountFromMemoryAndFile) {
    test::TempDir dir;
    // The count is odd on purpose of the last check: 8-bit mono gives 70,001 data bytes and 24-bit
    // mono 210,003, both odd, so the image ends in a pad byte. With two channels the size is even
    // for every form.
    constexpr std::size_t kFrames = 70'001;  // past the file's read block for every form
    for (const auto& form : stored_forms()) {
        // For example, the 24-bit form has 12 bytes for 4 samples, so a width of 3.
        const std::size_t width = form.data.size() / form.expected.size();
        for (const std::uint16_t count : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << form.name << ", " << count << " channels");
            // Channel c at frame i holds the form's sample (i * 7 + c) modulo its count.
            Bytes data;
            std::vector<std::vector<float>> expected(count);
            for (std::size_t i = 0; i < kFrames; ++i) {
                for (std::size_t c = 0; c < count; ++c) {
                    // Neighbouring channels start at different samples, so swapped channels show
                    // wherever a form has more than one. Forms have 1, 3 or 4 samples, and 7
                    // shares no factor with 3 or 4, so each channel runs through all of them. With
                    // 4 samples, channel 2 at frame 1 takes (7 + 2) % 4 = 1.
                    const std::size_t k = (i * 7 + c) % form.expected.size();
                    data.insert(data.end(), form.data.begin() + static_cast<std::ptrdiff_t>(k * width),
                                form.data.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
                    expected[c].push_back(form.expected[k]);
                }
            }
            Fmt fmt = form.fmt;
            fmt.channels = count;
            const Bytes image = wav(fmt, data);

            auto from_memory = decode(image);
            ASSERT_TRUE(from_memory.ok()) << from_memory.error();
            EXPECT_EQ(from_memory->channels, expected);

            const auto path = dir.path() / "take.wav";
            test::write_file(path, image);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ContentSummer summer;
            // The descriptor stays the test's to close. It is closed before the assertions on the
            // result, because a failing ASSERT returns from the test and would leave it open.
            auto from_file = decode_wav_file(fd, image.size(), UINT64_MAX, &summer);
            ::close(fd);
            ASSERT_TRUE(from_file.ok()) << from_file.error();
            EXPECT_EQ(from_file->channels, expected);
            // The reader hands its bytes to summer as it goes, while this one takes the image in a
            // single call. Equal results need the header bytes to be summed as well as the
            // samples, and the sum not to depend on how the bytes were split.
            ContentSummer whole;
            whole.add(image);
            if (data.size() % 2 == 0) {
                EXPECT_EQ(summer.result(), whole.result());
            } else {
                // The pad byte after the samples is never read: the sum is not the file's.
                EXPECT_EQ(summer.result().size, image.size() - 1);
            }
        }
    }
}

TEST(WavReader, FloatNanPassesUnchanged) {
    auto r = decode(wav(Fmt{.tag = 3, .bits = 32}, test::floats({std::nanf("")})));
    ASSERT_TRUE(r.ok());
    // An equality check would fail for a correct result, since NaN compares unequal to itself.
    EXPECT_TRUE(std::isnan(r->channels[0][0]));
}

TEST(WavReader, DeinterleavesChannels) {
    // Six codes in three channels make two frames, 1 2 3 and 4 5 6, so channel 0 gets 1 and 4 and
    // channel 2 gets 3 and 6.
    auto r = decode(wav(Fmt{.channels = 3, .rate = 8000}, test::le16s({1, 2, 3, 4, 5, 6})));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->channels.size(), 3u);
    EXPECT_EQ(r->sample_rate, 8000u);
    EXPECT_EQ(r->channels[0], (std::vector<float>{1 / 32768.0f, 4 / 32768.0f}));
    EXPECT_EQ(r->channels[2], (std::vector<float>{3 / 32768.0f, 6 / 32768.0f}));
}

// Zero frames are not an error: the channel count and rate still come from the header, and each
// channel is an empty vector.
TEST(WavReader, EmptyDataGivesEmptyChannels) {
    auto r = decode(wav(Fmt{.channels = 6, .rate = 96000}, {}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->channels.size(), 6u);
    EXPECT_EQ(r->sample_rate, 96000u);
    for (const auto& c : r->channels) EXPECT_TRUE(c.empty());
}

// Other chunks stand before "fmt ", between it and "data", and after "data". The LIST body has 5
// bytes, so a reader that moved on by 5 instead of 6 would take the pad byte for the start of the
// next tag and lose its place.
TEST(WavReader, SkipsOtherChunksAndTheirPadBytes) {
    const Fmt fmt{.channels = 2};
    const Bytes data = test::le16s({100, -100});
    // An odd-length LIST chunk with its pad byte, "fact", "smpl" and "cue " around the data.
    const Bytes image = riff({chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'}), chunk("fmt ", fmt.body()),
                              chunk("fact", test::le32s({1})), chunk("smpl", Bytes(36, 7)), chunk("data", data),
                              chunk("cue ", Bytes(28, 1))});
    auto r = decode(image);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->channels[0], (std::vector<float>{100 / 32768.0f}));
    EXPECT_EQ(r->channels[1], (std::vector<float>{-100 / 32768.0f}));
}

TEST(WavReader, LongerExtensibleChunkIsPassedOver) {
    Bytes body = Fmt{.tag = 0xFFFE, .bits = 16}.body();
    // The chunk's stated length grows with these four bytes, so the reader has to move on by that
    // length, not by the size of the fields it knows, to find "data".
    body.insert(body.end(), {9, 9, 9, 9});
    auto r = decode(riff({chunk("fmt ", body), chunk("data", test::le16s({16384}))}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->channels[0], (std::vector<float>{0.5f}));
}

TEST(WavReader, RefusalTexts) {
    const std::string ill = "Ill-formed WAVE file: ";
    const std::string short_read = "Failed to read enough bytes.";
    const std::string unsupported = "The wave format of the file is not supported.";
    // Puts a given body in front of four zero data bytes, so that a case can spoil the format
    // fields alone.
    auto with_fmt_body = [](const Bytes& body) { return riff({chunk("fmt ", body), chunk("data", Bytes(4, 0))}); };
    Bytes not_riff = wav(Fmt{}, Bytes(2, 0));
    not_riff[0] = 'X';
    Bytes not_wave = wav(Fmt{}, Bytes(2, 0));
    // Byte 8 is the first letter of "WAVE", after the 4-byte "RIFF" tag and the 4-byte size.
    not_wave[8] = 'X';
    Bytes truncated_data = wav(Fmt{}, test::le16s({1, 2, 3}));
    // The data chunk still claims 6 bytes, but 4 are left.
    truncated_data.resize(truncated_data.size() - 2);
    Bytes short_fmt = Fmt{}.body();
    short_fmt.resize(14);
    const Fmt stereo8{.channels = 2, .bits = 8};
    Bytes short_extensible = Fmt{.tag = 0xFFFE}.body();
    short_extensible.resize(30);
    Bytes truncated_header = wav(stereo8, Bytes(2, 0));
    // 30 bytes are the 12-byte RIFF header, the 8-byte chunk header and 10 of the 16 format bytes,
    // so the input ends inside the format fields.
    truncated_header.resize(30);
    struct Case {
        const char* name;
        Bytes image;
        std::string text;
    };
    // Several bodies set fields that would otherwise disagree, so that the intended check is the
    // one reached. The zero-channel case states the byte rate and block size of 16-bit mono, 44100
    // * 2 = 88200 and 2. The two data length cases differ in what is incomplete: 3 bytes are one
    // and a half 16-bit samples, while 6 bytes are three whole samples but one and a half stereo
    // frames.
    const std::vector<Case> cases = {
        {"empty", {}, short_read},
        {"RIFF cut", {'R', 'I', 'F', 'F', 0, 0}, short_read},
        {"no RIFF", not_riff, ill + "no RIFF tag found"},
        {"no WAVE", not_wave, ill + "no WAVE tag found"},
        {"no chunk after header", riff({}), short_read},
        {"data first", riff({chunk("data", Bytes(2, 0)), chunk("fmt ", Fmt{}.body())}), ill + "missing fmt chunk"},
        {"fmt too short", with_fmt_body(short_fmt), ill + "invalid fmt chunk size"},
        {"zero channels", with_fmt_body(Fmt{.channels = 0, .byte_rate = 88200, .block_align = 2}.body()),
         ill + "file contains zero channels"},
        {"bits exceed", with_fmt_body(Fmt{.bits = 24, .container_bytes = 2}.body()),
         ill + "sample bits exceeds size of sample"},
        {"byte rate", with_fmt_body(Fmt{.byte_rate = 1234}.body()), ill + "inconsistent fmt chunk"},
        {"bits not multiple", with_fmt_body(Fmt{.bits = 12, .container_bytes = 2}.body()),
         ill + "bits per sample is not a multiple of 8"},
        {"bits zero", with_fmt_body(Fmt{.bits = 0, .container_bytes = 2}.body()), ill + "bits per sample is 0"},
        {"rate zero", with_fmt_body(Fmt{.rate = 0}.body()), ill + "sample rate is 0"},
        {"data not whole samples", wav(Fmt{}, Bytes(3, 0)), ill + "data chunk length is not a multiple of sample size"},
        {"data not whole frames", wav(Fmt{.channels = 2}, Bytes(6, 0)), ill + "invalid data chunk length"},
        {"plain size", with_fmt_body(Fmt{.plain_size = 20}.body()), ill + "unexpected fmt chunk size"},
        {"plain ex 32 bits", with_fmt_body(Fmt{.bits = 32, .plain_size = 18}.body()),
         ill + "bits per sample is not 8 or 16"},
        {"float size", with_fmt_body(Fmt{.tag = 3, .bits = 32, .plain_size = 40}.body()),
         ill + "unexpected fmt chunk size"},
        {"float cb", with_fmt_body(Fmt{.tag = 3, .bits = 32, .plain_size = 18, .plain_cb = 2}.body()),
         ill + "unexpected WAVEFORMATEX size"},
        {"float 16", with_fmt_body(Fmt{.tag = 3, .bits = 16}.body()), ill + "bits per sample is not 32"},
        {"extensible short", with_fmt_body(short_extensible), ill + "unexpected fmt chunk size"},
        {"extensible cb", with_fmt_body(Fmt{.tag = 0xFFFE, .cb_size = 20}.body()),
         ill + "unexpected WAVEFORMATEXTENSIBLE size"},
        {"extensible guid", with_fmt_body(Fmt{.tag = 0xFFFE, .guid = test::kPcmGuid + 1}.body()), unsupported},
        {"format tag", with_fmt_body(Fmt{.tag = 2}.body()), unsupported},
        {"8 bits in 2 bytes", wav(Fmt{.bits = 8, .container_bytes = 2}, Bytes(2, 0)), unsupported},
        {"16 bits in 4 bytes", wav(Fmt{.bits = 16, .container_bytes = 4}, Bytes(4, 0)), unsupported},
        {"float 64", wav(Fmt{.tag = 0xFFFE, .bits = 64, .guid = test::kFloatGuid}, Bytes(8, 0)),
         "The sample has more bits than the destination type."},
        {"truncated data", truncated_data, short_read},
        {"truncated header", truncated_header, short_read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.image);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
}

TEST(WavReader, HeaderClaimBeyondTheBytesIsRefusedWithoutAllocating) {
    // A data chunk that claims almost 4 GiB in an image of a few bytes: refused at once.
    Bytes image = riff({chunk("fmt ", Fmt{.channels = 2}.body())});
    test::put_tag(image, "data");
    // The length is written by hand because chunk() gets a real body. 0xFFFFFFFC is a multiple of
    // 4, the size of a 16-bit stereo frame, so the whole-sample and whole-frame checks can't be
    // what refuses it.
    test::put32(image, 0xFFFFFFFCu);
    image.insert(image.end(), {1, 2, 3, 4});
    auto r = decode(image);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to read enough bytes.");
}

TEST(WavReader, SkippedChunkPastTheEndIsTooShort) {
    Bytes image = riff({chunk("fmt ", Fmt{}.body())});
    test::put_tag(image, "LIST");
    // No body follows the claim. The length is odd, so with its pad byte the skip is 2^31, one
    // more than a signed 32-bit number holds. Running past the end must count as a short read.
    test::put32(image, 0x7FFFFFFFu);
    auto r = decode(image);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to read enough bytes.");
}

}  // namespace
}  // namespace dz
