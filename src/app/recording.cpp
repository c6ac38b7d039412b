// The recorder's ordinary recording: start, the per-frame drain with the start modes and the
// line-ups, the writing of chunks (resampling, length-limited ring), stop and cancel.
// Main thread only; see app/recording.h for who calls what.
//
// Index: [SECTION] Seams  [SECTION] Start  [SECTION] Writing chunks  [SECTION] The per-frame drain
//        [SECTION] Stop and cancel
#include "app/recording.h"
#include "app/close_new.h"
#include "app/dispatch_dialog.h"
#include "app/memory_guard.h"
#include "app/sample_writes.h"
#include "app/takes_list.h"
#include "app/transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "base/numeric.h"
#include "disinterleave/disinterleave.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Seams
// ---------------------------------------------------------------------------------------------

namespace {

void send_link(AppState& app, std::uint32_t peer, const LinkMessage& message) {
    RecorderState& rs = recorder_state(app);
    if (rs.link) rs.link->send_link_command(app, peer, message);
}

void match_tempo(AppState& app) {
    RecorderState& rs = recorder_state(app);
    if (rs.link) rs.link->match_linked_tempo(app);
}

// Largest |sample| of a chunk, NaN passed over; 0 for an empty chunk.
float chunk_peak(std::span<const float> chunk) {
    float peak = 0.0f;
    for (float v : chunk) {
        const float m = std::fabs(v);
        if (m > peak) peak = m;
    }
    return peak;
}

std::uint64_t doc_length(const AppState& app) { return app.doc ? app.doc->length() : 0; }

}  // namespace

std::optional<std::uint64_t> record_limit_frames(const RecDuration& duration,
                                                 std::uint32_t doc_rate, std::size_t channels) {
    switch (duration.kind) {
        case RecDuration::Kind::Minutes:
            return to_u64(static_cast<float>(doc_rate) * (duration.value * 60.0f));
        case RecDuration::Kind::Megabytes: {
            // A megabyte counts 4 bytes per sample of every channel.
            const float count = static_cast<float>(std::max<std::size_t>(channels, 1));
            return to_u64(duration.value * 1024.0f * 1024.0f / (count * 4.0f));
        }
        case RecDuration::Kind::Indefinite:
            break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start
// ---------------------------------------------------------------------------------------------

void toggle_recording(AppState& app) {
    if (app.recording)
        stop_recording(app);
    else
        start_recording(app);
}

void record_append(AppState& app) {
    if (app.recording) {
        stop_recording(app);
        return;
    }
    app.rec_append_restore = app.rec_append ? 1 : 0;
    app.rec_append = true;
    start_recording(app);
    if (!app.recording) {
        app.rec_append = app.rec_append_restore == 1;
        app.rec_append_restore = 2;
    }
}

void start_recording(AppState& app) {
    RecorderState& rs = recorder_state(app);
    EngineShared& sh = *app.engine.shared;
    if (punch_running(app)) {
        finish_punch_in(app, true);
        if (punch_running(app)) {  // its end waits for the copies of the sample
            app.set_status(kStopRecordingFirst);
            return;
        }
    }

    // The transport stops at once, without the stop ramp (and without a ramp or seek left
    // pending for the next playback).
    stop_transport(app);
    sh.playing = false;
    sh.free_click = false;
    sh.stopping = false;
    sh.seek_pending = false;

    if (Status opened = app.engine.open_input(app.input_device, true); !opened) {
        show_message(app, fmt::format("Cannot start recording: {}", opened.error()));
        return;
    }
    rs.dropped_before = app.engine.chunk_rx.dropped_samples();
    rs.dropped_reported = 0;
    const std::size_t width = std::max<std::size_t>(app.engine.input_width, 1);
    const std::size_t channels = app.record_mono ? 1 : std::min<std::size_t>(width, 2);
    const std::uint32_t in_rate = app.engine.input_rate;

    const bool had_audio = app.doc && app.doc->has_audio();
    const bool disinterleave = app.disinterleave_armed && had_audio;
    const bool append = app.rec_append && had_audio && !disinterleave && !app.record_speed.has_value();

    // What the start allocates comes first, the undo step last: when memory runs out here the
    // window stays as it was, with the input closed again.
    DocPtr next;
    DocPtr silent;
    std::vector<Marker> seen;
    std::uint64_t cap = 0;
    try {
        // An append holds its sample against the cap and writes on into a copy of it (the
        // undo step keeps the sample as it was), which the cap counts once it is in place.
        const std::uint64_t copy_bytes = append ? channel_copy_bytes(doc_audio_bytes(*app.doc)) : 0;
        cap = record_memory_cap(copy_bytes, 0, copy_bytes);
        next = std::make_shared<Doc>(app.doc ? *app.doc : Doc());
        if (!append) {
            Doc& d = *next;
            d.downbeat.reset();
            d.channels.assign(channels, Channel());
            d.markers.clear();
            d.loops.clear();
            d.comments.clear();
            d.filename.clear();
            d.revision = 0;
            d.sample_rate = in_rate;
            d.tempo = 120.0f;
            d.beats = 0.0f;
            d.depth = Depth::Float32;
            d.tempo_synced = false;
            d.frozen = false;
            if (!app.takes.empty()) {
                d.markers = rescale_markers(app.shared_markers, app.shared_markers_rate,
                                            std::numeric_limits<std::uint64_t>::max(), in_rate);
                seen = d.markers;
            }
        }
        // Nothing of the sample plays while recording; the metronome and the play-along takes
        // run on the recording clock.
        silent = std::make_shared<Doc>();
        app.push_undo("Record");
    } catch (...) {
        app.engine.stop_input();
        throw;
    }
    app.redo_stack.clear();
    app.disinterleave_armed = false;
    app.active_record_speed = app.record_speed;
    app.record_speed.reset();
    app.disinterleave_source = disinterleave ? app.doc : nullptr;
    app.doc = std::move(next);
    if (!append && !app.takes.empty()) app.markers_seen = std::move(seen);
    Doc& d = *app.doc;
    start_memory_cap(rs, cap);
    // An append writes on past the sample that the undo step keeps: the channels are copied
    // once, a long sample's by workers while the first input waits in the recorder.
    rs.held.clear();
    rs.discarding = false;
    if (append)
        start_channel_copies(app);
    else
        rs.copier.drop();

    const std::uint64_t len = d.length();
    app.record_start = append ? std::optional<std::uint64_t>(len) : std::nullopt;
    app.record_len_seen = len;

    sh.click_origin = static_cast<double>(len) / static_cast<double>(std::max<std::uint32_t>(d.sample_rate, 1));
    sh.click_anchor_wall = 0.0;
    sh.click_resync = true;

    app.recording = true;
    app.engine.publish_doc(silent);
    app.mini_levels.clear();
    rs.level_peak = 0.0f;
    rs.level_frames = 0;
    app.capturing = app.rec_mode == RecMode::Now;

    app.input_fifo.chunks.clear();
    app.input_fifo.bytes = 0;
    app.selection.reset();
    rs.fifo_frames = 0;
    rs.below_threshold_frames = 0;
    rs.resamplers.clear();
    app.dirty = true;

    match_tempo(app);
    app.link_play_due =
        app.linked_peer ? std::optional<double>(app.now()) : std::optional<double>();
    app.link_started_time.reset();
    rs.link_play_sent = false;
    rs.link_play_answered = false;
    rs.link_play_peer.reset();
    rs.click_lined_up = false;
    publish_play_along(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing chunks
// ---------------------------------------------------------------------------------------------

void push_input_history(AppState& app, RecordedChunk chunk, std::uint64_t frames,
                        std::uint32_t in_rate) {
    RecorderState& rs = recorder_state(app);
    app.input_fifo.bytes += chunk.size() * sizeof(float);
    app.input_fifo.chunks.push_back(std::move(chunk));
    rs.fifo_frames += frames;
    const std::uint64_t width = std::max<std::size_t>(app.engine.input_width, 1);
    while (app.input_fifo.chunks.size() >= 2 && rs.fifo_frames > in_rate / 2) {
        const RecordedChunk& old = app.input_fifo.chunks.front();
        rs.fifo_frames -= std::min<std::uint64_t>(rs.fifo_frames, old.size() / width);
        app.input_fifo.bytes -= std::min<std::uint64_t>(app.input_fifo.bytes, old.size() * sizeof(float));
        app.input_fifo.chunks.pop_front();
    }
}

namespace {

// Writes per-channel buffers (all one length) at the write position: appended without a
// limit; with one, into a ring that spans only the new audio, [base, base + limit), so an
// appending recording never overwrites the sample it appends to. Called only once the
// channels are ready (drain), so they grow and are written in place.
void write_buffers(AppState& app, const std::vector<std::vector<float>>& buffers) {
    Doc& d = make_doc_unique(app.doc);
    if (d.channels.empty() || buffers.empty()) return;
    const std::uint64_t frames = buffers[0].size();
    if (frames == 0) return;
    const auto limit = record_limit_frames(app.rec_duration, d.sample_rate, d.channels.size());
    const std::uint64_t start_len = d.length();
    if (!limit) {
        // Noted first: that lets go of the pictures' handles on the buffers, so they grow in
        // place. Then room in every channel: what does not fit is written to none.
        note_samples_written(app, start_len, start_len + frames);
        const std::uint64_t n = std::min(frames, room_in_channels(app, start_len + frames) - start_len);
        for (std::size_t i = 0; i < d.channels.size(); ++i) d.channels[i].append(std::span<const float>(buffers[i]).first(n));
        app.record_len_seen = d.length();
        return;
    }
    if (*limit == 0) return;  // a zero limit records nothing
    const std::uint64_t base = std::min(app.record_start.value_or(0), start_len);
    const std::uint64_t ring_end = add_saturate(base, *limit);
    const std::uint64_t appended = start_len < ring_end ? std::min(frames, ring_end - start_len) : 0;
    note_samples_written(app, start_len, start_len + appended);
    const std::uint64_t room = room_in_channels(app, start_len + appended);
    std::uint64_t j = 0;
    while (j < frames) {
        const std::uint64_t len = d.length();
        std::uint64_t p = std::clamp(app.record_len_seen, base, len);
        if (p >= ring_end) p = base;
        std::uint64_t n;
        if (p == len) {
            n = std::min({frames - j, ring_end - p, room - std::min(room, len)});
            if (n == 0) break;  // the system refused the room: the recording stops
            note_samples_written(app, p, p + n);
            for (std::size_t i = 0; i < d.channels.size(); ++i)
                d.channels[i].append(std::span<const float>(buffers[i]).subspan(j, n));
        } else {
            n = std::min({frames - j, ring_end - p, len - p});
            note_samples_written(app, p, p + n);
            for (std::size_t i = 0; i < d.channels.size(); ++i) {
                const std::span<float> c = d.channels[i].edit();
                std::copy(buffers[i].begin() + j, buffers[i].begin() + j + n, c.begin() + p);
            }
        }
        j += n;
        app.record_len_seen = p + n < ring_end ? p + n : base;
    }
}

// Passes buffers through the streaming resamplers when the input rate differs from the
// document's; returns the buffers to write.
const std::vector<std::vector<float>>& resample_buffers(AppState& app,
                                                        std::vector<std::vector<float>>& in) {
    RecorderState& rs = recorder_state(app);
    const std::uint32_t from = app.engine.input_rate;
    const std::uint32_t to = app.doc->sample_rate;
    if (from == to || from == 0 || to == 0) {
        rs.resamplers.clear();
        return in;
    }
    if (rs.resamplers.size() != in.size() || rs.resample_from != from || rs.resample_to != to) {
        rs.resamplers.assign(in.size(), StreamingResampler(static_cast<double>(to) / from));
        rs.resample_from = from;
        rs.resample_to = to;
    }
    rs.scratch_out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        rs.scratch_out[i].clear();
        rs.resamplers[i].feed(in[i], rs.scratch_out[i]);
    }
    return rs.scratch_out;
}

}  // namespace

void append_recorded_chunk(AppState& app, std::span<const float> chunk, std::uint64_t width) {
    RecorderState& rs = recorder_state(app);
    if (!app.doc || app.doc->channels.empty()) return;
    width = std::max<std::uint64_t>(width, 1);
    const std::size_t n = app.doc->channels.size();
    const std::size_t frames = chunk.size() / width;
    rs.scratch.resize(n);
    for (auto& b : rs.scratch) b.resize(frames);
    if (app.record_mono) {
        const float w = static_cast<float>(width);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (std::uint64_t k = 0; k < width; ++k) sum += chunk[f * width + k];
            rs.scratch[0][f] = sum / w;
        }
        for (std::size_t i = 1; i < n; ++i) rs.scratch[i] = rs.scratch[0];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t c = std::min<std::uint64_t>(i, width - 1);
            float* out = rs.scratch[i].data();
            for (std::size_t f = 0; f < frames; ++f) out[f] = chunk[f * width + c];
        }
    }
    write_buffers(app, resample_buffers(app, rs.scratch));
}

void flush_recorded_resamplers(AppState& app) {
    RecorderState& rs = recorder_state(app);
    if (rs.resamplers.empty() || !app.doc || rs.resamplers.size() != app.doc->channels.size()) {
        rs.resamplers.clear();
        return;
    }
    rs.scratch_out.resize(rs.resamplers.size());
    for (std::size_t i = 0; i < rs.resamplers.size(); ++i) {
        rs.scratch_out[i].clear();
        rs.resamplers[i].flush(rs.scratch_out[i]);
    }
    rs.resamplers.clear();
    write_buffers(app, rs.scratch_out);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The per-frame drain
// ---------------------------------------------------------------------------------------------

void accept_link_started(AppState& app, double wall_time) {
    RecorderState& rs = recorder_state(app);
    if (!app.recording || !rs.link_play_sent || rs.link_play_answered || !app.linked_peer ||
        rs.link_play_peer != app.linked_peer || !std::isfinite(wall_time))
        return;
    // One answer per Play: a second Started would cut the take a second time.
    rs.link_play_answered = true;
    app.link_started_time = wall_time;
}

namespace {

void release_history(AppState& app, std::uint64_t width) {
    RecorderState& rs = recorder_state(app);
    for (const RecordedChunk& held : app.input_fifo.chunks) append_recorded_chunk(app, held, width);
    app.input_fifo.chunks.clear();
    app.input_fifo.bytes = 0;
    rs.fifo_frames = 0;
}

void handle_start_mode(AppState& app, RecordedChunk& chunk, std::uint64_t width,
                       std::uint32_t in_rate) {
    RecorderState& rs = recorder_state(app);
    const float peak = chunk_peak(chunk);
    const std::uint64_t frames = chunk.size() / width;
    const bool loud = peak >= app.rec_threshold;  // a NaN threshold never triggers
    switch (app.rec_mode) {
        case RecMode::Now:
            append_recorded_chunk(app, chunk, width);
            return;
        case RecMode::OnInput:
            if (app.capturing) {
                append_recorded_chunk(app, chunk, width);
            } else if (!loud) {
                push_input_history(app, std::move(chunk), frames, in_rate);
            } else {
                app.capturing = true;
                release_history(app, width);
                append_recorded_chunk(app, chunk, width);
            }
            return;
        case RecMode::Input:
            if (app.capturing) {
                if (loud) {
                    rs.below_threshold_frames = 0;
                    append_recorded_chunk(app, chunk, width);
                } else {
                    rs.below_threshold_frames += frames;
                    append_recorded_chunk(app, chunk, width);
                    if (rs.below_threshold_frames > in_rate / 2) app.capturing = false;
                }
            } else if (!loud) {
                push_input_history(app, std::move(chunk), frames, in_rate);
            } else {
                app.capturing = true;
                release_history(app, width);
                rs.below_threshold_frames = 0;
                append_recorded_chunk(app, chunk, width);
            }
            return;
    }
}

void gather_levels(AppState& app, std::size_t count, std::uint64_t width, std::uint32_t in_rate) {
    RecorderState& rs = recorder_state(app);
    const std::uint64_t span =
        std::max<std::uint64_t>(to_u64(static_cast<float>(in_rate) * 0.06f), 1);
    for (std::size_t i = 0; i < count; ++i) {
        const float p = chunk_peak(rs.received[i]);
        if (p > rs.level_peak) rs.level_peak = p;
        rs.level_frames += rs.received[i].size() / width;
        if (rs.level_frames >= span) {
            app.mini_levels.push_back(rs.level_peak);
            if (app.mini_levels.size() > kLevelHistoryMax)
                app.mini_levels.erase(app.mini_levels.begin(),
                                      app.mini_levels.end() - kLevelHistoryMax);
            rs.level_peak = 0.0f;
            rs.level_frames = 0;
        }
    }
}

// Room in every channel for the silence a line-up by `g` frames puts before the take (g < 0);
// false, and the take left as it is, when the system refused it.
bool room_to_pad(AppState& app, std::int64_t g) {
    if (g >= 0) return true;
    const std::uint64_t pad = g == std::numeric_limits<std::int64_t>::min() ? std::uint64_t{1} << 63
                                                                             : static_cast<std::uint64_t>(-g);
    const std::uint64_t want = add_saturate(doc_length(app), pad);
    return room_in_channels(app, want) >= want;
}

// Lines the take up with the linked window's playback once its start time is known.
void line_up_linked(AppState& app) {
    if (!app.link_started_time) return;
    RecorderState& rs = recorder_state(app);
    const double t = *app.link_started_time;
    // Only a Started answering this recording's Play, with a finite time, is used.
    if (!rs.link_play_sent || !std::isfinite(t)) {
        app.link_started_time.reset();
        return;
    }
    const double a = app.engine.shared->in_anchor_wall;
    if (!(a > 0.0)) return;  // the first input block is not anchored yet
    const double offset = t - a;
    if (!(std::fabs(offset) <= kLinkedLineupMaxSeconds)) {
        app.link_started_time.reset();  // a wild time would cut or pad the take by minutes
        return;
    }
    const std::uint64_t start = app.record_start.value_or(0);
    const std::uint64_t len = doc_length(app);
    const std::int64_t g = round_saturate<std::int64_t>(static_cast<double>(app.doc->sample_rate) * offset);
    if (app.rec_mode != RecMode::Now || len != app.record_len_seen) {
        app.link_started_time.reset();
        return;
    }
    if (g > 0 && len < add_saturate(start, static_cast<std::uint64_t>(g))) return;
    app.link_started_time.reset();
    if (!room_to_pad(app, g)) return;
    trim_or_pad(app, start, g);
    app.set_status(fmt::format("Lined up with the linked window ({:+.1f} ms)", offset * 1000.0));
}

// Lines a take recorded in mode Now up with the metronome and the play-along takes.
void line_up_clock(AppState& app) {
    RecorderState& rs = recorder_state(app);
    if (rs.click_lined_up) return;
    if (app.rec_mode != RecMode::Now || app.linked_peer ||
        (!app.metronome && play_along_docs(app).empty())) {
        rs.click_lined_up = true;
        return;
    }
    const double a = app.engine.shared->in_anchor_wall;
    const double c = app.engine.shared->click_anchor_wall;
    if (!(a > 0.0) || !(c > 0.0)) return;
    const std::uint64_t start = app.record_start.value_or(0);
    const std::uint64_t len = doc_length(app);
    if (len != app.record_len_seen || !(std::fabs(c - a) <= kLinkedLineupMaxSeconds)) {
        rs.click_lined_up = true;
        return;
    }
    float delay = app.lineup_delay_ms;
    delay = std::isnan(delay) ? 0.0f : std::clamp(delay, -kClickLineupMaxMs, kClickLineupMaxMs);
    const std::int64_t g = round_saturate<std::int64_t>(
        (static_cast<double>(delay) / 1000.0 + (c - a)) * static_cast<double>(app.doc->sample_rate));
    if (g >= 1 && len < add_saturate(start, static_cast<std::uint64_t>(g))) return;
    rs.click_lined_up = true;
    if (!room_to_pad(app, g)) return;
    trim_or_pad(app, start, g);
}

}  // namespace

namespace {

void end_recording(AppState& app);

// Steps 1-7 of the drain of one frame: the chunks that arrived, written once the channels are
// ready, the line-ups and the new revision.
ChannelsReady drain_chunks(AppState& app) {
    RecorderState& rs = recorder_state(app);

    // 1. Every waiting chunk, in arrival order (buffers reused from frame to frame).
    std::size_t k = 0;
    for (;;) {
        if (k == rs.received.size()) rs.received.emplace_back();
        if (!app.engine.chunk_rx.try_recv(rs.received[k])) break;
        ++k;
    }
    const std::uint64_t width = std::max<std::size_t>(app.engine.input_width, 1);
    const std::uint32_t in_rate = app.engine.input_rate;
    report_lost_input(app);

    // 2. The linked window starts playing with the first recorded audio, or after a second.
    if (app.link_play_due) {
        if (k > 0 || elapsed_more_than(app.now(), *app.link_play_due, 1.0)) {
            app.link_play_due.reset();
            if (app.linked_peer) {
                const std::uint32_t pid = rs.link ? rs.link->own_pid() : 0;
                send_link(app, *app.linked_peer, LinkMessage{LinkMessage::Play, pid, 0.0});
                rs.link_play_sent = true;
                rs.link_play_peer = app.linked_peer;
            }
        }
    }

    // 3. Level history for the mini window (also meters audio that is only held).
    if (app.mini_mode) gather_levels(app, k, width, in_rate);

    // 4. Start modes, once the channels can be written in place; until then (the copies of a
    //    long sample being made) the chunks wait in the recorder, in order.
    const ChannelsReady ready = ready_channels(app);
    if (ready == ChannelsReady::Waiting) {
        for (std::size_t i = 0; i < k; ++i) rs.held.push_back(std::move(rs.received[i]));
    } else if (ready == ChannelsReady::Ready) {
        // Each chunk leaves the queue before it is written: one that runs out of memory halfway
        // is not written a second time, and the ones after it still wait.
        while (!rs.held.empty()) {
            RecordedChunk chunk = std::move(rs.held.front());
            rs.held.pop_front();
            handle_start_mode(app, chunk, width, in_rate);
        }
        for (std::size_t i = 0; i < k; ++i) handle_start_mode(app, rs.received[i], width, in_rate);
    }

    // 5–6. Line-ups (they trim or pad the channels, so they too wait for them).
    if (app.doc && ready == ChannelsReady::Ready) {
        line_up_linked(app);
        line_up_clock(app);
    }

    // 7. A new revision every frame so the waveform caches redraw (the document is already
    //    unique after the start, so this copies nothing).
    take_revision_after_writes(app);
    return ready;
}

// An append whose copy of the sample the system had no memory for wrote nothing and cannot:
// it ends as a cancel does (the undo step put back) and a message says why. `stopping`: a stop
// has closed the input already.
void end_without_copies(AppState& app, bool stopping) {
    RecorderState& rs = recorder_state(app);
    rs.discarding = true;
    rs.new_take_after_stop = false;
    rs.stop_status_prefix.clear();  // the message says why it stopped
    if (app.record_stop_pending || stopping)
        end_recording(app);
    else
        stop_recording(app);  // discarding: no drain, straight to the end
    if (!app.undo_stack.empty() && app.undo_stack.back().label == "Record") app.undo_discarding();
    show_message_or_status(app, kAppendNoMemoryForCopy);
}

// The drain of one frame (`stopping`: the last one, from a stop). Returns whether the channels
// were ready, so that everything that arrived is written.
bool drain(AppState& app, bool stopping) {
    if (!app.recording) return false;
    RecorderState& rs = recorder_state(app);
    ChannelsReady ready = ChannelsReady::Ready;
    try {
        ready = drain_chunks(app);
    } catch (const std::bad_alloc&) {
        // Whatever else of the frame's writing ran out of memory: the take keeps what it has,
        // and the stop that follows writes what still waits.
        rs.out_of_memory = true;
        even_out_channels(app);
    }
    if (ready == ChannelsReady::NoMemory) {
        end_without_copies(app, stopping);
        return true;
    }

    // 8. A stop that waited for the copies ends once what it held is written.
    if (app.record_stop_pending) {
        if (ready == ChannelsReady::Ready) end_recording(app);
        return ready == ChannelsReady::Ready;
    }

    // 9. The take keeps what it has before it outgrows the memory, or once the system refused
    //    its storage more (a stop's cap is 0, so its own drain never gets here).
    if (rs.memory_cap != 0 && (rs.out_of_memory || recording_memory_full(app))) {
        rs.stop_status_prefix = rs.out_of_memory ? kRecordingStoppedOutOfMemory : kRecordingStoppedForMemory;
        stop_recording(app);
    }
    return ready == ChannelsReady::Ready;
}

}  // namespace

void drain_input(AppState& app) { drain(app, false); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Stop and cancel
// ---------------------------------------------------------------------------------------------

void stop_recording(AppState& app) {
    if (app.record_stop_pending) return;  // it ends once the copies are made
    RecorderState& rs = recorder_state(app);
    rs.memory_cap = 0;
    app.link_play_due.reset();
    app.link_started_time.reset();
    if (app.linked_peer) send_link(app, *app.linked_peer, LinkMessage{LinkMessage::Stop, 0, 0.0});
    // The input closes now; the chunks it sent wait in the recorded-chunk channel for the
    // drain below, so nothing that arrived before the stop is lost.
    app.engine.stop_input();
    if (!rs.discarding) {
        const bool ready = drain(app, true);
        if (!app.recording) return;  // the drain ended it (an append without its copies)
        // What arrived waits for the copies of the sample (or the streaming resamplers hold
        // audio to write into them): a later frame's drain writes it and ends the recording.
        if (!ready && (!rs.held.empty() || !rs.resamplers.empty())) {
            app.record_stop_pending = true;
            return;
        }
    }
    end_recording(app);
}

namespace {

// What every end of a recording clears: the flags of a running one, the input held for its
// start mode and the state of its line-up with the linked window. Allocates nothing.
void clear_recording_flags(AppState& app) noexcept {
    RecorderState& rs = *app.recorder;
    if (app.rec_append_restore != 2) app.rec_append = app.rec_append_restore == 1;
    app.rec_append_restore = 2;
    app.recording = false;
    app.capturing = false;
    app.input_fifo.chunks.clear();
    app.input_fifo.bytes = 0;
    rs.fifo_frames = 0;
    rs.link_play_sent = false;
    rs.link_play_answered = false;
    rs.link_play_peer.reset();
}

// The end of a stop, once everything that arrived is written (or, for a cancel, dropped).
// Memory that runs out on the way leaves it to the frame's guard (RecorderState::ending).
void end_recording(AppState& app) {
    RecorderState& rs = recorder_state(app);
    EngineShared& sh = *app.engine.shared;
    rs.ending = RecorderState::Ending::Recording;
    if (rs.discarding)
        rs.resamplers.clear();  // nothing more is written: a cancel undoes the recording
    else
        flush_recorded_resamplers(app);
    rs.copier.drop();
    rs.held.clear();
    rs.discarding = false;
    app.record_stop_pending = false;
    // Input that came after the system refused the storage more is lost: the status says why,
    // also when the stop was the user's.
    if (std::exchange(rs.out_of_memory, false) && rs.stop_status_prefix.empty())
        rs.stop_status_prefix = kRecordingStoppedOutOfMemory;

    clear_recording_flags(app);

    const std::uint64_t start = app.record_start.value_or(0);
    std::uint64_t recorded = doc_length(app) - std::min(doc_length(app), start);

    // Disinterleave merge. Both it and the speed change build a new copy of the take; when
    // the memory for it is missing, the take stays as it was recorded and the status says so.
    bool merged = false;
    if (DocPtr source = std::move(app.disinterleave_source)) {
        app.disinterleave_source = nullptr;
        try {
            if (std::optional<Doc> m = disinterleave_merge(*source, *app.doc)) {
                const std::uint32_t r_rate = std::max<std::uint32_t>(app.doc->sample_rate, 1);
                recorded = round_to_u64(static_cast<double>(recorded) * source->sample_rate / r_rate);
                app.doc = std::make_shared<Doc>(std::move(*m));
                merged = true;
            }
        } catch (const std::bad_alloc&) {
            rs.stop_status_prefix += kNoMemoryToMerge;
        }
    }

    // Speed change.
    if (std::optional<double> factor = app.active_record_speed) {
        app.active_record_speed.reset();
        if (doc_length(app) >= 2 && *factor > 0.0 && std::isfinite(*factor)) {
            try {
                Channels changed;
                changed.reserve(app.doc->channels.size());
                for (const Channel& c : app.doc->channels) changed.emplace_back(resample_linear(c.samples(), *factor));
                Doc& d = make_doc_unique(app.doc);
                d.channels = std::move(changed);
                d.scale_positions_rounding(*factor);
                d.take_revision();
                recorded = d.length();
            } catch (const std::bad_alloc&) {
                rs.stop_status_prefix += kNoMemoryToChangeSpeed;
            }
        }
    }

    // Appended region.
    if (std::optional<std::uint64_t> s = app.record_start) {
        app.record_start.reset();
        const std::uint64_t m = doc_length(app);
        if (m > *s && app.append_as_region) {
            Doc& d = make_doc_unique(app.doc);
            Marker region;
            region.pos = *s;
            region.end = m;
            d.markers.push_back(region);
            take_revision_after_writes(app);
        }
    }

    Doc& d = make_doc_unique(app.doc);
    take_revision_after_writes(app);
    app.engine.publish_doc(app.doc);
    sh.play_pos = 0.0;
    const std::uint64_t len = d.length();
    app.view_start = 0.0;
    app.view_len = std::max(static_cast<double>(len), 16.0);
    // The length recorded (not the whole sample's, which includes what was appended to).
    const double seconds = static_cast<double>(recorded) / std::max<std::uint32_t>(d.sample_rate, 1);
    const double lost = lost_input_seconds(app);
    app.set_status(std::exchange(rs.stop_status_prefix, std::string()) +
                   (lost > 0.0 ? fmt::format(kRecordedLostFormat, seconds, lost)
                               : fmt::format("Recorded {:.2f} s", seconds)));
    app.disinterleaved_revision = merged ? std::optional<std::uint64_t>(d.revision) : std::nullopt;
    rs.ending = RecorderState::Ending::None;

    // New take while recording: the next take starts once this one is complete.
    if (std::exchange(rs.new_take_after_stop, false)) {
        if (app.doc && app.doc->has_audio()) new_take(app);
        start_recording(app);
    }
}

// The end of a recording when memory ran out again on the way: what a stop must do, done
// without allocating, and a fixed text. The take stays as it was recorded: no speed change,
// merge, appended region or new take, and the linked window is not told.
void end_recording_without_memory(AppState& app) noexcept {
    RecorderState& rs = *app.recorder;
    app.engine.stop_input();
    rs.resamplers.clear();
    rs.copier.drop();
    rs.held.clear();
    rs.discarding = false;
    rs.new_take_after_stop = false;
    clear_memory_cap(rs);
    app.record_stop_pending = false;
    app.disinterleave_source = nullptr;
    app.active_record_speed.reset();
    app.record_start.reset();
    app.link_play_due.reset();
    app.link_started_time.reset();
    clear_recording_flags(app);
    even_out_channels(app);
    // A revision of its own breaks the pictures' chain of writes: they are made again from
    // the audio rather than trusted to have followed writes cut off halfway.
    if (app.doc && app.doc.use_count() == 1) app.doc->take_revision();
    app.engine.shared->play_pos = 0.0;
    app.view_start = 0.0;
    app.view_len = std::max(static_cast<double>(doc_length(app)), 16.0);
    show_fixed_status(app, kRecordingEndedOutOfMemory);
    rs.ending = RecorderState::Ending::None;
}

}  // namespace

void stop_recording_for_memory(AppState& app) noexcept {
    RecorderState& rs = *app.recorder;
    rs.out_of_memory = true;
    if (rs.ending == RecorderState::Ending::None && app.recording) {
        // A stop that waits for the copies of the sample ends once they are made (or fail).
        if (app.record_stop_pending) return;
        even_out_channels(app);
        try {
            stop_recording(app);
            if (rs.ending == RecorderState::Ending::None) return;
        } catch (...) {
            // Memory ran out again: the end below needs none.
        }
    }
    end_recording_without_memory(app);
}

void cancel_recording(AppState& app) {
    if (punch_running(app)) {
        const std::uint64_t w = app.punch_written_to;
        const std::uint64_t s = app.punch_start;
        finish_punch_in(app, false);
        if (w > s) {
            if (!app.undo_stack.empty() && app.undo_stack.back().label == "Punch in") {
                app.undo_discarding();
            } else {
                app.set_status("Punch in stopped; it could not be undone automatically, use Undo");
                return;
            }
        }
        app.set_status("Punch in cancelled, nothing was kept");
        return;
    }
    if (!app.recording) return;
    RecorderState& rs = recorder_state(app);
    const bool undoable = !app.undo_stack.empty() && app.undo_stack.back().label == "Record";
    // What is undone need not be written (nor wait for the copies of a long sample); a stop
    // that waits for them ends here too.
    rs.discarding = undoable;
    rs.new_take_after_stop = false;
    if (app.record_stop_pending && undoable)
        end_recording(app);
    else
        stop_recording(app);
    if (undoable) {
        app.undo_discarding();
        app.set_status("Recording cancelled, nothing was kept");
    } else if (!app.record_stop_pending) {
        app.set_status("Recording stopped; it could not be undone automatically, use Undo");
    }
}

}  // namespace dz
