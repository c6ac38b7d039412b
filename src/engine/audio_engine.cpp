// AudioEngine: devices and streams on the main thread.
#include "engine/audio_engine.h"

#include <cstdio>
#include <mutex>

namespace dz {

AudioEngine::AudioEngine(AudioHost& host, std::shared_ptr<const Doc> doc,
                         std::shared_ptr<const TempoMap> tempo_map)
    : shared(std::make_shared<EngineShared>(std::move(doc), std::move(tempo_map))),
      output_route(std::make_shared<std::atomic<std::size_t>>(1)),
      host_(&host) {
    auto channel = std::make_shared<ChunkChannel>();
    chunk_rx = ChunkReceiver(channel);
    chunk_tx = ChunkSender(channel);
}

AudioEngine::~AudioEngine() {
    input_stream.reset();
    output_stream.reset();
}

AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;

Status AudioEngine::open_input(std::optional<std::string>, bool) {
    return fail("No audio input device found");  // FIXME: streams land in the next commit
}
void AudioEngine::stop_input() { input_stream.reset(); }
void AudioEngine::set_input_route(std::uint32_t first, std::uint32_t count) {
    input_route = ChannelRoute{first, count};
}
void AudioEngine::open_output() {}
void AudioEngine::set_output_device(const OutputChoice&) {}
void AudioEngine::set_buffer_frames(std::uint32_t frames) { buffer_frames = frames; }
void AudioEngine::refresh() {}
OutputChoice AudioEngine::output_choice() const {
    if (output_none) return NoOutput{};
    if (output_device) return NamedOutput{*output_device};
    return DefaultOutput{};
}
std::string AudioEngine::no_output_reason() const {
    return output_error.value_or("No audio output device found");
}
void AudioEngine::poll() { shared->release_retired(); }

std::vector<std::string> input_device_names(AudioHost&) { return {}; }
std::vector<std::string> output_device_names(AudioHost&) { return {}; }
std::optional<std::string> default_output_device_name(AudioHost&) { return std::nullopt; }
std::vector<ChannelRoute> channel_routes(std::size_t) { return {}; }
void audio_host_settings_touch() {}
BufferPlan plan_buffer(std::optional<BufferSizeRange>, std::uint32_t) { return {}; }
BufferPlan plan_buffer_retry(std::optional<BufferSizeRange>) { return {}; }
void stream_error_callback(const std::string& message) {
    std::fprintf(stderr, "audio stream error: %s\n", message.c_str());
}

std::string_view sample_format_name(SampleFormat) { return "f32"; }

}  // namespace dz
