// The region tools of the Tools and Regions menus: Detect pitch regions, Zero-cross check,
// Auto rename all, Assign trigger notes and Normalize all regions, each an edit run through
// the edit frame. The signal analyses themselves live in bpm/region_analysis.h.
// Main thread only.
#include "app/region_tools.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>

#include "app/app_state.h"
#include "bpm/mono_mix.h"
#include "bpm/region_analysis.h"

namespace dz {

std::vector<std::span<const float>> channel_views(const Doc& doc) {
    std::vector<std::span<const float>> views;
    views.reserve(doc.channel_count());
    for (const Channel& c : doc.channels) views.push_back(c.samples());
    return views;
}

void keep_only_tempo_changes(std::vector<Marker>& markers) {
    std::erase_if(markers, [](const Marker& m) {
        return m.is_region() || (!m.bpm && !m.beats_per_bar);
    });
}

Marker analysis_marker(std::uint64_t pos, std::optional<std::uint64_t> end, std::string name,
                       Purpose purpose) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = std::move(name);
    m.purpose = purpose;
    return m;
}

std::vector<GainRun> normalize_gain_runs(std::span<const FrameRange> spans,
                                         std::span<const float> peaks, float target,
                                         std::uint64_t length) {
    // Sweep over the span edges with the gains of the spans covering each stretch.
    struct Edge {
        std::uint64_t at;
        bool open;
        float gain;
    };
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < spans.size() && i < peaks.size(); ++i) {
        if (!(peaks[i] > 1e-9f)) continue;
        const std::uint64_t e = std::min(spans[i].second, length);
        const std::uint64_t s = std::min(spans[i].first, e);
        if (s == e) continue;
        const float gain = target / peaks[i];
        // Only a finite, positive gain orders in the set below (NaN would break it) and means
        // anything for the audio (infinity or 0 would wipe the span out).
        if (!(gain > 0.0f) || !std::isfinite(gain)) continue;
        edges.push_back({s, true, gain});
        edges.push_back({e, false, gain});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<GainRun> runs;
    std::multiset<float> active;
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < edges.size();) {
        const std::uint64_t at = edges[i].at;
        if (!active.empty() && at > from) {
            const float gain = *active.begin();
            if (!runs.empty() && runs.back().end == from && runs.back().gain == gain)
                runs.back().end = at;
            else
                runs.push_back({from, at, gain});
        }
        for (; i < edges.size() && edges[i].at == at; ++i) {
            if (edges[i].open)
                active.insert(edges[i].gain);
            else
                active.erase(active.find(edges[i].gain));
        }
        from = at;
    }
    return runs;
}

bool AppState::edit_detect_pitch_regions() {
    return run_edit("Detect pitch regions", [&](Doc& d) {
        keep_only_tempo_changes(d.markers);
        if (!d.channels.empty()) {
            const auto views = channel_views(d);
            const std::vector<float> mono = mix_to_mono_range(views, 0, d.length());
            const std::uint64_t f = pitch_frame_length(d.sample_rate);
            const auto positions = pitch_change_positions(frame_pitches(mono, d.sample_rate), f);
            for (std::size_t i = 0; i < positions.size(); ++i)
                d.markers.push_back(analysis_marker(positions[i], std::nullopt,
                                                    fmt::format("Pitch {:02}", i + 1), Purpose::Basic));
        }
        d.take_revision();
    });
}

bool AppState::edit_zero_cross_check() {
    return run_edit("Zero-cross check", [&](Doc& d) {
        const auto views = channel_views(d);
        const std::vector<float> mono = mix_to_mono_range(views, 0, d.length());
        const std::uint64_t n = mono.size();
        constexpr std::uint32_t kSteps = 2048;
        if (!d.channels.empty() && n >= 2) {
            for (Marker& m : d.markers) {
                const bool region = m.is_region();
                const std::uint64_t pos = zero_crossing_near(mono, m.pos, kSteps);
                if (!m.end) {
                    m.pos = pos;
                    continue;
                }
                std::uint64_t end = zero_crossing_near(mono, *m.end, kSteps);
                if (region && end <= pos) {
                    // Keep a region a region: look for the end only after the new start, or
                    // leave the region alone when fewer than two samples follow it.
                    if (pos + 3 > n) continue;
                    const auto after = std::span<const float>(mono).subspan(pos + 1);
                    const std::uint64_t value = std::max(*m.end, pos + 1) - (pos + 1);
                    end = pos + 1 + zero_crossing_near(after, value, kSteps);
                }
                m.pos = pos;
                m.end = end;
            }
        }
        d.take_revision();
    });
}

bool AppState::edit_auto_rename() {
    return run_edit("Auto rename all", [&](Doc& d) {
        const auto views = channel_views(d);
        std::map<std::string, int> counters;
        for (const MarkerSpan& span : d.spans()) {
            const std::vector<float> mono = mix_to_mono_range(views, span.start, span.end);
            const char* word = classify_hit(mono, d.sample_rate);
            d.markers[span.index].name = fmt::format("{} {}", word, ++counters[word]);
        }
        d.take_revision();
    });
}

bool AppState::edit_assign_trigger_notes(int mode) {
    return run_edit("Assign trigger notes", [&](Doc& d) {
        const auto spans = d.spans();
        const auto notes = trigger_note_sequence(spans.size(), mode);
        for (std::size_t i = 0; i < spans.size(); ++i) d.markers[spans[i].index].trigger_note = notes[i];
        d.take_revision();
    });
}

bool AppState::edit_normalize_regions(std::span<const FrameRange> spans,
                                      std::span<const float> peaks, float target) {
    return run_edit("Normalize all regions", [&](Doc& d) {
        const auto runs = normalize_gain_runs(spans, peaks, target, d.length());
        for (std::size_t c = 0; c < d.channel_count() && !runs.empty(); ++c) {
            const std::span<float> x = d.edit_channel(c);
            for (const GainRun& run : runs) {
                const std::uint64_t e = std::min<std::uint64_t>(run.end, x.size());
                for (std::uint64_t i = run.start; i < e; ++i) x[i] *= run.gain;
            }
        }
        d.take_revision();
    });
}

void AppState::command_normalize_regions() {
    std::vector<FrameRange> ranges;
    const auto inside = command_range();
    for (const MarkerSpan& s : doc->spans()) {
        if (inside && !(s.start >= inside->first && s.end <= inside->second)) continue;
        ranges.emplace_back(s.start, s.end);
    }
    std::vector<float> peaks = Doc::span_peaks(ranges, *doc);
    // An infinite sample would make the target infinite and every gain with it: such a span
    // is left alone and the target comes from the finite peaks.
    for (float& p : peaks)
        if (!std::isfinite(p)) p = 0.0f;
    float target = 0.0f;
    for (float p : peaks) target = std::max(target, p);
    if (!(target > 0.0f)) return;
    edit_normalize_regions(ranges, peaks, target);
}

}  // namespace dz
