// The current take's thumbnail in the takes column (AppState::take_thumb): the takes' overview
// (takes/overview.h) of the current document, made from reads of the channel mean at frames
// fixed in the take, kept from frame to frame, so that a take that grows or is written in place
// costs each frame only what arrived; keeping the take (Take::overview) gives the same pairs.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "app/sample_writes.h"
#include "doc/doc.h"

namespace dz {

struct AppState;

// The channel mean of a take read at every `stride()`-th frame, and the thumbnail made of it.
class ThumbReads {
public:
    static std::uint64_t stride_for(std::uint64_t length);

    // Reads the take afresh.
    void rebuild(const Channels& channels);
    // Reads again only the frames of `written` and those past the old length; false (nothing
    // done) when the take became so much shorter that its stride would shrink.
    bool update(const Channels& channels, std::span<const FrameRange> written);
    // The 1024 pairs (none for an empty take).
    std::vector<std::pair<float, float>> peaks() const;

    std::uint64_t length() const { return length_; }
    std::uint64_t stride() const { return stride_; }

private:
    static constexpr std::size_t kBlock = 64;

    void read(const Channels& channels, std::uint64_t first, std::uint64_t end);
    // Makes blocks_ again over values_[first, end) (indices of values_).
    void gather(std::uint64_t first, std::uint64_t end);

    std::uint64_t length_ = 0;
    std::uint64_t stride_ = 1;
    std::vector<float> values_;  // values_[j]: the mean at frame j × stride_
    // The lowest and highest non-NaN value of each kBlock values, so a bucket reads its
    // edges and a few blocks (+inf, -inf for a block of NaN only).
    std::vector<std::pair<float, float>> blocks_;
};

// The thumbnail with the revision and length it was made for (the takes column's key), and
// what keeps it in step with the document's channels.
struct TakeThumb {
    std::vector<std::pair<float, float>> peaks;
    std::uint64_t revision = 0;
    std::uint64_t length = 0;
    ThumbReads reads;
    SummaryAnchor anchor;
    std::uint64_t rebuilds = 0;  // how often the take was read afresh (tests watch it)
};

// Replaces AppState::take_thumb when the document's revision or length differs from its key.
void refresh_take_thumb(AppState& app);

// Brings the thumbnail's reads in step with `doc` when the write log can (its pairs follow at
// the next refresh_take_thumb).
void bring_take_thumb_forward(TakeThumb& thumb, const Doc& doc, const WriteLog& log);

}  // namespace dz
