/*
 * Turns the document's current view into an uploaded texture, recomputing it only when a key
 * gathered from the audio, view, lane size and settings differs from the stored one. On a miss, a
 * long view hands the channels straight to the picture maker, while a shorter one goes through the
 * mono mix kept in AppState. The new key is stored only after the upload, together with the
 * handles that keep its buffer identities valid.
 */
#include "spectrum/spectrogram_cache.h"

#include <algorithm>
#include <memory>

#include "app/app_state.h"
#include "app/waveform_summary.h"
#include "spectrum/spectrogram.h"

namespace dz {
namespace {

// Whether a writer could change one of the document's buffers without copying it first.
bool buffers_writable_in_place(const AppState& app) {
    // One Channel seen through two handles on the same document may still report itself unique, so
    // the document's own count is tested first.
    if (app.doc.use_count() > 1) return false;
    return std::any_of(app.doc->channels.begin(), app.doc->channels.end(),
                       [](const Channel& c) { return c.unique(); });
}

// Reuses the mix when it was made from these buffers and covers [first, end).
const std::vector<float>& mono_mix_for(AppState& app, const SpectrogramKey& key, std::uint64_t first,
                                       std::uint64_t end, unsigned threads) {
    MonoMix& mix = app.mono_mix ? *app.mono_mix : app.mono_mix.emplace();
    const bool same_audio = mix.samples && mix.buffers == key.buffers && mix.length == key.sample_length &&
                            mix.revision == key.revision;
    // A mix of [1000, 9000) serves a request for [2000, 8000) but not one for [500, 8000).
    // `same_audio` must come first: it is false while `samples` is null, which keeps the size test
    // from dereferencing it.
    if (!same_audio || mix.first > first || mix.first + mix.samples->size() < end) {
        mix.samples = std::make_shared<const std::vector<float>>(mono_mix_range(app.doc->channels, first, end, threads));
        mix.buffers = key.buffers;
        mix.length = key.sample_length;
        mix.revision = key.revision;
        mix.first = first;
    }
    return *mix.samples;
}

}  // namespace

std::optional<std::uint64_t> update_spectrogram(AppState& app, std::uint64_t width, std::uint64_t height,
                                                TextureUpload& textures, unsigned threads) {
    if (!app.doc || !app.doc->has_audio()) return std::nullopt;
    const Doc& doc = *app.doc;
    if (!app.spec_cache) app.spec_cache = std::make_shared<SpecCache>();
    SpecCache& cache = *app.spec_cache;

    const bool writable = buffers_writable_in_place(app);
    SpectrogramKey key;
    for (const Channel& c : doc.channels) key.buffers.push_back(c.buffer_id());
    key.sample_length = doc.length();
    key.revision = writable ? doc.revision : 0;
    key.sample_rate = doc.sample_rate;
    key.start = whole_view_samples(app.view_start);
    key.length = whole_view_samples(app.view_len);
    key.width = width;
    key.height = height;
    key.bands = app.spec.bands;
    key.settings = {static_cast<std::uint8_t>(app.spec.gradient), app.spec.natural_scale, app.spec.natural_weight,
                    app.spec.enhanced, app.spec.draft};
    // `made` is tested rather than `texture`, so an upload that gave no texture is not repeated
    // each frame; it waits for the next key change.
    if (cache.made && cache.key == key) return cache.texture;

    const unsigned workers = threads ? threads : spectrogram_thread_count();
    SpectrogramRequest request;
    request.sample_rate = doc.sample_rate;
    request.view_start = key.start;
    request.view_end = whole_view_samples(app.view_start + app.view_len);
    request.width = width;
    request.height = height;
    request.settings = app.spec;
    const std::uint64_t n = spectrogram_fft_size(app.spec.bands);
    if (request.view_end <= request.view_start) {
        // An empty view: a black picture, nothing to mix.
    } else if (spectrogram_frames_sparse(spectrogram_columns(width, app.spec.draft), n,
                                         request.view_end - request.view_start)) {
        request.channels = doc.channels;
    } else {
        const auto [first, end] = spectrogram_mix_range(request.view_start, request.view_end, n, key.sample_length);
        request.mono = mono_mix_for(app, key, first, end, workers);
        // A reused mix may begin before the requested `first`, so its own start is passed on;
        // using `first` would shift the picture in time.
        request.mono_first = app.mono_mix->first;
    }
    make_spectrogram_image(request, cache.image, workers);
    ++cache.images;

    if (cache.texture) textures.replace(*cache.texture, cache.image);
    else cache.texture = textures.create("spectrum", cache.image);
    cache.key = std::move(key);
    cache.made = true;
    cache.held.clear();
    // These handles also keep the buffers from being unique, so the next call finds them shared
    // again and the key still matches. Buffers writable in place are not held, since that would
    // force their writer to copy.
    if (!writable) cache.held = doc.channels;
    return cache.texture;
}

}  // namespace dz
