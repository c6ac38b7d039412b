// The FLAC decoder pool (see flac_pool.h): batches of packets, the threads that decode them,
// and the reading thread's side, which takes them back in order and gives the frames the rate
// in force.
#include "io/flac_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace dz::decoder_internal {
namespace {

// The rate the pool's decoders believe in until a frame states one. A frame header states at
// most 655350 Hz (65535 tens of Hz) while STREAMINFO has 20 bits, so only STREAMINFO can give
// this rate: a decoded frame that reports it took its rate from where its batch began.
constexpr int kUnstatedRate = 0xFFFFF;

constexpr std::size_t kStreamInfoBytes = 34;

// What the batches in flight may hold at most, packets and decoded samples.
constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{64} << 20;

// Where the decoder reads STREAMINFO in the codec's extradata: the block alone, or after
// "fLaC" and a block header. None when there is none to read.
std::optional<std::size_t> streaminfo_at(const AVCodecParameters& par) {
    if (!par.extradata || par.extradata_size < static_cast<int>(kStreamInfoBytes)) return std::nullopt;
    if (std::memcmp(par.extradata, "fLaC", 4) != 0) return 0;
    if (par.extradata_size < static_cast<int>(8 + kStreamInfoBytes)) return std::nullopt;
    return 8;
}

// The rate: 20 bits from bit 80 of STREAMINFO.
std::uint32_t streaminfo_rate(const std::uint8_t* info) {
    return (std::uint32_t{info[10]} << 12) | (std::uint32_t{info[11]} << 4) | (info[12] >> 4);
}

void set_streaminfo_rate(std::uint8_t* info, std::uint32_t rate) {
    info[10] = static_cast<std::uint8_t>(rate >> 12);
    info[11] = static_cast<std::uint8_t>(rate >> 4);
    info[12] = static_cast<std::uint8_t>((info[12] & 0x0F) | ((rate & 0x0F) << 4));
}

// A decoder of its own; freed on destruction.
struct Codec {
    AVCodecContext* context = nullptr;

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec() { avcodec_free_context(&context); }

    // Opens a fresh decoder (freeing the one before); false when it cannot.
    bool open(const AVCodec* decoder, const AVCodecParameters& par, AVRational time_base) {
        avcodec_free_context(&context);
        context = avcodec_alloc_context3(decoder);
        if (!context || avcodec_parameters_to_context(context, &par) < 0) return false;
        context->pkt_timebase = time_base;
        context->thread_count = 1;
        return avcodec_open2(context, decoder, nullptr) >= 0;
    }
};

struct Frame {
    AVFrame* frame = av_frame_alloc();

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { av_frame_free(&frame); }
};

// A run of consecutive packets, decoded by one thread of the pool: the shape of each decoded
// frame and the samples of its first two channels as floats.
struct Batch {
    struct Block {
        int channels;
        int count;
        int rate;            // kUnstatedRate: the rate in force where the batch begins
        std::size_t offset;  // channel c's samples at samples[offset + c * count]
    };
    // The samples a batch may hold: 2 channels of eight frames of 16384, the longest common
    // ones. A batch that decodes to more (a crafted stream of longer frames) is decoded again
    // by the reading thread, straight into the channels.
    static constexpr std::size_t kMaxSamples = std::size_t{1} << 18;
    static constexpr std::size_t kSampleBytes = kMaxSamples * sizeof(float);

    std::vector<AVPacket*> packets;
    std::size_t packet_bytes = 0;
    std::vector<Block> blocks;
    std::vector<float> samples;
    PacketEnd end = PacketEnd::Done;
    int end_rate = kUnstatedRate;  // the decoder's rate after the batch
    bool redo = false;             // decode it again on the reading thread
    bool done = false;             // guarded by the pool's mutex

    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        for (AVPacket*& p : packets) av_packet_free(&p);
    }

    // Decodes the packets in order with a fresh decoder, up to a packet it fails on for good.
    void decode(AVCodecContext* codec, AVFrame* frame) {
        samples.reserve(kMaxSamples);
        for (const AVPacket* packet : packets) {
            end = decode_packet(codec, packet, frame, [&](const AVFrame& f) {
                const int n = f.ch_layout.nb_channels;
                const int count = f.nb_samples;
                if (n <= 0 || count <= 0) return true;  // nothing the channels would take
                const std::size_t kept = static_cast<std::size_t>(std::min(n, 2));
                const std::size_t length = static_cast<std::size_t>(count);
                if (samples.size() + kept * length > kMaxSamples) return false;
                const std::size_t offset = samples.size();
                samples.resize(offset + kept * length);
                for (std::size_t c = 0; c < kept; ++c) convert_channel(f, c, samples.data() + offset + c * length);
                blocks.push_back(Block{n, count, f.sample_rate, offset});
                return true;
            });
            if (end == PacketEnd::Stopped) redo = true;
            if (end != PacketEnd::Done) break;
        }
        end_rate = codec->sample_rate;
    }
};

}  // namespace

struct FlacPool::State {
    // Set by start(), then only read.
    const AVCodec* decoder = nullptr;
    AVCodecParameters* neutral = nullptr;  // the stream's, with the unstated rate in STREAMINFO
    AVRational time_base{0, 1};
    std::size_t packets_per_batch = 8;

    // The reading thread's.
    int rate_in_force = 0;  // where the next batch begins
    std::unique_ptr<Batch> filling;
    std::uint64_t held = 0;  // bytes of the batches in flight and of the one filling
    Frame frame;

    // Shared with the threads.
    std::mutex mutex;
    std::condition_variable work;  // a batch was queued, or the pool stops
    std::condition_variable done;  // a batch was decoded
    std::deque<std::unique_ptr<Batch>> order;  // every batch not yet taken back, oldest first
    std::deque<Batch*> queued;                 // those no thread has started
    bool stopping = false;
    std::vector<std::thread> threads;

    ~State() { avcodec_parameters_free(&neutral); }

    // A pool thread: decodes batches, each with a fresh decoder, until the pool stops.
    void run() {
        Codec codec;
        Frame frame;
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return stopping || !queued.empty(); });
                if (stopping) return;
                batch = queued.front();
                queued.pop_front();
            }
            try {
                if (frame.frame && codec.open(decoder, *neutral, time_base)) {
                    batch->decode(codec.context, frame.frame);
                } else {
                    batch->redo = true;
                }
            } catch (const std::exception&) {
                batch->redo = true;  // out of memory here: the reading thread decodes it
            }
            {
                std::lock_guard lock(mutex);
                batch->done = true;
            }
            done.notify_one();
        }
    }

    void submit() {
        held += Batch::kSampleBytes;
        {
            std::lock_guard lock(mutex);
            queued.push_back(filling.get());
            order.push_back(std::move(filling));
        }
        work.notify_one();
    }

    // Decodes one packet here, in order, with `codec`: its frames that report the unstated
    // rate get the rate in force.
    PacketEnd decode_here(AVCodecContext* codec, const AVPacket* packet, BlockSink& sink) {
        const int in_force = rate_in_force;
        const PacketEnd end = decode_packet(codec, packet, frame.frame, [&](const AVFrame& f) {
            return sink.add_frame(f, f.sample_rate == kUnstatedRate ? in_force : f.sample_rate);
        });
        if (codec->sample_rate != kUnstatedRate) rate_in_force = codec->sample_rate;
        return end;
    }

    // Hands a decoded batch to the sink, or decodes it here when the pool could not.
    bool take_back(Batch& batch, BlockSink& sink) {
        held -= batch.packet_bytes + Batch::kSampleBytes;
        if (batch.redo) {
            Codec codec;
            if (!codec.open(decoder, *neutral, time_base)) throw std::bad_alloc();
            for (const AVPacket* packet : batch.packets)
                if (decode_here(codec.context, packet, sink) != PacketEnd::Done) return false;
            return true;
        }
        for (const Batch::Block& b : batch.blocks) {
            const float* samples = batch.samples.data() + b.offset;
            const int rate = b.rate == kUnstatedRate ? rate_in_force : b.rate;
            const bool fits = sink.add(b.channels, b.count, rate, [&](std::size_t c, float* dst) {
                std::copy_n(samples + c * static_cast<std::size_t>(b.count), b.count, dst);
            });
            if (!fits) return false;
        }
        if (batch.end_rate != kUnstatedRate) rate_in_force = batch.end_rate;
        return batch.end == PacketEnd::Done;
    }

    // Takes back the oldest batch once it is decoded.
    bool take_oldest(BlockSink& sink) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex);
            done.wait(lock, [&] { return order.front()->done; });
            batch = std::move(order.front());
            order.pop_front();
        }
        return take_back(*batch, sink);
    }

    // Submits the batch being filled and takes back every batch in flight.
    bool drain(BlockSink& sink) {
        if (filling) submit();
        while (!order.empty())
            if (!take_oldest(sink)) return false;
        return true;
    }
};

FlacPool::FlacPool() : state_(std::make_unique<State>()) {}

FlacPool::~FlacPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->work.notify_all();
    for (auto& t : state_->threads) t.join();
}

bool FlacPool::start(const AVCodec* decoder, const AVCodecParameters& par, AVRational time_base, int threads,
                     std::size_t packets_per_batch) {
    State& s = *state_;
    const auto info = streaminfo_at(par);
    if (!info || threads < 2 || !s.frame.frame) return false;
    const std::uint32_t stated = streaminfo_rate(par.extradata + *info);
    if (stated == 0) return false;
    s.neutral = avcodec_parameters_alloc();
    if (!s.neutral || avcodec_parameters_copy(s.neutral, &par) < 0) return false;
    set_streaminfo_rate(s.neutral->extradata + *info, kUnstatedRate);
    s.decoder = decoder;
    s.time_base = time_base;
    s.packets_per_batch = std::max<std::size_t>(packets_per_batch, 1);
    s.rate_in_force = static_cast<int>(stated);
    if (Codec check; !check.open(decoder, *s.neutral, time_base)) return false;
    for (int i = 0; i < threads; ++i) {
        try {
            s.threads.emplace_back([&s] { s.run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    return s.threads.size() >= 2;
}

bool FlacPool::add(AVPacket* packet, BlockSink& sink) {
    State& s = *state_;
    if (!s.filling) {
        s.filling = std::make_unique<Batch>();
        s.filling->packets.reserve(s.packets_per_batch);  // so keeping a packet cannot fail halfway
    }
    AVPacket* kept = av_packet_alloc();
    if (!kept) throw std::bad_alloc();
    av_packet_move_ref(kept, packet);
    s.filling->packets.push_back(kept);
    s.filling->packet_bytes += static_cast<std::size_t>(kept->size);
    s.held += static_cast<std::uint64_t>(kept->size);
    const std::uint64_t limit = std::min(kMaxHeldBytes, sink.room_bytes());
    if (s.filling->packets.size() >= s.packets_per_batch || s.held > limit) s.submit();
    while (!s.order.empty() && (s.order.size() > 2 * s.threads.size() || s.held > limit))
        if (!s.take_oldest(sink)) return false;
    return true;
}

bool FlacPool::finish(BlockSink& sink) { return state_->drain(sink); }

}  // namespace dz::decoder_internal
