// WAV reader. One parser serves bytes in memory and open files (a template over the source).
// The texts of its refusals are fixed: users and the project reader see them.
#include "io/wav_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "doc/channel.h"
#include "io/load_budget.h"
#include "io/wav_reader_internal.h"

namespace dz {
namespace {

constexpr const char* kTooShort = "Failed to read enough bytes.";
constexpr const char* kUnsupported = "The wave format of the file is not supported.";
constexpr const char* kTooWide = "The sample has more bits than the destination type.";

Error ill_formed(const char* reason) { return fail(std::string("Ill-formed WAVE file: ") + reason); }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Sub-format identifiers of the extensible format chunk, in file byte order.
constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Bytes held in memory.
class MemorySource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(std::uint8_t* out, std::size_t n) {
        if (n > bytes_.size() - pos_) return false;
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > bytes_.size() - pos_) {
            pos_ = bytes_.size();
            return false;
        }
        pos_ += static_cast<std::size_t>(n);
        return true;
    }
    std::uint64_t remaining() const { return bytes_.size() - pos_; }
    // Hands `len` bytes (checked against remaining() by the caller) to `consume` in pieces
    // that are whole multiples of `unit`.
    template <typename F>
    bool read_data(std::uint64_t len, std::size_t /*unit*/, F&& consume) {
        if (len > remaining()) return false;
        consume(bytes_.data() + pos_, static_cast<std::size_t>(len));
        pos_ += static_cast<std::size_t>(len);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// An open file read through our own buffer; `size` comes from fstat.
// Every byte read is added to `summer` when one is given: a file read to its end without a skip
// is summed whole on the way.
class FileSource {
public:
    FileSource(int fd, std::uint64_t size, ContentSummer* summer) : fd_(fd), left_(size), summer_(summer) {}
    bool read(std::uint8_t* out, std::size_t n) {
        if (n > left_) return false;
        if (!read_fully(out, n)) return false;
        add_to_sum(out, n);
        left_ -= n;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > left_) {
            left_ = 0;
            return false;
        }
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return false;
        left_ -= n;
        return true;
    }
    std::uint64_t remaining() const { return left_; }
    template <typename F>
    bool read_data(std::uint64_t len, std::size_t unit, F&& consume) {
        if (len > left_) return false;
        // About 256 KiB per read, a whole number of frames.
        const std::size_t block = std::max<std::size_t>(unit, (std::size_t{1} << 18) / unit * unit);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(block, len)));
        while (len > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len));
            if (!read_fully(buffer.data(), n)) return false;
            consume(buffer.data(), n);
            // Summed after the conversion, which brought the block into the nearest cache.
            add_to_sum(buffer.data(), n);
            len -= n;
            left_ -= n;
        }
        return true;
    }

private:
    bool read_fully(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::read(fd_, out, n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void add_to_sum(const std::uint8_t* bytes, std::size_t n) {
        if (summer_) summer_->add(std::span<const std::uint8_t>(bytes, n));
    }
    int fd_;
    std::uint64_t left_;
    ContentSummer* summer_;
};

enum class Layout : unsigned char { U8, S16, S24, S24In32, S32, F32 };

struct Format {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bytes_per_sample = 0;  // block align / channels: the stride of one sample
    std::uint16_t bits = 0;              // valid bits
    bool is_float = false;
};

// Parses the "fmt " chunk body (its length already read). Returns the format or the text.
template <typename Source>
Result<Format> read_fmt_chunk(Source& src, std::uint32_t chunk_len) {
    if (chunk_len < 16) return ill_formed("invalid fmt chunk size");
    std::uint8_t h[16];
    if (!src.read(h, 16)) return fail(kTooShort);
    const std::uint16_t tag = le16(h);
    Format f;
    f.channels = le16(h + 2);
    f.rate = le32(h + 4);
    const std::uint32_t byte_rate = le32(h + 8);
    const std::uint16_t block_align = le16(h + 12);
    const std::uint16_t bits = le16(h + 14);
    if (f.channels == 0) return ill_formed("file contains zero channels");
    f.bytes_per_sample = static_cast<std::uint16_t>(block_align / f.channels);
    // The container may be wider than the bits (24 bits in 4 bytes), never narrower. A stride
    // whose bit count passes 16 bits cannot be described either.
    const std::uint32_t container_bits = std::uint32_t{f.bytes_per_sample} * 8;
    if (container_bits > 0xFFFF || bits > container_bits) return ill_formed("sample bits exceeds size of sample");
    if (std::uint64_t{block_align} * f.rate != byte_rate) return ill_formed("inconsistent fmt chunk");
    if (bits % 8 != 0) return ill_formed("bits per sample is not a multiple of 8");
    if (bits == 0) return ill_formed("bits per sample is 0");
    // A rate of 0 would give a document that nothing can play or resample.
    if (f.rate == 0) return ill_formed("sample rate is 0");
    f.bits = bits;
    std::uint32_t consumed = 16;

    if (tag == 1) {
        bool has_size = false;
        if (chunk_len == 18 || chunk_len == 40) {
            has_size = true;
        } else if (chunk_len != 16) {
            return ill_formed("unexpected fmt chunk size");
        }
        if (has_size) {
            std::uint8_t cb[2];
            if (!src.read(cb, 2)) return fail(kTooShort);
            consumed += 2;
            // The extension size of plain PCM is meaningless and often not 0; 24 bits occur
            // in the wild although the plain form only names 8 and 16.
            if (bits != 8 && bits != 16 && bits != 24) return ill_formed("bits per sample is not 8 or 16");
        }
    } else if (tag == 3) {
        if (chunk_len == 18) {
            std::uint8_t cb[2];
            if (!src.read(cb, 2)) return fail(kTooShort);
            consumed += 2;
            if (le16(cb) != 0) return ill_formed("unexpected WAVEFORMATEX size");
        } else if (chunk_len != 16) {
            return ill_formed("unexpected fmt chunk size");
        }
        if (bits != 32) return ill_formed("bits per sample is not 32");
        f.is_float = true;
    } else if (tag == 0xFFFE) {
        if (chunk_len < 40) return ill_formed("unexpected fmt chunk size");
        std::uint8_t ext[24];
        if (!src.read(ext, 24)) return fail(kTooShort);
        consumed += 24;
        if (le16(ext) != 22) return ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
        const std::uint16_t valid_bits = le16(ext + 2);
        const std::uint8_t* guid = ext + 8;
        if (std::memcmp(guid, kPcmGuid, 16) == 0) {
            f.is_float = false;
        } else if (std::memcmp(guid, kFloatGuid, 16) == 0) {
            f.is_float = true;
        } else {
            return fail(kUnsupported);
        }
        if (valid_bits != 0) f.bits = valid_bits;
    } else {
        return fail(kUnsupported);
    }
    // Whatever follows the part we understand (a longer extensible chunk) is passed over.
    if (chunk_len > consumed && !src.skip(chunk_len - consumed)) return fail(kTooShort);
    return f;
}

// The conversion of one stored sample form, or the refusal text.
Result<Layout> layout_of(const Format& f) {
    if (f.is_float) {
        if (f.bytes_per_sample > 4) return fail(kTooWide);
        if (f.bytes_per_sample == 4 && f.bits == 32) return Layout::F32;
        return fail(kUnsupported);
    }
    switch (f.bytes_per_sample) {
        case 1: if (f.bits == 8) return Layout::U8; break;
        case 2: if (f.bits == 16) return Layout::S16; break;
        case 3: if (f.bits == 24) return Layout::S24; break;
        case 4:
            if (f.bits == 24) return Layout::S24In32;
            if (f.bits == 32) return Layout::S32;
            break;
        default: break;
    }
    return fail(kUnsupported);
}

// One stored sample of layout L as a float.
template <Layout L>
float sample_at(const std::uint8_t* s) {
    if constexpr (L == Layout::U8) {
        return static_cast<float>(static_cast<int>(s[0]) - 128) * (1.0f / 128.0f);
    } else if constexpr (L == Layout::S16) {
        return static_cast<float>(static_cast<std::int16_t>(le16(s))) * (1.0f / 32768.0f);
    } else if constexpr (L == Layout::S24) {
        const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(s[0]) << 8) |
                                                         (static_cast<std::uint32_t>(s[1]) << 16) |
                                                         (static_cast<std::uint32_t>(s[2]) << 24)) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    } else if constexpr (L == Layout::S24In32) {
        // The valid bits sit at the top of the word; the low byte is padding.
        const std::int32_t v = static_cast<std::int32_t>(le32(s)) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    } else if constexpr (L == Layout::S32) {
        return static_cast<float>(static_cast<std::int32_t>(le32(s))) * (1.0f / 2147483648.0f);
    } else {
        const std::uint32_t bits = le32(s);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
}

// The bytes of one stored sample of layout L.
constexpr std::size_t sample_bytes_of(Layout l) {
    switch (l) {
        case Layout::U8: return 1;
        case Layout::S16: return 2;
        case Layout::S24: return 3;
        default: return 4;
    }
}

// Converts whole frames of interleaved stored samples into one buffer per channel. N channels
// known here (1 or 2, most takes) are converted in one pass over the frames, which the compiler
// turns into vector code; any other count (N == 0) one channel at a time.
template <Layout L, std::size_t N>
void convert_frames(const std::uint8_t* p, std::size_t frames, float* const* out, std::size_t nch) {
    constexpr std::size_t width = sample_bytes_of(L);
    if constexpr (N == 0) {
        for (std::size_t c = 0; c < nch; ++c) {
            float* dst = out[c];
            const std::uint8_t* s = p + c * width;
            const std::size_t step = nch * width;
            for (std::size_t i = 0; i < frames; ++i, s += step) dst[i] = sample_at<L>(s);
        }
    } else {
        float* const left = out[0];
        float* const right = out[N - 1];
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = sample_at<L>(p + i * N * width);
            if constexpr (N == 2) right[i] = sample_at<L>(p + i * N * width + width);
        }
    }
}

using ConvertFn = void (*)(const std::uint8_t*, std::size_t, float* const*, std::size_t);

// Frames converted at a time into a small buffer per channel that stays in the cache, then
// appended to the channels: the channels are allocated once at their final size and written
// once, never zero-filled first.
constexpr std::size_t kStageFrames = 8192;

template <Layout L>
ConvertFn converter_for(std::size_t channels) {
    if (channels == 1) return &convert_frames<L, 1>;
    if (channels == 2) return &convert_frames<L, 2>;
    return &convert_frames<L, 0>;
}

ConvertFn converter(Layout l, std::size_t channels) {
    switch (l) {
        case Layout::U8: return converter_for<Layout::U8>(channels);
        case Layout::S16: return converter_for<Layout::S16>(channels);
        case Layout::S24: return converter_for<Layout::S24>(channels);
        case Layout::S24In32: return converter_for<Layout::S24In32>(channels);
        case Layout::S32: return converter_for<Layout::S32>(channels);
        case Layout::F32: return converter_for<Layout::F32>(channels);
    }
    return nullptr;
}

struct Parsed {
    DecodedAudio audio;
    Format format;
};

// `max_sample_bytes` bounds the channels' memory (32-bit floats): a longer stream is refused
// with kNotEnoughMemory before anything is allocated.
template <typename Source>
Result<Parsed> read_wav(Source& src, std::uint64_t max_sample_bytes) {
    std::uint8_t h[12];
    if (!src.read(h, 4)) return fail(kTooShort);
    if (std::memcmp(h, "RIFF", 4) != 0) return ill_formed("no RIFF tag found");
    if (!src.read(h + 4, 8)) return fail(kTooShort);
    if (std::memcmp(h + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");

    std::optional<Format> format;
    std::uint32_t data_len = 0;
    for (;;) {
        std::uint8_t ch[8];
        if (!src.read(ch, 8)) return fail(kTooShort);
        const std::uint32_t len = le32(ch + 4);
        if (std::memcmp(ch, "data", 4) == 0) {
            if (!format) return ill_formed("missing fmt chunk");
            data_len = len;
            break;
        }
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            auto f = read_fmt_chunk(src, len);
            if (!f) return Error{f.error()};
            format = *f;
        } else if (!src.skip(len)) {  // "fact", "LIST", "smpl", "cue " and the rest
            return fail(kTooShort);
        }
        // Chunks are padded to an even length.
        if ((len & 1u) != 0 && !src.skip(1)) return fail(kTooShort);
    }

    const Format& f = *format;
    const std::uint32_t num_samples = data_len / f.bytes_per_sample;
    if (std::uint64_t{num_samples} * f.bytes_per_sample != data_len)
        return ill_formed("data chunk length is not a multiple of sample size");
    if (num_samples % f.channels != 0) return ill_formed("invalid data chunk length");

    Parsed out;
    out.format = f;
    out.audio.sample_rate = f.rate;
    out.audio.channels.resize(f.channels);
    if (num_samples == 0) return out;

    auto layout = layout_of(f);
    if (!layout) return Error{layout.error()};
    // The stated length must really be there before the buffers are sized from it.
    if (data_len > src.remaining()) return fail(kTooShort);
    const std::size_t frames = num_samples / f.channels;
    if (std::uint64_t{num_samples} * sizeof(float) > max_sample_bytes) return fail(std::string(kNotEnoughMemory));
    for (auto& c : out.audio.channels) c = Channel::new_buffer(frames);
    const ConvertFn convert = converter(*layout, f.channels);
    const std::size_t frame_bytes = std::size_t{f.bytes_per_sample} * f.channels;
    // The channels' stages lie one after another in one buffer: apart, where the heap put each, they
    // and the block read could share the cache's sets and evict one another, which made a whole
    // open a fifth slower or not by where earlier allocations happened to leave the heap.
    const std::size_t stage_frames = std::min(kStageFrames, frames);
    std::vector<float> staging(std::size_t{f.channels} * stage_frames);
    std::vector<float*> stage(f.channels);
    for (std::size_t c = 0; c < stage.size(); ++c) stage[c] = staging.data() + c * stage_frames;
    const bool complete = src.read_data(data_len, frame_bytes, [&](const std::uint8_t* p, std::size_t n) {
        const std::size_t count = n / frame_bytes;
        for (std::size_t done = 0; done < count; done += kStageFrames) {
            const std::size_t k = std::min(kStageFrames, count - done);
            convert(p + done * frame_bytes, k, stage.data(), stage.size());
            for (std::size_t c = 0; c < stage.size(); ++c)
                out.audio.channels[c].insert(out.audio.channels[c].end(), stage[c], stage[c] + k);
        }
    });
    if (!complete) return fail(kTooShort);
    return out;
}

}  // namespace

Result<DecodedAudio> decode_wav_bytes(std::span<const std::uint8_t> bytes) {
    // The bytes are in memory already; the floats are at most four times as many.
    return decode_wav_bytes(bytes, UINT64_MAX);
}

Result<DecodedAudio> decode_wav_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_sample_bytes) {
    MemorySource src(bytes);
    auto parsed = read_wav(src, max_sample_bytes);
    if (!parsed) return Error{parsed.error()};
    return std::move(parsed->audio);
}

namespace wav_internal {

Result<WavFileAudio> read_wav_fd(int fd, std::uint64_t file_size, std::uint64_t max_sample_bytes) {
    FileSource src(fd, file_size, nullptr);
    auto parsed = read_wav(src, max_sample_bytes);
    if (!parsed) return Error{parsed.error()};
    WavFileAudio out;
    out.wide = parsed->format.is_float || parsed->format.bits > 16;
    out.audio = std::move(parsed->audio);
    return out;
}

}  // namespace wav_internal

Result<DecodedAudio> decode_wav_file(int fd, std::uint64_t file_size, std::uint64_t max_sample_bytes,
                                     ContentSummer* summer) {
    FileSource src(fd, file_size, summer);
    auto parsed = read_wav(src, max_sample_bytes);
    if (!parsed) return Error{parsed.error()};
    return std::move(parsed->audio);
}

}  // namespace dz
