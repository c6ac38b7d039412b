// AudioHost: the seam between the audio engine and the platform's audio device layer.
//
// The engine asks the host for devices, their default configurations and buffer-size ranges,
// and builds input and output streams with a data callback and an error callback. The platform
// implementation is src/platform/sdl_audio_host.cpp; tests use tests/support/fake_audio_host.h,
// which calls the real callbacks synchronously.
//
// Threads: every member is called on the main thread. The data callbacks run on the host's
// real-time threads once a stream is started; the error callback may run on any thread.
// Destroying a stream stops it first: when the destructor returns, its callbacks have returned
// and will not be called again, and the callback objects are destroyed on the calling thread.
// A host outlives every stream it built (destroy the AudioEngine before its host).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dz {

// Sample formats a device may report. The streams accept I16, I32, U16, F32 and F64.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The name of a format as the device layer writes it ("i16", "f32", …).
std::string_view sample_format_name(SampleFormat format);

// Minimum and maximum buffer size a device accepts, in frames.
struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BufferSizeRange&) const = default;
};

// A device's default configuration for one direction.
struct DeviceConfig {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_range;  // none: the layer reports no range
};

// What a stream is built with: the device's channel count and rate, and either the layer's
// default buffer size (none) or a fixed number of frames.
struct StreamConfig {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    std::optional<std::uint32_t> fixed_buffer_frames;
    bool operator==(const StreamConfig&) const = default;
};

// One audio device as the host lists it. `id` is the host's own key (opaque to the engine);
// `name` is what the user sees and what preferences store.
struct AudioDevice {
    std::string id;
    std::string name;
    bool has_input = false;
    bool has_output = false;
    bool operator==(const AudioDevice&) const = default;
};

// Timing of one block. The two instants are seconds on the host's monotonic clock: when the
// callback was called, and when the block's first frame was captured (input) or will be heard
// (output). `wall_now` is the wall clock in Unix seconds, read at the callback (0 before 1970).
struct BlockTiming {
    double callback_instant = 0.0;
    double stream_instant = 0.0;
    double wall_now = 0.0;
};

// Data callbacks receive the block's interleaved samples in the stream's sample format:
// `samples` points at `count` values of that type. They must not block or allocate.
using InputDataCallback =
    std::function<void(const void* samples, std::size_t count, const BlockTiming& timing)>;
using OutputDataCallback =
    std::function<void(void* samples, std::size_t count, const BlockTiming& timing)>;
// Reports a running stream's failure (device removed, …) as text.
using StreamErrorCallback = std::function<void(const std::string& message)>;

// A built stream. Not started until play(); destroying it stops and closes it.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual Status play() = 0;
    // The buffer size the layer actually granted, when it reports one.
    virtual std::optional<std::uint32_t> granted_buffer_frames() const { return std::nullopt; }
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // All devices, in the layer's order (cached by hosts whose enumeration is costly).
    virtual Result<std::vector<AudioDevice>> devices() = 0;
    // Enumerates the devices again (the Refresh button); the next devices() sees the result.
    virtual void refresh_devices() {}
    // The system default devices, or none.
    virtual std::optional<AudioDevice> default_input_device() = 0;
    virtual std::optional<AudioDevice> default_output_device() = 0;
    // A device's default configuration for one direction.
    virtual Result<DeviceConfig> default_input_config(const AudioDevice& device) = 0;
    virtual Result<DeviceConfig> default_output_config(const AudioDevice& device) = 0;

    // Builds a stream (not started). The callbacks are moved into the stream.
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(
        const AudioDevice& device, const StreamConfig& config, SampleFormat format,
        InputDataCallback data, StreamErrorCallback error) = 0;
    virtual Result<std::unique_ptr<AudioStream>> build_output_stream(
        const AudioDevice& device, const StreamConfig& config, SampleFormat format,
        OutputDataCallback data, StreamErrorCallback error) = 0;

    // Main thread, once per frame: lets a host notice removed devices and report them through
    // the error callbacks of their streams.
    virtual void poll() {}

    // The host's label (the driver's name).
    virtual std::string name() const { return {}; }
};

}  // namespace dz
