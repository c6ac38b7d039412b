// SdlAudioHost: SDL2 audio behind the AudioHost seam. See sdl_audio_host.h for what is done
// and what is missing.
#include "platform/sdl_audio_host.h"

#include <SDL.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>

namespace dz {

namespace {

// Frames per block, offered with each configuration that to_config builds. Both ends fit the
// 16-bit `samples` field that Stream::open fills from the requested size.
constexpr BufferSizeRange kSdlBufferRange{32, 4096};

// Joins whole seconds and nanoseconds: 5 s and 250,000,000 ns give 5.25. `ts` starts at zero, so a
// failed clock read yields 0 rather than garbage.
double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The SYS names stand for the machine's own byte order, so a format in the opposite order ends in
// the default branch and has no counterpart here.
std::optional<SampleFormat> from_sdl(SDL_AudioFormat format) {
    switch (format) {
        case AUDIO_S8: return SampleFormat::I8;
        case AUDIO_U8: return SampleFormat::U8;
        case AUDIO_S16SYS: return SampleFormat::I16;
        case AUDIO_U16SYS: return SampleFormat::U16;
        case AUDIO_S32SYS: return SampleFormat::I32;
        case AUDIO_F32SYS: return SampleFormat::F32;
        default: return std::nullopt;
    }
}

// Covers fewer formats than from_sdl: a sample format without a case here makes Stream::open fail
// before SDL is asked for a device.
std::optional<SDL_AudioFormat> to_sdl(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return AUDIO_S16SYS;
        case SampleFormat::U16: return AUDIO_U16SYS;
        case SampleFormat::I32: return AUDIO_S32SYS;
        case SampleFormat::F32: return AUDIO_F32SYS;
        default: return std::nullopt;
    }
}

// The default branch answers for I32 and F32. Other formats don't reach the audio callback,
// because to_sdl has already refused them in Stream::open.
std::size_t bytes_per_sample(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        default: return 4;
    }
}

// A spec may come back with fields left at zero when the driver doesn't know them. Each such field
// gets a usable value: 0 channels become 2, 0 Hz becomes 48000, and an unmatched format becomes
// F32.
DeviceConfig to_config(const SDL_AudioSpec& spec) {
    DeviceConfig config;
    config.channels = spec.channels > 0 ? spec.channels : 2;
    config.sample_rate = spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : 48000;
    config.format = from_sdl(spec.format).value_or(SampleFormat::F32);
    config.buffer_range = kSdlBufferRange;
    return config;
}

}  // namespace

// One SDL device and the callbacks it feeds. The host must outlive its streams, since the
// destructor reaches into the host's `live_`. The object must also stay at one address while the
// device is open, because SDL holds a raw pointer to it.
class SdlAudioHost::Stream : public AudioStream {
public:
    Stream(SdlAudioHost* host, bool capture, std::string device_name, SampleFormat format,
           InputDataCallback in, OutputDataCallback out, StreamErrorCallback error)
        : host_(host), capture_(capture), device_name_(std::move(device_name)), format_(format),
          in_(std::move(in)), out_(std::move(out)), error_(std::move(error)) {}

    ~Stream() override {
        // SDL_CloseAudioDevice waits for a running callback, so the callbacks (and the states
        // they hold) are destroyed here, on the main thread, after the last block.
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        // Takes this stream out of the host's list, so that poll() doesn't follow a pointer to a
        // destroyed object.
        auto& live = host_->live_;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }

    // Opens the device paused; blocks start to flow only after play(). On failure `device_` stays
    // 0, which the destructor and check_status() read as "nothing open".
    Status open(const StreamConfig& config) {
        auto sdl_format = to_sdl(format_);
        if (!sdl_format) {
            return fail(fmt::format("SDL cannot open a {} stream", sample_format_name(format_)));
        }
        SDL_AudioSpec desired{};
        desired.freq = static_cast<int>(config.sample_rate);
        desired.format = *sdl_format;
        desired.channels = static_cast<Uint8>(std::min<int>(config.channels, 255));
        // Without a fixed size the request is 0, which leaves the block size to SDL.
        desired.samples = static_cast<Uint16>(config.fixed_buffer_frames.value_or(0));
        desired.callback = &Stream::trampoline;
        desired.userdata = this;
        // A fixed size is kept exactly (SDL buffers as needed); otherwise SDL's size is taken.
        const int allowed = config.fixed_buffer_frames ? 0 : SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
        SDL_AudioSpec obtained{};
        // An empty name means the default device, which SDL expects as a null pointer.
        const char* name = device_name_.empty() ? nullptr : device_name_.c_str();
        device_ = SDL_OpenAudioDevice(name, capture_ ? 1 : 0, &desired, &obtained, allowed);
        if (device_ == 0) return fail(SDL_GetError());
        // Rate, format and channels are not in `allowed`, so SDL converts where the hardware
        // differs and the callback can rely on `format_`. Only the block size may differ from the
        // request, hence it is read back from `obtained`.
        frames_ = obtained.samples;
        rate_ = obtained.freq > 0 ? obtained.freq : desired.freq;
        return Ok{};
    }

    // `started_` is set before the status check, so a device found stopped here is also seen by
    // the next check_status(), which passes it to the error callback.
    Status play() override {
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
        if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            return fail("the audio device stopped");
        }
        return Ok{};
    }

    std::optional<std::uint32_t> granted_buffer_frames() const override { return frames_; }

    // Main thread: reports a device that stopped on its own (removed), once; true then.
    bool check_status() {
        // Skips streams already reported, not open or not yet played, so the error callback runs
        // at most once per stream.
        if (reported_ || device_ == 0 || !started_) return false;
        if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            reported_ = true;
            if (error_) {
                error_(fmt::format("the audio device {} was removed",
                                   device_name_.empty() ? "(default)" : device_name_));
            }
            return true;
        }
        return false;
    }

private:
    // Audio thread.
    static void SDLCALL trampoline(void* userdata, Uint8* data, int len) {
        auto* self = static_cast<Stream*>(userdata);
        // `count` is samples over all channels, not frames: 4096 bytes of F32 are 1024 samples,
        // which in stereo is 512 frames.
        const std::size_t count = static_cast<std::size_t>(len) / bytes_per_sample(self->format_);
        BlockTiming timing;
        timing.callback_instant = clock_seconds(CLOCK_MONOTONIC);
        // The length of one block: 512 frames at 48000 Hz last about 10.7 ms.
        const double buffer_seconds = self->rate_ > 0 ? static_cast<double>(self->frames_) / self->rate_ : 0.0;
        // SDL reports no instants: a captured block began one buffer ago, a played block is
        // heard one buffer from now.
        timing.stream_instant = self->capture_ ? timing.callback_instant - buffer_seconds
                                               : timing.callback_instant + buffer_seconds;
        // A wall clock set before 1970 would read negative; it is held at 0.
        timing.wall_now = std::max(clock_seconds(CLOCK_REALTIME), 0.0);
        // The same buffer serves both directions: `in_` reads what was captured, `out_` must fill
        // all `count` samples, as SDL plays whatever the buffer then holds.
        if (self->capture_) {
            self->in_(data, count, timing);
        } else {
            self->out_(data, count, timing);
        }
    }

    SdlAudioHost* host_;
    bool capture_;
    std::string device_name_;
    SampleFormat format_;
    InputDataCallback in_;
    OutputDataCallback out_;
    StreamErrorCallback error_;
    // 0 is SDL's invalid device id and means that no device is open.
    SDL_AudioDeviceID device_ = 0;
    // `frames_` and `rate_` are written in open(), while the device is still paused, and only read
    // afterwards. The audio thread therefore needs no lock for them.
    std::uint32_t frames_ = 0;
    int rate_ = 0;
    bool reported_ = false;
    bool started_ = false;
};

// A failure is kept in `init_error_` instead of thrown: the host still exists, and devices(),
// default_config() and build() return that text.
SdlAudioHost::SdlAudioHost() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            init_error_ = SDL_GetError();
            return;
        }
    } else {
        SDL_InitSubSystem(SDL_INIT_AUDIO);  // balanced by the destructor's quit
    }
    initialized_ = true;
}

// SDL counts the starts of a subsystem, so this quit gives back only the host's own start and
// leaves audio running for another user of it.
SdlAudioHost::~SdlAudioHost() {
    if (initialized_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string SdlAudioHost::name() const {
    const char* driver = initialized_ ? SDL_GetCurrentAudioDriver() : nullptr;
    return driver ? driver : "";
}

// Merges SDL's two lists into one entry per name. A headset listed for playback and for capture
// becomes one device with both flags set.
Result<std::vector<AudioDevice>> SdlAudioHost::devices() {
    if (!initialized_) return fail(init_error_);
    if (cache_) return *cache_;
    std::vector<AudioDevice> list;
    auto add = [&](const char* name, bool capture) {
        if (!name || !*name) return;  // a device whose name cannot be read is left out
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const AudioDevice& d) { return d.name == name; });
        // The name doubles as the id, since SDL opens a device by its name.
        if (it == list.end()) it = list.insert(list.end(), AudioDevice{name, name, false, false});
        (capture ? it->has_input : it->has_output) = true;
    };
    // Playback (0) comes first, then capture (1). The count must be asked for before the names,
    // because the indices refer to the list it refreshes. A count of -1 (list unknown) simply
    // skips the loop.
    for (int capture = 0; capture < 2; ++capture) {
        const int count = SDL_GetNumAudioDevices(capture);
        for (int i = 0; i < count; ++i) add(SDL_GetAudioDeviceName(i, capture), capture != 0);
    }
    cache_ = list;
    return list;
}

void SdlAudioHost::refresh_devices() { cache_.reset(); }

// The device returned from SDL's default query has an empty id, which default_config() and
// Stream::open() take as "the default". The fallback below returns a listed device with its name
// as id instead.
std::optional<AudioDevice> SdlAudioHost::default_device(bool capture) {
    if (!initialized_) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, capture ? 1 : 0) == 0) {
        AudioDevice device{"", name ? name : "", capture, !capture};
        // SDL allocated the name and leaves freeing it to the caller; `device` has its own copy by
        // now.
        SDL_free(name);
        if (device.name.empty()) device.name = capture ? "Default input" : "Default output";
        return device;
    }
    // Drivers without a default query: the first listed device is the default.
    auto list = devices();
    if (list) {
        for (const auto& d : *list) {
            if (capture ? d.has_input : d.has_output) return d;
        }
    }
    return std::nullopt;
}

std::optional<AudioDevice> SdlAudioHost::default_input_device() { return default_device(true); }
std::optional<AudioDevice> SdlAudioHost::default_output_device() { return default_device(false); }

// An empty id asks for the default device's spec. Any other id is searched by name in SDL's
// current list, not in `cache_`, so a device unplugged since the last enumeration can be told as
// unavailable.
Result<DeviceConfig> SdlAudioHost::default_config(const AudioDevice& device, bool capture) {
    if (!initialized_) return fail(init_error_);
    SDL_AudioSpec spec{};
    if (device.id.empty()) {
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, capture ? 1 : 0) != 0) return fail(SDL_GetError());
        SDL_free(name);
        return to_config(spec);
    }
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0);
        if (name && device.id == name) {
            if (SDL_GetAudioDeviceSpec(i, capture ? 1 : 0, &spec) != 0) return fail(SDL_GetError());
            return to_config(spec);
        }
    }
    return fail(fmt::format("the audio device {} is not available", device.name));
}

Result<DeviceConfig> SdlAudioHost::default_input_config(const AudioDevice& device) {
    return default_config(device, true);
}
Result<DeviceConfig> SdlAudioHost::default_output_config(const AudioDevice& device) {
    return default_config(device, false);
}

// Shared by both directions: the caller passes one data callback and null for the other, and
// `capture` decides which one the audio thread calls.
Result<std::unique_ptr<AudioStream>> SdlAudioHost::build(const AudioDevice& device,
                                                         const StreamConfig& config,
                                                         SampleFormat format, bool capture,
                                                         InputDataCallback in,
                                                         OutputDataCallback out,
                                                         StreamErrorCallback error) {
    if (!initialized_) return fail(init_error_);
    auto stream = std::make_unique<Stream>(this, capture, device.id, format, std::move(in),
                                           std::move(out), std::move(error));
    // Listed before it is opened: if open() fails, `stream` is destroyed on return and its
    // destructor removes the entry again.
    live_.push_back(stream.get());
    if (auto opened = stream->open(config); !opened) return fail(opened.error());
    return std::unique_ptr<AudioStream>(std::move(stream));
}

Result<std::unique_ptr<AudioStream>> SdlAudioHost::build_input_stream(
    const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    InputDataCallback data, StreamErrorCallback error) {
    return build(device, config, format, true, std::move(data), nullptr, std::move(error));
}

Result<std::unique_ptr<AudioStream>> SdlAudioHost::build_output_stream(
    const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    OutputDataCallback data, StreamErrorCallback error) {
    return build(device, config, format, false, nullptr, std::move(data), std::move(error));
}

// Main thread, called repeatedly. An error callback run from here must not create or destroy a
// stream of this host, as that would change `live_` during the loop.
void SdlAudioHost::poll() {
    bool removed = false;
    // check_status() stands first so that it runs for each stream; with `removed` in front, the
    // first removed device would keep the rest from being checked.
    for (Stream* stream : live_) removed = stream->check_status() || removed;
    // A removed device changes the list: enumerate again at the next query.
    if (removed) cache_.reset();
}

}  // namespace dz
