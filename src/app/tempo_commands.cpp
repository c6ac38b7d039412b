// The window's tempo map and the tempo field at the playhead. Main thread only.
#include <cmath>
#include <memory>
#include <optional>

#include "app/app_state.h"

namespace dz {

std::vector<TempoChange> tempo_changes(const std::vector<Marker>& markers) {
    std::vector<TempoChange> changes;
    for (const Marker& m : markers) {
        // Regions never carry tempo changes.
        if (m.is_region() || (!m.bpm && !m.beats_per_bar)) continue;
        changes.push_back(TempoChange{m.bpm, m.beats_per_bar, static_cast<double>(m.pos), m.ramp});
    }
    return changes;
}

TempoMap AppState::tempo_map() const {
    if (!doc) return TempoMap::initial();
    // The last map made, kept while it is made of the same: the same document (its identity and
    // revision, which every marker edit takes anew, and its marker list) and the same window
    // tempo. A frame asks for the map several times; with a million markers each walk of the
    // list would cost more than the frame.
    struct Last {
        std::weak_ptr<const Doc> doc;
        std::uint64_t revision = 0;
        const Marker* markers = nullptr;
        std::size_t count = 0;
        float bpm = 0.0f;
        std::uint32_t beats_per_bar = 0;
        std::optional<TempoMap> map;
    };
    static Last last;
    const bool same_doc = !last.doc.owner_before(doc) && !doc.owner_before(last.doc) && !last.doc.expired();
    // Small lists are walked every time: nothing is gained by trusting the key there.
    const bool large = doc->markers.size() > 4096;
    if (large && last.map && same_doc && last.revision == doc->revision && last.markers == doc->markers.data() &&
        last.count == doc->markers.size() && last.bpm == bpm && last.beats_per_bar == beats_per_bar)
        return *last.map;
    const double downbeat = doc->downbeat ? static_cast<double>(*doc->downbeat) : 0.0;
    TempoMap map = TempoMap::build(doc->sample_rate, beats_per_bar, tempo_changes(doc->markers), bpm, downbeat);
    if (large) last = Last{doc, doc->revision, doc->markers.data(), doc->markers.size(), bpm, beats_per_bar, map};
    return map;
}

double AppState::playhead() const {
    const double pos = engine.shared->play_pos.load();
    return pos == pos ? pos : 0.0;  // NaN never reaches a position rule
}

float AppState::tempo_at_playhead() const {
    const TempoMap map = tempo_map();
    const double x = playhead();
    const TempoSegment& seg = map.segment_at(x);
    const float tempo = seg.is_ramp() ? seg.bpm_at(x) : seg.start_bpm;
    return tempo * varispeed;
}

// Departs from the edit frame: it never refuses while capturing or punching (the typed tempo
// is a setting, and the recorder's own undo step must stay where Cancel can find it, so no
// step is pushed then either), and it neither clamps nor publishes — the next frame publishes
// the map.
void AppState::edit_tempo_at_playhead(float typed_bpm) {
    // The clamp would turn NaN into 20 BPM and infinity into 999.999: a typed "nan" or "inf"
    // is no tempo at all.
    if (!std::isfinite(typed_bpm)) return;
    const TempoMap map = tempo_map();
    const double x = playhead();
    if (map.segment_at(x).is_ramp()) return;
    const float t = round_bpm(typed_bpm / varispeed);

    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < doc->markers.size(); ++i) {
        const Marker& m = doc->markers[i];
        if (m.is_region() || !m.bpm || static_cast<double>(m.pos) > x) continue;
        if (!found || m.pos >= doc->markers[*found].pos) found = i;
    }
    if (!found) {
        bpm = t;
        return;
    }
    if (*doc->markers[*found].bpm == t) return;
    if (!edits_locked() && (!sample_is_large() || undo_large)) {
        push_undo("Edit tempo");
        redo_stack.clear();
    }
    Doc& d = make_doc_unique(doc);
    d.markers[*found].bpm = t;
    d.take_revision();
    dirty = true;
}

// Unlike the tempo, a time signature in a marker is an edit of the document like any other: it
// refuses while input is written into the sample, and it runs through the edit frame (undo step
// or the large-sample rule, redo cleared, hand-over to the engine). The base beats per bar is a
// window setting and takes no undo step, but it waits for the recording too, so the grid and the
// click never change under a take being captured.
void AppState::edit_time_signature_at_playhead(std::uint32_t beats) {
    if (beats == 0) return;
    const double x = playhead();
    if (tempo_map().segment_at(x).is_ramp()) return;

    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < doc->markers.size(); ++i) {
        const Marker& m = doc->markers[i];
        if (m.is_region() || !m.beats_per_bar || static_cast<double>(m.pos) > x) continue;
        if (!found || m.pos >= doc->markers[*found].pos) found = i;
    }
    if (found && *doc->markers[*found].beats_per_bar == beats) return;
    if (edits_locked()) {
        set_status(kStopRecordingFirst);
        return;
    }
    if (!found) {
        beats_per_bar = beats;
        dirty = true;
        return;
    }
    const std::size_t index = *found;
    run_edit("Edit time signature", [&](Doc& d) {
        d.markers[index].beats_per_bar = beats;
        d.take_revision();
    });
}

}  // namespace dz
