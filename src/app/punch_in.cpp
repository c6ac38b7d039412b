// Punch in and count-in: re-recording a part of the sample while it plays. The input is kept in
// a buffer of its own (AppState::punch_audio) and written into the document by time: document
// frames map to captured frames through the capture anchor of the input and the moment
// playback began to sound. Main thread only; see app/recording.h for who calls what.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/memory_guard.h"
#include "app/recording.h"
#include "app/sample_writes.h"
#include "base/numeric.h"

namespace dz {

namespace {

bool more_than(const AppState& app, double seconds) {
    return elapsed_more_than(app.now(), app.punch_phase_at, seconds);
}

// Appends a chunk of input to the punch buffer, growing it (in place, never by a copy) by a
// step within its share of the cap; a step the system refuses marks the punch-in to stop
// (reserve_step), the chunk kept when it still fits. False, with the chunk dropped and the
// punch-in marked to stop, when the cap or the system leaves no room for it.
bool buffer_punch_input(AppState& app, std::span<const float> chunk) {
    Channel& buffer = *app.punch_audio;
    const std::uint64_t need = std::uint64_t{buffer.size()} + chunk.size();
    const std::uint64_t room = buffer.capacity();
    if (need > room) {
        const std::uint64_t step = growth_step(app, need, room);
        if (step < need) {
            recorder_state(app).cap_reached = true;
            return false;
        }
        if (!reserve_step(app, buffer, step, need)) return false;
    }
    buffer.append(chunk);
    return true;
}

}  // namespace

float punch_gain(std::uint64_t k, std::uint64_t start, std::uint64_t end, std::uint64_t fade,
                 bool past_end) {
    const float x = static_cast<float>(std::max<std::uint64_t>(fade, 1));
    const float in = static_cast<float>(k - std::min(k, start)) / x;
    if (past_end) return std::min(in, 1.0f);
    const float out = static_cast<float>(end - std::min(end, k)) / x;
    return std::min({in, out, 1.0f});
}

std::uint64_t punch_position(const AppState& app) {
    if (!app.punch_audio) return 0;
    const EngineShared& sh = *app.engine.shared;
    const double in_anchor = sh.in_anchor_wall;
    if (!(in_anchor > 0.0)) return 0;
    if (sh.generation.load(std::memory_order_acquire) == app.punch_generation) return 0;
    const double out_start = sh.out_start_wall;
    if (!(out_start > 0.0)) return 0;
    const std::uint64_t width = std::max<std::uint64_t>(app.punch_width, 1);
    const double frames = static_cast<double>(app.punch_audio->size() / width);
    const double rate = app.doc ? app.doc->sample_rate : 44100.0;
    const double r_in = std::max<std::uint32_t>(app.punch_input_rate, 1);
    const double p = rate * (frames / r_in + in_anchor - out_start) + app.punch_play_start;
    return to_u64(std::max(p, 0.0));
}

bool write_punch(AppState& app, std::uint64_t up_to) {
    if (!app.punch_audio || !app.doc) return true;
    RecorderState& rs = recorder_state(app);
    const EngineShared& sh = *app.engine.shared;
    const std::uint32_t doc_rate = app.doc->sample_rate;

    std::uint64_t limit;
    if (app.punch_append) {
        // The length limit counts from the punch start, not from the start of the sample.
        const auto lim = record_limit_frames(app.rec_duration, doc_rate, app.doc->channels.size());
        limit = lim ? add_saturate(app.punch_start, *lim) : std::numeric_limits<std::uint64_t>::max();
    } else {
        if (app.doc->channels.empty()) return true;
        up_to = std::min(app.punch_end, up_to);
        limit = app.doc->length();
    }
    std::uint64_t end = std::min(limit, up_to);
    const std::uint64_t d = app.punch_written_to;
    if (d >= end || app.doc->channels.empty() || rs.punch_copies_failed) return true;
    // The first write replaces the channels with copies that the undo step does not share; a
    // long sample's are made by workers from the start of the punch-in, and the input waits
    // in its buffer until they are done. Without the memory for them nothing is written.
    const bool first = d == app.punch_start;
    ChannelCopies copies;
    DocPtr written;  // the document the first write goes into; the undo step keeps this one
    if (first) {
        // The undo step about to be pushed shares every channel: each is copied.
        const ChannelsReady ready = prepare_channel_copies(app, copies, true);
        if (ready == ChannelsReady::Waiting) return false;
        if (ready == ChannelsReady::NoMemory) {
            rs.punch_copies_failed = true;
            return true;
        }
        written = std::make_shared<Doc>(*app.doc);
    }

    // Source mapping: input frame position of document frame k.
    const double r_in = std::max<std::uint32_t>(app.punch_input_rate, 1);
    const double rate = std::max<std::uint32_t>(doc_rate, 1);
    double offset = (sh.out_start_wall.load() - sh.in_anchor_wall.load()) * r_in;
    if (app.punch_input_rate == doc_rate) offset = std::round(offset);
    const double step = r_in / rate;
    const std::span<const float> in = app.punch_audio->samples();
    const std::uint64_t width = std::max<std::uint64_t>(app.punch_width, 1);
    const std::int64_t q = static_cast<std::int64_t>(in.size() / width);
    const float wf = static_cast<float>(width);

    const std::uint64_t x = std::max<std::uint64_t>(to_u64(static_cast<double>(doc_rate) * 0.004), 1);
    if (first) {
        // The step is the last thing that may fail; then the document swaps in whole.
        app.push_undo("Punch in");
        app.redo_stack.clear();
        rs.punch_old = app.doc;  // the old audio of the crossfade: the document before the first write
        app.doc = std::move(written);
        install_channel_copies(app, std::move(copies));
    }
    const DocPtr old = rs.punch_old;
    const bool fade = old && old->channels.size() == app.doc->channels.size();
    note_samples_written(app, d, end);
    // Past the end the channels grow, in every channel or in none.
    end = std::max(d, std::min(end, room_in_channels(app, end)));
    if (d >= end) return true;
    Doc& doc = *app.doc;
    const std::size_t channels = doc.channels.size();
    for (std::size_t i = 0; i < channels; ++i) {
        if (doc.channels[i].size() < end) doc.channels[i].resize(end);
        const std::span<float> c = doc.channels[i].edit();
        const std::uint64_t ci = std::min<std::uint64_t>(i, width - 1);
        auto frame_value = [&](std::int64_t m) -> float {
            if (m < 0 || q == 0) return 0.0f;
            const std::uint64_t f = static_cast<std::uint64_t>(std::min(m, q - 1));
            if (app.record_mono) {
                float sum = 0.0f;
                for (std::uint64_t s = 0; s < width; ++s) sum += in[f * width + s];
                return sum / wf;
            }
            return in[f * width + ci];
        };
        std::span<const float> old_c;
        if (fade) old_c = old->channels[i].samples();
        for (std::uint64_t k = d; k < end; ++k) {
            const double pos = (static_cast<double>(k) - app.punch_play_start) * step + offset;
            const double fl = std::floor(pos);
            const std::int64_t l = saturate_cast<std::int64_t>(fl);
            const float a = frame_value(l);
            const float b = frame_value(l == std::numeric_limits<std::int64_t>::max() ? l : l + 1);
            float value = a + (b - a) * static_cast<float>(pos - fl);
            if (fade && k < old_c.size()) {
                const float g = punch_gain(k, app.punch_start, app.punch_end, x, app.punch_append);
                if (g < 1.0f) value = (1.0f - g) * old_c[k] + g * value;
            }
            c[k] = value;
        }
    }
    app.dirty = true;
    app.punch_written_to = end;
    take_revision_after_writes(app);
    return true;
}

// ---------------------------------------------------------------------------------------------

void start_punch_in(AppState& app) {
    if (punch_running(app)) {
        finish_punch_in(app, true);
        return;
    }
    if (app.recording) return;
    EngineShared& sh = *app.engine.shared;
    const bool has_audio = app.doc && app.doc->has_audio();
    const std::uint64_t len = app.doc ? app.doc->length() : 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool count_in = false;
    if (has_audio && app.selection && app.selection->first < app.selection->second) {
        start = std::min(app.selection->first, len);
        end = std::min(app.selection->second, len);
    } else if (has_audio && sh.play_pos.load() < 1.0) {
        count_in = true;
        end = len;
    } else {
        app.set_status("Select the part of the sample to re-record first, then press Punch in");
        return;
    }
    if (app.engine.output_none) {
        app.set_status(
            "The audio output is set to None, so there is nothing to play through. Choose an "
            "output in Record options.");
        return;
    }
    // What the start works out with allocations comes before the input opens, so that running
    // out of memory here leaves no input open.
    // A punch-in writes over its sample: only what it adds (its input buffer, and the audio
    // past the end) counts against the budget. The copy of the sample it writes into (the undo
    // step keeps the sample as it was) takes address space all the same.
    const std::uint64_t copy_bytes = channel_copy_bytes(app.doc ? doc_audio_bytes(*app.doc) : 0);
    const std::uint64_t cap = record_memory_cap(copy_bytes, copy_bytes, copy_bytes);
    const double rate = app.doc->sample_rate;
    double s;
    if (count_in) {
        const TempoMap map = app.tempo_map();
        const double b0 = std::ceil(map.beat_at_zero());
        const double n = map.beats_per_bar_at(0.0);
        s = std::min(map.beat_to_sample(b0 - n), 0.0);
        if (std::isnan(s)) s = 0.0;
    } else {
        s = static_cast<double>(app.preroll_start(start));
    }
    // Post-roll end.
    double v = app.postroll_same ? app.preroll_value : app.postroll_value;
    const TimeUnit unit = app.postroll_same ? app.preroll_unit : app.postroll_unit;
    const double e = static_cast<double>(end);
    double w = e;
    if (v > 0.0) {
        switch (unit) {
            case TimeUnit::Seconds: w = std::round(v * rate + e); break;
            case TimeUnit::Samples: w = std::round(v + e); break;
            case TimeUnit::Bars:
            case TimeUnit::Beats: {
                const TempoMap map = app.tempo_map();
                if (unit == TimeUnit::Bars) v *= map.beats_per_bar_at(e);
                const double b = map.beat_at(e);
                w = std::round(map.beat_to_sample(std::ceil(b + v - 0.000000001)));
                break;
            }
        }
    }
    const std::uint64_t t = std::isnan(w) ? end : std::max(round_to_u64(w), end);

    sh.playing = false;
    sh.free_click = false;
    if (Status opened = app.engine.open_input(app.input_device, true); !opened) {
        show_message(app, fmt::format("Cannot start recording: {}", opened.error()));
        return;
    }
    RecorderState& rs = recorder_state(app);
    start_memory_cap(rs, cap);
    rs.dropped_before = app.engine.chunk_rx.dropped_samples();
    rs.dropped_reported = 0;
    app.active_record_speed = app.record_speed;
    app.record_speed.reset();

    sh.tape = false;
    sh.looping = false;
    sh.speed = 1.0f;
    sh.count_in = count_in;
    sh.play_start = to_u64(std::max(s, 0.0));
    sh.play_end = std::min(len, t);
    sh.play_pos = s;
    sh.mute_start = start;
    sh.mute_end = end;

    const bool past_end =
        count_in || (app.rec_append && !app.doc->channels.empty() &&
                     add_saturate(end, app.doc->sample_rate / 100) >= len);

    app.punch_audio.emplace();
    app.punch_phase_at = app.now();
    app.punch_play_start = s;
    app.punch_start = start;
    app.punch_end = end;
    app.punch_width = std::max<std::size_t>(app.engine.input_width, 1);
    app.punch_written_to = start;
    app.punch_input_rate = app.engine.input_rate;
    app.punch_generation = sh.generation.load(std::memory_order_acquire);
    app.punch_append = past_end;
    app.punch_mode = PunchPhase::Armed;
    rs.punch_old = nullptr;
    sh.punch_append = past_end;
    // The first write needs copies of the channels that the undo step does not share; a long
    // sample's are made by workers from now on, through the pre-roll.
    start_channel_copies(app);

    if (count_in)
        app.set_status("Counting in, then recording over the sample from the start. Press Stop to finish");
    else if (past_end)
        app.set_status(
            "Punch in: recording starts at the selection and carries on past the end (Append). "
            "Press Stop to finish");
    else
        app.set_status("Punch in: playing the pre-roll, recording starts at the selection");
}

namespace {

// The phase step proper (punch_step keeps it within the memory).
void step_phase(AppState& app) {
    RecorderState& rs = recorder_state(app);
    EngineShared& sh = *app.engine.shared;
    while (app.engine.chunk_rx.try_recv(rs.chunk))
        if (!buffer_punch_input(app, rs.chunk)) break;
    report_lost_input(app);
    if (rs.out_of_memory || recording_memory_full(app)) return;

    switch (app.punch_mode) {
        case PunchPhase::Armed:
            if (!app.punch_audio->empty()) {
                sh.playing = true;
                app.punch_mode = PunchPhase::Punching;
                app.punch_phase_at = app.now();
            } else if (more_than(app, 3.0)) {
                finish_punch_in(app, false);
                app.set_status("Punch in could not start: no audio is arriving from the input");
            }
            return;
        case PunchPhase::Punching:
            write_punch(app, punch_position(app));
            if (sh.generation.load(std::memory_order_acquire) == app.punch_generation) {
                if (more_than(app, 3.0)) {
                    finish_punch_in(app, false);
                    app.set_status("Punch in could not start playback");
                }
            } else if (!sh.playing.load()) {
                app.punch_mode = app.punch_append ? PunchPhase::AppendPastEnd : PunchPhase::Tail;
                app.punch_phase_at = app.now();
            }
            return;
        case PunchPhase::Tail:
            write_punch(app, punch_position(app));
            if (!app.punch_audio) return;
            if (punch_position(app) >= app.punch_end || more_than(app, 0.6))
                finish_punch_in(app, true);
            return;
        case PunchPhase::AppendPastEnd:
            write_punch(app, punch_position(app));
            return;
    }
}

}  // namespace

void punch_step(AppState& app) {
    if (!app.punch_audio) return;
    RecorderState& rs = recorder_state(app);
    if (rs.punch_stop_pending) {
        finish_punch_in(app, true);  // ends once the copies are made
        return;
    }
    try {
        step_phase(app);
    } catch (const std::bad_alloc&) {
        // Whatever else of the step ran out of memory: the punch-in keeps what it wrote.
        rs.out_of_memory = true;
    }
    if (!punch_running(app) || rs.punch_stop_pending) return;
    // It ends with what it has before its buffer outgrows the memory (a punch-in past the end
    // buffers its input for as long as it runs), once the system refused it more, or when it
    // cannot have its copy of the sample.
    if (rs.out_of_memory || rs.punch_copies_failed || recording_memory_full(app)) {
        rs.stop_status_prefix = rs.out_of_memory ? kPunchStoppedOutOfMemory
                                : rs.punch_copies_failed ? "" : kPunchStoppedForMemory;
        finish_punch_in(app, true);
    }
}

namespace {

// Stops playback and the recorded input of a punch-in. Chunks not yet taken into the punch
// buffer are past the stop and dropped.
void close_punch_input(AppState& app) noexcept {
    EngineShared& sh = *app.engine.shared;
    sh.playing = false;
    sh.stopping = false;
    if (!app.monitoring) {
        app.engine.stop_input();
    } else {
        // The input stays open for the monitor; it no longer sends recorded chunks, so none
        // pile up until the input is next opened.
        sh.recording = false;
        app.engine.input_record = false;
    }
    app.engine.chunk_rx.drain();
}

// Changes the speed of the punched range [s, w) by `factor`. The new audio is made first, and
// every channel given room for its new length (or built whole when it cannot splice in
// place), so running out of memory (std::bad_alloc) changes nothing and otherwise every
// channel changes.
void change_punched_speed(AppState& app, std::uint64_t s, std::uint64_t w, double factor) {
    Doc& d = make_doc_unique(app.doc);
    const std::uint64_t len = d.length();
    const std::uint64_t e = std::min(len, w);
    if (e <= s) return;
    Channels changed;
    changed.reserve(d.channels.size());
    for (const Channel& c : d.channels) changed.emplace_back(resample_linear(c.samples().subspan(s, e - s), factor));
    const std::uint64_t n = changed.empty() ? 0 : changed[0].size();
    const std::uint64_t new_len = len - (e - s) + n;
    ChannelCopies rebuilt(d.channels.size());
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
        Channel& c = d.channels[i];
        // A channel this document alone holds splices in place, without allocating, once it
        // has room for its new length.
        if (c.unique() && (c.capacity() >= new_len || c.try_reserve(new_len))) continue;
        std::vector<float> whole = Channel::new_buffer(new_len);
        const std::span<const float> old = c.samples();
        whole.insert(whole.end(), old.begin(), old.begin() + static_cast<std::ptrdiff_t>(s));
        whole.insert(whole.end(), changed[i].begin(), changed[i].end());
        whole.insert(whole.end(), old.begin() + static_cast<std::ptrdiff_t>(e), old.end());
        rebuilt[i] = Channel(std::move(whole));
    }
    // Nothing below allocates.
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
        if (rebuilt[i]) {
            d.channels[i] = std::move(*rebuilt[i]);
        } else {
            d.channels[i].erase(s, e);
            d.channels[i].insert(s, changed[i].samples());
        }
    }
    // Positions follow as a deletion and an insertion would move them; markers are kept even
    // when the punch covered the whole sample.
    d.move_positions_for_deletion(s, e);
    d.move_positions_for_insertion(s, n);
    d.take_revision();
}

// The end of a punch-in when memory ran out again on the way: what a stop must do, done
// without allocating, and a fixed text. What it wrote stays, at the speed it was punched.
void end_punch_in_without_memory(AppState& app) noexcept {
    RecorderState& rs = *app.recorder;
    EngineShared& sh = *app.engine.shared;
    rs.punch_stop_pending = false;
    rs.copier.drop();
    app.punch_audio.reset();
    rs.punch_old = nullptr;
    app.punch_append = false;
    app.active_record_speed.reset();
    clear_memory_cap(rs);
    close_punch_input(app);
    sh.mute_start = 0;
    sh.mute_end = 0;
    sh.count_in = false;
    sh.punch_append = false;
    sh.play_pos = static_cast<double>(app.punch_start);
    even_out_channels(app);
    // A revision of its own: the pictures are made again from the audio.
    if (app.doc && app.doc.use_count() == 1) app.doc->take_revision();
    show_fixed_status(app, kPunchEndedOutOfMemory);
    rs.ending = RecorderState::Ending::None;
}

}  // namespace

bool finish_punch_in(AppState& app, bool final_write) {
    if (!app.punch_audio) return false;
    RecorderState& rs = recorder_state(app);
    rs.memory_cap = 0;
    if (final_write) {
        const std::uint64_t to = rs.punch_stop_pending ? rs.punch_stop_to : punch_position(app);
        if (!write_punch(app, to)) {
            // The copies of a long sample are still being made: the input closes now and a
            // later punch_step writes what the buffer holds up to the stop, then ends.
            if (!rs.punch_stop_pending) {
                rs.punch_stop_pending = true;
                rs.punch_stop_to = to;
                close_punch_input(app);
            }
            return false;
        }
    }
    // From here on, memory that runs out leaves the end to the frame's guard.
    rs.ending = RecorderState::Ending::PunchIn;
    rs.punch_stop_pending = false;
    rs.copier.drop();
    EngineShared& sh = *app.engine.shared;
    app.punch_audio.reset();
    rs.punch_old = nullptr;
    const std::uint64_t s = app.punch_start;
    const std::uint64_t w = app.punch_written_to;
    const bool past_end = app.punch_append;
    app.punch_append = false;

    close_punch_input(app);
    sh.mute_start = 0;
    sh.mute_end = 0;
    sh.count_in = false;
    sh.punch_append = false;
    sh.play_pos = static_cast<double>(s);

    if (std::optional<double> factor = app.active_record_speed) {
        app.active_record_speed.reset();
        if (final_write && s + 1 < w && *factor > 0.0 && std::isfinite(*factor)) {
            try {
                change_punched_speed(app, s, w, *factor);
            } catch (const std::bad_alloc&) {
                rs.stop_status_prefix += kNoMemoryToChangeSpeed;  // the take stays as punched
            }
        }
    }
    app.engine.publish_doc(app.doc);

    if (std::exchange(rs.out_of_memory, false) && rs.stop_status_prefix.empty())
        rs.stop_status_prefix = kPunchStoppedOutOfMemory;
    rs.cap_reached = false;
    if (std::exchange(rs.punch_copies_failed, false)) show_message_or_status(app, kPunchNoMemoryForCopy);
    const std::string prefix = std::exchange(rs.stop_status_prefix, std::string());
    if (s >= w) {
        if (final_write) app.set_status(prefix + "Punch in stopped before the selection, nothing was changed");
    } else {
        const double seconds = static_cast<double>(w - s) / std::max<std::uint32_t>(app.doc->sample_rate, 1);
        if (past_end)
            app.set_status(prefix + fmt::format(
                "Recorded {:.2f} s from the start of the selection, past the end of the sample (undo "
                "with Ctrl+Z)",
                seconds));
        else
            app.set_status(prefix + fmt::format("Punched in {:.2f} s (undo with Ctrl+Z)", seconds));
    }
    rs.ending = RecorderState::Ending::None;
    return past_end;
}

void stop_punch_in_for_memory(AppState& app) noexcept {
    RecorderState& rs = *app.recorder;
    rs.out_of_memory = true;
    if (rs.ending == RecorderState::Ending::None && punch_running(app)) {
        // A stop that waits for the copies of the sample ends once they are made (or fail).
        if (rs.punch_stop_pending) return;
        even_out_channels(app);
        try {
            finish_punch_in(app, true);
            if (rs.ending == RecorderState::Ending::None) return;
        } catch (...) {
            // Memory ran out again: the end below needs none.
        }
    }
    end_punch_in_without_memory(app);
}

}  // namespace dz
