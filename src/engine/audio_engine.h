// AudioEngine: the main thread's handle on the audio engine, held in AppState::engine.
//
// It owns the streams, the device choices, the recorded-chunk channel and a reference to the
// EngineShared record that the callbacks share. Devices come through the AudioHost seam, which
// is passed in (SDL in the program, a fake in tests); the engine never opens a device by itself
// at construction.
//
// Threads: every member function runs on the main thread. Device enumeration and stream
// opening first take and release the process-wide audio-host settings lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/audio_host.h"
#include "engine/chunk_channel.h"
#include "engine/engine_shared.h"

namespace dz {

// Requested buffer sizes offered by the record options.
inline constexpr std::uint32_t kBufferSizeChoices[] = {32, 64, 128, 256, 512};

class AudioEngine {
public:
    // An engine with no stream open. `host` must outlive the engine. The shared record starts
    // with `doc` and `tempo_map` (either may be null until published).
    explicit AudioEngine(AudioHost& host, std::shared_ptr<const Doc> doc = nullptr,
                         std::shared_ptr<const TempoMap> tempo_map = nullptr);
    ~AudioEngine();  // closes both streams on this thread
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;
    AudioEngine(AudioEngine&&) noexcept;
    AudioEngine& operator=(AudioEngine&&) noexcept;

    // --- Fields, in the order of the record ----------------------------------------------
    ChunkReceiver chunk_rx;  // recorded chunks for the main thread
    ChunkSender chunk_tx;    // cloned into every input stream's callback state
    std::string output_label;                  // device in use; "None" while the output is off
    std::optional<std::string> input_device;   // open input's device name; none: the default
    std::optional<std::string> output_error;   // last failure to open the output
    std::optional<std::string> output_device;  // chosen output name; none: the system default
    std::shared_ptr<EngineShared> shared;
    std::shared_ptr<std::atomic<std::size_t>> output_route;  // route code, read every block
    std::unique_ptr<AudioStream> output_stream;
    std::unique_ptr<AudioStream> input_stream;
    std::size_t input_width = 2;  // channel count of the input route in use
    std::uint16_t output_channels = 2;
    std::uint16_t input_channels = 2;
    ChannelRoute input_route{0, 2};  // as requested, even when the device cannot serve it
    std::uint32_t input_rate = 44100;
    std::uint32_t input_buffer_frames = 0;
    std::uint32_t output_buffer_frames = 0;
    std::uint32_t output_rate = 48000;
    std::uint32_t buffer_frames = 128;  // requested size for both streams
    bool output_fixed_buffer = false;
    bool input_fixed_buffer = false;
    bool input_record = false;
    bool output_none = false;

    // --- Operations ----------------------------------------------------------------------

    // Hands a document to playback (EngineShared::publish_doc).
    void publish_doc(std::shared_ptr<const Doc> doc) { shared->publish_doc(std::move(doc)); }

    // (Re)opens the input stream on `device` (none: the system default input). With `record`
    // the callback sends recorded chunks. Errors: "No audio input device found", the layer's
    // configuration / build / start error text, "Unsupported input format {}".
    Status open_input(std::optional<std::string> device, bool record);
    // Closes the input stream (clears recording, empties the monitor queue).
    void stop_input();
    // Changes the requested input route; reopens a running input (its error is dropped).
    void set_input_route(std::uint32_t first, std::uint32_t count);
    // (Re)opens the output stream for the current choice; failures go to output_error.
    void open_output();
    // Changes the output choice and reopens the streams; nothing when the choice is unchanged.
    void set_output_device(const OutputChoice& choice);
    // Sets the requested buffer size and, when it changed, reopens the output and then a running
    // input (the record options' buffer choice).
    void set_buffer_frames(std::uint32_t frames);
    // Refresh: the host lists its devices again. Reopens nothing and keeps the choice.
    void refresh();
    // The system default output device's name (for the "System default (…)" text). The
    // output picker draws it every frame, so the host is asked once and the answer kept until
    // the devices are listed again, the output is reopened or its stream fails.
    std::optional<std::string> default_output_name();

    // The current choice, from output_none / output_device.
    OutputChoice output_choice() const;
    bool has_output() const { return output_stream != nullptr; }
    bool has_input() const { return input_stream != nullptr; }
    // Why playback cannot run when there is no output stream: output_error when set, else
    // "No audio output device found".
    std::string no_output_reason() const;
    // The output route in use, decoded from output_route.
    ChannelRoute current_output_route() const { return decode_route(output_route->load()); }

    // Main thread, once per frame: releases retired documents and lets the host report removed
    // devices. An output stream that reported an error since the last call (its device was
    // removed, …) is closed: playback stops, and its text becomes output_error, so Play refuses
    // with it until the output is opened again.
    void poll();

    AudioHost& host() const { return *host_; }

private:
    // What the running output stream's error callback reported, read by poll(). The callback
    // may run on any thread; it only stores the text.
    struct StreamFailure {
        std::mutex mutex;
        std::optional<std::string> message;
    };

    AudioHost* host_;
    std::shared_ptr<StreamFailure> output_failure_;
    // default_output_name's answer; absent until asked (the inner value absent: none found).
    std::optional<std::optional<std::string>> default_output_name_;
};

// --- Device lists and routes (main thread) --------------------------------------------------

// Names of all devices that can record / play, in the layer's order (empty on a layer error).
std::vector<std::string> input_device_names(AudioHost& host);
std::vector<std::string> output_device_names(AudioHost& host);
// The system default output device's name, when it can be read.
std::optional<std::string> default_output_device_name(AudioHost& host);
// The routes a device with n channels offers: stereo pairs, then single channels.
std::vector<ChannelRoute> channel_routes(std::size_t channels);

// Locks the process-wide audio-host settings mutex and releases it at once. Every device
// query and stream opening of the engine takes this lock.
void audio_host_settings_touch();

// The buffer-size rule of both streams.
struct BufferPlan {
    std::optional<std::uint32_t> fixed_frames;  // none: the layer's default size
    std::uint32_t recorded_frames = 256;        // the size recorded as opened
    bool fixed = false;
    bool operator==(const BufferPlan&) const = default;
};
// First attempt, for a device range and the requested size.
BufferPlan plan_buffer(std::optional<BufferSizeRange> range, std::uint32_t requested);
// The retry after a failed build: the layer's default size.
BufferPlan plan_buffer_retry(std::optional<BufferSizeRange> range);

// --- Stream builders -------------------------------------------------------------------------

// Builds the input stream with the input callback of `format` (not started).
Result<std::unique_ptr<AudioStream>> build_input_stream(
    AudioHost& host, const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    ChannelRoute route, std::shared_ptr<EngineShared> shared, ChunkSender chunk_tx);
// Writes "audio stream error: {}" and a line feed to the standard error stream.
void stream_error_callback(const std::string& message);

// Builds the output stream with the output callback of `format` (not started).
// `on_error` hears the running stream's failures (stream_error_callback when none is given).
Result<std::unique_ptr<AudioStream>> build_output_stream(
    AudioHost& host, const AudioDevice& device, const StreamConfig& config, SampleFormat format,
    std::shared_ptr<EngineShared> shared, std::shared_ptr<std::atomic<std::size_t>> route,
    StreamErrorCallback on_error = stream_error_callback);

}  // namespace dz
