// The marker and region editor's model and live effect. Main thread only.
#include "app/marker_editor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {

namespace {

// A map from the window's base tempo and beats per bar and every point marker with a tempo or
// a time signature, `replace` standing in for item `index` (left out when null); with
// `no_ramps` every ramp flag is taken as off.
TempoMap map_with(const AppState& app, std::uint64_t index, const Marker* replace, bool no_ramps) {
    const Doc& doc = *app.doc;
    std::vector<TempoChange> changes;
    for (std::uint64_t i = 0; i < doc.markers.size(); ++i) {
        const Marker* m = &doc.markers[i];
        if (i == index) {
            if (!replace) continue;
            m = replace;
        }
        if (m->is_region() || (!m->bpm && !m->beats_per_bar)) continue;
        changes.push_back(TempoChange{m->bpm, m->beats_per_bar, static_cast<double>(m->pos), m->ramp && !no_ramps});
    }
    const double downbeat = doc.downbeat ? static_cast<double>(*doc.downbeat) : 0.0;
    return TempoMap::build(doc.sample_rate, app.beats_per_bar, std::move(changes), app.bpm, downbeat);
}

// The nearest later point marker (other than `index`) with a tempo; the first on a tie.
std::optional<std::uint64_t> next_tempo_marker(const Doc& doc, std::uint64_t index) {
    const std::uint64_t pos = doc.markers[index].pos;
    std::optional<std::uint64_t> best;
    for (std::uint64_t i = 0; i < doc.markers.size(); ++i) {
        const Marker& m = doc.markers[i];
        if (i == index || m.is_region() || !m.bpm || m.pos <= pos) continue;
        if (!best || m.pos < doc.markers[*best].pos) best = i;
    }
    return best;
}

}  // namespace

MarkerDefaults marker_defaults(const AppState& app, std::uint64_t index) {
    const Doc& doc = *app.doc;
    MarkerDefaults d;
    const TempoMap map = map_with(app, index, nullptr, false);
    const double pos = static_cast<double>(doc.markers[index].pos);
    d.tempo = map.segment_at(pos).bpm_at(pos);
    d.beats_per_bar = map.beats_per_bar_at(pos);
    d.next_index = next_tempo_marker(doc, index);
    if (d.next_index) d.next_tempo = doc.markers[*d.next_index].bpm;
    return d;
}

namespace {

MarkerDefaultsKey defaults_key(const AppState& app) {
    return MarkerDefaultsKey{app.doc.get(), app.doc->revision, app.bpm, app.beats_per_bar};
}

}  // namespace

const MarkerDefaults& editor_defaults(const AppState& app, PendingDialog::EditMarker& dialog) {
    const MarkerDefaultsKey key = defaults_key(app);
    if (!dialog.defaults || dialog.defaults->first != key)
        dialog.defaults.emplace(key, marker_defaults(app, dialog.index));
    return dialog.defaults->second;
}

MarkerForm marker_form(const Marker& found, const MarkerDefaults& defaults) {
    MarkerForm form;
    form.copy = found;
    form.tempo_value = found.bpm.value_or(defaults.tempo);
    form.beats_value = found.beats_per_bar.value_or(defaults.beats_per_bar);
    return form;
}

bool ramp_allowed(float tempo, std::optional<float> next_tempo) {
    return next_tempo && std::fabs(*next_tempo - tempo) >= 0.0001f;
}

std::string_view ramp_label(float tempo, std::optional<float> next_tempo) {
    if (next_tempo && tempo < *next_tempo) return "Ramp tempo (accel)";
    if (next_tempo && tempo > *next_tempo) return "Ramp tempo (rit)";
    return "Ramp tempo";
}

void settle_marker_form(MarkerForm& form, const MarkerDefaults& defaults) {
    Marker& copy = form.copy;
    if (copy.is_region()) return;
    if (form.tempo_touched) {
        if (!ramp_allowed(form.tempo_value, defaults.next_tempo)) copy.ramp = false;
        const bool differs = !(form.tempo_value == defaults.tempo);  // NaN on either side differs
        if (differs || copy.ramp)
            copy.bpm = form.tempo_value;
        else
            copy.bpm.reset();
    }
    if (form.meter_touched) {
        if (form.beats_value != defaults.beats_per_bar)
            copy.beats_per_bar = form.beats_value;
        else
            copy.beats_per_bar.reset();
    }
}

std::optional<RampMove> ramp_move(const AppState& app, std::uint64_t index, const Marker& copy) {
    const Doc& doc = *app.doc;
    if (!copy.bpm) return std::nullopt;
    const std::optional<std::uint64_t> next = next_tempo_marker(doc, index);
    if (!next) return std::nullopt;
    const Marker& item = doc.markers[index];
    const Marker& target = doc.markers[*next];

    const TempoMap map = map_with(app, index, &copy, true);
    const double here = static_cast<double>(item.pos);
    const double b = static_cast<double>(map.beats_per_bar_at(here));
    const double beats = map.beat_at(static_cast<double>(target.pos)) - map.beat_at(here);
    const double bars = std::max(1.0, std::round(beats / b));
    const double t1 = static_cast<double>(clamp_bpm(*copy.bpm));
    const double t2 = static_cast<double>(clamp_bpm(*target.bpm));
    const double moved = static_cast<double>(doc.sample_rate) * (bars * b * 120.0) / (t1 + t2) + here;

    RampMove move;
    move.next_index = *next;
    move.old_pos = target.pos;
    move.new_pos = round_to_u64(moved);  // negative gives 0
    // It must stay after this item and before the point marker that follows the next one.
    std::optional<std::uint64_t> following;
    for (std::uint64_t i = 0; i < doc.markers.size(); ++i) {
        const Marker& m = doc.markers[i];
        if (i == index || i == *next || m.is_region() || m.pos <= target.pos) continue;
        if (!following || m.pos < *following) following = m.pos;
    }
    move.allowed = move.new_pos > item.pos && (!following || move.new_pos < *following);
    return move;
}

bool apply_marker_edit(AppState& app, PendingDialog::EditMarker& dialog, const Marker& found, Marker copy) {
    const std::uint64_t index = dialog.index;
    if (index >= app.doc->markers.size()) return false;
    // Position and end are not the editor's to change.
    copy.pos = found.pos;
    copy.end = found.end;
    if (copy == found) return false;

    // One step per opening: recorded again when the step of this opening is no longer the
    // newest or the document is no longer the one this editor last wrote (an undo, a redo or
    // another edit came in between; a redo puts the very same step back on top).
    const std::shared_ptr<Doc> recorded = dialog.undo_doc.lock();
    const bool grouped = recorded && !app.undo_stack.empty() && app.undo_stack.back().doc == recorded &&
                         app.doc->revision == dialog.written_revision;
    if (!grouped) {
        app.push_undo_unless_large("Edit marker");
        dialog.undo_doc.reset();
        if (!app.undo_stack.empty() && app.undo_stack.back().doc == app.doc) dialog.undo_doc = app.doc;
        app.dialog_edit_open = true;
    }
    app.redo_stack.clear();

    // The defaults leave the item out, so writing the item alone keeps them true.
    const bool defaults_current = dialog.defaults && dialog.defaults->first == defaults_key(app);

    std::optional<RampMove> move;
    if (copy.ramp && !found.ramp) move = ramp_move(app, index, copy);
    const bool ramp_changed = copy.ramp != found.ramp;
    const double old_play = app.playhead();
    std::optional<TempoMap> old_map;
    if (ramp_changed) old_map = app.tempo_map();

    Doc& d = make_doc_unique(app.doc);
    d.markers[index] = std::move(copy);
    const bool moved = move && move->allowed;
    if (moved) d.markers[move->next_index].pos = move->new_pos;
    d.take_revision();
    dialog.written_revision = d.revision;
    app.dirty = true;
    if (defaults_current && !moved) dialog.defaults->first = defaults_key(app);

    if (ramp_changed) {
        double play = 0.0;
        if (moved && old_play >= static_cast<double>(move->old_pos))
            play = old_play + (static_cast<double>(move->new_pos) - static_cast<double>(move->old_pos));
        else
            play = app.tempo_map().beat_to_sample(old_map->beat_at(old_play));
        app.engine.shared->play_pos.store(play > 0.0 ? play : 0.0);  // NaN gives 0
    }
    return true;
}

}  // namespace dz
