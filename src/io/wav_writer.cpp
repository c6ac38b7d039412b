// WAV writer: the exact header forms and sample conversions that saved files rely on.
#include "io/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/replace_file.h"

namespace dz {
namespace {

// Turns channels of float samples into a WAV file: a header, then the samples interleaved frame by
// frame. The write_wav forms reduce their input to one span per channel, open a ReplaceFile, fill
// it through write_wav_into and commit it last. write_wav_into does its checks first, since
// wav_header narrows its sizes to 32 bits without testing them. Samples then pass in blocks
// through one staging buffer, filled by an encoder chosen once per file. Float samples are copied
// straight from memory, so the host must be little-endian.
static_assert(std::endian::native == std::endian::little, "samples are stored as the host holds them");

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

bool uses_plain_header(std::uint16_t channels, WavFormat format) {
    return channels <= 2 && format.bits == 16 && !format.is_float;
}

// Must agree with the bytes wav_header emits, because the size limit in write_wav_into is computed
// from it. The plain form is 12 bytes of RIFF and WAVE, 8 + 16 of format chunk and 8 of data chunk
// head, 44 in all; the extensible format chunk holds 40 bytes instead of 16, which gives 68.
std::uint32_t header_size(std::uint16_t channels, WavFormat format) {
    return uses_plain_header(channels, format) ? 44 : 68;
}

// Integer code of a sample: clamped to [-1, 1], scaled by 2^(b-1) - 1 in single precision,
// rounded half away from zero; NaN gives 0. The full negative code is never produced.
inline std::int32_t integer_code(float sample, float scale) {
    // The test comes first because std::clamp lets a NaN through, and converting a NaN to an
    // integer is undefined.
    if (std::isnan(sample)) return 0;
    const float scaled = std::clamp(sample, -1.0f, 1.0f) * scale;
    // Half away from zero without a library call: in double precision the sum is exact for
    // every float of this range, so truncating it equals std::round of the float.
    const double v = static_cast<double>(scaled);
    // At 16 bits a sample of 0.5 scales to 16383.5 and becomes 16384, and -0.5 becomes -16384:
    // copysign pushes away from zero before the cast truncates toward it.
    return static_cast<std::int32_t>(v + std::copysign(0.5, v));
}

template <int Bits, bool IsFloat>
inline void encode_sample(float sample, std::uint8_t* dst) {
    if constexpr (IsFloat) {
        std::memcpy(dst, &sample, 4);  // little-endian host: the bytes as stored
    } else {
        constexpr float scale = Bits == 16 ? 32767.0f : 8388607.0f;
        // The unsigned cast keeps the two's complement bits, so the shifts below pick plain bytes.
        // At 16 bits, -1.0 gives -32767, or 0xFFFF8001, stored as 01 80.
        const std::uint32_t v = static_cast<std::uint32_t>(integer_code(sample, scale));
        dst[0] = static_cast<std::uint8_t>(v);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
        if constexpr (Bits == 24) dst[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

// Frame after frame, each frame one sample of every channel in channel order.
template <int Bits, bool IsFloat>
void encode_frames(std::span<const std::span<const float>> channels, std::size_t first, std::size_t count,
                   std::uint8_t* out) {
    constexpr std::size_t bytes = Bits / 8;
    // Stereo gets its own loop without the inner walk over the channels; its bytes are the same as
    // those of the general loop below.
    if (channels.size() == 2) {
        const float* a = channels[0].data() + first;
        const float* b = channels[1].data() + first;
        for (std::size_t i = 0; i < count; ++i, out += 2 * bytes) {
            encode_sample<Bits, IsFloat>(a[i], out);
            encode_sample<Bits, IsFloat>(b[i], out + bytes);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& channel : channels) {
            encode_sample<Bits, IsFloat>(channel[first + i], out);
            out += bytes;
        }
}

}  // namespace

std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
                                     WavFormat format) {
    const std::uint32_t bytes = (format.bits + 7u) / 8u;
    const std::uint32_t block = bytes * channels;
    // The product is cut to 32 bits here. A caller must have ruled out larger sizes, as
    // write_wav_into does.
    const std::uint32_t data_len = static_cast<std::uint32_t>(frames * block);
    std::vector<std::uint8_t> h;
    h.reserve(68);
    put_tag(h, "RIFF");
    if (uses_plain_header(channels, format)) {
        // The RIFF size counts everything after its own 8 bytes: 44 - 8 = 36 plus the samples. Ten
        // 16-bit stereo frames give 40 data bytes and a RIFF size of 76. The extensible branch
        // uses 68 - 8 = 60 in the same way.
        put32(h, 36 + data_len);
        put_tag(h, "WAVE");
        put_tag(h, "fmt ");
        put32(h, 16);
        put16(h, 1);
        put16(h, channels);
        put32(h, rate);
        put32(h, rate * block);
        put16(h, static_cast<std::uint16_t>(block));
        put16(h, 16);
    } else {
        put32(h, 60 + data_len);
        put_tag(h, "WAVE");
        put_tag(h, "fmt ");
        put32(h, 40);
        // This tag only says that the format is extensible; whether the samples are integer or
        // float is told by the subformat code further down.
        put16(h, 0xFFFE);
        put16(h, channels);
        put32(h, rate);
        put32(h, rate * block);
        put16(h, static_cast<std::uint16_t>(block));
        put16(h, static_cast<std::uint16_t>(8 * bytes));
        // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
        // subformat. With the 16 basic bytes and this 2-byte count it makes up the 40 announced
        // above.
        put16(h, 22);
        put16(h, format.bits);
        // One speaker bit per channel from the lowest up, at most 18: six channels give 0x3F, and
        // twenty give 0x3FFFF, leaving two without a position.
        const unsigned mask_bits = std::min<unsigned>(channels, 18);
        put32(h, mask_bits >= 32 ? 0xFFFFFFFFu : ((1u << mask_bits) - 1u));
        static constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The subformat identifier starts with the format code, 3 for float and 1 for integer; the
        // fixed tail completes its 16 bytes.
        put16(h, format.is_float ? 3 : 1);
        h.insert(h.end(), kGuidTail, kGuidTail + 14);
    }
    put_tag(h, "data");
    put32(h, data_len);
    return h;
}

Status write_wav_into(ReplaceFile& file, std::uint32_t rate, std::span<const std::span<const float>> channels,
                      WavFormat format) {
    if (channels.empty()) return fail("There is no audio channel to write");
    if (rate == 0) return fail("The sample rate is 0");
    if (channels.size() > 0xFFFF) return fail("Too many channels for a WAV file");
    if (!(format == WavFormat::int16() || format == WavFormat::int24() || format == WavFormat::float32()))
        return fail("Unsupported WAV sample format");
    const std::size_t frames = channels[0].size();
    // Only shorter channels are refused. A longer one is accepted and its samples past `frames`
    // are left out.
    for (const auto& c : channels)
        if (c.size() < frames) return fail("The channels are not of one length");
    const auto nch = static_cast<std::uint16_t>(channels.size());
    const std::uint64_t bytes = (format.bits + 7u) / 8u;
    const std::uint64_t block = bytes * nch;
    // Computed in 64 bits so that an oversized total is seen by the check below rather than
    // wrapped.
    const std::uint64_t data_len = std::uint64_t{frames} * block;
    // Both lengths of the header must fit their 32 bits; the RIFF one is the larger.
    if (data_len + header_size(nch, format) - 8 > std::numeric_limits<std::uint32_t>::max() ||
        std::uint64_t{rate} * block > std::numeric_limits<std::uint32_t>::max())
        return fail("The audio is too long for a WAV file (over 4 GiB)");

    const auto header = wav_header(rate, nch, frames, format);
    if (auto w = file.write(header); !w) return w;

    using Encoder = void (*)(std::span<const std::span<const float>>, std::size_t, std::size_t, std::uint8_t*);
    const Encoder encode = format.is_float     ? &encode_frames<32, true>
                           : format.bits == 24 ? &encode_frames<24, false>
                                               : &encode_frames<16, false>;
    // Blocks hold whole frames, so no frame is split between two writes. 16-bit stereo takes 65536
    // frames per block; six channels at 24 bits take 14563, since 262144 / 18 is rounded down.
    const std::size_t frames_per_block = std::max<std::size_t>(1, (256 * 1024) / block);
    std::vector<std::uint8_t> staging(frames_per_block * block);
    for (std::size_t first = 0; first < frames; first += frames_per_block) {
        // The last block may be shorter, and only its count * block bytes are written, so
        // leftovers of the previous block in `staging` stay out of the file. With no frames the
        // loop never runs and the file is just the header.
        const std::size_t count = std::min(frames_per_block, frames - first);
        encode(channels, first, count, staging.data());
        if (auto w = file.write(staging.data(), count * block); !w) return w;
    }
    return Ok{};
}

Status write_wav_into(ReplaceFile& file, std::uint32_t rate, std::span<const Channel> channels, WavFormat format) {
    std::vector<std::span<const float>> views;
    views.reserve(channels.size());
    for (const auto& c : channels) views.push_back(c.samples());
    return write_wav_into(file, rate, std::span<const std::span<const float>>(views), format);
}

Status write_wav(const std::filesystem::path& path, std::uint32_t rate,
                 std::span<const std::span<const float>> channels, WavFormat format) {
    ReplaceFile file;
    if (auto opened = file.open(path); !opened) return opened;
    // An early return here skips the commit, so the target is not replaced by a partly written
    // file.
    if (auto written = write_wav_into(file, rate, channels, format); !written) return written;
    return file.commit();
}

Status write_wav(const std::filesystem::path& path, std::uint32_t rate, std::span<const Channel> channels,
                 WavFormat format) {
    std::vector<std::span<const float>> views;
    views.reserve(channels.size());
    for (const auto& c : channels) views.push_back(c.samples());
    return write_wav(path, rate, std::span<const std::span<const float>>(views), format);
}

Status write_wav(const std::filesystem::path& path, std::uint32_t rate,
                 const std::vector<std::vector<float>>& channels, WavFormat format) {
    std::vector<std::span<const float>> views;
    views.reserve(channels.size());
    for (const auto& c : channels) views.emplace_back(c);
    return write_wav(path, rate, std::span<const std::span<const float>>(views), format);
}

}  // namespace dz
