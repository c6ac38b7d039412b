// FLAC streams written frame by frame for the io tests: verbatim subframes, and every frame
// header states its own channel count, rate and depth, so a stream can change them from one
// frame to the next as no encoder would. The frame headers and footers carry correct CRCs. The
// frames go into a FLAC file or into the packets of a Matroska file.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "io_test_util.h"

namespace dz::test {

struct FlacFrame {
    // The samples of each channel (1 to 8 channels, all of one length, 1 to 65536 samples),
    // as integers of `bits` bits.
    std::vector<std::vector<std::int32_t>> channels;
    // The rate the header states; 0: "see STREAMINFO".
    std::uint32_t rate = 44100;
    // 8, 12, 16, 20 or 24 as the header states it; 0: "see STREAMINFO" (the samples are then
    // written with the stream's depth).
    int bits = 16;
    // Each channel's first sample stands for all of them (a constant subframe): a long frame
    // in a few bytes.
    bool constant = false;
};

struct FlacStreamInfo {
    std::uint32_t rate = 44100;
    int channels = 2;
    int bits = 16;
    std::uint16_t max_block = 4096;
};

// One channel of `count` samples: a ramp from `first` by `step`, wrapped into `bits` bits, so
// every sample tells where it came from.
inline std::vector<std::int32_t> flac_ramp(std::size_t count, std::int32_t first, std::int32_t step, int bits) {
    std::vector<std::int32_t> out(count);
    const std::int64_t span = std::int64_t{1} << bits;
    const std::int64_t half = span / 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t v = (first + static_cast<std::int64_t>(step) * static_cast<std::int64_t>(i) + half) % span;
        if (v < 0) v += span;
        out[i] = static_cast<std::int32_t>(v - half);
    }
    return out;
}

namespace flac_detail {

class BitWriter {
public:
    void put(std::uint64_t value, int bits) {
        if (filled_ == 0 && bits % 8 == 0) {
            for (int shift = bits - 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
            return;
        }
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((value >> i) & 1u));
            if (++filled_ == 8) {
                bytes.push_back(acc_);
                acc_ = 0;
                filled_ = 0;
            }
        }
    }
    void align() {
        while (filled_ != 0) put(0, 1);
    }
    Bytes bytes;

private:
    std::uint8_t acc_ = 0;
    int filled_ = 0;
};

inline std::uint8_t crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The frame number in FLAC's UTF-8-like coding.
inline void put_coded_number(BitWriter& w, std::uint32_t n) {
    if (n < 0x80) {
        w.put(n, 8);
        return;
    }
    int extra = 1;
    while (extra < 6 && n >= (std::uint32_t{1} << (6 + 5 * extra))) ++extra;
    const std::uint32_t lead_mark = (0xFFu << (7 - extra)) & 0xFFu;
    w.put(lead_mark | (n >> (6 * extra)), 8);
    for (int i = extra - 1; i >= 0; --i) w.put(0x80u | ((n >> (6 * i)) & 0x3Fu), 8);
}

inline int rate_code(std::uint32_t rate, int& extra_bits, std::uint32_t& extra) {
    extra_bits = 0;
    switch (rate) {
        case 0: return 0;
        case 88200: return 1;
        case 176400: return 2;
        case 192000: return 3;
        case 8000: return 4;
        case 16000: return 5;
        case 22050: return 6;
        case 24000: return 7;
        case 32000: return 8;
        case 44100: return 9;
        case 48000: return 10;
        case 96000: return 11;
        default: break;
    }
    extra_bits = 16;
    if (rate < 65536) {
        extra = rate;
        return 13;
    }
    extra = rate / 10;
    return 14;
}

inline int depth_code(int bits) {
    switch (bits) {
        case 8: return 1;
        case 12: return 2;
        case 16: return 4;
        case 20: return 5;
        case 24: return 6;
        default: return 0;
    }
}

}  // namespace flac_detail

// One frame (fixed block size numbering: `number` is the frame's index).
inline Bytes flac_frame(const FlacFrame& f, std::uint32_t number, int stream_bits) {
    using namespace flac_detail;
    const std::size_t block = f.channels.front().size();
    BitWriter w;
    w.put(0x3FFE, 14);
    w.put(0, 1);  // reserved
    w.put(0, 1);  // fixed block size
    w.put(7, 4);  // block size - 1 follows in 16 bits
    int rate_bits = 0;
    std::uint32_t rate_extra = 0;
    w.put(static_cast<std::uint32_t>(rate_code(f.rate, rate_bits, rate_extra)), 4);
    w.put(f.channels.size() - 1, 4);  // independent channels
    w.put(static_cast<std::uint32_t>(depth_code(f.bits)), 3);
    w.put(0, 1);
    put_coded_number(w, number);
    w.put(block - 1, 16);
    if (rate_bits) w.put(rate_extra, rate_bits);
    const std::uint8_t header_crc = crc8(w.bytes.data(), w.bytes.size());
    w.put(header_crc, 8);
    const int bits = f.bits ? f.bits : stream_bits;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (const auto& samples : f.channels) {
        if (f.constant) {
            w.put(0x00, 8);  // constant subframe, no wasted bits
            w.put(static_cast<std::uint32_t>(samples.front()) & mask, bits);
            continue;
        }
        w.put(0x02, 8);  // verbatim subframe, no wasted bits
        for (std::int32_t s : samples) w.put(static_cast<std::uint32_t>(s) & mask, bits);
    }
    w.align();
    const std::uint16_t crc = crc16(w.bytes.data(), w.bytes.size());
    w.put(crc, 16);
    return w.bytes;
}

// "fLaC" and a STREAMINFO block (lengths and MD5 unknown).
inline Bytes flac_header(const FlacStreamInfo& info) {
    using namespace flac_detail;
    BitWriter w;
    for (char c : {'f', 'L', 'a', 'C'}) w.put(static_cast<std::uint8_t>(c), 8);
    w.put(1, 1);  // last metadata block
    w.put(0, 7);  // STREAMINFO
    w.put(34, 24);
    w.put(16, 16);
    w.put(info.max_block, 16);
    w.put(0, 24);
    w.put(0, 24);
    w.put(info.rate, 20);
    w.put(static_cast<std::uint32_t>(info.channels - 1), 3);
    w.put(static_cast<std::uint32_t>(info.bits - 1), 5);
    w.put(0, 36);
    for (int i = 0; i < 16; ++i) w.put(0, 8);
    return w.bytes;
}

// A FLAC file: the header, then the frames.
inline Bytes flac_stream(const FlacStreamInfo& info, const std::vector<FlacFrame>& frames) {
    Bytes out = flac_header(info);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes frame = flac_frame(frames[i], static_cast<std::uint32_t>(i), info.bits);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

namespace flac_detail {

// The start of a Matroska element: its ID, then the size of its body as an 8-byte number.
inline Bytes element_head(std::uint32_t id, std::uint64_t size) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0) out.push_back(static_cast<std::uint8_t>(id >> shift));
    out.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    return out;
}
inline Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes element(std::uint32_t id, const Bytes& body) { return joined({element_head(id, body.size()), body}); }
inline Bytes number_element(std::uint32_t id, std::uint64_t value) {
    Bytes body;
    for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(value >> shift));
    return element(id, body);
}
inline Bytes float_element(std::uint32_t id, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return number_element(id, bits);
}
inline Bytes text_element(std::uint32_t id, const char* text) { return element(id, Bytes(text, text + std::strlen(text))); }

}  // namespace flac_detail

// A Matroska file of one FLAC track whose packets (blocks) are the byte runs given, each any
// number of whole frames and anything else: packets far larger than a frame, as a FLAC file
// never has. It states the duration of `frames` frames.
inline Bytes matroska_flac(const FlacStreamInfo& info, const std::vector<Bytes>& packets, std::uint64_t frames) {
    using namespace flac_detail;
    const Bytes ebml = element(0x1A45DFA3, joined({text_element(0x4282, "matroska"), number_element(0x4287, 4),
                                                   number_element(0x4285, 2)}));
    const Bytes segment_info = element(0x1549A966, joined({number_element(0x2AD7B1, 1000000),
                                                           float_element(0x4489, 1000.0 * frames / info.rate)}));
    const Bytes tracks = element(
        0x1654AE6B,
        element(0xAE, joined({number_element(0xD7, 1), number_element(0x73C5, 1), number_element(0x83, 2),
                              text_element(0x86, "A_FLAC"), element(0x63A2, flac_header(info)),
                              element(0xE1, joined({float_element(0xB5, info.rate),
                                                    number_element(0x9F, static_cast<std::uint64_t>(info.channels))}))})));
    const Bytes timecode = number_element(0xE7, 0);
    const Bytes block_start = {0x81, 0x00, 0x00, 0x80};  // track 1, time 0, a key frame
    std::uint64_t cluster_size = timecode.size();
    for (const Bytes& packet : packets) cluster_size += element_head(0xA3, 0).size() + block_start.size() + packet.size();
    const Bytes cluster_head = element_head(0x1F43B675, cluster_size);
    const std::uint64_t segment_size = segment_info.size() + tracks.size() + cluster_head.size() + cluster_size;

    Bytes out = joined({ebml, element_head(0x18538067, segment_size), segment_info, tracks, cluster_head, timecode});
    out.reserve(out.size() + cluster_size);
    for (const Bytes& packet : packets) {
        const Bytes head = element_head(0xA3, block_start.size() + packet.size());
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), block_start.begin(), block_start.end());
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

}  // namespace dz::test
