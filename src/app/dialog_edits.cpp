// The effects of the dialogs that change the sample in one step, and the rules of their
// controls. Main thread only.
//
// Index:
//   [SECTION] Sample properties
//   [SECTION] Amp
//   [SECTION] Insert silence
//   [SECTION] Items of the batch rename and the trigger-note stepper
#include "app/dialog_edits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "app/app_state.h"
#include "app/dialog_texts.h"
#include "app/view_commands.h"
#include "base/numeric.h"
#include "tempo/tempo_map.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Sample properties
// ---------------------------------------------------------------------------------------------

float round_half_away(float value) { return std::isfinite(value) ? std::round(value) : value; }

float limit_tempo(float tempo) {
    // Halving infinity never ends; a NaN or non-positive tempo has nothing to fold.
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) return tempo;
    while (tempo < 80.0f) tempo *= 2.0f;
    while (tempo > 160.0f) tempo /= 2.0f;
    return tempo;
}

bool properties_selection_mode(const AppState& app) {
    return app.selection && app.selection->first < app.selection->second;
}

std::optional<float> tempo_from_beats(const AppState& app, float beats, bool selection_mode) {
    if (!(beats > 0.0f)) return std::nullopt;
    const Doc& doc = *app.doc;
    const double rate = doc.sample_rate == 0 ? 1.0 : static_cast<double>(doc.sample_rate);
    double frames = static_cast<double>(doc.length());
    if (selection_mode && properties_selection_mode(app))
        frames = static_cast<double>(app.selection->second - app.selection->first);
    const double seconds = frames / rate;
    if (!(seconds > 0.0)) return std::nullopt;
    // Clamped at once: a few beats over a long sample would otherwise store a tempo below 20
    // that every later reader clamps differently.
    return clamp_bpm(static_cast<float>(static_cast<double>(beats) * 60.0 / seconds));
}

void apply_sample_properties(AppState& app, const PendingDialog::SampleProperties& fields) {
    app.bpm = round_bpm(fields.tempo);
    app.run_edit("Properties", [&](Doc& d) {
        d.title = fields.title;
        d.comments = fields.comments;
        d.filename = fields.filename;
        d.tempo = clamp_bpm(fields.tempo);  // as typed: the field keeps it within 20..999.999
        d.beats = clamp_nan(fields.beats, 0.0f, 100000.0f);
        d.tempo_synced = fields.synced;
        if (fields.resample) {
            const std::uint32_t from = d.sample_rate;
            d.set_sample_rate(fields.rate);
            // The selection stays on the same audio: scaled as set_sample_rate scales every
            // position of the document (truncating), before the frame clamps it to the new length.
            if (app.selection && from != 0 && d.sample_rate != from) {
                const double ratio = static_cast<double>(d.sample_rate) / static_cast<double>(from);
                const auto scaled = [ratio](std::uint64_t p) {
                    return saturate_cast<std::uint64_t>(static_cast<double>(p) * ratio);
                };
                app.selection = Selection{scaled(app.selection->first), scaled(app.selection->second)};
            }
        } else {
            d.sample_rate = fields.rate;
        }
        d.take_revision();
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Amp
// ---------------------------------------------------------------------------------------------

void apply_amp(AppState& app, float left, float both, float right) {
    std::uint64_t start = 0, end = app.doc->length();
    if (app.selection && app.selection->first < app.selection->second) {
        start = app.selection->first;
        end = app.selection->second;
    }
    app.edit_amp(start, end, left * both, right * both);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Insert silence
// ---------------------------------------------------------------------------------------------

SilencePlan plan_insert_silence(const AppState& app, double length, std::uint8_t unit) {
    const Doc& doc = *app.doc;
    SilencePlan plan;
    if (app.selection && app.selection->first < app.selection->second)
        plan.position = app.selection->first;
    else
        plan.position = to_u64(app.playhead());  // negative and NaN give 0
    if (doc.has_audio()) {
        plan.position = std::min(plan.position, doc.length());
        plan.rate = doc.sample_rate;
        plan.channels = static_cast<std::uint32_t>(doc.channel_count());
    } else {
        plan.empty = true;
        plan.position = 0;
        // Without an input stream its rate means nothing: the document's rate stands in, so an
        // empty sample never becomes a 1 Hz one.
        const AudioEngine& engine = app.engine;
        plan.rate = engine.has_input() && engine.input_rate > 0 ? engine.input_rate : doc.sample_rate;
        if (plan.rate == 0) plan.rate = 44100;
        const std::uint32_t input_channels = engine.has_input() ? engine.input_channels : 0;
        plan.channels = app.record_mono ? 1 : std::clamp<std::uint32_t>(input_channels, 1, 2);
    }

    const TempoMap map = app.tempo_map();
    const double x = static_cast<double>(plan.position);
    const TempoSegment& segment = map.segment_at(x);
    plan.bpm = segment.is_ramp() ? static_cast<double>(segment.bpm_at(x)) : static_cast<double>(segment.start_bpm);
    const double rate = static_cast<double>(plan.rate);
    double samples = 0.0;
    switch (unit) {
    case 2: samples = length * rate; break;
    case 1: samples = 60.0 / plan.bpm * rate * length; break;
    default: samples = 60.0 / plan.bpm * rate * (length * static_cast<double>(map.beats_per_bar_at(x))); break;
    }
    plan.samples = std::isfinite(samples) ? std::round(samples) : samples;
    return plan;
}

void apply_insert_silence(AppState& app, double length, std::uint8_t unit) {
    const SilencePlan plan = plan_insert_silence(app, length, unit);
    if (!(plan.samples >= 1.0)) {
        app.set_status("Nothing to insert: the length is zero");
        return;
    }
    if (plan.samples > static_cast<double>(plan.rate) * 3600.0) {
        app.set_status("That is too long: the most that can be inserted is an hour");
        return;
    }
    // Refused while recording or punching in, and then the selection stays as it was.
    if (app.edits_locked()) return;
    const std::uint64_t count = to_u64(plan.samples);

    // The new document is built before the edit begins: an hour of silence may not fit in
    // memory, and a failed allocation must leave the sample, its history and the selection
    // as they were. The copy shares the old buffers, which stay untouched.
    auto changed = std::make_shared<Doc>(*app.doc);
    try {
        if (plan.empty) {
            changed->sample_rate = plan.rate;
            changed->channels.assign(plan.channels, Channel());
        }
        changed->insert_silence(plan.position, count);
    } catch (const std::bad_alloc&) {
        app.set_status("Not enough memory to insert that much silence");
        return;
    } catch (const std::length_error&) {
        app.set_status("Not enough memory to insert that much silence");
        return;
    }
    if (!app.begin_edit("Insert silence")) return;
    app.doc = std::move(changed);
    app.end_edit();
    app.selection = Selection{plan.position, plan.position + count};
    if (plan.empty) {
        app.view_start = 0.0;
        app.view_len = std::max(16.0, static_cast<double>(app.doc->length()));
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Items of the batch rename and the trigger-note stepper
// ---------------------------------------------------------------------------------------------

std::optional<MarkerSpan> marker_span(const Doc& doc, std::uint64_t index) {
    if (index >= doc.markers.size()) return std::nullopt;
    const Marker& item = doc.markers[index];
    std::uint64_t end = 0;
    if (item.end) {
        end = *item.end;
    } else {
        // The next item in position order (ties in list order), as Doc::spans sorts them.
        std::optional<std::uint64_t> next;
        for (std::uint64_t j = 0; j < doc.markers.size(); ++j) {
            const std::uint64_t p = doc.markers[j].pos;
            const bool after = p > item.pos || (p == item.pos && j > index);
            if (after && (!next || p < *next)) next = p;
        }
        if (next)
            end = *next;
        else if (!doc.channels.empty())
            end = doc.length();
        else
            return std::nullopt;
    }
    if (item.pos >= end) return std::nullopt;
    return MarkerSpan{index, item.pos, end};
}

bool follow_current_item(AppState& app, const std::vector<std::uint64_t>& items,
                         std::vector<MarkerKey>& keys, std::uint64_t current, bool select_marker) {
    const Doc& doc = *app.doc;
    if (keys.size() != items.size()) {
        keys.clear();
        for (std::uint64_t index : items) {
            if (index >= doc.markers.size()) return false;
            keys.push_back(marker_key(doc.markers[index]));
        }
    }
    if (current >= items.size()) return false;
    const std::uint64_t index = items[current];
    if (!marker_matches(doc, index, keys[current])) return false;
    if (const std::optional<MarkerSpan> span = marker_span(doc, index)) {
        const Selection wanted{span->start, span->end};
        if (app.selection != wanted) {
            app.selection = wanted;
            scroll_into_view(app, static_cast<double>(span->start));
        }
    }
    if (select_marker) app.selected_marker = index;
    return true;
}

void apply_rename_all(AppState& app, const PendingDialog::RenameAll& dialog) {
    std::vector<std::pair<std::uint64_t, std::string>> names;
    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        const std::uint64_t index = dialog.items[i];
        if (i < dialog.keys.size() && !marker_matches(*app.doc, index, dialog.keys[i])) continue;
        if (index >= app.doc->markers.size()) continue;
        names.emplace_back(index, join_label_parts(dialog.mode, dialog.find, dialog.replace, dialog.text,
                                                   dialog.before, app.doc->markers[index].name));
    }
    app.run_edit("Rename all", [&](Doc& d) {
        for (auto& [index, name] : names) d.markers[index].name = std::move(name);
    });
}

bool rename_step(AppState& app, PendingDialog::RenameAll& dialog, const std::string& name) {
    if (dialog.current >= dialog.items.size()) return false;
    const std::uint64_t index = dialog.items[dialog.current];
    if (!name.empty() && index < app.doc->markers.size()) app.edit_rename_stepwise(name, index);
    if (dialog.current + 1 >= dialog.items.size()) return false;
    ++dialog.current;
    const std::uint64_t next = dialog.items[dialog.current];
    app.marker_name_edit = next < app.doc->markers.size() ? app.doc->markers[next].name : std::string();
    return true;
}

std::uint8_t trigger_note_shown(const AppState& app, const PendingDialog::TriggerNotes& dialog) {
    if (dialog.note) return std::min<std::uint8_t>(*dialog.note, 127);
    if (dialog.current < dialog.items.size()) {
        const std::uint64_t index = dialog.items[dialog.current];
        if (index < app.doc->markers.size() && app.doc->markers[index].trigger_note)
            return *app.doc->markers[index].trigger_note;
    }
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(dialog.current + 60, 127));
}

bool trigger_next(AppState& app, PendingDialog::TriggerNotes& dialog) {
    if (dialog.current >= dialog.items.size()) return false;
    const std::uint64_t index = dialog.items[dialog.current];
    const std::uint8_t note = trigger_note_shown(app, dialog);
    if (index < app.doc->markers.size())
        app.run_edit("Trigger note", [&](Doc& d) { d.markers[index].trigger_note = note; });
    dialog.note.reset();
    if (dialog.current + 1 >= dialog.items.size()) return false;
    ++dialog.current;
    return true;
}

}  // namespace dz
