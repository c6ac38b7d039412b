/*
 * Implements the operations that change or measure a sample document. Edits splice, cut or
 * resample the channels first, then run the markers, loops and, where the rule says so, the
 * downbeat through one position rule so that they follow the audio. Operations that count as a
 * content change end by stamping a new revision, while the position rules, the joint smoothing and
 * the loop insertion leave that to their caller. A caller makes its holder unique before changing
 * a document, because the operations here write in place.
 */
#include "doc/doc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "base/numeric.h"

namespace dz {

namespace {

std::atomic<std::uint64_t> g_revision_counter{1};

// Applies `rule` to every position the position rules move: marker positions, present marker
// ends and both ends of every loop (not the downbeat; each caller decides on it).
template <typename Rule>
void for_each_position(Doc& doc, Rule rule) {
    for (Marker& m : doc.markers) {
        m.pos = rule(m.pos);
        if (m.end) *m.end = rule(*m.end);
    }
    for (Loop& loop : doc.loops) {
        loop.first = rule(loop.first);
        loop.second = rule(loop.second);
    }
}

}  // namespace

std::uint64_t next_revision() {
    // Relaxed order is enough because the number only has to be unique; it publishes no other
    // data.
    return g_revision_counter.fetch_add(1, std::memory_order_relaxed);
}

Doc::Doc() : channels(2) {}

std::uint64_t Doc::audio_bytes() const {
    std::uint64_t total = 0;
    for (const Channel& ch : channels) total = add_saturate(total, ch.size());
    // The limit is tested before multiplying, so a huge total saturates instead of wrapping to a
    // small byte count.
    return total > UINT64_MAX / 4 ? UINT64_MAX : total * 4;
}

// --- Position rules ---------------------------------------------------------------------------

void Doc::move_positions_for_insertion(std::uint64_t c, std::uint64_t n) {
    // A position exactly at c moves along with the sample it marked. With c = 100 and n = 50, 99
    // stays and 100 becomes 150. A region that ends at c therefore grows to take in the inserted
    // samples.
    auto rule = [c, n](std::uint64_t p) { return p < c ? p : add_saturate(p, n); };
    for_each_position(*this, rule);
    if (downbeat) *downbeat = rule(*downbeat);
}

void Doc::move_positions_for_deletion(std::uint64_t a, std::uint64_t e) {
    if (e <= a) return;
    // With a = 10 and e = 30, position 20 becomes 10, 30 becomes 10 and 35 becomes 15. A region
    // wholly inside the cut collapses to an empty one but its marker stays in the list. The early
    // return above keeps e - a from wrapping.
    auto rule = [a, e](std::uint64_t p) {
        if (p <= a) return p;
        if (p < e) return a;
        return p - (e - a);
    };
    for_each_position(*this, rule);
}

void Doc::scale_positions_truncating(double r) {
    auto rule = [r](std::uint64_t p) { return saturate_cast<std::uint64_t>(static_cast<double>(p) * r); };
    for_each_position(*this, rule);
    if (downbeat) *downbeat = rule(*downbeat);
    // Truncation can make different starts equal and so break the order by end: at r = 0.5, (2, 9)
    // and (3, 5) become (1, 4) and (1, 2). `add_loop` searches by bisection and needs the order
    // restored.
    std::stable_sort(loops.begin(), loops.end());
}

void Doc::scale_positions_rounding(double factor) {
    auto rule = [factor](std::uint64_t p) { return round_to_u64(static_cast<double>(p) * factor); };
    for_each_position(*this, rule);
    if (downbeat) *downbeat = rule(*downbeat);
    // Rounding can merge starts too: at 0.5, (3, 9) and (4, 5) become (2, 5) and (2, 3), which are
    // out of order until sorted.
    std::stable_sort(loops.begin(), loops.end());
}

// --- Operations -------------------------------------------------------------------------------

void Doc::add_marker(std::uint64_t pos) {
    const auto points = static_cast<std::uint64_t>(
        std::count_if(markers.begin(), markers.end(), [](const Marker& m) { return m.is_point(); }));
    // The count is only a first guess, since markers can be renamed or removed. With two point
    // markers named "Marker 1" and "Marker 3", the guess 3 is taken and the new one becomes
    // "Marker 4". Region names count as taken as well.
    std::uint64_t number = points + 1;
    std::string name = fmt::format("Marker {}", number);
    auto taken = [this](const std::string& n) {
        return std::any_of(markers.begin(), markers.end(), [&](const Marker& m) { return m.name == n; });
    };
    while (taken(name)) {
        ++number;
        name = fmt::format("Marker {}", number);
    }
    Marker marker;
    marker.pos = pos;
    marker.name = std::move(name);
    markers.push_back(std::move(marker));
    take_revision();
}

void Doc::smooth_joint(Channels& channels, std::uint64_t joint) {
    if (channels.empty()) return;
    const std::uint64_t len = channels[0].size();
    if (len < 4) return;
    const std::uint64_t after = joint > len ? 0 : len - joint;
    // The taper may not reach past either end of the sample. A joint at 0 or at the end has no
    // samples on one side, so h is 0 and nothing is changed; callers can pass such joints without
    // checking.
    const std::uint64_t h = std::min({joint, after, len / 2});
    if (h < 2) return;
    const std::uint64_t k = std::min<std::uint64_t>(h, 64);
    const float kf = static_cast<float>(k);
    for (Channel& channel : channels) {
        // Channels are of one length; a shorter one (a broken caller) is left alone rather
        // than written out of bounds.
        if (channel.size() < joint + k) continue;
        const std::span<float> s = channel.edit();
        // Both edge values are read before the loop, because its first pass overwrites them.
        const float a = s[joint - 1];
        const float b = s[joint];
        const float mid = (a + b) * 0.5f;
        // Each side is shifted towards the midpoint by an offset that fades with distance. With a
        // = 0.2, b = 0.6 and k = 64, both edge samples become 0.4; at i = 32 the left side is
        // raised by 0.1 and the right side lowered by 0.1. The last weight is 1 / k, so the taper
        // meets the untouched samples almost without a step.
        for (std::uint64_t i = 0; i < k; ++i) {
            const float w = 1.0f - static_cast<float>(i) / kf;
            s[joint - 1 - i] += (mid - a) * w;
            s[joint + i] += (mid - b) * w;
        }
    }
}

bool Doc::find_split_point(std::uint64_t marker_index,
                           std::optional<std::uint64_t> position) const {
    for (const MarkerSpan& span : spans()) {
        if (span.index != marker_index) continue;
        const std::uint64_t p = position ? *position : span.start + (span.end - span.start) / 2;
        // Both parts must be non-empty. A span of one frame, such as 10 to 11, has its middle at
        // 10, which is its start, so it can't be split.
        return span.start < p && p < span.end;
    }
    return false;
}

Channels Doc::fit_clip_channels(std::size_t count, const Channels& clip) {
    Channels fitted;
    fitted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (clip.empty()) {
            fitted.emplace_back();
        } else {
            // A mono clip thus fills both channels of a stereo document, while a stereo clip put
            // into a mono document gives only its first channel.
            fitted.push_back(i < clip.size() ? clip[i] : clip[0]);
        }
    }
    return fitted;
}

void Doc::insert_audio(std::uint64_t pos, const Channels& clip, bool smooth) {
    if (channels.empty()) {
        take_revision();
        return;
    }
    const std::uint64_t c = std::min(pos, length());
    const Channels fitted = fit_clip_channels(channels.size(), clip);
    // Element 0 exists because the document has at least one channel here. Its length is what the
    // positions move by, so the clip's channels must be of one length.
    const std::uint64_t n = fitted[0].size();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        channels[i].insert(c, fitted[i].samples());
    }
    move_positions_for_insertion(c, n);
    if (smooth) {
        smooth_joint(channels, c);
        // Around a clip shorter than 128 frames the two tapers can overlap; this one then works on
        // what the first left.
        smooth_joint(channels, c + n);
    }
    take_revision();
}

void Doc::keep_channel(std::uint64_t index) {
    if (index >= channels.size()) return;
    // The handle is taken out before `clear`, which destroys the element it comes from.
    Channel kept = channels[index];
    channels.clear();
    channels.push_back(std::move(kept));
    take_revision();
}

void Doc::insert_silence(std::uint64_t pos, std::uint64_t count) {
    // Without channels `length()` is 0, so c is 0 and every position still moves by `count`.
    const std::uint64_t c = std::min(pos, length());
    for (Channel& channel : channels) channel.insert_zeros(c, count);
    move_positions_for_insertion(c, count);
    take_revision();
}

std::vector<MarkerSpan> Doc::spans() const {
    std::vector<MarkerSpan> out;
    if (markers.empty()) return out;
    std::vector<std::uint64_t> order(markers.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // Indices are sorted rather than the markers, which keep the order they were added in and are
    // named by index in the result.
    std::stable_sort(order.begin(), order.end(), [this](std::uint64_t a, std::uint64_t b) {
        return markers[a].pos < markers[b].pos;
    });
    // With points at 0 and 200, a region from 100 to 150 and a length of 300, the spans are 0 to
    // 100, 100 to 150 and 200 to 300; the gap after the region belongs to no marker. Of several
    // points at one position, only the last in order can get a span.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Marker& m = markers[order[i]];
        std::uint64_t end = 0;
        if (m.end) {
            end = *m.end;
        } else if (i + 1 < order.size()) {
            end = markers[order[i + 1]].pos;
        } else if (!channels.empty()) {
            end = length();
        } else {
            continue;
        }
        if (m.pos < end) out.push_back(MarkerSpan{order[i], m.pos, end});
    }
    return out;
}

Channels Doc::copy_range(const Channels& channels, std::uint64_t start, std::uint64_t end) {
    Channels out;
    out.reserve(channels.size());
    for (const Channel& channel : channels) {
        const auto samples = channel.samples();
        const std::uint64_t a = std::min<std::uint64_t>(start, samples.size());
        // Taking the maximum with a makes a reversed range an empty copy instead of an invalid
        // iterator pair.
        const std::uint64_t b = std::max(a, std::min<std::uint64_t>(end, samples.size()));
        out.emplace_back(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(a),
                                            samples.begin() + static_cast<std::ptrdiff_t>(b)));
    }
    return out;
}

void Doc::delete_range(std::uint64_t start, std::uint64_t end, bool smooth) {
    if (channels.empty()) return;
    const std::uint64_t len = length();
    const std::uint64_t e = std::min(end, len);
    if (start >= e) return;
    for (Channel& channel : channels) channel.erase(start, e);
    if (start == 0 && end >= len) {
        markers.clear();
        loops.clear();
    } else {
        move_positions_for_deletion(start, e);
        // The joint is `start` because the samples after the cut now begin there. After cutting
        // the head or the tail it lies at an end of the sample, and smoothing does nothing.
        if (smooth) smooth_joint(channels, start);
    }
    take_revision();
}

std::uint64_t Doc::add_loop(std::uint64_t a, std::uint64_t b) {
    const Loop loop{std::min(a, b), std::max(a, b)};
    const auto at = std::lower_bound(loops.begin(), loops.end(), loop);
    // The index is computed before inserting, since the insertion may invalidate `at`. For a loop
    // already present it is that loop's index.
    const auto index = static_cast<std::uint64_t>(at - loops.begin());
    if (at == loops.end() || *at != loop) loops.insert(at, loop);
    return index;
}

void Doc::set_sample_rate(std::uint32_t rate) {
    if (rate == 0 || rate == sample_rate) return;
    if (sample_rate == 0) {
        // A rate of 0 has no ratio to scale by (it would ask for an unbounded buffer): the
        // samples are taken to be at the new rate as they are.
        sample_rate = rate;
        take_revision();
        return;
    }
    // The ratio needs the old rate, so the field is set only after samples and positions are
    // scaled. Going from 48000 to 24000 gives 0.5, and position 101 becomes 50.
    const double r = static_cast<double>(rate) / static_cast<double>(sample_rate);
    for (Channel& channel : channels) channel.assign(resample_linear(channel.samples(), r));
    scale_positions_truncating(r);
    sample_rate = rate;
    take_revision();
}

std::vector<float> Doc::mix_to_mono(const Channels& channels) {
    if (channels.empty()) return {};
    std::vector<float> out(channels[0].size(), 0.0f);
    const float count = static_cast<float>(channels.size());
    for (const Channel& channel : channels) {
        const auto samples = channel.samples();
        const std::size_t n = std::min(samples.size(), out.size());
        // Dividing first keeps the sum within the range of the inputs. A channel shorter than the
        // first adds nothing past its end, and a longer one is cut.
        for (std::size_t i = 0; i < n; ++i) out[i] += samples[i] / count;
    }
    return out;
}

std::vector<float> Doc::span_peaks(std::span<const FrameRange> ranges, const Doc& doc) {
    std::vector<float> out;
    out.reserve(ranges.size());
    for (const FrameRange& range : ranges) {
        float peak = 0.0f;
        for (const Channel& channel : doc.channels) {
            const auto samples = channel.samples();
            const std::uint64_t a = std::min<std::uint64_t>(range.first, samples.size());
            const std::uint64_t b = std::min<std::uint64_t>(range.second, samples.size());
            for (std::uint64_t i = a; i < b; ++i) {
                const float v = std::fabs(samples[i]);
                if (v > peak) peak = v;  // NaN compares false and is passed over
            }
        }
        out.push_back(peak);
    }
    return out;
}

Doc& make_doc_unique(DocPtr& holder) {
    if (!holder) {
        holder = std::make_shared<Doc>();
    } else if (holder.use_count() != 1) {
        // The other holders keep the old document. The copy carries the same revision until an
        // operation stamps a new one.
        holder = std::make_shared<Doc>(*holder);
    } else {
        // Pairs with the release of the other holders' decrements (see Channel::edit).
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *holder;
}

std::vector<float> resample_linear(std::span<const float> x, double ratio) {
    const std::uint64_t n = x.size();
    const std::uint64_t m = round_to_u64(static_cast<double>(n) * ratio);
    std::vector<float> out(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        // With input {0, 1} and ratio 2, t runs 0, 0.5, 1, 1.5 and the output is 0, 0.5, 1, 1. An
        // empty input gives m = 0 for a finite ratio, so n - 1 below never wraps.
        const double t = static_cast<double>(i) / ratio;
        const std::uint64_t k = saturate_cast<std::uint64_t>(t);
        const float a = k < n ? x[k] : 0.0f;
        const float b = k < n - 1 ? x[k + 1] : a;
        const float f = static_cast<float>(t - static_cast<double>(k));
        out[i] = a + (b - a) * f;
    }
    return out;
}

}  // namespace dz
