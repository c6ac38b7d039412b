// AudioEngine: device lists, the buffer-size rule, the stream builders and the opening and
// closing of the input and output streams. Main thread only.
#include "engine/audio_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "engine/callbacks.h"

namespace dz {

namespace {

// A function-local static gives the process one mutex, built on first use; C++ makes that first
// use thread-safe.
std::mutex& audio_host_settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Seconds of input the chunk ring holds when the main thread stalls (a long save, say).
constexpr double kChunkRingSeconds = 30.0;

// Takes the first device in the host's order whose name matches exactly and that serves the wanted
// direction, so of two devices with the same name the later one cannot be reached. A failed
// listing and a missing name both give nullopt.
std::optional<AudioDevice> find_device(AudioHost& host, const std::string& name, bool input) {
    auto list = host.devices();
    if (!list) return std::nullopt;
    for (const auto& device : *list) {
        if ((input ? device.has_input : device.has_output) && device.name == name) return device;
    }
    return std::nullopt;
}

// A device without a name is left out, because the name is the key find_device looks it up by
// later. Duplicate names stay in the list.
std::vector<std::string> device_names(AudioHost& host, bool input) {
    audio_host_settings_touch();
    std::vector<std::string> names;
    auto list = host.devices();
    if (!list) return names;
    for (const auto& device : *list) {
        if ((input ? device.has_input : device.has_output) && !device.name.empty()) {
            names.push_back(device.name);
        }
    }
    return names;
}

// Must accept the same formats as the switches in build_input_stream and build_output_stream,
// whose default branch stands for F32. A format added here without a case there would have its
// samples read as float.
bool format_supported(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::U16:
        case SampleFormat::F32:
        case SampleFormat::F64:
            return true;
        default:
            return false;
    }
}

// A stream built by the rule: the first plan, and on failure the default-size retry.
struct BuiltStream {
    std::unique_ptr<AudioStream> stream;
    BufferPlan plan;
};

// Build is called once or twice, each time with a StreamConfig, and has to produce a complete
// stream each time. The returned plan belongs to the attempt that succeeded. For a range of 64 to
// 2048 and a request of 32, the first attempt asks for 64 fixed frames; if that fails, the second
// asks for no fixed size and the plan records 64.
template <typename Build>
Result<BuiltStream> build_with_rule(const DeviceConfig& config, std::uint32_t requested,
                                    Build build) {
    BufferPlan plan = plan_buffer(config.buffer_range, requested);
    StreamConfig stream_config{config.channels, config.sample_rate, plan.fixed_frames};
    auto first = build(stream_config);
    if (!first) {
        // The first error is dropped; only the default-size attempt reports.
        plan = plan_buffer_retry(config.buffer_range);
        stream_config.fixed_buffer_frames = std::nullopt;
        auto second = build(stream_config);
        if (!second) return fail(second.error());
        return BuiltStream{std::move(second.value()), plan};
    }
    return BuiltStream{std::move(first.value()), plan};
}

// The data callbacks the host calls with a device block: the block as samples of type T,
// handed to the engine's callback for that format with the stream's own state.
template <typename T, void (*Callback)(InputCallbackState&, std::span<const T>,
                                       const BlockTiming&) noexcept>
InputDataCallback input_data(std::shared_ptr<InputCallbackState> state) {
    // The callback owns a share of the state, so the state lives as long as the stream that holds
    // the callback. The count n is in samples, not frames: 128 stereo frames arrive as 256. The
    // cast relies on T matching the format the stream was built with.
    return [state = std::move(state)](const void* p, std::size_t n, const BlockTiming& t) {
        Callback(*state, {static_cast<const T*>(p), n}, t);
    };
}

template <typename T, void (*Callback)(OutputCallbackState&, std::span<T>,
                                       const BlockTiming&) noexcept>
OutputDataCallback output_data(std::shared_ptr<OutputCallbackState> state) {
    return [state = std::move(state)](void* p, std::size_t n, const BlockTiming& t) {
        Callback(*state, {static_cast<T*>(p), n}, t);
    };
}

std::uint32_t recorded_frames(const BuiltStream& built) {
    // The size the layer actually granted wins over the rule's guess.
    return built.stream->granted_buffer_frames().value_or(built.plan.recorded_frames);
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "i8";
        case SampleFormat::I16: return "i16";
        case SampleFormat::I24: return "i24";
        case SampleFormat::I32: return "i32";
        case SampleFormat::I64: return "i64";
        case SampleFormat::U8: return "u8";
        case SampleFormat::U16: return "u16";
        case SampleFormat::U32: return "u32";
        case SampleFormat::U64: return "u64";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
    }
    // Reached when the value is none of the enumerators. The switch has no default, so a compiler
    // can warn when a new format lacks a name.
    return "unknown";
}

// Waits for a current holder of the mutex, then returns with it free; the device calls that follow
// are not protected by it.
void audio_host_settings_touch() {
    std::lock_guard lock(audio_host_settings_mutex());
}

std::vector<std::string> input_device_names(AudioHost& host) { return device_names(host, true); }
std::vector<std::string> output_device_names(AudioHost& host) { return device_names(host, false); }

std::optional<std::string> default_output_device_name(AudioHost& host) {
    audio_host_settings_touch();
    auto device = host.default_output_device();
    if (!device || device->name.empty()) return std::nullopt;
    return device->name;
}

// Pairs start at even channels, and an odd last channel appears only as a single. Five channels
// give pairs at 0 and 2, then singles 0 to 4, seven routes in all; one channel gives just the
// single route.
std::vector<ChannelRoute> channel_routes(std::size_t channels) {
    std::vector<ChannelRoute> routes;
    for (std::size_t pair = 0; pair < channels / 2; ++pair) {
        routes.push_back({static_cast<std::uint32_t>(pair * 2), 2});
    }
    for (std::size_t c = 0; c < channels; ++c) routes.push_back({static_cast<std::uint32_t>(c), 1});
    return routes;
}

BufferPlan plan_buffer(std::optional<BufferSizeRange> range, std::uint32_t requested) {
    if (!range) return BufferPlan{std::nullopt, 256, false};
    // The strict comparison also keeps std::clamp within its precondition that the lower bound is
    // not above the upper. With 64 to 2048, a request of 128 stays 128 and a request of 32 becomes
    // 64.
    if (range->min < range->max) {
        std::uint32_t size = std::clamp(requested, range->min, range->max);
        return BufferPlan{size, size, true};
    }
    // A range of one size leaves nothing to choose, so the layer's default is used and the minimum
    // is recorded: 512 to 512 records 512, whatever was requested.
    return BufferPlan{std::nullopt, range->min, false};
}

BufferPlan plan_buffer_retry(std::optional<BufferSizeRange> range) {
    return BufferPlan{std::nullopt, range ? range->min : 256u, false};
}

void stream_error_callback(const std::string& message) {
    // The line is formatted whole and written with one call, so message and line feed stay
    // together when threads report at the same time.
    std::fputs(fmt::format("audio stream error: {}\n", message).c_str(), stderr);
}

Result<std::unique_ptr<AudioStream>> build_input_stream(
    AudioHost& host, const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    ChannelRoute route, std::shared_ptr<EngineShared> shared, ChunkSender chunk_tx) {
    if (!format_supported(format)) {
        return fail(fmt::format("Unsupported input format {}", sample_format_name(format)));
    }
    // The state is made anew for each build, so a retry does not inherit anything from the failed
    // attempt. Once this function returns, the stream's data callback is what keeps it alive.
    auto state = std::make_shared<InputCallbackState>(std::move(shared), std::move(chunk_tx),
                                                      config.channels, route);
    InputDataCallback data;
    switch (format) {
        case SampleFormat::I16: data = input_data<std::int16_t, input_callback_i16>(state); break;
        case SampleFormat::I32: data = input_data<std::int32_t, input_callback_i32>(state); break;
        case SampleFormat::U16: data = input_data<std::uint16_t, input_callback_u16>(state); break;
        case SampleFormat::F64: data = input_data<double, input_callback_f64>(state); break;
        // F32 is the one format that gets here, since format_supported has turned the others away.
        default: data = input_data<float, input_callback_f32>(state); break;
    }
    return host.build_input_stream(device, config, format, std::move(data), stream_error_callback);
}

Result<std::unique_ptr<AudioStream>> build_output_stream(
    AudioHost& host, const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    std::shared_ptr<EngineShared> shared, std::shared_ptr<std::atomic<std::size_t>> route,
    StreamErrorCallback on_error) {
    if (!format_supported(format)) {
        return fail(fmt::format("Unsupported output format {}", sample_format_name(format)));
    }
    // The block size given to the state is at least 4096 frames: a fixed 128 or the layer's
    // default gives 4096, a fixed 8192 stays 8192.
    const std::size_t block = std::max<std::uint32_t>(config.fixed_buffer_frames.value_or(4096), 4096);
    auto state = std::make_shared<OutputCallbackState>(
        std::move(shared), std::move(route), config.channels,
        static_cast<double>(config.sample_rate), block);
    OutputDataCallback data;
    switch (format) {
        case SampleFormat::I16: data = output_data<std::int16_t, output_callback_i16>(state); break;
        case SampleFormat::I32: data = output_data<std::int32_t, output_callback_i32>(state); break;
        case SampleFormat::U16: data = output_data<std::uint16_t, output_callback_u16>(state); break;
        case SampleFormat::F64: data = output_data<double, output_callback_f64>(state); break;
        default: data = output_data<float, output_callback_f32>(state); break;
    }
    return host.build_output_stream(device, config, format, std::move(data), std::move(on_error));
}

// --- AudioEngine -------------------------------------------------------------------------------

AudioEngine::AudioEngine(AudioHost& host, std::shared_ptr<const Doc> doc,
                         std::shared_ptr<const TempoMap> tempo_map)
    : shared(std::make_shared<EngineShared>(std::move(doc), std::move(tempo_map))),
      output_route(std::make_shared<std::atomic<std::size_t>>(1)),
      host_(&host) {
    // Room before any input opens (tests and tools may send on chunk_tx directly); the pages
    // are not touched until used. open_input grows it to the stream's needs.
    auto channel = std::make_shared<ChunkChannel>(std::size_t{1} << 20);
    // Both ends refer to the same channel; open_input later enlarges it through the sender.
    chunk_rx = ChunkReceiver(channel);
    chunk_tx = ChunkSender(channel);
}

AudioEngine::~AudioEngine() {
    // Streams first: their callbacks hold references into the shared record.
    input_stream.reset();
    output_stream.reset();
    // The pointer is null in an engine that has been moved from. With both streams destroyed, no
    // callback can still be reading a document released here.
    if (shared) shared->release_retired();
}

// Streams may run across a move: their callbacks hold shared pointers to the record, the route and
// the failure text, not a pointer to the engine.
AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;

// The old input is closed before anything is checked, so a failure at any step leaves no input
// open. The rate, channel and device fields may by then already describe the device that failed.
Status AudioEngine::open_input(std::optional<std::string> device_name, bool record) {
    // Has to come first: the channel and the shared fields are reset below on the assumption that
    // no input callback is running.
    stop_input();
    audio_host_settings_touch();

    // Unlike open_output, a named device that is missing is an error here and does not fall back
    // to the default.
    std::optional<AudioDevice> device =
        device_name ? find_device(*host_, *device_name, true) : host_->default_input_device();
    if (!device) return fail("No audio input device found");

    auto config = host_->default_input_config(*device);
    if (!config) return fail(config.error());

    input_channels = config->channels;
    ChannelRoute route = input_route;
    // A route the device cannot serve is replaced for this opening only; input_route keeps the
    // request for a later, wider device. A mono device asked for {0, 2} gets {0, 1}, and an
    // eight-channel device asked for {8, 2} gets {0, 2}.
    if (route.count < 1 || route.count > 2 || route.first + route.count > input_channels) {
        route = ChannelRoute{0, std::clamp<std::uint32_t>(input_channels, 1, 2)};
    }
    input_width = route.count;

    input_rate = config->sample_rate;
    shared->input_rate = config->sample_rate;
    input_device = device_name;

    // Room for a stall of the main thread; nothing is sending now (the input is closed).
    if (auto* channel = chunk_tx.channel()) {
        // At 48000 Hz and a stereo route this is 1440000 * 2 = 2880000 samples.
        channel->reserve(static_cast<std::size_t>(kChunkRingSeconds * config->sample_rate) *
                         route.count);
    }
    // Chunks left over from the previous input are discarded, so they cannot end up in the new
    // recording.
    chunk_rx.drain();

    // Kept so that a later change of route, output or buffer size can reopen the input in the same
    // mode.
    input_record = record;
    shared->in_anchor_wall = 0.0;
    shared->reanchor = true;
    // Set before play(), so the first callback already sees it; for that reason both failure paths
    // below must clear it again.
    shared->recording = record;

    auto built = build_with_rule(*config, buffer_frames, [&](const StreamConfig& stream_config) {
        return build_input_stream(*host_, *device, stream_config, config->format, route, shared,
                                  chunk_tx);
    });
    if (!built) {
        shared->recording = false;
        return fail(built.error());
    }
    // Needed before the monitor target below, which adds this size.
    input_buffer_frames = recorded_frames(*built);
    input_fixed_buffer = built->plan.fixed;

    const double in_rate = config->sample_rate;
    // The output's buffer expressed in input frames, rounded up: 256 frames at 48000 Hz are 235.2
    // at 44100 Hz, so 236. The rate is held at 1 or more to avoid dividing by zero.
    const double out_part = std::min(
        std::ceil(static_cast<double>(output_buffer_frames) * in_rate /
                  static_cast<double>(std::max<std::uint32_t>(output_rate, 1))),
        4294967295.0);
    // One output block, one input block and 32 frames of margin, but no less than 2 ms of input.
    // With 236 from above and an input buffer of 128 this is 396, well over the 88 frames that 2
    // ms make. The cap comes before the cast because converting a double that does not fit the
    // integer type is undefined.
    const double target = std::max(out_part + input_buffer_frames + 32.0, std::trunc(0.002 * in_rate));
    shared->monitor_target = static_cast<std::uint32_t>(std::min(target, 4294967295.0));

    if (auto started = built->stream->play(); !started) {
        shared->recording = false;
        return fail(started.error());  // the built stream is released here
    }
    // The member is set only once the stream runs, so has_input() is not true for one that failed
    // to start.
    input_stream = std::move(built->stream);
    return Ok{};
}

void AudioEngine::stop_input() {
    shared->recording = false;
    // The stream goes before the queue is emptied: its destructor returns after the last callback,
    // so nothing can refill the queue afterwards.
    input_stream.reset();
    std::lock_guard lock(shared->monitor_fifo.mutex);
    shared->monitor_fifo.value.clear();
}

void AudioEngine::set_input_route(std::uint32_t first, std::uint32_t count) {
    ChannelRoute route{first, count};
    // Compares with the last request, not with the route in use, which may be open_input's
    // fallback. Without an open input the new route just waits for the next opening.
    if (route == input_route) return;
    input_route = route;
    if (input_stream) (void)open_input(input_device, input_record);
}

// A failure returns early and leaves output_stream untouched, so a stream still running at the
// call keeps running. The setters below close it first, and after a failure there they have no
// output.
void AudioEngine::open_output() {
    default_output_name_.reset();
    if (output_none) {
        output_stream.reset();
        output_label = "None";
        return;
    }
    audio_host_settings_touch();
    std::optional<AudioDevice> device;
    if (output_device) device = find_device(*host_, *output_device, false);
    // A chosen device that is absent gives way to the system default. output_device keeps the
    // chosen name, so the next opening looks for it again, while output_label shows the device
    // really in use.
    if (!device) device = host_->default_output_device();
    if (!device) {
        output_error = "No audio output device found";
        return;
    }
    output_label = device->name;

    auto config = host_->default_output_config(*device);
    if (!config) {
        output_error = fmt::format("Output config: {}", config.error());
        return;
    }
    output_rate = config->sample_rate;
    output_channels = config->channels;

    // Each stream reports into a record of its own, so a late report of a replaced stream
    // cannot close its successor.
    auto failure = std::make_shared<StreamFailure>();
    // Captures the record and not the engine, since it may run on any thread and the engine may
    // move.
    auto on_error = [failure](const std::string& message) {
        stream_error_callback(message);
        std::lock_guard lock(failure->mutex);
        // The first report wins; later ones, often consequences of it, are still printed but do
        // not replace the text.
        if (!failure->message) failure->message = message;
    };
    auto built = build_with_rule(*config, buffer_frames, [&](const StreamConfig& stream_config) {
        return build_output_stream(*host_, *device, stream_config, config->format, shared,
                                   output_route, on_error);
    });
    if (!built) {
        output_error = built.error();
        return;
    }
    // A stream that cannot start is released and reported like one that cannot be built.
    if (auto started = built->stream->play(); !started) {
        output_error = started.error();
        return;
    }
    // Recorded after play() has succeeded, so a failed start leaves the earlier sizes in place.
    output_buffer_frames = recorded_frames(*built);
    output_fixed_buffer = built->plan.fixed;
    // The old stream goes only now that the new one runs.
    output_stream = std::move(built->stream);
    output_failure_ = std::move(failure);
}

OutputChoice AudioEngine::output_choice() const {
    // Tested first: output_none outranks a device name.
    if (output_none) return NoOutput{};
    if (output_device) return NamedOutput{*output_device};
    return DefaultOutput{};
}

void AudioEngine::set_output_device(const OutputChoice& choice) {
    if (choice == output_choice()) return;
    shared->playing = false;
    if (const auto* named = std::get_if<NamedOutput>(&choice)) {
        output_none = false;
        output_device = named->name;
    } else {
        output_none = std::holds_alternative<NoOutput>(choice);
        output_device.reset();
    }
    output_stream.reset();
    // Cleared before the opening, so that an error found afterwards belongs to the new choice.
    output_error.reset();
    open_output();
    // The input is reopened although its own device did not change, because open_input derives the
    // monitor target from the output's rate and buffer size. It therefore has to follow
    // open_output.
    if (input_stream) (void)open_input(input_device, input_record);
}

void AudioEngine::set_buffer_frames(std::uint32_t frames) {
    if (frames == buffer_frames) return;
    buffer_frames = frames;
    output_stream.reset();
    // The output comes before the input here too, so that the monitor target is computed from the
    // new output size.
    open_output();
    if (input_stream) (void)open_input(input_device, input_record);
}

void AudioEngine::refresh() {
    host_->refresh_devices();
    default_output_name_.reset();
}

std::optional<std::string> AudioEngine::default_output_name() {
    // The outer optional says whether the host was asked, the inner one what it answered. An
    // answer of "none" is kept as well, so a system without a default output is not queried every
    // frame.
    if (!default_output_name_) default_output_name_ = default_output_device_name(*host_);
    return *default_output_name_;
}

std::string AudioEngine::no_output_reason() const {
    return output_error.value_or("No audio output device found");
}

void AudioEngine::poll() {
    // Comes first so that a removal the host reports during this call is handled below in the same
    // frame.
    host_->poll();
    if (output_stream && output_failure_) {
        std::optional<std::string> failed;
        {
            // The lock ends with this block, before the stream is destroyed. Destruction waits for
            // running callbacks, and an error callback waiting for this mutex would then never
            // finish.
            std::lock_guard lock(output_failure_->mutex);
            failed = std::move(output_failure_->message);
        }
        if (failed) {
            // Nothing renders any more: playback stops instead of showing "playing" for ever.
            output_stream.reset();
            output_failure_.reset();
            shared->playing = false;
            output_error = *failed;
            default_output_name_.reset();  // the default device may be the one that went
        }
    }
    // Runs in every frame, with or without an output stream.
    shared->release_retired();
}

}  // namespace dz
