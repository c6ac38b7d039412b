// The spectrogram of the current document, kept as one texture named "spectrum" with the key it
// was made for: a new picture only when the key changes.
//
// The key names the audio by the identity of its channel buffers, not by Doc::revision, so
// that a marker drag or a rename (a new revision over the same buffers) never recomputes the
// picture or its mono mix. Identity is a sound key only while no writer can change a buffer in
// place, which holds once anyone besides the document sees it (the engine, the undo history, a
// take): every writer must copy it first. While that holds the cache keeps its own handles on
// the buffers, so their identity cannot pass to a new buffer either. A buffer that only the
// document holds (a recording growing every frame) may be written in place; then the key also
// carries the document's revision.
//
// The frames of a long view lie apart: they are mixed from the channels as they are read, and
// no mix of the view is made. A shorter view's mono mix (the view plus half an FFT on each
// side, never the whole sample) is kept in AppState::mono_mix and reused while it covers the
// view. Both give the same picture.
//
// Main thread only (the frame's drawing); the picture itself is computed on worker threads that
// `update_spectrogram` starts and joins.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/texture_upload.h"
#include "doc/channel.h"

namespace dz {

struct AppState;

// What the texture shows.
struct SpectrogramKey {
    std::vector<const void*> buffers;  // channel buffers, in channel order
    std::uint64_t sample_length = 0;   // samples of channel 0
    std::uint64_t revision = 0;        // Doc::revision while a buffer may be written in place, else 0
    std::uint32_t sample_rate = 0;
    std::uint64_t start = 0;           // view start, whole samples
    std::uint64_t length = 0;          // view length, whole samples
    std::uint64_t width = 0;           // lanes in physical pixels
    std::uint64_t height = 0;
    std::uint64_t bands = 0;
    std::array<std::uint8_t, 5> settings{};  // gradient, natural scale, natural weight, enhanced, draft
    bool operator==(const SpectrogramKey&) const = default;
};

// AppState::spec_cache.
struct SpecCache {
    SpectrogramKey key;
    bool made = false;                    // a picture was made for `key` (uploaded or not)
    std::optional<std::uint64_t> texture; // the texture "spectrum", once made
    std::vector<Channel> held;            // handles on the key's buffers while they are shared
    RgbaImage image;                      // the last picture (its buffer is reused)
    std::uint64_t images = 0;             // pictures computed so far (tests and benchmarks watch it)
};

// Brings the picture of the current document and view up to date for lanes of `width` ×
// `height` physical pixels and returns the texture to paint over the lanes: nothing when the
// document has no samples (or no texture could be made). Updates AppState::spec_cache and
// AppState::mono_mix. `threads` 0 uses the processor count (at most eight).
std::optional<std::uint64_t> update_spectrogram(AppState& app, std::uint64_t width, std::uint64_t height,
                                                TextureUpload& textures, unsigned threads = 0);

}  // namespace dz
