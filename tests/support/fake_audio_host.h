// FakeAudioHost: a scripted audio device layer for tests.
//
// Devices are scripted (names, input and output configurations of any sample format, buffer
// ranges, configuration errors); builds and starts can be made to fail; every built stream is
// recorded. `pump_input` / `pump_output` call the real data callbacks synchronously on the
// calling thread with scripted blocks and instants, so tests drive the engine block by block
// without a sound card.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_host.h"

namespace dz {

struct FakeDevice {
    std::string name;
    std::optional<DeviceConfig> input;   // has an input configuration
    std::optional<DeviceConfig> output;  // has an output configuration
    std::optional<std::string> input_config_error;
    std::optional<std::string> output_config_error;
};

// A record of one build request.
struct FakeBuild {
    bool input = false;
    std::string device;
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;
    bool succeeded = false;
};

class FakeAudioHost : public AudioHost {
public:
    class Stream : public AudioStream {
    public:
        Stream(FakeAudioHost* host, bool input, AudioDevice device, StreamConfig config,
               SampleFormat format, InputDataCallback in, OutputDataCallback out,
               StreamErrorCallback error)
            : host_(host), input_(input), device_(std::move(device)), config_(config),
              format_(format), in_(std::move(in)), out_(std::move(out)), error_(std::move(error)) {
            host_->live_.push_back(this);
        }
        ~Stream() override {
            auto& live = host_->live_;
            live.erase(std::remove(live.begin(), live.end(), this), live.end());
            ++host_->closed_streams;
        }
        Status play() override {
            if (host_->play_error) return fail(*host_->play_error);
            playing_ = true;
            return Ok{};
        }
        std::optional<std::uint32_t> granted_buffer_frames() const override {
            return host_->granted_frames;
        }

        bool input() const { return input_; }
        bool playing() const { return playing_; }
        const AudioDevice& device() const { return device_; }
        const StreamConfig& config() const { return config_; }
        SampleFormat format() const { return format_; }
        void call_input(const void* samples, std::size_t count, const BlockTiming& t) const {
            in_(samples, count, t);
        }
        void call_output(void* samples, std::size_t count, const BlockTiming& t) const {
            out_(samples, count, t);
        }
        void report_error(const std::string& message) const { error_(message); }

    private:
        FakeAudioHost* host_;
        bool input_;
        AudioDevice device_;
        StreamConfig config_;
        SampleFormat format_;
        InputDataCallback in_;
        OutputDataCallback out_;
        StreamErrorCallback error_;
        bool playing_ = false;
    };

    // --- Script ----------------------------------------------------------------------------
    std::vector<FakeDevice> devices_script;
    std::optional<std::string> default_input;   // name of the default input device
    std::optional<std::string> default_output;  // name of the default output device
    std::optional<std::string> list_error;      // devices() fails with this text
    int failing_builds = 0;                     // the next N builds fail
    bool fail_fixed_builds = false;             // every build with a fixed size fails
    std::string build_error = "stream build failed";
    std::optional<std::string> play_error;      // play() fails with this text
    std::optional<std::uint32_t> granted_frames;  // what streams report as granted

    // --- Observations ----------------------------------------------------------------------
    std::vector<FakeBuild> builds;
    int closed_streams = 0;
    int refreshes = 0;

    // A device with both directions of the same configuration.
    static FakeDevice duplex(std::string name, std::uint16_t channels = 2,
                             std::uint32_t rate = 48000, SampleFormat format = SampleFormat::F32,
                             std::optional<BufferSizeRange> range = BufferSizeRange{32, 4096}) {
        DeviceConfig config{channels, rate, format, range};
        return FakeDevice{std::move(name), config, config, std::nullopt, std::nullopt};
    }
    // A host with one stereo duplex device "Fake Device", the default both ways.
    static std::unique_ptr<FakeAudioHost> with_default_device() {
        auto host = std::make_unique<FakeAudioHost>();
        host->devices_script.push_back(duplex("Fake Device"));
        host->default_input = "Fake Device";
        host->default_output = "Fake Device";
        return host;
    }

    // --- AudioHost ---------------------------------------------------------------------------
    Result<std::vector<AudioDevice>> devices() override {
        if (list_error) return fail(*list_error);
        std::vector<AudioDevice> list;
        for (std::size_t i = 0; i < devices_script.size(); ++i) list.push_back(info(i));
        return list;
    }
    void refresh_devices() override { ++refreshes; }
    std::optional<AudioDevice> default_input_device() override { return by_name(default_input, true); }
    std::optional<AudioDevice> default_output_device() override {
        return by_name(default_output, false);
    }
    Result<DeviceConfig> default_input_config(const AudioDevice& device) override {
        const FakeDevice* d = find(device.id);
        if (!d) return fail("device not found");
        if (d->input_config_error) return fail(*d->input_config_error);
        if (!d->input) return fail("no input configuration");
        return *d->input;
    }
    Result<DeviceConfig> default_output_config(const AudioDevice& device) override {
        const FakeDevice* d = find(device.id);
        if (!d) return fail("device not found");
        if (d->output_config_error) return fail(*d->output_config_error);
        if (!d->output) return fail("no output configuration");
        return *d->output;
    }
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                            const StreamConfig& config,
                                                            SampleFormat format,
                                                            InputDataCallback data,
                                                            StreamErrorCallback error) override {
        if (!admit(true, device, config, format)) return fail(build_error);
        return std::unique_ptr<AudioStream>(std::make_unique<Stream>(
            this, true, device, config, format, std::move(data), nullptr, std::move(error)));
    }
    Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                             const StreamConfig& config,
                                                             SampleFormat format,
                                                             OutputDataCallback data,
                                                             StreamErrorCallback error) override {
        if (!admit(false, device, config, format)) return fail(build_error);
        return std::unique_ptr<AudioStream>(std::make_unique<Stream>(
            this, false, device, config, format, nullptr, std::move(data), std::move(error)));
    }
    std::string name() const override { return "fake"; }

    // --- Driving the callbacks -------------------------------------------------------------

    // The newest live input / output stream, or null.
    Stream* input_stream() const { return newest(true); }
    Stream* output_stream() const { return newest(false); }
    int live_stream_count() const { return static_cast<int>(live_.size()); }

    // Calls the open input stream's callback with one block of device samples (of the type of
    // the stream's format). False when no started input stream exists.
    template <typename T>
    bool pump_input(const std::vector<T>& samples, BlockTiming timing = {}) {
        Stream* s = input_stream();
        if (!s || !s->playing()) return false;
        s->call_input(samples.data(), samples.size(), timing);
        return true;
    }
    // Calls the open output stream's callback for `frames` frames and returns the device block
    // (T must match the stream's format). Empty when no started output stream exists.
    template <typename T>
    std::vector<T> pump_output(std::size_t frames, BlockTiming timing = {}) {
        Stream* s = output_stream();
        if (!s || !s->playing()) return {};
        std::vector<T> block(frames * s->config().channels);
        s->call_output(block.data(), block.size(), timing);
        return block;
    }

private:
    AudioDevice info(std::size_t i) const {
        const FakeDevice& d = devices_script[i];
        return AudioDevice{std::to_string(i), d.name, d.input.has_value() || d.input_config_error,
                           d.output.has_value() || d.output_config_error};
    }
    const FakeDevice* find(const std::string& id) const {
        std::size_t i = std::stoul(id);
        return i < devices_script.size() ? &devices_script[i] : nullptr;
    }
    std::optional<AudioDevice> by_name(const std::optional<std::string>& name, bool input) const {
        if (!name) return std::nullopt;
        for (std::size_t i = 0; i < devices_script.size(); ++i) {
            AudioDevice d = info(i);
            if (d.name == *name && (input ? d.has_input : d.has_output)) return d;
        }
        return std::nullopt;
    }
    bool admit(bool input, const AudioDevice& device, const StreamConfig& config,
               SampleFormat format) {
        bool ok = true;
        if (failing_builds > 0) {
            --failing_builds;
            ok = false;
        }
        if (fail_fixed_builds && config.fixed_buffer_frames) ok = false;
        builds.push_back(FakeBuild{input, device.name, config, format, ok});
        return ok;
    }
    Stream* newest(bool input) const {
        for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
            if ((*it)->input() == input) return *it;
        }
        return nullptr;
    }

    std::vector<Stream*> live_;
};

}  // namespace dz
