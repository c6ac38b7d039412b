// The output render: document playback with loop, tape ramp and muted punch range, the
// play-along takes, the monitor feed and the metronome's three clocks.
//
// Audio thread — no allocation after warm-up, no waiting lock (try_lock only), no I/O, no
// freeing a document: the references taken here are copies of references that the shared
// record (or its retire list) keeps alive until the main thread releases them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>

#include "base/numeric.h"
#include "engine/callbacks.h"

namespace dz {

namespace {

// Clamp to [-1, 1]; a NaN sum becomes silence rather than reaching the device.
inline float clamp_unit(float v) noexcept {
    // The negated test is true for NaN as well as for v below -1, because a comparison with NaN is
    // false. NaN then fails both inner tests and ends at 0.
    if (!(v >= -1.0f)) return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : 0.0f);
    return v > 1.0f ? 1.0f : v;
}

// Beat number of position t (document samples) on the map: the segment holding t, found from a
// hint that follows the clock through the block.
double beat_number(const TempoMap& map, double t, std::size_t& hint) noexcept {
    const auto& segs = map.segments;
    std::size_t n = segs.size();
    if (hint >= n) hint = 0;
    // The first segment also covers what lies before its start, and the last one has no end, so
    // every t falls in some segment. The map must hold at least one; render passes only maps with
    // more than one.
    bool inside = (hint == 0 || segs[hint].start <= t) && (hint + 1 >= n || t < segs[hint + 1].start);
    if (!inside) {
        hint = 0;
        // Runs from the last segment down to index 1. Index 0 is the fallback set above, so a t
        // before segment 1 lands there.
        for (std::size_t i = n; i-- > 1;) {
            if (segs[i].start <= t) {
                hint = i;
                break;
            }
        }
    }
    const TempoSegment& s = segs[hint];
    return s.origin_beat + s.beats(t - s.origin, map.sample_rate);
}

// Whether whole beat w is a bar line.
bool is_bar_line(const TempoMap* map, double w, std::uint32_t bpb) noexcept {
    if (map) {
        const auto& segs = map->segments;
        std::size_t k = 0;
        for (std::size_t i = segs.size(); i-- > 1;) {
            if (segs[i].origin_beat <= w) {
                k = i;
                break;
            }
        }
        // Bars are counted from the segment's own origin beat, so a change of meter starts a new
        // count. The floor of 1 keeps fmod from dividing by zero.
        double per_bar = std::max<std::uint32_t>(segs[k].beats_per_bar, 1);
        double r = std::fmod(w - segs[k].origin_beat, per_bar);
        // fmod keeps the sign of its dividend: beat -3 in bars of 4 gives -3, which becomes 1,
        // while beat -4 gives 0 and is a bar line.
        if (r < 0) r += per_bar;
        return r < 1e-9;
    }
    double r = std::fmod(w, static_cast<double>(bpb));
    if (r < 0) r += bpb;
    return r == 0.0;
}

bool counter_is_bar(std::int64_t counter, std::uint32_t bpb) noexcept {
    // A negative counter needs no correction here, since only a remainder of zero matters: -4 % 4
    // is 0 and -3 % 4 is -3. The caller keeps bpb at 1 or more.
    std::int64_t r = counter % static_cast<std::int64_t>(bpb);
    return r == 0;
}

// Copies the guarded value under its lock, or leaves `out` as it was when the lock is busy.
// Callers pass an empty pointer, so a busy lock reads as "nothing there" for this block.
template <typename Guard, typename T>
void try_copy(Guard& guarded, T& out) noexcept {
    std::unique_lock lock(guarded.mutex, std::try_to_lock);
    if (lock.owns_lock()) out = guarded.value;
}

}  // namespace

// Adds one output frame of every voice to the block. `time` is in seconds, so voices of different
// sample rates stay aligned: 1.5 s is sample 66150 at 44100 Hz and 72000 at 48000 Hz. `n` counts
// samples, not frames.
void mix_voices(float* block, std::size_t n, std::size_t ch, std::size_t frame,
                const VoiceList& voices, double time, double gain) noexcept {
    if (!(time >= 0.0) || voices.empty()) return;
    ch = std::max<std::size_t>(ch, 1);
    if ((frame + 1) * ch > n) return;
    float g = static_cast<float>(gain);
    for (const auto& voice : voices) {
        if (!voice || voice->channels.empty()) continue;
        const Channels& chans = voice->channels;
        std::size_t len = chans[0].size();
        double e = static_cast<double>(voice->sample_rate) * time;
        // A voice that has ended adds nothing. An empty first channel is skipped here too, which
        // keeps `len - 1` below from wrapping.
        if (!(e < static_cast<double>(len))) continue;
        auto k = static_cast<std::size_t>(e);
        std::size_t b = std::min(k + 1, len - 1);
        float frac = static_cast<float>(e - static_cast<double>(k));
        for (std::size_t i = 0; i < ch; ++i) {
            // Output channels beyond the voice's last one repeat it, so a mono voice sounds on
            // both sides.
            const Channel& c = chans[std::min(i, chans.size() - 1)];
            if (c.size() < len) continue;  // a malformed document: channels of unequal length
            const float* s = c.data();
            float v = ((s[b] - s[k]) * frac + s[k]) * g;
            float& out = block[frame * ch + i];
            out = clamp_unit(out + v);
        }
    }
}

// Mixes into `block`, which the caller must have zeroed, because every source is added to what is
// there. The document and its takes come first, then the monitor feed, then the clicks, which rely
// on the positions that playback stored. State that must outlive a block is kept in `st`.
void render(EngineShared& sh, float* block, std::size_t n, std::size_t ch,
            OutputCallbackState& st, double out_rate) noexcept {
    ch = std::max<std::size_t>(ch, 1);
    const std::size_t frames = n / ch;
    if (!(out_rate > 0.0)) out_rate = 48000.0;

    // 1–2. Take our own references for this block; a busy lock means doing without.
    std::shared_ptr<const VoiceList> voice_ref;
    try_copy(sh.voices, voice_ref);
    const bool have_voices = voice_ref && !voice_ref->empty();
    std::shared_ptr<const Doc> doc;
    try_copy(sh.doc, doc);
    const double doc_rate = doc && doc->sample_rate > 0 ? doc->sample_rate : 44100.0;

    // 3.
    const bool click_on = sh.metronome.load() || (sh.count_in.load() && sh.play_pos.load() < 0.0);
    // Holds one document position per frame played in this block. It ends up shorter than the
    // block when playback stops inside it, and the metronome pass below reads that length.
    st.positions.clear();
    if (click_on && st.positions.capacity() < frames) st.positions.reserve(frames);  // warm-up

    // 4.
    const bool playing_at_start = sh.playing.load();
    if (!playing_at_start) {
        // At rest the ramp waits at its starting point, 0 with tape so the next start spins up, 1
        // without. Clearing `stopping` keeps a leftover request from ending the next playback at
        // once.
        st.ramp_level = sh.tape.load() ? 0.0 : 1.0;
        sh.stopping = false;
    }

    // 5. Document playback.
    if (sh.playing.load() && doc && !doc->channels.empty() && !doc->channels[0].empty()) {
        const Channels& chans = doc->channels;
        const std::size_t nch = chans.size();
        const std::uint64_t len = chans[0].size();
        // Document samples per output frame at full ramp: a 44100 Hz document on a 48000 Hz output
        // at speed 1 and factor 1 advances 0.91875.
        const double step = static_cast<double>(sh.speed.load()) * doc_rate / out_rate *
                            static_cast<double>(sh.rate_factor.load());
        std::uint64_t end = sh.play_end.load();
        // An end of 0 means the whole document.
        if (end == 0 || end > len) end = len;
        std::uint64_t start = sh.play_start.load();
        // A full ramp lasts a quarter of a second, 12000 frames at 48000 Hz.
        const double ramp_step = 1.0 / (0.25 * out_rate);
        const bool tape = sh.tape.load();
        const bool looping = sh.looping.load();
        const bool count_in = sh.count_in.load();
        const std::uint64_t mute_start = sh.mute_start.load();
        const std::uint64_t mute_end = sh.mute_end.load();
        double pos = sh.play_pos.load();
        float left_peak = 0.0f;
        float right_peak = 0.0f;

        for (std::size_t i = 0; i < frames; ++i) {
            // 1. End of the range: stop, or wrap (taking a pending range over at the wrap).
            if (pos >= static_cast<double>(end)) {
                // An empty or reversed range cannot loop, so it stops playback as well.
                if (!looping || end <= start) {
                    sh.playing = false;
                    break;
                }
                // The overshoot must be measured against the end that was actually passed, so it
                // is saved before a pending range replaces `end`.
                const std::uint64_t passed = end;
                if (sh.range_changed.exchange(false)) {
                    start = sh.pending_start.load();
                    std::uint64_t new_end = std::min(sh.pending_end.load(), len);
                    sh.play_start = start;
                    sh.play_end = new_end;
                    sh.range_taken = true;
                    end = new_end == 0 ? len : new_end;
                }
                // Carrying the overshoot keeps the loop length exact: with start 200 and end 1000,
                // position 1000.4 continues at 200.4.
                pos = static_cast<double>(start) + (pos - static_cast<double>(passed));
            }
            // 2. Tape ramp.
            if (sh.stopping.load()) {
                // The ramp level scales both the gain and the advance, so a tape stop fades and
                // slows together. Without tape the level drops to 0 and playback ends on this
                // frame.
                st.ramp_level = tape ? std::max(st.ramp_level - ramp_step, 0.0) : 0.0;
                if (st.ramp_level <= 0.0) {
                    sh.playing = false;
                    sh.stopping = false;
                    // A seek asked for during a stop takes effect only once the ramp is over, so
                    // the sound does not jump while it fades. The new position is stored after the
                    // loop.
                    if (sh.seek_pending.exchange(false)) pos = sh.seek_after_stop.load();
                    break;
                }
            } else {
                st.ramp_level = tape ? std::min(st.ramp_level + ramp_step, 1.0) : 1.0;
            }
            // 3. Count-in: negative positions play nothing but advance.
            if (count_in && pos < 0.0) {
                if (click_on) st.positions.push_back(pos);
                pos += st.ramp_level * step;
                continue;
            }
            // 4. One interpolated frame.
            const double p = pos > 0.0 ? pos : 0.0;  // NaN → 0
            // Saturating: a position past the u64 range (a wild seek) reads the last sample
            // instead of converting out of range.
            const std::uint64_t k = to_u64(p);
            // The muted range is half open, so equal bounds mute nothing. The position still
            // advances, and the takes mixed below use the ramp level itself, so they stay audible.
            const float gain = (mute_start <= k && k < mute_end) ? 0.0f : static_cast<float>(st.ramp_level);
            const std::uint64_t a = std::min(k, len - 1);
            const std::uint64_t b = std::min(k + 1, len - 1);
            // Position 10.25 blends samples 10 and 11 with weight 0.25. At or past the end the
            // weight is 0, so only sample `a`, the last one, counts, whatever `b` is.
            const float frac = k < len ? static_cast<float>(p - static_cast<double>(k)) : 0.0f;
            for (std::size_t j = 0; j < ch; ++j) {
                const Channel& c = chans[std::min(j, nch - 1)];
                float value = 0.0f;
                if (c.size() >= len) {
                    const float* s = c.data();
                    value = ((s[b] - s[a]) * frac + s[a]) * gain;
                }
                const float mag = std::fabs(value);
                // Meters take the document's own value, before it is summed with anything else in
                // the block.
                if (j == 0 && mag > left_peak) left_peak = mag;
                if (j == 1 && mag > right_peak) right_peak = mag;
                float& out = block[i * ch + j];
                out = clamp_unit(out + value);
            }
            // 5. Play-along takes at the same moment.
            if (have_voices) mix_voices(block, n, ch, i, *voice_ref, p / doc_rate, st.ramp_level);
            // 6.
            if (click_on) st.positions.push_back(p);
            // Continues from `p`, not `pos`, so a NaN or a negative position outside a count-in is
            // replaced by 0 for good.
            pos = p + st.ramp_level * step;
        }

        // 6. Peaks and the final position.
        if (left_peak > sh.out_peak[0].load()) sh.out_peak[0] = left_peak;
        const float right = ch < 2 ? left_peak : right_peak;
        if (right > sh.out_peak[1].load()) sh.out_peak[1] = right;
        sh.play_pos = pos;
    }

    // 7. Monitoring.
    if (sh.monitoring.load()) {
        // At least two frames, since interpolation reads a pair.
        const std::size_t g = std::max<std::uint32_t>(sh.monitor_target.load(), 2);
        const double in_rate = std::max<std::uint32_t>(sh.input_rate.load(), 1);
        std::unique_lock lock(sh.monitor_fifo.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            MonitorRing& q = sh.monitor_fifo.value;
            const std::size_t limit =
                std::max<std::size_t>(4 * g, static_cast<std::size_t>(0.008 * in_rate));
            if (q.size() > limit) {
                // Too long a queue means too much delay, so the oldest frames go: with a target of
                // 256 and a limit of 1024, 1100 queued frames lose 844. The phase belonged to a
                // dropped pair and restarts.
                q.pop_front(q.size() - g);
                st.monitor_phase = 0.0;
            }
            // Output waits until the target is queued, and waits again after running dry, instead
            // of stuttering on single frames.
            if (!st.monitor_primed && q.size() >= g) st.monitor_primed = true;
            if (st.monitor_primed) {
                const double advance = in_rate / out_rate;
                for (std::size_t i = 0; i < frames; ++i) {
                    if (q.size() < 2) {
                        st.monitor_primed = false;
                        break;
                    }
                    const StereoFrame& fa = q.at(0);
                    const StereoFrame& fb = q.at(1);
                    const float f = static_cast<float>(st.monitor_phase);
                    const float l = fa.left + (fb.left - fa.left) * f;
                    const float r = fa.right + (fb.right - fa.right) * f;
                    if (ch == 1) {
                        block[i] = clamp_unit(block[i] + (l + r) * 0.5f);
                    } else {
                        block[i * ch] = clamp_unit(block[i * ch] + l);
                        block[i * ch + 1] = clamp_unit(block[i * ch + 1] + r);
                    }
                    st.monitor_phase += advance;
                    // Whole steps of the phase consume input frames, and the fraction carries into
                    // the next frame or block. An input at 96000 Hz with output at 48000 Hz
                    // consumes two per output frame.
                    while (st.monitor_phase >= 1.0 && q.size() > 1) {
                        q.pop_front(1);
                        st.monitor_phase -= 1.0;
                    }
                }
            }
        }
    } else {
        st.monitor_primed = false;
        st.monitor_phase = 0.0;
    }

    // 8. Metronome and the play-along takes of the recording clock.
    const bool punch_append = sh.punch_append.load();
    if (!punch_append) st.append_active = false;
    const bool record_clock = sh.record_clock.load();
    const bool play_along_recording = sh.play_along_recording.load();
    bool runs;
    if (record_clock) {
        runs = have_voices ? (click_on || play_along_recording) : click_on;
    } else {
        // Playback that ended inside this block still gets the clicks of the frames it played.
        runs = click_on && (playing_at_start || sh.playing.load() || sh.free_click.load() ||
                            (punch_append && st.append_active));
    }
    if (!runs) {
        // Dropping the anchor makes the next run set its clock afresh.
        st.click_anchored = false;
        return;
    }

    {
        std::unique_lock lock(sh.tempo_map.mutex, std::try_to_lock);
        // A busy lock leaves last block's map in use, so the clicks keep their tempo.
        if (lock.owns_lock() && st.tempo_map != sh.tempo_map.value) st.tempo_map = sh.tempo_map.value;
    }
    float bpm = sh.click_bpm.load();
    // NaN needs its own test because clamp would pass it through.
    bpm = std::isnan(bpm) ? 20.0f : std::clamp(bpm, 20.0f, 999.999f);
    const double beat = 60.0 / static_cast<double>(bpm);
    double rate_factor = sh.rate_factor.load();
    if (!(rate_factor > 0.0) || !std::isfinite(rate_factor)) rate_factor = 1.0;
    // Output frames between clicks: 120 bpm at 48000 Hz gives 24000, and a rate factor of 2 gives
    // 12000.
    const double spacing = out_rate * beat / rate_factor;
    const std::uint32_t bpb = std::max<std::uint32_t>(sh.click_beats_per_bar.load(), 1);
    const TempoMap* map = st.tempo_map && st.tempo_map->segments.size() > 1 ? st.tempo_map.get() : nullptr;
    const double first_beat_secs = sh.first_beat_secs.load();
    const bool free_click = sh.free_click.load();
    std::size_t hint = 0;

    for (std::size_t i = 0; i < frames; ++i) {
        bool start_click = false;
        bool bar = false;
        auto counting_rule = [&] {
            if (st.click_countdown <= 0.0) {
                start_click = true;
                bar = counter_is_bar(st.click_counter, bpb);
                st.click_counter += 1;
                // Adding the spacing, rather than assigning it, keeps the fraction, so clicks do
                // not drift: a spacing of 22050.5 alternates gaps of 22051 and 22050 frames.
                st.click_countdown += spacing;
            }
            st.click_countdown -= 1.0;
        };
        if (record_clock) {
            bool anchor = !st.click_anchored;
            if (!anchor && sh.click_resync.exchange(false)) anchor = true;
            if (anchor) {
                const double origin = sh.click_origin.load();
                if (map) {
                    st.clock_pos = origin * map->sample_rate;
                    const double bn = beat_number(*map, st.clock_pos, hint);
                    const double w = std::floor(bn);
                    // An origin on a beat must click at once, so the beat before is noted as the
                    // last: 4.0 stores 3 and clicks now, 4.5 stores 4 and waits for beat 5.
                    st.last_beat = to_i64(w) - (bn - w < 1e-6 ? 1 : 0);
                } else {
                    const double b = (origin - first_beat_secs) / beat;
                    const double w = std::floor(b);
                    if (b - w < 1e-6) {
                        st.click_countdown = 0.0;
                        st.click_counter = to_i64(w);
                    } else {
                        // For an origin at beat 2.25 and a spacing of 24000, the first click comes
                        // after 18000 frames and counts as beat 3.
                        st.click_countdown = (1.0 - (b - w)) * spacing;
                        st.click_counter = to_i64(w) + 1;
                    }
                }
                st.click_anchored = true;
                st.voice_time = origin;
                // The wall time at which this frame is heard. It relies on output_block having set
                // wall_now and out_latency before calling render.
                sh.click_anchor_wall = st.wall_now + sh.out_latency.load() + i / out_rate;
            }
            if (map) {
                const double w = std::floor(beat_number(*map, st.clock_pos, hint));
                if (to_i64(w) != st.last_beat) {
                    st.last_beat = to_i64(w);
                    start_click = true;
                    bar = is_bar_line(map, w, bpb);
                }
                st.clock_pos += map->sample_rate / out_rate;
            } else {
                counting_rule();
            }
            if (play_along_recording && have_voices) {
                mix_voices(block, n, ch, i, *voice_ref, st.voice_time, 1.0);
                st.voice_time += 1.0 / out_rate;
            }
        } else if (free_click) {
            if (!st.click_anchored) {
                st.click_counter = 0;
                st.click_countdown = 0.0;
                st.click_anchored = true;
                sh.click_anchor_wall = st.wall_now + sh.out_latency.load() + i / out_rate;
            }
            counting_rule();
        } else {
            bool have_m = false;
            double m = 0.0;
            if (i < st.positions.size()) {
                m = st.positions[i];
                st.append_active = punch_append;
                have_m = true;
            } else if (punch_append && st.append_active) {
                // Playback has ended but an appended punch goes on, so the clicks continue from
                // the last position at normal document speed.
                m = st.append_next_pos;
                have_m = true;
            }
            if (have_m) {
                st.append_next_pos = m + doc_rate / out_rate;
                const double bn = map ? beat_number(*map, m, hint) : (m / doc_rate - first_beat_secs) / beat;
                const double wf = std::floor(bn);
                const std::int64_t w = to_i64(wf);
                if (!st.click_anchored) {
                    // Starting within 0.002 of a beat after it still sounds that beat's click.
                    st.last_beat = (bn - wf < 0.002) ? w - 1 : w;
                    st.click_anchored = true;
                }
                // Any change of beat counts, so a loop wrapping backwards clicks too.
                if (w != st.last_beat) {
                    st.last_beat = w;
                    start_click = true;
                    bar = is_bar_line(map, wf, bpb);
                }
            }
        }

        // The clock also runs with clicks off while takes play along to a recording, hence the
        // test here. A new click restarts the sound even if the previous one is unfinished.
        if (start_click && click_on) {
            st.click_index = 0;
            st.click_freq = bar ? 1600.0f : 1000.0f;
        }
        // The index lives in `st`, so a click begun near the end of a block continues in the next.
        if (st.click_index < st.click_len) {
            const float t = static_cast<float>(st.click_index) / static_cast<float>(out_rate);
            const float v = std::sin(st.click_freq * 2.0f * std::numbers::pi_v<float> * t) *
                            std::exp(-140.0f * t) * 0.45f;
            for (std::size_t j = 0; j < ch; ++j) {
                float& out = block[i * ch + j];
                out = clamp_unit(out + v);
            }
            st.click_index += 1;
        }
    }
}

}  // namespace dz
