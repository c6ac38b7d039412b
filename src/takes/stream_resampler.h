// StreamingResampler: linear resampling of one channel that arrives in chunks.
//
// A recording whose input runs at another rate than the document is resampled chunk by chunk.
// Resampling each chunk on its own would restart the interpolation grid at every chunk edge
// (a step in the signal and a length that drifts with the chunk size), so this keeps the
// output position and the last input sample across chunks. Fed the whole signal and flushed,
// it produces exactly what `resample_linear` produces for the concatenated input (for ratios
// of 0.5 and above; below that the stream may end one sample longer, since it cannot know the
// total length in advance).
//
// Main thread; one instance per document channel of the running recording.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace dz {

class StreamingResampler {
public:
    // `ratio` = output rate / input rate; must be positive and finite.
    explicit StreamingResampler(double ratio = 1.0) : ratio_(ratio) {}

    // Appends to `out` every output sample whose interpolation points have arrived.
    void feed(std::span<const float> chunk, std::vector<float>& out);
    // Appends the remaining output samples of the stream (holding the last input sample), so
    // the total output length is round(input length × ratio). The resampler then starts over.
    void flush(std::vector<float>& out);

    double ratio() const { return ratio_; }
    std::uint64_t input_frames() const { return in_count_; }
    std::uint64_t output_frames() const { return out_count_; }

private:
    double ratio_;
    std::uint64_t in_count_ = 0;   // input samples seen
    std::uint64_t out_count_ = 0;  // output samples produced
    float last_ = 0.0f;            // input sample in_count_ - 1
};

}  // namespace dz
