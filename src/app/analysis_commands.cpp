// Analysis-driven edits and commands: Detect BPM (tempo detection on the range), Detect beats
// and Auto slice (regions from onsets). The analyses live in src/bpm and read only the part of
// the sample they need, mixed to mono on the fly. Main thread only.
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/region_tools.h"
#include "bpm/mono_mix.h"
#include "bpm/onsets.h"
#include "bpm/tempo_detect.h"
#include "tempo/tempo_map.h"

namespace dz {

// Stores the estimate unrounded in the document; command_detect_bpm puts the rounded value in the
// window's base tempo.
bool AppState::edit_set_detected_bpm(float detected) {
    return run_edit("Detect BPM", [&](Doc& d) {
        d.tempo = detected;
        d.take_revision();
    });
}

bool AppState::edit_detect_beats() {
    return run_edit("Detect beats", [&](Doc& d) {
        const auto views = channel_views(d);
        // Covers the whole document whatever the selection, at the medium sensitivity that Auto
        // slice can vary.
        const auto onsets = detect_onsets(views, 0, d.length(), d.sample_rate, 1);
        // Must come before the loop, so that it filters the old markers and not the ones added
        // below.
        keep_only_tempo_changes(d.markers);
        const std::uint64_t length = d.length();
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            // A region runs to the next onset, the last one to the document's end: onsets 0, 1000
            // and 2500 in 4000 samples give 0–1000, 1000–2500 and 2500–4000.
            const std::uint64_t end = i + 1 < onsets.size() ? onsets[i + 1] : length;
            if (end <= onsets[i]) continue;
            // Counts onsets, not the window's beats per bar: indexes 0, 4 and 8 become downbeats,
            // and a skipped empty span still uses up its index.
            const bool down = i % 4 == 0;
            d.markers.push_back(analysis_marker(onsets[i], end, down ? "Downbeat" : "Beat",
                                                down ? Purpose::Downbeat : Purpose::Beat));
        }
        // Without onsets the downbeat stays as it was, though the markers have already been
        // filtered.
        if (!onsets.empty()) d.downbeat = onsets[0];
        if (auto tempo = tempo_from_onsets(onsets, d.sample_rate)) d.tempo = *tempo;
        d.take_revision();
    });
}

bool AppState::edit_auto_slice(int sensitivity) {
    return run_edit("Auto slice", [&](Doc& d) {
        const auto views = channel_views(d);
        const auto onsets = detect_onsets(views, 0, d.length(), d.sample_rate, sensitivity);
        keep_only_tempo_changes(d.markers);
        const std::uint64_t length = d.length();
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const std::uint64_t end = i + 1 < onsets.size() ? onsets[i + 1] : length;
            if (end <= onsets[i]) continue;
            // The number comes from the onset's index, so if the second span is empty the names go
            // from #1 to #3.
            d.markers.push_back(analysis_marker(onsets[i], end, fmt::format("Region #{}", i + 1),
                                                Purpose::Basic));
        }
        d.take_revision();
    });
}

void AppState::command_detect_beats() {
    edit_detect_beats();
    // Also when the edit refused: the base tempo follows the document's.
    bpm = doc->tempo;
}

void AppState::command_detect_bpm() {
    const auto range = command_range();
    const std::uint64_t length = doc->length();
    const std::uint64_t start = range ? range->first : 0;
    const std::uint64_t end = range ? range->second : length;
    const std::vector<float> mono = mix_to_mono_range(channel_views(*doc), start, end);
    const BpmEstimate e = detect_bpm(mono, doc->sample_rate);
    // Returns before anything changes, so a failed detection leaves both tempos alone and adds no
    // undo step.
    if (e.snapped == BpmEstimate::NotFound) {
        set_status("Could not detect the BPM (the audio is too short or has no clear beat)");
        return;
    }
    bpm = round_bpm(e.bpm);
    edit_set_detected_bpm(e.bpm);
    // Set after the edit, so it replaces a status the edit frame may have shown, such as
    // kUndoOffForLarge.
    set_status(fmt::format("Detected {:.2f} BPM{}; Dezoruv's tempo is now {:.2f}", e.bpm,
                           e.snapped == BpmEstimate::Snapped ? ", from the loop length" : "", bpm));
}

}  // namespace dz
