// FLAC decoded on several threads with exactly the result of one decoder. Internal to the
// decoder road (audio_file.cpp); not for other modules.
//
// FLAC frames decode on their own: the packets go in batches to a pool of threads, each batch
// decoded whole by a decoder of its own, and the reading thread takes the batches back in
// stream order. Every packet is decoded to its end by one decoder, as a single decoder does, so
// the frames are the same ones, with malformed parts left out the same way. (The codec's own
// frame threading would take only the first frame of a packet that holds several, as the
// parser makes of a damaged stream, and so lose audio.)
//
// The one thing a FLAC decoder that has read STREAMINFO carries from frame to frame is the
// sample rate: a frame whose header says "the stream's rate" gets the rate of the last frame
// that stated one. (Its depth and sample format stay those of STREAMINFO, and the channel count
// is each frame's own.) The pool's decoders therefore start every batch fresh, believing in a
// rate no header can state, and the reading thread, which knows the rate in force where each
// batch begins, gives it to the frames that report the unstated one. A stream without
// STREAMINFO takes its depth and format from its first frame, so it is decoded by one decoder.
//
// Memory: a batch holds its packets and at most 2 x 131072 decoded samples; the batches in
// flight hold at most 64 MiB, and never more than the load's budget has room for beside the
// audio already taken (at least one packet is always in flight, as with one decoder).
//
// Threads: the reading thread calls every member; the pool's own threads live from start() to
// the destructor.
#pragma once
#include <cstddef>
#include <memory>

#include "io/decoder_internal.h"

namespace dz::decoder_internal {

class FlacPool {
public:
    FlacPool();
    FlacPool(const FlacPool&) = delete;
    FlacPool& operator=(const FlacPool&) = delete;
    ~FlacPool();

    // Starts `threads` threads for a FLAC stream with these codec parameters, each batch being
    // `packets_per_batch` packets. False when the stream is not for the pool (it has no
    // STREAMINFO, or one stating no rate: its decoder takes more from the first frames) or
    // fewer than two threads run: the stream is then decoded by one decoder.
    bool start(const AVCodec* decoder, const AVCodecParameters& par, AVRational time_base, int threads,
               std::size_t packets_per_batch);

    // Takes the packet's data (the packet is left blank) and hands what has come back decoded,
    // in stream order, to `sink`. False when decoding ends: the decoder failed for good, or the
    // sink refused a buffer.
    bool add(AVPacket* packet, BlockSink& sink);

    // At the end of the stream: decodes what is left and hands it to `sink`. False as for add.
    bool finish(BlockSink& sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dz::decoder_internal
