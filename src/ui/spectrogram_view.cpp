/*
 * Asks the spectrogram cache for a picture matching the lanes' physical size and paints it over
 * them, and separately writes the frequency labels beside the lanes.
 */
#include "ui/spectrogram_view.h"

#include "app/app_state.h"
#include "base/numeric.h"
#include "spectrum/frequency_labels.h"
#include "spectrum/spectrogram_cache.h"

namespace dz {

void render_spectrogram(AppState& app, Painter& painter, const ViewRect& lanes, TextureUpload& textures,
                        unsigned threads) {
    const float ppp = painter.pixels_per_point();
    // Points times pixels per point: lanes 400 points wide at a scale of 2 ask for 800 pixels.
    const std::uint64_t width = to_u64(ppp * lanes.width());
    const std::uint64_t height = to_u64(ppp * lanes.height());
    const std::optional<std::uint64_t> texture = update_spectrogram(app, width, height, textures, threads);
    if (texture) painter.image(lanes, *texture, {0.0f, 0.0f}, {1.0f, 1.0f});
}

void paint_frequency_labels(const AppState& app, Painter& painter, const CentralLayout& layout,
                            const ViewColors& colors) {
    // Without a document the rate passed on is 0.
    const float rate = app.doc ? static_cast<float>(app.doc->sample_rate) : 0.0f;
    for (const FrequencyLabel& label : frequency_labels(rate, app.spec.natural_scale, layout.lanes.top, layout.lanes.bottom)) {
        const Point size = painter.measure_text(label.text, 13.0f);
        // `label.y` is the text's middle, so half the measured height comes off: 100 with a height
        // of 16 starts at 92.
        painter.text({layout.panel.left + 6.0f, label.y - size.y / 2.0f}, label.text, 13.0f, colors.weak_text);
    }
}

}  // namespace dz
