// The sample document: audio channels, markers and regions, loops, first downbeat and the
// descriptive fields of one sample, with the document-level operations every edit, analysis,
// file writer and the audio engine build on.
//
// Construction: `Doc()` is the new, empty document ("Recording 01", 44100 Hz, two empty
// channels, 120 BPM, revision 0). There is no `Doc::create()`; hold documents as
// `std::make_shared<Doc>()` / `DocPtr`.
//
// Ownership and copy-on-write: the current document, undo steps, takes and the engine's
// published slot hold one document through `DocPtr` (std::shared_ptr<Doc>). Nobody changes a
// document another holder can see: a writer calls `make_doc_unique(holder)` first, which
// copies the Doc when the reference is shared. Copying a Doc copies channel handles only
// (see doc/channel.h); an operation that changes audio un-shares just the channels it writes.
//
// Threads: every operation here runs on the main thread and changes only the document it is
// given. The audio callbacks only read documents they hold. `next_revision()` is the one
// piece of shared mutable state (an atomic counter).
//
// Positions and lengths are u64 frame counts; L below is the first channel's length (0 with no
// channel). Markers, regions and loops may lie beyond the end; nothing here clamps them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "doc/channel.h"

namespace dz {

// The kind of a marker or region (one byte; values are stored in files).
enum class Purpose : std::uint8_t {
    Basic = 0,
    Beat = 1,
    Downbeat = 2,
    CdTrack = 3,
    CdIndex = 4,
    SingleCycle = 5,
};

// The sample format used when the sample is saved.
enum class Depth : std::uint8_t {
    Int16 = 0,    // 16-bit integer WAV
    Float32 = 1,  // 32-bit float WAV
};

// A point marker, or a region when `end` is present and lies after `pos`. The same record is
// written to and read from the sidecar and project files.
struct Marker {
    std::uint64_t pos = 0;                       // marker position / region start
    std::optional<std::uint64_t> end;            // region end (exclusive)
    std::string name;
    std::string info;
    Purpose purpose = Purpose::Basic;
    std::optional<std::uint8_t> trigger_note;    // MIDI note that triggers the region
    std::optional<float> bpm;                    // tempo change from this marker on
    std::optional<std::uint32_t> beats_per_bar;  // time-signature change from this marker on
    bool ramp = false;  // tempo ramps from here to the next marker that sets a tempo

    bool is_region() const { return end.has_value() && *end > pos; }
    bool is_point() const { return !is_region(); }
    bool operator==(const Marker&) const = default;
};

// One entry of `Doc::spans`: the span of marker `index` (a region: its range; a point marker:
// up to the next marker in position order or the end of the sample).
struct MarkerSpan {
    std::uint64_t index = 0;  // index into Doc::markers
    std::uint64_t start = 0;
    std::uint64_t end = 0;    // exclusive
    bool operator==(const MarkerSpan&) const = default;
};

// A loop or any (start, end) frame range; loops are kept sorted by (start, end).
using Loop = std::pair<std::uint64_t, std::uint64_t>;
using FrameRange = std::pair<std::uint64_t, std::uint64_t>;

// Takes a new revision from the process-wide counter: one atomic fetch-and-add of 1; the value
// before the addition is returned. The first value is 1, so a revision other than 0 (a new
// document) is never repeated within the process. Thread-safe.
std::uint64_t next_revision();

// A title read from a file is cut to this many bytes, at a character boundary: longer is of no
// use as a name, and every place that shows or sends the title (window, cards, peer file, file
// names suggested from it) stays bounded. The file itself keeps what it holds until it is saved.
inline constexpr std::size_t kMaxTitleBytes = 4096;

struct Doc {
    // Fields, in the order of the record.
    Channels channels;                     // non-interleaved; all of one length
    std::uint32_t sample_rate = 44100;     // Hz
    std::string title = "Recording 01";    // at most kMaxTitleBytes when read from a file
    std::string comments;
    std::string filename;                  // the file name text shown in Sample properties
    Depth depth = Depth::Float32;
    float tempo = 120.0f;                  // BPM
    float beats = 0.0f;                    // length in beats as typed in Sample properties
    bool tempo_synced = false;
    std::optional<std::uint64_t> downbeat; // origin of the tempo grid
    std::vector<Loop> loops;               // sorted ascending by (start, end)
    bool frozen = false;                   // markers, regions, loops not movable by pointer
    std::vector<Marker> markers;           // in the order they were added
    std::uint64_t revision = 0;            // identity of the content

    // The new, empty document (two channels of length 0).
    Doc();

    bool operator==(const Doc&) const = default;

    // --- Simple accessors -----------------------------------------------------------------

    // The sample's length: the first channel's length, 0 without channels.
    std::uint64_t length() const { return channels.empty() ? 0 : channels[0].size(); }
    std::size_t channel_count() const { return channels.size(); }
    // Whether there is a first channel with at least one sample.
    bool has_audio() const { return length() > 0; }
    // Bytes of audio: the channel lengths summed, times 4 (the undo size rule uses it).
    std::uint64_t audio_bytes() const;
    // Read access to channel i's samples.
    std::span<const float> samples(std::size_t channel) const { return channels[channel]; }
    // Mutable access to channel i's samples; un-shares that channel's buffer only.
    std::span<float> edit_channel(std::size_t channel) { return channels[channel].edit(); }
    // Stamps a new revision (`next_revision()`).
    void take_revision() { revision = next_revision(); }

    // --- Position rules -------------------------------------------------------------------
    // Each applies to every marker position, every present marker end, both ends of every
    // loop, and the downbeat where stated. None takes a revision.

    // Insertion of n samples at c: positions >= c move by n (saturating). Moves the downbeat.
    void move_positions_for_insertion(std::uint64_t c, std::uint64_t n);
    // Deletion of [a, e): positions <= a stay; inside (a, e) become a; >= e move back by
    // e - a. The downbeat does not move.
    void move_positions_for_deletion(std::uint64_t a, std::uint64_t e);
    // Rate change by ratio r: p becomes p * r truncated, saturated to the u64 range. Moves the
    // downbeat. Loops are re-sorted afterwards.
    void scale_positions_truncating(double r);
    // Speed changes (bake in varispeed, record speed change): p becomes p * factor rounded half
    // away from zero, saturated. Moves the downbeat. Loops are re-sorted afterwards.
    void scale_positions_rounding(double factor);

    // --- Operations -----------------------------------------------------------------------

    // Appends a point marker "Marker {n}" with the next free number at pos; new revision.
    void add_marker(std::uint64_t pos);

    // Removes the step at splice point `joint` (index of the first sample after it) in every
    // channel with a linear taper of up to 64 samples on each side. No revision.
    static void smooth_joint(Channels& channels, std::uint64_t joint);

    // Whether marker `marker_index` has a span and the split point (`position`, else the span's
    // middle, start + (end - start) / 2) lies strictly inside it.
    bool find_split_point(std::uint64_t marker_index,
                          std::optional<std::uint64_t> position) const;

    // `count` buffers: buffer i is clip channel i when the clip has it, else clip channel 0;
    // with an empty clip, `count` empty buffers. Buffers are shared, not copied: they are
    // immutable once published.
    static Channels fit_clip_channels(std::size_t count, const Channels& clip);

    // Splices the clip in at min(pos, L) in every channel (clip fitted to the channel count),
    // moves positions by the insertion rule, smooths both joints when `smooth`; new revision
    // (also with no channel, where nothing is inserted).
    void insert_audio(std::uint64_t pos, const Channels& clip, bool smooth);

    // Keeps only channel `index` (new revision); does nothing when there is no such channel.
    void keep_channel(std::uint64_t index);

    // Inserts `count` zero samples at min(pos, L) in every channel, moves positions by the
    // insertion rule; new revision. Never smooths.
    void insert_silence(std::uint64_t pos, std::uint64_t count);

    // The marker spans in position order (stable for equal positions); empty spans omitted.
    std::vector<MarkerSpan> spans() const;

    // For every channel, its samples from min(start, size) to min(end, size). start <= end.
    static Channels copy_range(const Channels& channels, std::uint64_t start,
                               std::uint64_t end);

    // Removes [start, min(end, L)) from every channel. Deleting the whole sample removes every
    // marker, region and loop (the downbeat stays); otherwise positions move by the deletion
    // rule and, when `smooth`, the joint at `start` is smoothed. New revision unless nothing
    // was removed.
    void delete_range(std::uint64_t start, std::uint64_t end, bool smooth);

    // Adds the loop (min(a, b), max(a, b)) unless present; keeps loops sorted; returns the
    // loop's index. Takes no revision.
    std::uint64_t add_loop(std::uint64_t a, std::uint64_t b);

    // Resamples every channel to `rate` (linear), scales positions (truncating), sets the rate;
    // new revision. Nothing when rate is 0 or unchanged.
    void set_sample_rate(std::uint32_t rate);

    // The channel average (each sample divided by the channel count before it is added), as
    // long as the first channel; empty without channels.
    static std::vector<float> mix_to_mono(const Channels& channels);

    // For each (start, end) range (start <= end), the largest |sample| over all channels of
    // `doc` in [min(start, size), min(end, size)); NaN samples are passed over; 0.0 without
    // channels.
    static std::vector<float> span_peaks(std::span<const FrameRange> ranges, const Doc& doc);
};

using DocPtr = std::shared_ptr<Doc>;

// Makes `holder` the only reference to its document, copying the document (channel handles,
// not samples) when another holder still sees it, and returns it for changing. Main thread
// only. A null holder gets a new empty document.
Doc& make_doc_unique(DocPtr& holder);

// Linear resampling by `ratio` (output rate / input rate). The output has
// round-half-away(N * ratio) samples (saturated); output i interpolates the input at i / ratio;
// past the last input sample it holds the last sample.
std::vector<float> resample_linear(std::span<const float> samples, double ratio);

}  // namespace dz
