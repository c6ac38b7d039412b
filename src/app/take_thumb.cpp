// The current take's thumbnail, read at fixed frames and brought forward by what was written.
#include "app/take_thumb.h"

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "takes/overview.h"

namespace dz {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint64_t take_length(const Channels& channels) { return channels.empty() ? 0 : channels[0].size(); }

// Rounds up, since frame 0 is read as well: length 10 at stride 4 gives 3 reads, at frames 0, 4
// and 8. An empty take gives 0; the stride must not be 0.
std::uint64_t reads_for(std::uint64_t length, std::uint64_t stride) { return (length + stride - 1) / stride; }

// The pointers refer into doc.channels and hold only while that vector is left unchanged.
std::vector<const Channel*> all_channels(const Doc& doc) {
    std::vector<const Channel*> out;
    out.reserve(doc.channels.size());
    for (const Channel& c : doc.channels) out.push_back(&c);
    return out;
}

}  // namespace

std::uint64_t ThumbReads::stride_for(std::uint64_t length) { return overview_stride(length); }

void ThumbReads::read(const Channels& channels, std::uint64_t first, std::uint64_t end) {
    // A written range may reach past the present end of the take, and values_ has no slot there.
    // The caller must have sized values_ for length_ already.
    end = std::min(end, length_);
    // Rounds up to the first read frame inside the range: first 5 at stride 4 gives j = 2, frame
    // 8.
    const std::uint64_t from = (first + stride_ - 1) / stride_;
    std::uint64_t j = from;
    for (; j * stride_ < end; ++j) {
        values_[j] = overview_read(channels, j * stride_);
    }
    gather(from, j);
}

void ThumbReads::gather(std::uint64_t first, std::uint64_t end) {
    // Resized before the early return, so an empty range still fits the block count to values_.
    blocks_.resize((values_.size() + kBlock - 1) / kBlock);
    if (first >= end) return;
    // Each touched block is recomputed from all its values, because an overwritten extreme cannot
    // be taken out of a stored minimum or maximum.
    for (std::uint64_t b = first / kBlock; b * kBlock < end; ++b) {
        float lo = kInf, hi = -kInf;
        const std::uint64_t stop = std::min<std::uint64_t>((b + 1) * kBlock, values_.size());
        for (std::uint64_t j = b * kBlock; j < stop; ++j) {
            lo = values_[j] < lo ? values_[j] : lo;
            hi = values_[j] > hi ? values_[j] : hi;
        }
        blocks_[b] = {lo, hi};
    }
}

void ThumbReads::rebuild(const Channels& channels) {
    // Length and stride come first: read clamps to the one and steps by the other.
    length_ = take_length(channels);
    stride_ = stride_for(length_);
    values_.assign(reads_for(length_, stride_), 0.0f);
    blocks_.clear();
    read(channels, 0, length_);
}

bool ThumbReads::update(const Channels& channels, std::span<const FrameRange> written) {
    const std::uint64_t length = take_length(channels);
    const std::uint64_t stride = stride_for(length);
    // A finer stride needs frames that were not read. Nothing has been changed yet, and the caller
    // rebuilds on false.
    if (stride < stride_) return false;
    if (stride > stride_) {
        // Every frame read at the new stride was read at the old one.
        const std::uint64_t factor = stride / stride_;
        // Rounds up to keep the value of frame 0: 9 values at factor 2 leave 5, from old indexes
        // 0, 2, 4, 6 and 8. Copying forward in place works because the source index is never below
        // the target.
        const std::size_t kept = values_.size() / factor + (values_.size() % factor != 0);
        for (std::size_t j = 0; j < kept; ++j) values_[j] = values_[j * factor];
        values_.resize(kept);
        stride_ = stride;
        blocks_.clear();
        gather(0, kept);
    }
    const std::uint64_t old_length = length_;
    length_ = length;
    values_.resize(reads_for(length_, stride_));
    // The last block of a shorter take lost values; a longer one's is read below.
    if (length_ < old_length) gather(values_.size() - std::min<std::uint64_t>(values_.size(), 1), values_.size());
    // Reads only the added frames; for a shorter take the range is empty. A partly filled last
    // block is gathered again as a whole.
    read(channels, std::min(old_length, length_), length_);
    for (const FrameRange& r : written) read(channels, r.first, r.second);
    return true;
}

std::vector<std::pair<float, float>> ThumbReads::peaks() const {
    return overview_from_reads(length_, stride_, values_, blocks_, kBlock);
}

void refresh_take_thumb(AppState& app) {
    const std::uint64_t revision = app.doc ? app.doc->revision : 0;
    const std::uint64_t length = app.doc ? app.doc->length() : 0;
    if (app.take_thumb && app.take_thumb->revision == revision && app.take_thumb->length == length) return;
    auto thumb = std::make_shared<TakeThumb>();
    thumb->revision = revision;
    thumb->length = length;
    if (app.take_thumb) thumb->rebuilds = app.take_thumb->rebuilds;
    if (app.doc && length > 0) {
        // Reads and anchor are moved out of the old thumbnail, while its peaks stay in place for
        // the copy below.
        if (app.take_thumb) {
            thumb->reads = std::move(app.take_thumb->reads);
            thumb->anchor = std::move(app.take_thumb->anchor);
        }
        const Doc& doc = *app.doc;
        const std::vector<const Channel*> channels = all_channels(doc);
        const WriteLog& log = write_log(app);
        const SummaryAnchor::Plan plan = thumb->anchor.plan(channels, revision, log);
        if (plan.step == SummaryAnchor::Step::Current && app.take_thumb && thumb->reads.length() == length) {
            thumb->peaks = app.take_thumb->peaks;  // a marker change: the same audio
        } else {
            // update runs only for a Written plan; any other step, or a refused update, leads to a
            // full rebuild, which is counted.
            if (plan.step != SummaryAnchor::Step::Written || !thumb->reads.update(doc.channels, plan.written)) {
                thumb->reads.rebuild(doc.channels);
                ++thumb->rebuilds;
            }
            thumb->peaks = thumb->reads.peaks();
        }
        // Settled after the reads match this revision, so the next plan starts from what they
        // really hold.
        thumb->anchor.settle(channels, revision, log);
    }
    app.take_thumb = std::move(thumb);
    hold_shared_buffers(app);
}

void bring_take_thumb_forward(TakeThumb& thumb, const Doc& doc, const WriteLog& log) {
    const std::vector<const Channel*> channels = all_channels(doc);
    const SummaryAnchor::Plan plan = thumb.anchor.plan(channels, doc.revision, log);
    // Leaves the anchor unsettled when the reads could not be brought forward, so it does not run
    // ahead of them. Peaks, revision and length are not touched here.
    if (plan.step != SummaryAnchor::Step::Written || !thumb.reads.update(doc.channels, plan.written)) return;
    thumb.anchor.settle(channels, doc.revision, log);
}

}  // namespace dz
