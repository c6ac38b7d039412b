// Analyses behind the region tools: frame pitch by zero-crossing rate, the pitch-change
// points, the zero-crossing search, the rough drum class of a hit, the rising-crossing cycle
// splitter and the trigger-note sequences. Pure functions over mono signals; any thread.
//
// A sample x counts as "low" when x <= 0; two neighbouring samples form a crossing when
// exactly one of them is low (a NaN is never low).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dz {

// Frame length of the pitch analysis: max(64, rate / 50) samples.
std::uint64_t pitch_frame_length(std::uint32_t rate);

// One pitch per whole frame (a shorter rest is ignored): 0 for a silent frame (mean square
// below 1e-6), else crossings * rate / (2 * frame length).
std::vector<float> frame_pitches(std::span<const float> mono, std::uint32_t rate);

// Positions of the pitch markers: 0 for the first frame (when there is one), then the start
// of every frame whose pitch differs from the reference by more than a quarter octave.
// Silent frames are passed over; a note after silence at the start becomes the reference.
std::vector<std::uint64_t> pitch_change_positions(std::span<const float> pitches,
                                                  std::uint64_t frame_length);

// The nearest crossing to `value` within `steps` steps either way, as the pair's left
// sample; at equal distance the one behind wins. The value is first clamped to the last
// sample; with no crossing found the clamped value is returned. Signals shorter than 2
// samples return `value` unchanged.
std::uint64_t zero_crossing_near(std::span<const float> mono, std::uint64_t value,
                                 std::uint32_t steps);

// "Hit", "Kick", "Snare", "Hat" or "Cymbal" from the length and the crossing rate of the
// first tenth of a second.
const char* classify_hit(std::span<const float> mono, std::uint32_t rate);

// The cycles between rising crossings (x[j-1] < 0 and x[j] >= 0), framed by 0 and the length.
std::vector<std::pair<std::uint64_t, std::uint64_t>> rising_zero_crossings(
    std::span<const float> x);

// The trigger notes of `count` items in mode 0 (chromatic from 60), 1 (white keys),
// 2 (black keys from 61) or 3 (none: clear). Notes stop rising at 127.
std::vector<std::optional<std::uint8_t>> trigger_note_sequence(std::size_t count, int mode);

}  // namespace dz
