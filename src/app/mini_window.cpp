/*
 * Switches the main window into and out of its compact mode and computes the values drawn there.
 * The toggle keeps a snapshot of the window in AppState when entering and uses it up when leaving,
 * while the window port receives only commands. The clock, meter and overview functions change no
 * application state, except that the overview is cached in AppState and recomputed when its key no
 * longer matches the document.
 */
#include "app/mini_window.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/recording.h"
#include "base/numeric.h"
#include "engine/engine_shared.h"

namespace dz {

// Without a window port the mode, the snapshot and the on-top flag still change; only the window
// commands are left out.
void toggle_mini_window(AppState& app) {
    WindowPort* window = app.services.window;
    if (!app.mini_mode) {
        // A dialog cannot show in the mini window.
        if (app.pending_dialog) return;
        const WindowInfo& viewport = app.viewport;
        const bool inner_known = viewport.inner_width > 0.0f && viewport.inner_height > 0.0f;
        auto saved = std::make_shared<MiniSavedWindow>();
        if (viewport.outer_position) saved->position = {viewport.outer_position->x, viewport.outer_position->y};
        if (inner_known && !viewport.maximized) saved->size = {viewport.inner_width, viewport.inner_height};
        // A position counts only for a window that was not maximized. Entered from maximized, the
        // tag is 0 and the size stays at the default 1167 by 476, so leaving gives a normal window
        // of that size and sends no position.
        saved->tag = viewport.outer_position && !viewport.maximized ? 1 : 0;
        saved->always_on_top = app.always_on_top;
        // The snapshot must be complete before the on-top flag is forced on below, or leaving
        // would restore the forced value.
        app.mini_saved_window = std::move(saved);

        app.mini_mode = true;
        app.popup.reset();
        app.record_options_open = false;
        app.mini_levels.clear();
        if (app.recorder) {
            app.recorder->level_peak = 0.0f;
            app.recorder->level_frames = 0;
        }
        app.always_on_top = true;
        if (window) {
            if (viewport.maximized) window->set_maximized(false);
            window->set_min_inner_size(kMiniMinWidth, kMiniMinHeight);
            window->set_inner_size(kMiniWidth, kMiniHeight);
            window->set_window_level(WindowLevel::AlwaysOnTop);
        }
    } else {
        app.mini_mode = false;
        MiniSavedWindow saved = app.mini_saved_window ? *app.mini_saved_window : MiniSavedWindow{};
        // Marked as used only after the copy above was taken, since the rest of this branch still
        // reads the old tag from that copy.
        if (app.mini_saved_window) app.mini_saved_window->tag = 2;
        const bool something_saved = saved.tag == 0 || saved.tag == 1;
        app.always_on_top = something_saved && saved.always_on_top;
        if (window) {
            window->set_window_level(app.always_on_top ? WindowLevel::AlwaysOnTop : WindowLevel::Normal);
            window->set_min_inner_size(1167.0f, 345.0f);
            const auto size = something_saved ? saved.size : std::pair{1167.0f, 476.0f};
            window->set_inner_size(size.first, size.second);
            if (saved.tag == 1) window->set_position(saved.position.first, saved.position.second);
        }
        app.min_size_sent = {0.0f, 0.0f};
    }
    if (app.services.repaint) app.services.repaint->request_repaint();
}

std::string mini_clock_text(double frames, std::uint32_t rate) {
    const double seconds = std::max(frames, 0.0) / static_cast<double>(std::max<std::uint32_t>(rate, 1));
    // Rounded to whole milliseconds before being split, so a carry reaches the higher fields:
    // 59.9996 s becomes 60000 ms and shows 01:00.000, not 00:60.000.
    const std::uint64_t ms = round_to_u64(seconds * 1000.0);
    const std::uint64_t hours = ms / 3'600'000, minutes = ms / 60'000 % 60, secs = ms / 1000 % 60, millis = ms % 1000;
    if (hours == 0) return fmt::format("{:02}:{:02}.{:03}", minutes, secs, millis);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", hours, minutes, secs, millis);
}

double mini_clock_frames(const AppState& app) {
    if (app.engine.shared->playing.load()) return app.engine.shared->play_pos.load();
    return app.doc && !app.doc->channels.empty() ? static_cast<double>(app.doc->channels[0].size()) : 0.0;
}

float mini_meter_width(float level, float track) {
    // Written as a negated comparison so that NaN also returns here, before the logarithm.
    if (!(level > 1e-4f)) return 0.0f;
    // A level of 0.1 is -20 dB, giving (-20 + 60) / 60, two thirds of the track; levels above 1
    // stay at full width.
    const float fraction = std::clamp((20.0f * std::log10(level) + 60.0f) / 60.0f, 0.0f, 1.0f);
    return track * fraction;
}

std::vector<float> mini_overview_values(const Doc& doc) {
    std::vector<float> values(kMiniColumns, 0.0f);
    if (doc.channels.empty()) return values;
    const std::uint64_t length = doc.channels[0].size();
    for (std::size_t k = 0; k < kMiniColumns; ++k) {
        // [length × k / 160, length × (k + 1) / 160), in 128 bits so a long sample cannot wrap.
        const auto begin = static_cast<std::uint64_t>(static_cast<unsigned __int128>(length) * k / kMiniColumns);
        // Each column ends where the next begins, so none overlap. With fewer than 160 samples
        // some columns are empty and stay 0.
        const auto end = static_cast<std::uint64_t>(static_cast<unsigned __int128>(length) * (k + 1) / kMiniColumns);
        // A column of 10000 samples is read at every 50th, 200 reads per channel; a peak between
        // two reads is missed.
        const std::uint64_t step = std::max<std::uint64_t>(1, (end - begin) / 200);
        float peak = 0.0f;
        for (const Channel& channel : doc.channels) {
            const std::span<const float> samples = channel.samples();
            // Columns are laid out on the first channel's length, so a shorter channel stops at
            // its own end.
            const std::uint64_t stop = std::min<std::uint64_t>(end, samples.size());
            for (std::uint64_t i = begin; i < stop; i += step) {
                const float v = std::fabs(samples[i]);
                if (v > peak) peak = v;  // NaN never compares greater
            }
        }
        values[k] = peak;
    }
    return values;
}

const std::vector<float>& refresh_mini_overview(AppState& app) {
    MiniOverview& overview = app.mini_overview;
    const std::uint64_t revision = app.doc ? app.doc->revision : 0;
    const std::uint64_t length = app.doc && !app.doc->channels.empty() ? app.doc->channels[0].size() : 0;
    // The built flag matters without a document: revision and length are then 0, equal to the
    // initial key, and the still empty vector would be returned instead of 160 zeros.
    if (!overview.built || overview.revision != revision || overview.length != length) {
        overview.values = app.doc ? mini_overview_values(*app.doc) : std::vector<float>(kMiniColumns, 0.0f);
        overview.revision = revision;
        overview.length = length;
        overview.built = true;
    }
    return overview.values;
}

}  // namespace dz
