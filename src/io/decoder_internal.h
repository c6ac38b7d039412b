// The pieces of the decoder road that its two files share: audio_file.cpp reads the stream and
// collects the channels, flac_pool.cpp decodes FLAC on several threads. Not for other modules.
//
// Threads: decode_packet and convert_channel run on whichever thread owns the codec context or
// frame they are given; a BlockSink is fed by the reading thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dz::decoder_internal {

// How the decoding of one packet ended.
enum class PacketEnd {
    Done,     // every frame it held was taken (malformed parts left out)
    Failed,   // the decoder failed for good
    Stopped,  // the taker wanted no more frames
};

// Sends one packet (nullptr: the end of the stream) and hands every frame the decoder then has
// ready to take(frame), which returns false to stop.
template <typename Take>
PacketEnd decode_packet(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame, Take&& take) {
    const int sent = avcodec_send_packet(codec, packet);
    // A malformed packet is skipped, but frames already decoded are still taken.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return PacketEnd::Failed;
    for (;;) {
        const int r = avcodec_receive_frame(codec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return PacketEnd::Done;
        if (r == AVERROR_INVALIDDATA) continue;  // a malformed frame: left out
        if (r < 0) return PacketEnd::Failed;
        const bool more = take(*frame);
        av_frame_unref(frame);
        if (!more) return PacketEnd::Stopped;
    }
}

// Converts channel `c` of a decoded frame (all its samples) to floats, with the usual
// full-scale conversion of integer formats.
void convert_channel(const AVFrame& f, std::size_t c, float* dst);

// Where decoded audio goes, buffer after buffer in stream order.
class BlockSink {
public:
    // Writes the samples of one channel of the buffer being added.
    using Fill = std::function<void(std::size_t channel, float* dst)>;

    // Appends a buffer of `count` frames in `channels` channels, decoded at `rate`: fill(c, dst)
    // writes the `count` samples of channel c, for the channels the sink keeps (c < channels,
    // c < 2). False when the audio would pass the load's budget: decoding stops.
    virtual bool add(int channels, int count, int rate, const Fill& fill) = 0;
    // Appends a decoded frame, decoded at `rate`.
    bool add_frame(const AVFrame& f, int rate) {
        return add(f.ch_layout.nb_channels, f.nb_samples, rate,
                   [&](std::size_t c, float* dst) { convert_channel(f, c, dst); });
    }

    // Bytes the load may still take before its budget, beside the audio already added.
    virtual std::uint64_t room_bytes() const = 0;

protected:
    ~BlockSink() = default;
};

}  // namespace dz::decoder_internal
