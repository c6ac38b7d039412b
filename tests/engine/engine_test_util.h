// Helpers shared by the engine tests.
#pragma once
#include <memory>
#include <vector>

#include "engine/callbacks.h"
#include "engine/engine.h"

namespace dz::test {

// Builds documents from plain sample vectors and runs the render on them without an audio device.
// A test makes a document, hands it to playing_shared, builds an output state around that record
// and then calls render_block. The render takes the record and the state separately, so both calls
// need the same record.
inline std::shared_ptr<Doc> make_doc(std::vector<std::vector<float>> channels,
                                     std::uint32_t rate = 48000) {
    auto doc = std::make_shared<Doc>();
    // Cleared first so that the document has exactly the channels passed in, whatever a default
    // Doc starts with.
    doc->channels.clear();
    for (auto& c : channels) doc->channels.emplace_back(std::move(c));
    doc->sample_rate = rate;
    return doc;
}

inline std::shared_ptr<Doc> constant_doc(std::size_t frames, float value, std::size_t channels = 1,
                                         std::uint32_t rate = 48000) {
    return make_doc(std::vector<std::vector<float>>(channels, std::vector<float>(frames, value)), rate);
}

// A shared record set up for plain playback: playing, tape off.
inline std::shared_ptr<EngineShared> playing_shared(std::shared_ptr<const Doc> doc) {
    auto shared = std::make_shared<EngineShared>(std::move(doc), nullptr);
    shared->tape = false;
    shared->playing = true;
    return shared;
}

inline OutputCallbackState make_output_state(std::shared_ptr<EngineShared> shared,
                                             std::size_t channels = 2, double rate = 48000.0,
                                             std::size_t route = 1) {
    // The route lives in a fresh atomic that only this state receives, so it cannot be changed
    // from the test afterwards.
    return OutputCallbackState(std::move(shared), std::make_shared<std::atomic<std::size_t>>(route),
                               channels, rate);
}

// Renders `frames` frames of `ch` channels into a fresh zeroed block.
inline std::vector<float> render_block(EngineShared& shared, OutputCallbackState& state,
                                       std::size_t frames, std::size_t ch = 2) {
    std::vector<float> block(frames * ch, 0.0f);
    // The size passed is in samples, not frames: 128 frames of 2 channels give 256.
    render(shared, block.data(), block.size(), ch, state, state.out_rate);
    return block;
}

}  // namespace dz::test
