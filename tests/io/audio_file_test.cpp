/*
 * Builds small audio files on the spot, loads each with load_audio_file and checks the document or
 * the error text that comes back. A name with a WAV extension goes to the program's own reader
 * first, and content that reader refuses falls back to the decoder; other names go straight to the
 * decoder. The depth often tells which of the two answered, since the decoder gives Float32 even
 * for 16-bit samples. Simple WAV files are put together byte by byte or with write_wav, the rest
 * come from ffmpeg or sox, and tests that need those programs skip themselves before making
 * anything.
 */
#include "io/audio_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "io/wav_writer.h"
#include "io_test_util.h"

namespace dz {
namespace {

using test::Bytes;
using test::quoted;

// googletest builds a new fixture object for each test, so every test starts with its own folder
// and the same file name can be used again in another test.
class AudioFile : public ::testing::Test {
protected:
    // Makes a fixture with ffmpeg from a lavfi source; skips the test when ffmpeg is absent.
    std::filesystem::path ffmpeg(const std::string& name, const std::string& args) {
        // An absent program gives an empty path and no failure. The skip itself comes from NEED,
        // which a test has to call before it uses this helper.
        if (!test::have_program("ffmpeg")) return {};
        const auto path = dir / name;
        // A failed command marks the test as failed but does not stop it, so the path comes back
        // even when nothing was written there.
        EXPECT_TRUE(test::run("ffmpeg -nostdin -v error -y " + args + " " + quoted(path))) << args;
        return path;
    }
    test::TempDir dir;
};

// GTEST_SKIP returns from the function it stands in, so this works only directly in a test body or
// another void function. `program` has to be a string literal, because it is joined to the text
// after it at compile time.
#define NEED(program) \
    if (!test::have_program(program)) GTEST_SKIP() << program " is not installed"

TEST_F(AudioFile, WavExtensionsAnyCaseUseOurReader) {
    // The outer vector holds the channels, the inner ones their samples: six channels of two
    // frames. Both values are whole multiples of 1/32768, so they can survive 16-bit storage and
    // be compared exactly.
    const std::vector<std::vector<float>> six(6, std::vector<float>{0.5f, -0.25f});
    for (const char* name : {"a.wav", "b.WAV", "c.Wave", "d.wAvE"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_wav(dir / name, 22050, six, WavFormat::int16()).ok());
        auto doc = load_audio_file(dir / name);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->channels.size(), 6u);  // every channel of a WAV file stays
        EXPECT_EQ(doc->sample_rate, 22050u);
        EXPECT_EQ(doc->depth, Depth::Int16);  // the decoder would have given Float32
        EXPECT_EQ(doc->channels[3].to_vector(), (std::vector<float>{0.5f, -0.25f}));
    }
}

TEST_F(AudioFile, DepthFollowsTheStoredForm) {
    struct Case {
        const char* name;
        test::Fmt fmt;
        Bytes data;
        Depth depth;
    };
    // Each row's data is two mono frames, which is the length checked below: 2 bytes at 8 bits, 4
    // at 16, 6 at 24 and 8 at 32. The 8-bit form widens to Int16, while anything wider than 16
    // bits becomes Float32.
    const std::vector<Case> cases = {
        {"8", test::Fmt{.bits = 8}, {0, 255}, Depth::Int16},
        {"16", test::Fmt{}, test::le16s({1, 2}), Depth::Int16},
        {"24", test::Fmt{.bits = 24}, Bytes(6, 1), Depth::Float32},
        {"32", test::Fmt{.bits = 32}, Bytes(8, 1), Depth::Float32},
        {"float", test::Fmt{.tag = 3, .bits = 32}, test::floats({0.5f, 0.25f}), Depth::Float32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".wav");
        test::write_file(path, test::wav(c.fmt, c.data));
        auto doc = load_audio_file(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->depth, c.depth);
        EXPECT_EQ(doc->length(), 2u);
    }
}

TEST_F(AudioFile, DocumentFieldsFromThePath) {
    const auto path = dir / "Kick 01.final.wav";
    ASSERT_TRUE(write_wav(path, 44100, {{0.1f}}, WavFormat::float32()).ok());
    auto a = load_audio_file(path);
    auto b = load_audio_file(path);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->title, "Kick 01.final");
    EXPECT_EQ(a->filename, "Kick 01.final.wav");
    EXPECT_EQ(a->tempo, 120.0f);
    EXPECT_EQ(a->beats, 0.0f);
    EXPECT_TRUE(a->markers.empty());
    EXPECT_TRUE(a->loops.empty());
    EXPECT_FALSE(a->downbeat.has_value());
    // Zero is not a valid revision for a loaded document, and two loads of the same unchanged file
    // must still get different ones.
    EXPECT_NE(a->revision, 0u);
    EXPECT_NE(a->revision, b->revision);

    // The bytes ff and fe never occur in UTF-8, so no readable title can be taken from this name:
    // the title falls back to a fixed word and the filename stays empty, but the load succeeds.
    // The space after \xfe also ends the escape, which would otherwise take in any hex digits that
    // follow.
    const auto odd = dir / std::string("\xff\xfe take.wav");
    ASSERT_TRUE(write_wav(odd, 44100, {{0.1f}}, WavFormat::int16()).ok());
    auto c = load_audio_file(odd);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->title, "Sample");
    EXPECT_EQ(c->filename, "");
}

TEST_F(AudioFile, ChunksAroundTheDataAddNoMarkers) {
    const auto path = dir / "cues.wav";
    // Extra chunks stand on both sides of the samples, so the reader has to step over them by
    // their sizes to find "data" and its three samples.
    test::write_file(path, test::riff({test::chunk("fmt ", test::Fmt{}.body()), test::chunk("cue ", Bytes(28, 0)),
                                       test::chunk("data", test::le16s({5, 6, 7})),
                                       test::chunk("smpl", Bytes(60, 0)), test::chunk("LIST", Bytes(13, 'a'))}));
    auto doc = load_audio_file(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->length(), 3u);
    EXPECT_TRUE(doc->markers.empty());
    EXPECT_TRUE(doc->loops.empty());
}

TEST_F(AudioFile, EmptyWavDataLoadsAsEmptyDocument) {
    const auto path = dir / "empty.wav";
    // No samples is not an error: channel count and rate still come from the format chunk, with
    // each channel empty.
    test::write_file(path, test::wav(test::Fmt{.channels = 3, .rate = 32000}, {}));
    auto doc = load_audio_file(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->channels.size(), 3u);
    EXPECT_EQ(doc->sample_rate, 32000u);
    EXPECT_EQ(doc->length(), 0u);
}

TEST_F(AudioFile, OtherNamesGoToTheDecoder) {
    NEED("ffmpeg");
    // WAV content under names our reader does not take: the decoder reads it (Float32).
    const Bytes image = test::wav(test::Fmt{.channels = 1, .rate = 8000}, test::le16s({16384, -16384}));
    // std::filesystem sees a leading dot as part of the stem, so ".wav" has no extension and is
    // not taken for a WAV name. The samples ±16384 divided by 32768 give the ±0.5 expected below.
    for (const char* name : {"take.wv", ".wav", "noext"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, image);
        auto doc = load_audio_file(dir / name);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->depth, Depth::Float32);
        EXPECT_EQ(doc->sample_rate, 8000u);
        EXPECT_EQ(doc->channels[0].to_vector(), (std::vector<float>{0.5f, -0.5f}));
    }
    // For the same reason the stem, and with it the title, is the whole name.
    auto hidden = load_audio_file(dir / ".wav");
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(hidden->title, ".wav");
}

TEST_F(AudioFile, WavNamesTheReaderRefusesFallBackToTheDecoder) {
    NEED("ffmpeg");
    // ADPCM is a valid WAV file but not plain PCM or float, so only the fallback can read it. It
    // is stored in whole blocks, which is why the length below may miss 0.5 s * 44100 = 22050 by
    // up to 2048 frames.
    const auto adpcm = ffmpeg("adpcm.wav", "-f lavfi -i sine=frequency=440:duration=0.5 -ar 44100 -c:a adpcm_ms");
    auto a = load_audio_file(adpcm);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->depth, Depth::Float32);
    EXPECT_EQ(a->channels.size(), 1u);
    EXPECT_NEAR(static_cast<double>(a->length()), 22050.0, 2048.0);

    const auto mp3 = ffmpeg("mp3data.mp3", "-f lavfi -i sine=frequency=440:duration=0.5 -ac 2 -c:a libmp3lame");
    // ffmpeg picks the container from the output name, so the file is encoded as .mp3 first and
    // only then given the misleading extension.
    std::filesystem::rename(mp3, dir / "really-mp3.wav");
    auto m = load_audio_file(dir / "really-mp3.wav");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->depth, Depth::Float32);
    EXPECT_EQ(m->channels.size(), 2u);
    EXPECT_EQ(m->title, "really-mp3");
}

TEST_F(AudioFile, DecodesCompressedFormats) {
    NEED("ffmpeg");
    struct Case {
        const char* name;
        std::string args;
        std::size_t channels;
        std::uint32_t rate;
    };
    // Each channel its own level, so the kept channels show which ones they are.
    auto tone = [](int channels, int rate) {
        // For two channels this gives "0.5*sin(2*PI*440*t)|0.25*sin(2*PI*440*t)"; a third and
        // later channel gets 0.1. The quotes around the source keep the shell from reading the
        // bars as pipes.
        std::string expr;
        for (int c = 0; c < channels; ++c)
            expr += (c ? "|" : "") + std::string(c == 0 ? "0.5" : c == 1 ? "0.25" : "0.1") + "*sin(2*PI*440*t)";
        return "-f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=1' ";
    };
    // The channel count here is what the document must hold, not what the file has: the decoder
    // keeps at most two, so both six-channel files expect 2.
    const std::vector<Case> cases = {
        {"tone.mp3", tone(2, 44100) + "-c:a libmp3lame", 2, 44100},
        {"six.flac", tone(6, 48000) + "-c:a flac", 2, 48000},  // first two channels only
        {"tone.ogg", tone(2, 44100) + "-c:a libvorbis", 2, 44100},
        {"six.ogg", tone(6, 44100) + "-c:a libvorbis", 2, 44100},
        {"tone.mka", tone(1, 22050) + "-c:a pcm_s16le", 1, 22050},
        {"tone.webm", tone(2, 48000) + "-c:a libopus", 2, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = ffmpeg(c.name, c.args);
        auto doc = load_audio_file(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc->channels.size(), c.channels);
        EXPECT_EQ(doc->sample_rate, c.rate);
        EXPECT_EQ(doc->depth, Depth::Float32);
        // Each tone lasts one second, so the length should be near the rate; the 10% leaves room
        // for samples that lossy codecs add or drop at the ends.
        EXPECT_NEAR(static_cast<double>(doc->length()), c.rate, c.rate * 0.1);
        for (const auto& ch : doc->channels) EXPECT_EQ(ch.size(), doc->length());
        for (std::size_t ch = 0; ch < doc->channels.size(); ++ch) {
            float peak = 0.0f;
            for (float s : doc->channels[ch]) peak = std::max(peak, std::fabs(s));
            // The levels lie further apart than the tolerance, even after lossy coding: a third
            // channel kept in place of the second would peak near 0.1, outside 0.25 ± 0.05.
            EXPECT_NEAR(peak, ch == 0 ? 0.5f : 0.25f, 0.05f) << "channel " << ch;
        }
        EXPECT_EQ(doc->title, std::filesystem::path(c.name).stem().string());
    }
}

// FLAC decodes on several threads; the samples must be exactly those one decoder gives (ffmpeg
// on one thread), in order, for intact streams and for a stream damaged in many places, where
// the parser hands over packets that hold several frames.
TEST_F(AudioFile, FlacGivesTheSamplesOfOneDecoder) {
    NEED("ffmpeg");
    struct Case {
        const char* name;
        std::string args;
        std::size_t channels;  // in the file
        std::uint32_t damage;  // 0: intact; else the seed of the places damaged
    };
    // 20 s: a few hundred packets, so every decoding thread gets work. The noise has a fixed
    // seed, so the damaged files are the same on every run: with these seeds the parser makes
    // packets of several frames out of them.
    const std::string music = "-f lavfi -i sine=f=440:d=20 -f lavfi -i anoisesrc=d=20:a=0.3:seed=42 "
                              "-filter_complex amerge=inputs=2 -c:a flac ";
    const std::vector<Case> cases = {
        {"stereo16.flac", music, 2, 0},
        {"stereo24.flac", music + "-sample_fmt s32 -bits_per_raw_sample 24", 2, 0},
        {"six.flac", "-f lavfi -i sine=f=300:d=20 -ac 6 -c:a flac", 6, 0},
        {"long-frames.flac", music + "-frame_size 32768", 2, 0},
        {"damaged-a.flac", music, 2, 2},
        {"damaged-b.flac", music, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = ffmpeg(c.name, c.args);
        if (c.damage != 0) {
            // 30 runs of up to 80 random bytes past the metadata.
            Bytes bytes = test::read_file(path);
            ASSERT_GT(bytes.size(), 100000u);
            std::uint32_t seed = c.damage;
            // A linear congruential generator that relies on unsigned wraparound. The lowest bits
            // of such a generator repeat quickly, so the low eight are dropped.
            auto random = [&] {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            for (int i = 0; i < 30; ++i) {
                // The highest start is size - 101 and the longest run 80 bytes, so the last byte
                // touched is at size - 22, inside the file. The size check above also keeps the
                // divisor from wrapping below zero.
                const std::size_t at = 8000 + random() % (bytes.size() - 8100);
                const std::size_t length = 1 + random() % 80;
                for (std::size_t j = 0; j < length; ++j) bytes[at + j] = static_cast<std::uint8_t>(random());
            }
            test::write_file(path, bytes);
        }
        const auto raw = dir / (std::string(c.name) + ".f32");
        ASSERT_TRUE(
            test::run("ffmpeg -nostdin -v error -threads 1 -i " + quoted(path) + " -f f32le -y " + quoted(raw)));
        const Bytes reference = test::read_file(raw);
        // The raw file interleaves all channels of the source, so a frame of six.flac takes 4 * 6
        // = 24 bytes although the document keeps two channels.
        const std::size_t frames = reference.size() / (sizeof(float) * c.channels);
        // At least half of the 20 s must survive the damage, so that the comparison below cannot
        // pass on next to nothing.
        ASSERT_GT(frames, 44100u * 10);

        auto doc = load_audio_file(path);
        ASSERT_TRUE(doc.ok()) << doc.error();
        ASSERT_EQ(doc->channels.size(), 2u);
        ASSERT_EQ(doc->length(), frames);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const Channel& got = doc->channels[ch];
            std::size_t differing = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                float want = 0.0f;
                // Steps by the channels in the file, not by those kept: in six.flac, frame 2 of
                // channel 1 starts at byte (2 * 6 + 1) * 4 = 52. Copying the bytes avoids reading
                // a float through a byte pointer, and expects a little-endian machine, as the raw
                // file is f32le.
                std::memcpy(&want, reference.data() + (i * c.channels + ch) * sizeof(float), sizeof want);
                // The count rises only on a mismatch, and only the first one is printed; otherwise
                // a shifted stream would report hundreds of thousands of lines.
                if (got[i] != want && differing++ == 0) ADD_FAILURE() << "channel " << ch << " differs first at " << i;
            }
            EXPECT_EQ(differing, 0u) << "channel " << ch;
        }
    }
}

TEST_F(AudioFile, SoxMadeFilesLoad) {
    NEED("sox");
    const auto wav = dir / "sox24.wav";
    // Half a second at 44100 is 22050 frames, and neither WAV nor FLAC loses or pads any, so both
    // lengths are checked exactly.
    ASSERT_TRUE(test::run("sox -n -r 44100 -c 2 -b 24 " + quoted(wav) + " synth 0.5 sine 300"));
    auto a = load_audio_file(wav);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->depth, Depth::Float32);
    EXPECT_EQ(a->length(), 22050u);
    const auto flac = dir / "sox.flac";
    ASSERT_TRUE(test::run("sox -n -r 44100 -c 1 " + quoted(flac) + " synth 0.5 sine 300"));
    auto b = load_audio_file(flac);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->length(), 22050u);
}

TEST_F(AudioFile, MalformedPacketInTheMiddleIsLeftOut) {
    NEED("ffmpeg");
    const auto path = ffmpeg("broken.mp3", "-f lavfi -i sine=frequency=440:duration=3 -ac 1 -c:a libmp3lame -b:a 128k");
    Bytes bytes = test::read_file(path);
    ASSERT_GT(bytes.size(), 20000u);
    // At 128 kbit/s an MP3 frame is about 418 bytes, so 600 overwritten bytes always reach into
    // more than one. They amount to under 0.04 s of sound, which leaves the length well inside the
    // bounds of 2 s and 3 s plus 4096 frames.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    test::write_file(path, bytes);
    auto doc = load_audio_file(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_GT(doc->length(), 44100u * 2);
    EXPECT_LT(doc->length(), 44100u * 3 + 4096);
}

TEST_F(AudioFile, DecoderRoadFailures) {
    NEED("ffmpeg");
    test::write_file(dir / "text.mp3", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    auto text = load_audio_file(dir / "text.mp3");
    ASSERT_FALSE(text.ok());
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // detail after it open.
    EXPECT_EQ(text.error().rfind("Unsupported file: ", 0), 0u) << text.error();
    EXPECT_EQ(text.error().find("Invalid argument"), std::string::npos) << text.error();

    const auto video = ffmpeg("video.mkv", "-f lavfi -i testsrc=duration=0.2:size=32x32 -c:v ffv1");
    auto v = load_audio_file(video);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), "No audio track");

    // A FLAC file cut after its metadata: a stream, but nothing to decode.
    const auto flac = ffmpeg("cut.flac", "-f lavfi -i sine=duration=0.5 -c:a flac");
    Bytes bytes = test::read_file(flac);
    // Starts past the four-byte "fLaC" marker. Each metadata block has a four-byte header: the top
    // bit of the first byte marks the last block, and the other three bytes give the body length,
    // high byte first. A first block of 34 bytes moves `at` from 4 to 4 + 4 + 34 = 42. The loop
    // ends where the audio frames begin, and its bound keeps the header reads inside the file.
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (bytes[at] & 0x80) != 0;
        at += 4 + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
    }
    bytes.resize(at);
    test::write_file(flac, bytes);
    auto cut = load_audio_file(flac);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "The file contains no audio");

    auto missing = load_audio_file(dir / "missing.ogg");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    // A missing file must give the same text on both roads, without the fallback replacing it with
    // a decoder message.
    auto missing_wav = load_audio_file(dir / "missing.wav");
    ASSERT_FALSE(missing_wav.ok());
    EXPECT_EQ(missing_wav.error(), "No such file or directory");

    std::filesystem::create_directory(dir / "folder.wav");
    auto folder = load_audio_file(dir / "folder.wav");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");

    // A FIFO would block a reader forever; it is refused at once.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
    // Nothing ever opens the other end, so a plain blocking open would hang the whole test run
    // instead of failing.
    auto pipe = load_audio_file(dir / "pipe.mp3");
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error(), "Not a regular file");
}

TEST_F(AudioFile, ReadErrorIsReportedWithItsText) {
    // A regular file whose reads fail: the address 0 of our own memory is never mapped.
    std::error_code ec;
    // Passing `ec` makes a missing /proc a skip instead of an exception.
    if (!std::filesystem::is_regular_file("/proc/self/mem", ec)) GTEST_SKIP() << "no /proc/self/mem";
    auto r = load_audio_file("/proc/self/mem");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Input/output error");
}

TEST_F(AudioFile, TheDecoderOpensNothingButOurFile) {
    NEED("ffmpeg");
    // The target is a real, loadable WAV file, so if a list naming it were followed the load could
    // succeed and the test would notice.
    const auto target = ffmpeg("secret.wav", "-f lavfi -i sine=duration=0.2 -c:a pcm_s16le");
    // Containers that name other files or addresses are not among the accepted demuxers.
    const std::vector<std::pair<std::string, std::string>> crafted = {
        {"list.ffconcat", "ffconcat version 1.0\nfile " + quoted(target) + "\n"},
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + target.string() +
                          "\n#EXT-X-ENDLIST\n"},
        {"list.m3u8.mp3", "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/x.mp3\n#EXT-X-ENDLIST\n"},
        {"sub.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 9 RTP/AVP 0\n"},
    };
    // One playlist carries an .mp3 name, so a harmless extension must not get its content accepted
    // either.
    for (const auto& [name, text] : crafted) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, Bytes(text.begin(), text.end()));
        auto r = load_audio_file(dir / name);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Unsupported file: ", 0), 0u) << r.error();
    }
}

}  // namespace
}  // namespace dz
