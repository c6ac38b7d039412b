// Audio edit operations: format changes, cut and paste with the window's clipboard, silence,
// polarity, gain, fades, declicking, DC removal, reversal, channel swaps and mixes, and baking
// the varispeed into the audio. Each `edit_*` runs through the edit frame (run_edit); the
// `command_*` functions are the dispatcher's side, with its refusals and messages.
//
// Main thread only. Per-sample loops run over the channel buffers in place (un-sharing only
// the channels they write) and allocate nothing.
//
// Index:
//   [SECTION] Helpers
//   [SECTION] Format and channel edits
//   [SECTION] Cut, paste, delete, trim, silence
//   [SECTION] Gain, fades, declick, center, reverse
//   [SECTION] Bake in varispeed
//   [SECTION] Dispatcher side
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "app/app_state.h"
#include "base/clipboard.h"
#include "base/numeric.h"
#include "tempo/tempo_map.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------
namespace {

struct Span {
    std::uint64_t s, e;
    std::uint64_t n() const { return e - s; }
};

// Four-lane vectors (GCC and Clang vector extensions): each lane computes exactly what the
// scalar code computes.
using V4f = float __attribute__((vector_size(16)));
using V4d = double __attribute__((vector_size(32)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// The range clamped to the first channel's length (and start kept at most end).
Span clamp_range(const Doc& doc, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t len = doc.length();
    const std::uint64_t e = std::min(end, len);
    return {std::min(start, e), e};
}

// Applies f(samples, s, e) to every channel over the range; untouched when the range is empty
// (so no buffer is un-shared for nothing).
template <typename F>
void for_each_channel(Doc& doc, Span r, F&& f) {
    if (r.n() == 0) return;
    for (std::size_t c = 0; c < doc.channel_count(); ++c) {
        const std::span<float> x = doc.edit_channel(c);
        if (x.size() < r.e) continue;  // a shorter channel breaks the invariant; never write past it
        f(x.data(), r.s, r.e);
    }
}

// Writes out[k] = in[k] * gain(float(k - origin)) for k in [s, e) (in may equal out). The
// index is counted exactly and rounded once to float, four lanes at a time (the vector
// division is the same IEEE division per lane), so the result equals the scalar formula while
// the division, the dominant cost, runs four wide. Indices below 2^31 are counted in 32-bit
// lanes, which stay in one register (the four doubles of the wide path go through the stack
// each step without AVX); int32 and double round to float the same way.
template <typename Gain>
void scale_by_index(const float* in, float* out, std::uint64_t s, std::uint64_t e,
                    std::uint64_t origin, Gain gain) {
    const std::uint64_t n = e - s;
    const std::uint64_t first = s - origin;
    const float* src = in + s;
    float* dst = out + s;
    std::uint64_t j = 0;
    auto run = [&](auto index, auto step) {
        for (; j + 4 <= n; j += 4) {
            const V4f g = gain(__builtin_convertvector(index, V4f));
            V4f x;
            std::memcpy(&x, src + j, sizeof x);
            x = x * g;
            std::memcpy(dst + j, &x, sizeof x);
            index += step;
        }
    };
    if (first + n <= static_cast<std::uint64_t>(INT32_MAX)) {
        const auto i = static_cast<std::int32_t>(first);
        run(V4i{i, i + 1, i + 2, i + 3}, 4);
    } else {
        const auto d = static_cast<double>(first);
        run(V4d{d, d + 1.0, d + 2.0, d + 3.0}, 4.0);
    }
    for (; j < n; ++j) {
        dst[j] = src[j] * gain(static_cast<float>(static_cast<double>(first) + static_cast<double>(j)));
    }
}

// Changes samples [r.s, r.e) of one channel with kernel(in, out, s, e, r.s) over the
// whole-channel buffer, called on consecutive pieces [s, e) of the range. A channel that
// another holder still sees (the undo step, the engine) is not copied and then changed: the
// new buffer is written in one pass from the old one, piece by piece so memory that must be
// zeroed first (a fresh allocation) is written again while it is in cache.
template <typename Kernel>
void map_channel(Channel& ch, Span r, Kernel kernel) {
    constexpr std::uint64_t kPiece = 16384;
    if (r.n() == 0 || ch.size() < r.e) return;
    if (ch.unique()) {
        const std::span<float> x = ch.edit();
        kernel(x.data(), x.data(), r.s, r.e, r.s);
        return;
    }
    const std::span<const float> src = ch.samples();
    // Recycled memory keeps its old samples rather than being zeroed, and every sample
    // below src.size() is written here; growing stays within the capacity (data() stays
    // put). put() writes `from` at `at`, appending the part past the current size.
    std::vector<float> out = Channel::buffer_for_overwrite(src.size());
    auto put = [&out](std::uint64_t at, std::span<const float> from) {
        const std::uint64_t inside =
            std::min<std::uint64_t>(from.size(), out.size() > at ? out.size() - at : 0);
        std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(inside),
                  out.begin() + static_cast<std::ptrdiff_t>(at));
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(inside), from.end());
    };
    put(0, src.first(r.s));
    for (std::uint64_t s = r.s; s < r.e; s += kPiece) {
        const std::uint64_t e = std::min(r.e, s + kPiece);
        if (out.size() < e) out.resize(e);
        kernel(src.data(), out.data(), s, e, r.s);
    }
    put(r.e, src.subspan(r.e));
    ch.assign(std::move(out));
}

// map_channel over every channel.
template <typename Kernel>
void map_channels(Doc& doc, Span r, Kernel kernel) {
    for (Channel& ch : doc.channels) map_channel(ch, r, kernel);
}

// out[i] = in[i] * g over [s, e), four lanes at a time (in may equal out).
void scale_constant(const float* in, float* out, std::uint64_t s, std::uint64_t e, float g) {
    std::uint64_t i = s;
    for (; i + 4 <= e; i += 4) {
        V4f x;
        std::memcpy(&x, in + i, sizeof x);
        x = x * g;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < e; ++i) out[i] = in[i] * g;
}

// Largest |x| over [s, e) of every channel, passing over NaN and infinite samples (they fail
// the test a <= FLT_MAX). Max is exact in any order, so lanes give the scalar answer; four
// independent accumulators keep the loop from waiting on each max in turn.
float finite_peak(const Doc& doc, Span r) {
    constexpr float kMax = 3.402823466e38f;
    auto finite_abs = [](const float* p) {
        V4f v;
        std::memcpy(&v, p, sizeof v);
        V4i bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= 0x7fffffff;  // |v|
        std::memcpy(&v, &bits, sizeof v);
        return v <= kMax ? v : 0.0f;
    };
    auto vmax = [](V4f a, V4f b) { return a > b ? a : b; };
    V4f a0 = {}, a1 = {}, a2 = {}, a3 = {};  // named, so they stay in registers
    float peak = 0.0f;
    for (std::size_t c = 0; c < doc.channel_count(); ++c) {
        const auto x = doc.samples(c);
        const std::uint64_t e = std::min<std::uint64_t>(r.e, x.size());
        std::uint64_t i = std::min(r.s, e);
        for (; i + 16 <= e; i += 16) {
            const float* p = x.data() + i;
            a0 = vmax(a0, finite_abs(p));
            a1 = vmax(a1, finite_abs(p + 4));
            a2 = vmax(a2, finite_abs(p + 8));
            a3 = vmax(a3, finite_abs(p + 12));
        }
        for (; i + 4 <= e; i += 4) a0 = vmax(a0, finite_abs(x.data() + i));
        for (; i < e; ++i) {
            const float a = std::fabs(x[i]);
            if (a <= kMax && a > peak) peak = a;
        }
    }
    const V4f all = vmax(vmax(a0, a1), vmax(a2, a3));
    for (int l = 0; l < 4; ++l) peak = std::max(peak, all[l]);
    return peak;
}

// Grows every channel with zeros to at least `length` samples.
void grow_to(Doc& doc, std::uint64_t length) {
    for (Channel& ch : doc.channels)
        if (ch.size() < length) ch.insert_zeros(ch.size(), length - ch.size());
}

// Lays the clip, fitted to the channel count, over the document from min(position, L),
// growing the channels with silence to hold it; `combine(dst, src, count)` writes each channel.
// Returns the range the clip covers (empty without channels).
template <typename Combine>
Span overlay_clip(Doc& doc, std::uint64_t position, const Channels& clip, Combine combine) {
    if (doc.channels.empty()) return {0, 0};
    const Channels fitted = Doc::fit_clip_channels(doc.channel_count(), clip);
    const std::uint64_t c = std::min(position, doc.length());
    const std::uint64_t m = fitted[0].size();
    grow_to(doc, c + m);
    for (std::size_t ch = 0; ch < doc.channel_count(); ++ch) {
        const auto src = fitted[ch].samples();
        const std::uint64_t count = std::min<std::uint64_t>(src.size(), m);
        combine(doc.edit_channel(ch).data() + c, src.data(), count);
    }
    return {c, c + m};
}

// The declick taper: min((e - s) / 2, rate / 500), at least 1.
std::uint64_t declick_length(const Doc& doc, Span r) {
    const std::uint64_t k = std::min<std::uint64_t>(r.n() / 2, doc.sample_rate / 500);
    return k == 0 ? 1 : k;
}

bool channels_identical(const Doc& doc) {
    if (doc.channel_count() != 2 || doc.channels[0].size() != doc.channels[1].size()) return false;
    const auto a = doc.samples(0), b = doc.samples(1);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;  // NaN never equals anything
    return true;
}

// Cut and Copy: the selected audio of every channel into the window's clipboard, and a short
// text on the system clipboard so other programs do not paste stale text.
void fill_clipboard(AppState& app, Selection r) {
    Channels copied = Doc::copy_range(app.doc->channels, r.first, r.second);
    std::vector<std::vector<float>> clip;
    clip.reserve(copied.size());
    for (const Channel& c : copied) clip.push_back(c.to_vector());
    app.clipboard = std::move(clip);
    if (app.services.clipboard) app.services.clipboard->set_text("Dezoruv audio");
}

Channels to_channels(const std::vector<std::vector<float>>& clip) {
    Channels out;
    out.reserve(clip.size());
    for (const auto& c : clip) out.emplace_back(c);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Format and channel edits
// ---------------------------------------------------------------------------------------------

bool AppState::edit_set_depth(Depth depth) {
    return run_edit("Resolution", [&](Doc& d) {
        d.depth = depth;
        d.take_revision();
    });
}

bool AppState::edit_convert_to_mono() {
    return run_edit("Convert to mono", [&](Doc& d) {
        if (d.channel_count() <= 1) return;
        std::vector<float> mono = Doc::mix_to_mono(d.channels);
        d.channels.clear();
        d.channels.emplace_back(std::move(mono));
        d.take_revision();
    });
}

bool AppState::edit_convert_to_stereo() {
    return run_edit("Convert to stereo", [&](Doc& d) {
        if (d.channel_count() != 1) return;
        d.channels.push_back(d.channels[0]);  // shares the buffer until one side is edited
        d.take_revision();
    });
}

bool AppState::edit_swap_channels() {
    return run_edit("Swap channels", [&](Doc& d) {
        if (d.channel_count() < 2) return;
        std::swap(d.channels[0], d.channels[1]);
        d.take_revision();
    });
}

bool AppState::edit_left_to_mono() {
    return run_edit("Left to mono", [&](Doc& d) { d.keep_channel(0); });
}

bool AppState::edit_right_to_mono() {
    return run_edit("Right to mono", [&](Doc& d) { d.keep_channel(1); });
}

bool AppState::edit_mono_format() {
    return run_edit("Mono format", [&](Doc& d) {
        if (!channels_identical(d)) return;
        d.channels.pop_back();
        d.take_revision();
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cut, paste, delete, trim, silence
// ---------------------------------------------------------------------------------------------

bool AppState::edit_cut(std::uint64_t start, std::uint64_t end, bool click_free) {
    return run_edit("Cut", [&](Doc& d) { d.delete_range(start, end, click_free); });
}

bool AppState::edit_delete(std::uint64_t start, std::uint64_t end, bool click_free) {
    return run_edit("Delete", [&](Doc& d) { d.delete_range(start, end, click_free); });
}

bool AppState::edit_paste_insert(std::uint64_t position, const Channels& clip, bool click_free) {
    return run_edit("Paste insert", [&](Doc& d) { d.insert_audio(position, clip, click_free); });
}

bool AppState::edit_paste_replace(std::uint64_t position, const Channels& clip,
                                  bool click_free) {
    return run_edit("Paste replace", [&](Doc& d) {
        const auto write = [](float* dst, const float* src, std::uint64_t n) {
            std::copy_n(src, n, dst);
        };
        const Span r = overlay_clip(d, position, clip, write);
        if (click_free) {
            Doc::smooth_joint(d.channels, r.s);
            Doc::smooth_joint(d.channels, r.e);
        }
        d.take_revision();
    });
}

bool AppState::edit_paste_mix(std::uint64_t position, const Channels& clip) {
    return run_edit("Paste mix", [&](Doc& d) {
        overlay_clip(d, position, clip, [](float* dst, const float* src, std::uint64_t n) {
            for (std::uint64_t k = 0; k < n; ++k) dst[k] += src[k];
        });
        d.take_revision();
    });
}

bool AppState::edit_clear(std::uint64_t start, std::uint64_t end, bool /*click_free*/) {
    // The click-free flag is accepted for the dispatcher's uniform call but the range is
    // silenced exactly: nothing outside it changes.
    return run_edit("Clear", [&](Doc& d) {
        map_channels(d, clamp_range(d, start, end),
                     [](const float*, float* out, std::uint64_t s, std::uint64_t e, std::uint64_t) {
                         std::fill(out + s, out + e, 0.0f);
                     });
        d.take_revision();
    });
}

bool AppState::edit_trim(std::uint64_t start, std::uint64_t end, bool click_free) {
    return run_edit("Trim", [&](Doc& d) {
        if (!d.channels.empty()) {
            if (end < d.length()) d.delete_range(end, d.length(), false);
            const std::uint64_t t = std::min({end, d.length(), start});
            if (t > 0) d.delete_range(0, t, false);
            if (click_free) {
                const std::uint64_t len = d.length();
                const std::uint64_t k = len < 128 ? len / 2 : 64;
                if (k > 0) {
                    for (std::size_t c = 0; c < d.channel_count(); ++c) {
                        const std::span<float> x = d.edit_channel(c);
                        for (std::uint64_t i = 0; i < k; ++i) {
                            const float g = static_cast<float>(i) / static_cast<float>(k);
                            x[i] *= g;
                            x[len - 1 - i] *= g;
                        }
                    }
                }
            }
        }
        d.take_revision();
    });
}

bool AppState::edit_delete_after_loop(std::uint64_t loop_end, std::uint64_t length) {
    return run_edit("Delete part after loop",
                    [&](Doc& d) { d.delete_range(loop_end, length, false); });
}

bool AppState::edit_insert_silence(std::uint64_t start, std::uint64_t end) {
    return run_edit("Insert silence", [&](Doc& d) {
        d.insert_silence(start, end >= start ? end - start : 0);
    });
}

bool AppState::edit_insert_silence_len(bool empty, std::uint32_t rate, std::uint32_t channels,
                                       std::uint64_t position, std::uint64_t count) {
    return run_edit("Insert silence", [&](Doc& d) {
        if (empty) {
            d.sample_rate = rate;
            d.channels.assign(channels, Channel());
        }
        d.insert_silence(position, count);
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gain, fades, declick, center, reverse
// ---------------------------------------------------------------------------------------------

bool AppState::edit_reverse_polarity(std::uint64_t start, std::uint64_t end) {
    return run_edit("Reverse polarity", [&](Doc& d) {
        map_channels(d, clamp_range(d, start, end),
                     [](const float* in, float* out, std::uint64_t s, std::uint64_t e, std::uint64_t) {
                         for (std::uint64_t i = s; i < e; ++i) out[i] = -in[i];
                     });
        d.take_revision();
    });
}

bool AppState::edit_normalize(std::uint64_t start, std::uint64_t end) {
    return run_edit("Normalize", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        // Infinite and NaN samples are passed over: they would make every gain 0 or NaN.
        const float peak = finite_peak(d, r);
        if (!(peak > 1e-9f)) return;
        const float g = 1.0f / peak;
        map_channels(d, r, [g](const float* in, float* out, std::uint64_t s, std::uint64_t e, std::uint64_t) {
            scale_constant(in, out, s, e, g);
        });
        d.take_revision();
    });
}

bool AppState::edit_amp(std::uint64_t start, std::uint64_t end, float first_gain, float other_gain) {
    return run_edit("Amp", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        for (std::size_t c = 0; c < d.channel_count(); ++c) {
            const float g = c == 0 ? first_gain : other_gain;
            map_channel(d.channels[c], r, [g](const float* in, float* out, std::uint64_t s, std::uint64_t e,
                                             std::uint64_t) { scale_constant(in, out, s, e, g); });
        }
        d.take_revision();
    });
}

bool AppState::edit_fade_in(std::uint64_t start, std::uint64_t end) {
    return run_edit("Fade in", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        const float den = r.n() == 0 ? 1.0f : static_cast<float>(r.n());
        map_channels(d, r, [&](const float* in, float* out, std::uint64_t s, std::uint64_t e,
                               std::uint64_t origin) {
            scale_by_index(in, out, s, e, origin, [den](auto i) { return i / den; });
        });
        d.take_revision();
    });
}

bool AppState::edit_fade_out(std::uint64_t start, std::uint64_t end) {
    return run_edit("Fade out", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        const float den = r.n() == 0 ? 1.0f : static_cast<float>(r.n());
        map_channels(d, r, [&](const float* in, float* out, std::uint64_t s, std::uint64_t e,
                               std::uint64_t origin) {
            scale_by_index(in, out, s, e, origin, [den](auto i) { return 1.0f - i / den; });
        });
        d.take_revision();
    });
}

// Declick on an empty range (or one at or past the end, which clamps to empty) changes
// nothing: the taper of at least one sample would lie outside the range, possibly outside
// the sample.
bool AppState::edit_declick_in(std::uint64_t start, std::uint64_t end) {
    return run_edit("Declick in", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        const std::uint64_t k = declick_length(d, r);
        for_each_channel(d, r, [k](float* x, std::uint64_t s, std::uint64_t) {
            for (std::uint64_t i = 0; i < k; ++i) x[s + i] *= static_cast<float>(i) / static_cast<float>(k);
        });
        d.take_revision();
    });
}

bool AppState::edit_declick_out(std::uint64_t start, std::uint64_t end) {
    return run_edit("Declick out", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        const std::uint64_t k = declick_length(d, r);
        for_each_channel(d, r, [k](float* x, std::uint64_t, std::uint64_t e) {
            for (std::uint64_t i = 0; i < k; ++i)
                x[e - 1 - i] *= static_cast<float>(i) / static_cast<float>(k);
        });
        d.take_revision();
    });
}

bool AppState::edit_center(std::uint64_t start, std::uint64_t end) {
    return run_edit("Center", [&](Doc& d) {
        const Span r = clamp_range(d, start, end);
        if (r.n() == 0) return;
        for_each_channel(d, r, [](float* x, std::uint64_t s, std::uint64_t e) {
            double sum = 0.0;
            for (std::uint64_t i = s; i < e; ++i) sum += x[i];
            const auto mean = static_cast<float>(sum / static_cast<double>(e - s));
            for (std::uint64_t i = s; i < e; ++i) x[i] -= mean;
        });
        d.take_revision();
    });
}

bool AppState::edit_reverse(std::uint64_t start, std::uint64_t end) {
    return run_edit("Reverse", [&](Doc& d) {
        for_each_channel(d, clamp_range(d, start, end),
                         [](float* x, std::uint64_t s, std::uint64_t e) { std::reverse(x + s, x + e); });
        d.take_revision();
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bake in varispeed
// ---------------------------------------------------------------------------------------------

bool AppState::edit_bake_varispeed(double factor) {
    return run_edit("Bake in varispeed", [&](Doc& d) {
        if (!(factor > 0.0) || factor == 1.0 || !std::isfinite(factor)) return;
        const double r = 1.0 / factor;
        for (Channel& ch : d.channels) ch.assign(resample_linear(ch.samples(), r));
        d.scale_positions_rounding(r);
        auto scale_tempo = [factor](float bpm) {
            return static_cast<float>(std::clamp(static_cast<double>(bpm) * factor,
                                                 static_cast<double>(kMinBpm),
                                                 static_cast<double>(kMaxBpm)));
        };
        for (Marker& m : d.markers)
            if (m.bpm) m.bpm = scale_tempo(*m.bpm);
        d.tempo = scale_tempo(d.tempo);
        d.take_revision();
    });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Dispatcher side
// ---------------------------------------------------------------------------------------------

Selection AppState::command_edit_range() const {
    if (auto r = command_range()) return *r;
    return {0, doc ? doc->length() : 0};
}

std::uint64_t AppState::command_paste_position() const {
    if (selection) return selection->first;
    return to_u64(playhead());
}

void AppState::command_copy() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    fill_clipboard(*this, *command_range());
    set_status("Copied");
}

void AppState::command_cut() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    const Selection r = *command_range();
    fill_clipboard(*this, r);
    if (edit_cut(r.first, r.second, smooth)) selection = Selection{r.first, r.first};
}

void AppState::command_paste(PasteKind kind) {
    if (!clipboard) {
        set_status("Clipboard is empty");
        return;
    }
    const Channels clip = to_channels(*clipboard);
    const std::uint64_t position = command_paste_position();
    // Select what was actually pasted: a position past the end pastes at the end.
    const std::uint64_t at = std::min(position, doc->length());
    bool done = false;
    switch (kind) {
        case PasteKind::Insert: done = edit_paste_insert(position, clip, smooth); break;
        case PasteKind::Replace: done = edit_paste_replace(position, clip, smooth); break;
        case PasteKind::Mix: done = edit_paste_mix(position, clip); break;
    }
    if (!done) return;
    const std::uint64_t m =
        doc->channels.empty() || clip.empty() ? 0 : std::min<std::uint64_t>(clip[0].size(), doc->length() - at);
    selection = Selection{at, at + m};
}

void AppState::command_delete() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    const Selection r = *command_range();
    if (edit_delete(r.first, r.second, smooth)) selection = Selection{r.first, r.first};
}

void AppState::command_trim() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    const Selection r = *command_range();
    if (!edit_trim(r.first, r.second, smooth)) return;
    selection.reset();
    view_start = 0.0;
    view_len = std::max(static_cast<double>(doc->length()), 16.0);
}

void AppState::command_delete_after_loop() {
    if (current_loop >= doc->loops.size()) {
        set_status("Set a loop first");
        return;
    }
    edit_delete_after_loop(doc->loops[current_loop].second, doc->length());
}

void AppState::command_insert_silence_here() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    const Selection r = *command_range();
    edit_insert_silence(r.first, r.second);
}

void AppState::command_clear() {
    if (!command_range()) {
        set_status("Make a selection first");
        return;
    }
    const Selection r = *command_range();
    edit_clear(r.first, r.second, smooth);
}

void AppState::command_mono_format() {
    if (!channels_identical(*doc)) {
        set_status("Left and right channels differ");
        return;
    }
    edit_mono_format();
}

void AppState::command_bake_varispeed() {
    if (!doc->has_audio()) {
        set_status("Nothing to render");
        return;
    }
    const float factor = varispeed;
    if (!(std::fabs(factor - 1.0f) >= 1e-6f)) {
        set_status("Varispeed is at 1.00x, so there is nothing to bake in");
        return;
    }
    if (!edit_bake_varispeed(static_cast<double>(factor))) return;
    bpm = round_bpm(doc->tempo);
    varispeed = 1.0f;
    set_status(fmt::format(
        "Baked in {:.2f}x: the audio is rewritten at that speed and the tempo is now {:.2f} BPM",
        factor, bpm));
}

}  // namespace dz
