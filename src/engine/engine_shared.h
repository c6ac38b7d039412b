// EngineShared: the record that the main thread and the two real-time audio callbacks share.
//
// Rules of the record:
// - The main thread may block on its mutexes; an audio callback never does. Callbacks only
//   try_lock, and when a mutex is busy they do without that data for one block.
// - Every plain field is a lock-free atomic accessed with relaxed loads and stores (`Relaxed`):
//   a reader may see a value one block old, with no ordering against other fields.
// - One-shot requests (range_changed, seek_pending, click_resync, reanchor) are taken by the
//   serving side with an atomic exchange to false; range_taken is taken by the main thread the
//   same way; peaks are raised by the callbacks with a plain load-compare-store and taken by the
//   main thread with an exchange to 0.
// - `generation` is incremented by the output callback (release) after it stored
//   out_start_wall; a main-thread reader that sees the new value (acquire) reads the matching
//   start time.
// - Documents, tempo maps and play-along lists are never freed on an audio thread: a replaced
//   reference goes to a retire list that the main thread empties once no callback holds it.
//
// Ownership: held through std::shared_ptr by AudioEngine and by every stream's callback state.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "doc/doc.h"
#include "tempo/tempo_map.h"

namespace dz {

// A shared field read and written with relaxed atomic loads and stores.
template <typename T>
class Relaxed {
public:
    static_assert(std::atomic<T>::is_always_lock_free, "audio-shared fields must be lock-free");
    constexpr Relaxed(T value = T{}) noexcept : value_(value) {}  // NOLINT: plain field
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    T exchange(T value) noexcept { return value_.exchange(value, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }  // NOLINT: reads like a plain field
    Relaxed& operator=(T value) noexcept {
        store(value);
        return *this;
    }

private:
    std::atomic<T> value_;
};

// A value guarded by its own mutex. The main thread locks; callbacks only try_lock.
template <typename T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};
};

// (first channel, channel count) of a device; the count is 1 or 2, channels count from 0.
struct ChannelRoute {
    std::uint32_t first = 0;
    std::uint32_t count = 2;
    bool operator==(const ChannelRoute&) const = default;
};

// The live output route word: first × 2 + (count − 1). Code 1 is (0, 2).
inline std::size_t encode_route(ChannelRoute route) {
    return static_cast<std::size_t>(route.first) * 2 + (route.count >= 2 ? 1 : 0);
}
inline ChannelRoute decode_route(std::size_t code) {
    return ChannelRoute{static_cast<std::uint32_t>(code >> 1),
                        static_cast<std::uint32_t>((code & 1) + 1)};
}

// Which output the engine plays through.
struct DefaultOutput {  // the system default output device
    bool operator==(const DefaultOutput&) const = default;
};
struct NoOutput {  // no output stream at all; playback is refused
    bool operator==(const NoOutput&) const = default;
};
struct NamedOutput {  // that device, or the system default when no output device has the name
    std::string name;
    bool operator==(const NamedOutput&) const = default;
};
using OutputChoice = std::variant<DefaultOutput, NoOutput, NamedOutput>;

// One monitored input frame.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const StereoFrame&) const = default;
};

// Fixed-capacity FIFO of monitor frames (allocated once; never grows). Callers hold the
// monitor_fifo mutex around every call.
class MonitorRing {
public:
    static constexpr std::size_t kCapacity = 1 << 16;
    MonitorRing();
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Frame i counted from the front (i < size()).
    const StereoFrame& at(std::size_t i) const noexcept {
        return frames_[(head_ + i) & (kCapacity - 1)];
    }
    // Appends at the back; when full, the oldest frames make room.
    void push_back(const StereoFrame* frames, std::size_t count) noexcept;
    void pop_front(std::size_t count) noexcept;
    void clear() noexcept { head_ = size_ = 0; }

private:
    std::unique_ptr<StereoFrame[]> frames_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

using VoiceList = std::vector<std::shared_ptr<const Doc>>;

struct EngineShared {
    EngineShared();
    // The record with its first document and tempo map.
    EngineShared(std::shared_ptr<const Doc> doc, std::shared_ptr<const TempoMap> tempo_map);
    ~EngineShared();
    EngineShared(const EngineShared&) = delete;
    EngineShared& operator=(const EngineShared&) = delete;

    // --- Fields, in the order of the record ----------------------------------------------

    // Input frames waiting to be played for monitoring (input callback appends, render takes).
    Guarded<MonitorRing> monitor_fifo;
    // The document that playback reads (publish_doc replaces it; the render takes its own
    // reference per block).
    Guarded<std::shared_ptr<const Doc>> doc;
    Relaxed<double> play_pos{0.0};  // document frames; negative during a count-in or pre-roll
    Relaxed<std::uint64_t> play_start{0};
    Relaxed<std::uint64_t> play_end{0};  // 0, or past the length: the document's end
    Relaxed<std::uint64_t> pending_start{0};
    Relaxed<std::uint64_t> pending_end{0};
    std::array<Relaxed<float>, 2> out_peak{0.0f, 0.0f};  // left, right
    std::array<Relaxed<float>, 2> in_peak{0.0f, 0.0f};
    Guarded<std::shared_ptr<const TempoMap>> tempo_map;
    Guarded<std::shared_ptr<const VoiceList>> voices;  // documents of the play-along takes
    Relaxed<std::uint64_t> mute_start{0};
    Relaxed<std::uint64_t> mute_end{0};
    Relaxed<double> seek_after_stop{0.0};
    Relaxed<double> first_beat_secs{0.0};
    Relaxed<double> click_origin{0.0};
    Relaxed<double> out_start_wall{0.0};
    Relaxed<double> in_anchor_wall{0.0};
    Relaxed<double> out_latency{0.0};
    Relaxed<double> click_anchor_wall{0.0};
    Relaxed<float> input_gain{1.0f};
    Relaxed<std::uint32_t> input_rate{44100};
    Relaxed<std::uint32_t> monitor_target{160};
    Relaxed<float> speed{1.0f};
    Relaxed<float> rate_factor{1.0f};
    Relaxed<float> click_bpm{120.0f};
    Relaxed<std::uint32_t> click_beats_per_bar{4};
    std::atomic<std::uint32_t> generation{0};
    Relaxed<bool> playing{false};
    Relaxed<bool> looping{false};
    Relaxed<bool> range_changed{false};
    Relaxed<bool> range_taken{false};
    Relaxed<bool> play_along_recording{false};
    Relaxed<bool> recording{false};
    Relaxed<bool> metronome{false};
    Relaxed<bool> punch_append{false};
    Relaxed<bool> count_in{false};
    Relaxed<bool> record_clock{false};
    Relaxed<bool> free_click{false};
    Relaxed<bool> stopping{false};
    Relaxed<bool> tape{true};
    Relaxed<bool> monitoring{false};
    Relaxed<bool> mono_input{false};
    Relaxed<bool> seek_pending{false};
    Relaxed<bool> reanchor{false};
    Relaxed<bool> click_resync{false};

    // --- Main thread ---------------------------------------------------------------------

    // Hands a document to playback: replaces the held reference under a blocking lock. The
    // output callback sees it at its next block. The old reference is retired (released on
    // the main thread once no callback holds it). Whole or not at all: the only allocation
    // (room in the retire list) comes first, and when it fails (std::bad_alloc) nothing is
    // published.
    void publish_doc(std::shared_ptr<const Doc> new_doc);
    // Room for one more retired reference (std::bad_alloc when there is none). The publishers
    // make it first themselves; a caller that must publish where nothing may fail any more
    // (after a swap of its own) makes it beforehand, and its next publish allocates nothing.
    void make_retire_room();
    // Replaces the tempo map of the metronome (same rules).
    void publish_tempo_map(std::shared_ptr<const TempoMap> new_map);
    // Replaces the play-along documents (same rules).
    void publish_voices(std::shared_ptr<const VoiceList> new_voices);
    // The published document (main thread; takes the lock).
    std::shared_ptr<const Doc> published_doc() const;
    // Releases retired references that no callback holds any more. Called by the publishers
    // and by AudioEngine; may be called every frame. Allocates nothing.
    void release_retired() noexcept;
    std::size_t retired_count() const;
    // Takes the four peak values (exchange with 0): {in left, in right, out left, out right}.
    std::array<float, 4> take_peaks();

private:
    // The publishers: room for the reference it replaces in the retire list first (which may
    // throw std::bad_alloc, nothing published), then the swap and the retire, which cannot fail.
    template <typename T>
    void publish(Guarded<std::shared_ptr<const T>>& slot, std::shared_ptr<const T> value);
    void retire(std::shared_ptr<const void> old) noexcept;

    mutable std::mutex retired_mutex_;
    std::vector<std::shared_ptr<const void>> retired_;
};

}  // namespace dz
