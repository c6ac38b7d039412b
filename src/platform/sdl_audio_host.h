// SdlAudioHost: the AudioHost seam on SDL2 audio.
//
// Done: device names from SDL (capture and playback lists merged by name), the default
// device's configuration from SDL_GetDefaultAudioInfo / SDL_GetAudioDeviceSpec, a buffer-size
// range of 32..4096 frames so that the requested size takes effect (the size SDL grants is the
// one reported), streams for i16, i32, u16 and f32 samples, removed devices reported through
// the stream's error callback (poll), block instants estimated from the monotonic clock and the
// buffer size (SDL gives none).
// Missing: f64 streams (SDL has no such format: the build fails with a clear text); SDL's
// device latency beyond one buffer is not known, so the instants are one buffer apart.
//
// Threads: the main thread calls every member; SDL runs the data callbacks on its audio
// threads. Enumeration is cached and redone only on refresh_devices() or after a device was
// removed.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_host.h"

namespace dz {

class SdlAudioHost : public AudioHost {
public:
    // Initializes SDL's audio subsystem (SDL_AUDIODRIVER picks the driver, as usual).
    SdlAudioHost();
    ~SdlAudioHost() override;
    SdlAudioHost(const SdlAudioHost&) = delete;
    SdlAudioHost& operator=(const SdlAudioHost&) = delete;

    Result<std::vector<AudioDevice>> devices() override;
    void refresh_devices() override;
    std::optional<AudioDevice> default_input_device() override;
    std::optional<AudioDevice> default_output_device() override;
    Result<DeviceConfig> default_input_config(const AudioDevice& device) override;
    Result<DeviceConfig> default_output_config(const AudioDevice& device) override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                            const StreamConfig& config,
                                                            SampleFormat format,
                                                            InputDataCallback data,
                                                            StreamErrorCallback error) override;
    Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                             const StreamConfig& config,
                                                             SampleFormat format,
                                                             OutputDataCallback data,
                                                             StreamErrorCallback error) override;
    void poll() override;
    std::string name() const override;

    class Stream;

private:
    Result<DeviceConfig> default_config(const AudioDevice& device, bool capture);
    std::optional<AudioDevice> default_device(bool capture);
    Result<std::unique_ptr<AudioStream>> build(const AudioDevice& device,
                                               const StreamConfig& config, SampleFormat format,
                                               bool capture, InputDataCallback in,
                                               OutputDataCallback out, StreamErrorCallback error);

    bool initialized_ = false;
    std::string init_error_;
    std::optional<std::vector<AudioDevice>> cache_;
    std::vector<Stream*> live_;
    friend class Stream;
};

}  // namespace dz
