// The write log and the anchors of the pictures derived from the current document's audio.
#include "app/sample_writes.h"

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "app/take_thumb.h"
#include "app/waveform_summary.h"

namespace dz {

namespace {

WriteLog& log_of(AppState& app) {
    if (!app.write_log) app.write_log = std::make_shared<WriteLog>();
    return *app.write_log;
}

// The pictures of the current document: the lanes' pyramids and the take thumbnail, each with
// the document's channels it describes (none when it names a channel the document lacks).
struct Picture {
    SummaryAnchor* anchor = nullptr;
    std::vector<const Channel*> channels;
};

std::vector<Picture> pictures_of(AppState& app) {
    std::vector<Picture> out;
    if (!app.doc) return out;
    const Doc& doc = *app.doc;
    if (app.lane_cache)
        for (auto& [indices, entry] : app.lane_cache->pyramids) out.push_back({&entry.anchor, channel_pointers(doc, indices)});
    if (app.take_thumb) {
        std::vector<std::size_t> all(doc.channels.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        out.push_back({&app.take_thumb->anchor, channel_pointers(doc, all)});
    }
    return out;
}

}  // namespace

const WriteLog& write_log(AppState& app) { return log_of(app); }

void note_samples_written(AppState& app, std::uint64_t first, std::uint64_t end) {
    if (!app.doc) return;
    WriteLog& log = log_of(app);
    const Doc& doc = *app.doc;
    for (Picture& p : pictures_of(app)) {
        SummaryAnchor& a = *p.anchor;
        if (a.holds(p.channels)) {
            // The buffers held since the picture was made: it describes them still, at whatever
            // revision marker changes have brought the document to.
            a.cursor_ = log.cursor(doc.revision);
        } else {
            // Handles on buffers the document no longer holds all of describe nothing it holds;
            // one still shared with it would make the write copy it.
            a.handles_.clear();
        }
    }
    // Handles that are the only other holders of the buffers go, so the write is in place.
    if (app.doc.use_count() == 1) hold_shared_buffers(app);
    log.note(doc.revision, first, end);
}

void take_revision_after_writes(AppState& app) {
    Doc& doc = make_doc_unique(app.doc);
    const std::uint64_t from = doc.revision;
    doc.take_revision();
    WriteLog& log = log_of(app);
    log.advanced(from, doc.revision);
    // The pictures follow at once: one that is not drawn for a while (lanes hidden behind the
    // spectrogram or the mini window, the takes column closed) still costs each frame only
    // what arrived, and none has a long take to read when it shows again.
    if (app.lane_cache) bring_lanes_forward(*app.lane_cache, doc, log);
    if (app.take_thumb) bring_take_thumb_forward(*app.take_thumb, doc, log);
    hold_shared_buffers(app);
}

// ---------------------------------------------------------------------------------------------

void add_written_range(std::vector<FrameRange>& ranges, FrameRange range) {
    if (range.first >= range.second) return;
    // The first range that ends at or after the new one's start touches it or lies after it.
    auto it = std::lower_bound(ranges.begin(), ranges.end(), range.first,
                               [](const FrameRange& r, std::uint64_t at) { return r.second < at; });
    auto last = it;
    while (last != ranges.end() && last->first <= range.second) {
        range.first = std::min(range.first, last->first);
        range.second = std::max(range.second, last->second);
        ++last;
    }
    it = ranges.erase(it, last);
    ranges.insert(it, range);
    if (ranges.size() <= WriteLog::kMaxRanges) return;
    std::size_t closest = 0;
    for (std::size_t i = 1; i + 1 < ranges.size(); ++i)
        if (ranges[i + 1].first - ranges[i].second < ranges[closest + 1].first - ranges[closest].second) closest = i;
    ranges[closest].second = ranges[closest + 1].second;
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
}

void WriteLog::continue_from(std::uint64_t from) {
    if (chain_ != 0 && from == revision_) return;
    ++chain_;
    chain_start_ = events_ + 1;
    chain_base_ = from;
    notes_.clear();
    folded_.clear();
    folded_until_ = events_;
}

void WriteLog::note(std::uint64_t revision, std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    continue_from(revision);
    ++events_;
    revision_ = revision;
    notes_.push_back({events_, {first, end}});
    if (notes_.size() > kMaxNotes) {
        add_written_range(folded_, notes_.front().range);
        folded_until_ = notes_.front().event;
        notes_.pop_front();
    }
}

void WriteLog::advanced(std::uint64_t from, std::uint64_t to) {
    continue_from(from);
    ++events_;
    revision_ = to;
}

WriteCursor WriteLog::cursor(std::uint64_t revision) const {
    return {revision, events_, chain_ != 0 && revision_ == revision ? chain_ : 0};
}

std::optional<std::vector<FrameRange>> WriteLog::written_since(const WriteCursor& cursor,
                                                               std::uint64_t revision) const {
    if (cursor.revision == 0 || cursor.event > events_) return std::nullopt;
    if (cursor.event == events_) {
        if (revision != cursor.revision) return std::nullopt;  // a change the log did not see
        return std::vector<FrameRange>{};
    }
    // Every event since the cursor belongs to the current chain, and the chain ran from the
    // cursor's revision to the document's.
    const bool from_cursor = (cursor.chain != 0 && cursor.chain == chain_) ||
                             (chain_start_ == cursor.event + 1 && chain_base_ == cursor.revision);
    if (!from_cursor || revision_ != revision) return std::nullopt;
    std::vector<FrameRange> ranges;
    if (cursor.event < folded_until_)
        for (const FrameRange& r : folded_) add_written_range(ranges, r);
    for (const Note& n : notes_)
        if (n.event > cursor.event) add_written_range(ranges, n.range);
    return ranges;
}

// ---------------------------------------------------------------------------------------------

std::vector<const Channel*> channel_pointers(const Doc& doc, std::span<const std::size_t> indices) {
    std::vector<const Channel*> out;
    out.reserve(indices.size());
    for (std::size_t i : indices) {
        if (i >= doc.channels.size()) return {};
        out.push_back(&doc.channels[i]);
    }
    return out;
}

bool SummaryAnchor::holds(std::span<const Channel* const> channels) const {
    if (handles_.empty() || handles_.size() != channels.size()) return false;
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (handles_[i].buffer_id() != channels[i]->buffer_id() || handles_[i].size() != channels[i]->size())
            return false;
    return true;
}

SummaryAnchor::Plan SummaryAnchor::plan(std::span<const Channel* const> channels, std::uint64_t revision,
                                        const WriteLog& log) const {
    if (holds(channels)) return {Step::Current, {}};
    if (channels.empty() || channels.size() != channel_count_) return {};
    std::optional<std::vector<FrameRange>> written = log.written_since(cursor_, revision);
    if (!written) return {};
    return {Step::Written, std::move(*written)};
}

void SummaryAnchor::settle(std::span<const Channel* const> channels, std::uint64_t revision, const WriteLog& log) {
    channel_count_ = channels.size();
    cursor_ = log.cursor(revision);
    handles_.clear();
    settled_ = true;
}

void hold_shared_buffers(AppState& app) {
    std::vector<Picture> pictures = pictures_of(app);
    std::vector<Picture*> again;
    for (Picture& p : pictures) {
        SummaryAnchor& a = *p.anchor;
        if (a.settled_ || a.holds(p.channels)) {
            a.handles_.clear();
            if (!p.channels.empty()) again.push_back(&p);
        }
        a.settled_ = false;
    }
    const bool doc_shared = app.doc && app.doc.use_count() > 1;
    for (Picture* p : again) {
        const bool shared = doc_shared || std::any_of(p->channels.begin(), p->channels.end(),
                                                      [](const Channel* c) { return !c->unique(); });
        if (!shared) continue;
        for (const Channel* c : p->channels) p->anchor->handles_.push_back(*c);
    }
}

}  // namespace dz
