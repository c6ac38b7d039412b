// load_audio_file and the decoder road through FFmpeg.
//
// The decoder is boxed in: it reads through our own AVIOContext on a descriptor we opened, the
// demuxers are limited to the formats we accept, protocols to "file", and any attempt of a
// demuxer to open another resource is refused. So a crafted file can never make it open
// another file or an address.
//
// Sections, in order:
//   the boxed-in input (OpenFile, IoState and its read, seek and open-refusal callbacks);
//   Decoding, the FFmpeg contexts of one load;
//   MapAhead, the helper that maps the channels' pages ahead of the writer;
//   conversion of decoded frames to float channels, and ChannelCollector, which grows them;
//   decode_other_audio, the decoder road (FLAC goes to the pool of flac_pool.cpp);
//   load_audio_file, which picks the WAV reader or it.
#include "io/audio_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
}

#include "base/numeric.h"
#include "base/path_rules.h"
#include "base/utf8.h"
#include "base/replace_file.h"
#include "doc/channel.h"
#include "io/audio_file_internal.h"
#include "io/decoder_internal.h"
#include "io/flac_pool.h"
#include "io/load_budget.h"
#include "io/wav_reader_internal.h"

namespace dz {
namespace {

constexpr const char* kDemuxers = "mp3,flac,ogg,wav,matroska,webm";

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// An open, regular file; closed on destruction.
class OpenFile {
public:
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // Opening never blocks (a FIFO would wait for a writer); anything but a regular file is
    // refused, so a device can never feed the decoder forever.
    Status open(const std::filesystem::path& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return fail(system_error_text(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
        if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
        if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        size = static_cast<std::uint64_t>(st.st_size);
        return Ok{};
    }
    int fd = -1;
    std::uint64_t size = 0;
};

// The state behind our AVIOContext: positioned reads on our descriptor.
struct IoState {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    int read_errno = 0;  // a real read failure, reported instead of a cut-off sample
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<IoState*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(s->fd, buf, static_cast<std::size_t>(size), s->pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s->read_errno = errno;
            return AVERROR(errno);
        }
        if (n == 0) return AVERROR_EOF;
        s->pos += n;
        return static_cast<int>(n);
    }
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<IoState*>(opaque);
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = 0;
    switch (whence) {
        case AVSEEK_SIZE: return s->size;
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = s->pos; break;
        case SEEK_END: base = s->size; break;
        default: return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    s->pos = base + offset;
    return s->pos;
}

// Demuxers that would open a further resource (playlists, references) get a refusal.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Owns the FFmpeg objects of one decode.
struct Decoding {
    IoState io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~Decoding() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
};

// Maps the pages of the channels' reserved buffers on a helper thread, a bounded distance ahead
// of the samples written. The system zeroes every fresh page on its first touch, and for a long
// sample that is a large part of a load; done here it runs beside the decoding instead of in
// the writer's page faults. Only what the stream is about to fill is mapped: a reservation the
// stream never reaches costs at most the distance ahead. A kernel that cannot map pages on
// request refuses the first call and the pages fault in as they are written.
class MapAhead {
public:
    MapAhead() = default;
    MapAhead(const MapAhead&) = delete;
    MapAhead& operator=(const MapAhead&) = delete;
    ~MapAhead() { stop(); }

    // Starts mapping [0, samples) of each buffer; they must stay in place until stop().
    void start(std::vector<float*> buffers, std::size_t samples) {
        stop();
        if (samples * sizeof(float) < kStepBytes) return;  // a few faults; not worth a thread
        buffers_ = std::move(buffers);
        samples_ = samples;
        written_.store(0, std::memory_order_relaxed);
        stop_.store(false, std::memory_order_relaxed);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }

    // How many samples of each buffer the writer has filled.
    void written(std::uint64_t samples) { written_.store(samples, std::memory_order_relaxed); }

    void stop() {
        if (!thread_.joinable()) return;
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

private:
    static constexpr std::size_t kStepBytes = std::size_t{4} << 20;
    static constexpr std::size_t kAheadBytes = std::size_t{32} << 20;

    static bool map_pages(std::uintptr_t begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
        return ::madvise(reinterpret_cast<void*>(begin), bytes, MADV_POPULATE_WRITE) == 0;
#else
        (void)begin;
        (void)bytes;
        return false;
#endif
    }

    void run() {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t step = kStepBytes / sizeof(float);
        const std::size_t ahead = kAheadBytes / sizeof(float);
        for (std::size_t done = 0; done < samples_;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            if (done >= written_.load(std::memory_order_relaxed) + ahead) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const std::size_t next = std::min(samples_, done + step);
            for (float* data : buffers_) {
                // Whole pages only; the partial last one faults in as it is written.
                const auto begin = reinterpret_cast<std::uintptr_t>(data + done) / page * page;
                const auto end = reinterpret_cast<std::uintptr_t>(data + next) / page * page;
                if (end > begin && !map_pages(begin, end - begin)) return;
            }
            done = next;
        }
    }

    std::vector<float*> buffers_;
    std::size_t samples_ = 0;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Converts `count` samples of one channel, at plane[first], plane[first + step], ..., to floats.
void convert(AVSampleFormat fmt, const std::uint8_t* plane, std::size_t first, std::size_t step,
             int count, float* dst) {
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: {
            const auto* s = plane;
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<float>(static_cast<int>(s[first + i * step]) - 128) * (1.0f / 128.0f);
            break;
        }
        case AV_SAMPLE_FMT_S16: {
            const auto* s = reinterpret_cast<const std::int16_t*>(plane);
            for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(s[first + i * step]) * (1.0f / 32768.0f);
            break;
        }
        case AV_SAMPLE_FMT_S32: {
            const auto* s = reinterpret_cast<const std::int32_t*>(plane);
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<float>(s[first + i * step]) * (1.0f / 2147483648.0f);
            break;
        }
        case AV_SAMPLE_FMT_S64: {
            const auto* s = reinterpret_cast<const std::int64_t*>(plane);
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<float>(static_cast<double>(s[first + i * step]) / 9223372036854775808.0);
            break;
        }
        case AV_SAMPLE_FMT_FLT: {
            const auto* s = reinterpret_cast<const float*>(plane);
            for (int i = 0; i < count; ++i) dst[i] = s[first + i * step];
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            const auto* s = reinterpret_cast<const double*>(plane);
            for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(s[first + i * step]);
            break;
        }
        default: std::fill(dst, dst + count, 0.0f); break;
    }
}

}  // namespace

void decoder_internal::convert_channel(const AVFrame& f, std::size_t c, float* dst) {
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const std::uint8_t* plane = planar ? f.extended_data[c] : f.extended_data[0];
    const std::size_t first = planar ? 0 : c;
    const std::size_t step = planar ? 1 : static_cast<std::size_t>(f.ch_layout.nb_channels);
    convert(fmt, plane, first, step, f.nb_samples, dst);
}

namespace {

// Collects decoded buffers into at most two channels of one length.
//
// Memory: each channel is reserved once from the stream's estimated length. Should the stream
// run past it, the rest goes into chunks that are joined at the end; should it end far short of
// it, the channel is cut to size. Either way every sample is copied at most once after it was
// decoded, and the audio never passes `max_bytes`.
class ChannelCollector final : public decoder_internal::BlockSink {
public:
    // `reserve_frames`: the room each channel is reserved with, from the stream's estimated
    // length. `stated_frames`: the length the container states (0 when unknown); the pages of
    // the reservation are mapped ahead of the writer up to it, not into the room past it.
    ChannelCollector(std::uint64_t max_bytes, std::uint64_t reserve_frames, std::uint64_t stated_frames)
        : max_bytes_(max_bytes), reserve_frames_(reserve_frames), stated_frames_(stated_frames) {}

    // Appends a buffer of `n` channels and `count` frames: fill(c, dst) writes the `count`
    // samples of channel c (c < n, c < 2) to dst. False when the audio would pass the budget.
    bool add(int n, int count, int sample_rate, const Fill& fill) override {
        if (n <= 0 || count <= 0) return true;
        if (sample_rate > 0) rate = static_cast<std::uint32_t>(sample_rate);
        if (lanes_.empty()) {
            // The first buffer fixes the channel count; later buffers with other counts are
            // fitted to it (extra channels dropped, missing ones silent) so every channel
            // keeps one length and nothing is written past the list.
            lanes_.resize(static_cast<std::size_t>(std::min(n, 2)));
            const std::uint64_t reserve = std::min(reserve_frames_, max_frames());
            std::vector<float*> reserved;
            for (auto& lane : lanes_) {
                lane.main = Channel::estimated_buffer(static_cast<std::size_t>(reserve));
                reserved.push_back(lane.main.data());
            }
            map_ahead_.start(std::move(reserved), static_cast<std::size_t>(std::min(reserve, stated_frames_)));
        }
        if (frames_ + static_cast<std::uint64_t>(count) > max_frames()) {
            over_budget_ = true;
            return false;
        }
        frames_ += static_cast<std::uint64_t>(count);
        map_ahead_.written(frames_);
        for (std::size_t c = 0; c < lanes_.size(); ++c) {
            float* dst = lanes_[c].append(static_cast<std::size_t>(count));
            if (static_cast<int>(c) >= n) {
                std::fill(dst, dst + count, 0.0f);
                continue;
            }
            fill(c, dst);
        }
        return true;
    }

    std::uint64_t room_bytes() const override {
        return max_bytes_ - frames_ * sizeof(float) * std::max<std::size_t>(lanes_.size(), 1);
    }

    // Whether a buffer was refused for passing the budget.
    bool over_budget() const { return over_budget_; }

    bool empty() const { return lanes_.empty() || frames_ == 0; }

    // The channels, each one buffer of exactly the decoded length.
    std::vector<std::vector<float>> take_channels() {
        map_ahead_.stop();
        std::vector<std::vector<float>> out;
        out.reserve(lanes_.size());
        for (auto& lane : lanes_) out.push_back(lane.join());
        lanes_.clear();
        return out;
    }

    std::uint32_t rate = 0;

private:
    // Chunks that take what runs past the reservation: about 16 MiB each.
    static constexpr std::size_t kChunkSamples = std::size_t{1} << 22;

    struct Lane {
        std::vector<float> main;
        std::vector<std::vector<float>> overflow;

        // Room for `count` more samples at the end; the caller writes all of them.
        float* append(std::size_t count) {
            std::vector<float>* into = &main;
            if (main.capacity() - main.size() < count) {
                if (overflow.empty() || overflow.back().capacity() - overflow.back().size() < count) {
                    overflow.push_back(Channel::new_buffer(std::max(count, kChunkSamples)));
                }
                into = &overflow.back();
            }
            // Only this block is zeroed before it is written, while it sits in the cache.
            const std::size_t at = into->size();
            into->resize(at + count);
            return into->data() + at;
        }

        std::vector<float> join() {
            std::size_t total = main.size();
            for (const auto& chunk : overflow) total += chunk.size();
            // Kept as it is when it fits well; a reservation far beyond the stream is cut.
            if (overflow.empty() && main.capacity() - main.size() <= main.size() / 8 + kChunkSamples) {
                return std::move(main);
            }
            std::vector<float> out = Channel::new_buffer(total);
            out.insert(out.end(), main.begin(), main.end());
            std::vector<float>().swap(main);
            for (auto& chunk : overflow) {
                out.insert(out.end(), chunk.begin(), chunk.end());
                std::vector<float>().swap(chunk);
            }
            overflow.clear();
            return out;
        }
    };

    std::uint64_t max_frames() const {
        return max_bytes_ / (sizeof(float) * std::max<std::size_t>(lanes_.size(), 1));
    }

    std::vector<Lane> lanes_;
    std::uint64_t frames_ = 0;
    std::uint64_t max_bytes_;
    std::uint64_t reserve_frames_;
    std::uint64_t stated_frames_;
    bool over_budget_ = false;
    MapAhead map_ahead_;  // last: stopped before the buffers it maps are freed
};

// Rates above this are no audio we can play; it also bounds the estimate's slack.
constexpr std::uint32_t kMaxRate = 768000;

// The stream's length in frames as the container states it (0 when unknown).
std::uint64_t estimated_frames(const AVFormatContext& format, const AVStream& stream) {
    const int rate = stream.codecpar->sample_rate;
    if (rate <= 0 || static_cast<std::uint32_t>(rate) > kMaxRate) return 0;
    double seconds = 0.0;
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    } else if (format.duration > 0) {
        seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    return to_u64(std::ceil(seconds * rate));
}

// FFmpeg's own allocations are bounded per block: a container that declares a huge
// metadata chunk (a few bytes of RIFF claiming gigabytes of INFO text) would otherwise have
// gigabytes allocated and zeroed while it is probed. Real files need far less per block.
constexpr std::size_t kMaxFfmpegBlock = std::size_t{64} << 20;

void set_up_ffmpeg_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_FATAL);
        av_max_alloc(kMaxFfmpegBlock);
    });
}

}  // namespace

Result<Doc> decode_other_audio(const std::filesystem::path& path) {
    return decode_other_audio(path, load_memory_budget());
}

Result<Doc> decode_other_audio(const std::filesystem::path& path, std::uint64_t max_sample_bytes) {
    return audio_file_internal::decode_other_audio(path, max_sample_bytes, {});
}

Result<Doc> audio_file_internal::decode_other_audio(const std::filesystem::path& path, std::uint64_t max_sample_bytes,
                                                    const FlacPoolChoice& choice) {
    using decoder_internal::decode_packet;
    using decoder_internal::PacketEnd;
    set_up_ffmpeg_once();
    OpenFile file;
    if (auto opened = file.open(path); !opened) return Error{opened.error()};

    Decoding d;
    d.io.fd = file.fd;
    d.io.size = static_cast<std::int64_t>(file.size);
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) return fail(av_error_text(AVERROR(ENOMEM)));
    d.avio = avio_alloc_context(buffer, kIoBuffer, 0, &d.io, &read_packet, nullptr, &seek);
    if (!d.avio) {
        av_free(buffer);
        return fail(av_error_text(AVERROR(ENOMEM)));
    }
    d.format = avformat_alloc_context();
    if (!d.format) return fail(av_error_text(AVERROR(ENOMEM)));
    d.format->pb = d.avio;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.format->io_open = &refuse_io_open;

    // The extension is the probe's hint; the name itself is never opened (our I/O is set).
    std::string hint = "input";
    const std::string path_text = path.native();
    if (auto ext = path_extension(path_text); ext && is_valid_utf8(*ext) && !ext->empty() &&
                                              ext->find('\0') == std::string_view::npos)
        hint += "." + std::string(*ext);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&d.format, hint.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input freed the context on failure; the AVIOContext stays ours.
        d.format = nullptr;
        if (d.io.read_errno != 0) return fail(system_error_text(d.io.read_errno));
        // EINVAL here means the probe named a container outside our list.
        const std::string why =
            opened == AVERROR(EINVAL) ? std::string("not a supported audio format") : av_error_text(opened);
        return fail(fmt::format("Unsupported file: {}", why));
    }
    avformat_find_stream_info(d.format, nullptr);  // best effort; decoding still tells the truth

    const int stream_index = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_index < 0) return fail("No audio track");
    AVStream* stream = d.format->streams[stream_index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) return fail("No audio parameters");
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return fail(fmt::format("Unsupported codec: {}", avcodec_get_name(par->codec_id)));
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec) return fail(av_error_text(AVERROR(ENOMEM)));
    if (int r = avcodec_parameters_to_context(d.codec, par); r < 0) return fail(av_error_text(r));
    d.codec->pkt_timebase = stream->time_base;
    if (int r = avcodec_open2(d.codec, decoder, nullptr); r < 0) return fail(av_error_text(r));

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) return fail(av_error_text(AVERROR(ENOMEM)));

    // The decoded length the container states (duration x rate). It sizes the reservation of
    // the channels, never the file's byte size. When the container read it from the stream
    // itself (not guessed from the bit rate), a stream that states more audio than the budget
    // holds is refused before anything is decoded.
    const std::uint64_t estimated = estimated_frames(*d.format, *stream);
    const std::uint64_t kept_channels = static_cast<std::uint64_t>(std::clamp(par->ch_layout.nb_channels, 1, 2));
    if (d.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        estimated > max_sample_bytes / (sizeof(float) * kept_channels)) {
        return fail(std::string(kNotEnoughMemory));
    }
    // A little room past the estimate (encoder padding, a rounded duration).
    const std::uint64_t reserve = estimated == 0 ? 0 : estimated + estimated / 256 + 2 * std::uint64_t{kMaxRate};
    ChannelCollector collected(max_sample_bytes, reserve, estimated);

    // Takes one decoded frame; false when it passes the budget.
    auto take = [&](const AVFrame& f) { return collected.add_frame(f, f.sample_rate); };

    // FLAC frames decode on their own: whole packets go to a pool of decoders, one per
    // processor. Other codecs carry state from packet to packet and decode here, in order.
    decoder_internal::FlacPool pool;
    const int threads = choice.decoders > 0 ? choice.decoders : std::min(av_cpu_count(), 16);
    const bool pooled = par->codec_id == AV_CODEC_ID_FLAC && !(decoder->capabilities & AV_CODEC_CAP_DELAY) &&
                        pool.start(decoder, *par, stream->time_base, threads, choice.packets_per_batch);

    bool decoder_alive = true;
    while (decoder_alive) {
        const int r = av_read_frame(d.format, d.packet);
        if (r < 0) break;  // end of stream, or a demuxer error: keep what was decoded
        if (d.packet->stream_index != stream_index) {
            av_packet_unref(d.packet);
        } else if (pooled) {
            decoder_alive = pool.add(d.packet, collected);
        } else {
            decoder_alive = decode_packet(d.codec, d.packet, d.frame, take) == PacketEnd::Done;
            av_packet_unref(d.packet);
        }
    }
    if (pooled && decoder_alive) pool.finish(collected);
    if (collected.over_budget()) return fail(std::string(kNotEnoughMemory));
    // A real read failure must not pass for the end of the file.
    if (d.io.read_errno != 0) return fail(system_error_text(d.io.read_errno));
    if (!pooled && decoder_alive) {
        // Drain: the frames the decoder still holds at the end of the stream.
        decode_packet(d.codec, nullptr, d.frame, take);
        if (collected.over_budget()) return fail(std::string(kNotEnoughMemory));
    }

    if (collected.empty()) return fail("The file contains no audio");
    if (collected.rate == 0) return fail("The file states no sample rate");
    Doc doc;
    doc.channels.clear();
    for (auto& c : collected.take_channels()) doc.channels.emplace_back(std::move(c));
    doc.sample_rate = collected.rate;
    doc.depth = Depth::Float32;
    return doc;
}

namespace {

Result<Doc> load_audio_file_unguarded(const std::filesystem::path& path, std::uint64_t max_sample_bytes) {
    const std::string path_text = path.native();
    std::optional<Doc> loaded;
    const auto ext = path_extension(path_text);
    if (ext && is_valid_utf8(*ext) && (ascii_lower(*ext) == "wav" || ascii_lower(*ext) == "wave")) {
        OpenFile file;
        if (file.open(path)) {
            auto wav = wav_internal::read_wav_fd(file.fd, file.size, max_sample_bytes);
            // Audio that does not fit is refused here: the decoder would only find it again.
            if (!wav && wav.error() == kNotEnoughMemory) return Error{wav.error()};
            if (wav) {
                Doc doc;
                doc.channels.clear();
                for (auto& c : wav->audio.channels) doc.channels.emplace_back(std::move(c));
                doc.sample_rate = wav->audio.sample_rate;
                doc.depth = wav->wide ? Depth::Float32 : Depth::Int16;
                loaded = std::move(doc);
            }
        }
        // Any refusal of the WAV reader is dropped; the decoder gets the same path.
    }
    if (!loaded) {
        auto decoded = decode_other_audio(path, max_sample_bytes);
        if (!decoded) return Error{decoded.error()};
        loaded = std::move(decoded.value());
    }
    Doc& doc = *loaded;
    const auto name = path_file_name(path_text);
    doc.filename = name && is_valid_utf8(*name) ? std::string(*name) : std::string();
    const auto stem = path_stem(path_text);
    doc.title = stem && is_valid_utf8(*stem) ? std::string(*stem) : std::string("Sample");
    doc.take_revision();
    return std::move(*loaded);
}

}  // namespace

Result<Doc> load_audio_file(const std::filesystem::path& path) { return load_audio_file(path, load_memory_budget()); }

Result<Doc> load_audio_file(const std::filesystem::path& path, std::uint64_t max_sample_bytes) {
    // The budget refuses what would not fit; an allocation the system still refuses (a machine
    // already short of memory) is the same error, not the end of the program.
    try {
        return load_audio_file_unguarded(path, max_sample_bytes);
    } catch (const std::bad_alloc&) {
        return fail(std::string(kNotEnoughMemory));
    } catch (const std::length_error&) {
        return fail(std::string(kNotEnoughMemory));
    }
}

}  // namespace dz
