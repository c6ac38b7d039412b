// The recorder: ordinary recordings (start modes, pre-trigger history, length limits, line-ups
// with a linked window and with the recording clock, append, speed change, disinterleave),
// punch-in with count-in. What the two share (the recorder's state, the link seam, the memory
// cap, the copies of the sample) is in app/recorder_shared.h.
//
// Every function here runs on the main thread and takes the window's AppState. The audio side
// is reached only through AudioEngine (open_input / stop_input, the recorded-chunk channel) and
// plain stores into EngineShared. Who calls what:
//   - the dispatcher: toggle_recording (R), record_append (Shift+R), cancel_recording
//     (Ctrl+.), start_punch_in (Shift+Ctrl+Space); the transport's Stop / Play call
//     finish_punch_in(app, true) / stop_recording first when those run;
//   - the per-frame update, in this order: drain_input, then punch_step while a punch-in runs
//     (punch_running), and accept_link_started when a Started message arrives while recording.
//
// A stop never waits for the copies of a long sample that an append or a punch-in writes on
// (ready_channels): when it comes before they are made, the input closes at once, what arrived
// waits in the recorder, and the frame that installs the copies writes it and ends the
// recording (AppState::record_stop_pending) or the punch-in (RecorderState::punch_stop_pending,
// the punch buffer still present). Until then the recording or the punch-in still runs for
// every other command: edits refuse, a second stop does nothing.
//
// Index: [SECTION] Recording  [SECTION] Punch in
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/app_state.h"
#include "app/recorder_shared.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Recording
// ---------------------------------------------------------------------------------------------

inline constexpr std::size_t kLevelHistoryMax = 160;
// Line-ups that would move the take by more than this are refused as implausible.
inline constexpr double kLinkedLineupMaxSeconds = 2.0;
inline constexpr float kClickLineupMaxMs = 200.0f;

// Stops a running recording, else starts one.
void toggle_recording(AppState& app);
// Shift+R: one appending recording (the append setting is put back when it stops).
void record_append(AppState& app);
// Starts a recording; failures go to a message card ("Cannot start recording: {}").
void start_recording(AppState& app);
// Once per frame (and once more from stop_recording): takes the recorded chunks into the
// document, and ends a stop that waited for the copies of the sample once they are made. Does
// nothing unless a recording runs.
void drain_input(AppState& app);
// Stops the recording and hands the result to the engine ("Recorded {:.2} s"). When what
// arrived waits for the copies of the sample, the input closes now and a later drain_input
// ends the recording (AppState::record_stop_pending); a second call meanwhile does nothing.
void stop_recording(AppState& app);
// Stops and undoes the recording or the punch-in.
void cancel_recording(AppState& app);
// A Started message of the linked window, taken while recording. Dropped unless a Play went to
// the linked window in this recording and is not answered yet, and the time is finite.
void accept_link_started(AppState& app, double wall_time);

// The pre-trigger history: keeps the newest chunks of at most half a second (the newest always).
void push_input_history(AppState& app, RecordedChunk chunk, std::uint64_t frames,
                        std::uint32_t in_rate);
// Writes one chunk (interleaved, `width` samples a frame) into the document at the write
// position: routing or mono mix, streaming resampling, length-limited ring.
void append_recorded_chunk(AppState& app, std::span<const float> chunk, std::uint64_t width);
// Ends the streaming resamplers of the recording and writes what they still hold.
void flush_recorded_resamplers(AppState& app);
// The guard's end of a recording when memory ran out (end_recorder_for_memory): a stop when
// it can be made, else the end a stop would reach, without allocating; a stop that waits for
// the copies of the sample is left to end when they are done.
void stop_recording_for_memory(AppState& app) noexcept;

// The length limit in document frames for a limit setting (none for Indefinite).
std::optional<std::uint64_t> record_limit_frames(const RecDuration& duration,
                                                 std::uint32_t doc_rate, std::size_t channels);

// The play-along documents: ticked takes holding audio, in take order (takes_list.cpp).
std::vector<DocPtr> play_along_docs(const AppState& app);
// Hands the play-along documents to the engine when they changed (takes_list.cpp).
void publish_play_along(AppState& app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Punch in
// ---------------------------------------------------------------------------------------------

// Starts a punch-in or count-in, or finishes the running one.
void start_punch_in(AppState& app);
// The phase step, once per frame after drain_input while a punch-in runs.
void punch_step(AppState& app);
// The document position of the newest captured frame (0 before playback is heard).
std::uint64_t punch_position(const AppState& app);
// Writes buffered input into the document up to a document frame. The first write waits
// (writes nothing yet, returns false) while the copies of a long sample are being made; the
// input stays buffered meanwhile, so a later write catches up. Without the memory for the
// copies it writes nothing (RecorderState::punch_copies_failed) and punch_step ends the
// punch-in with kPunchNoMemoryForCopy. Past the end it writes only as far as every channel has
// room (room_in_channels).
bool write_punch(AppState& app, std::uint64_t up_to);
// Ends the punch-in; returns whether it ran past the end (false when none ran). A final write
// that waits for the copies closes the input now and leaves the end to a later punch_step
// (RecorderState::punch_stop_pending); the punch-in runs until then. A speed change the
// memory does not suffice for leaves what was punched as it is (kNoMemoryToChangeSpeed).
bool finish_punch_in(AppState& app, bool final_write);
// The guard's end of a punch-in when memory ran out (end_recorder_for_memory), as
// stop_recording_for_memory is for a recording.
void stop_punch_in_for_memory(AppState& app) noexcept;

// The crossfade weight of the new audio at document frame k: a 4 ms fade in from the punch
// start and, unless the punch runs past the end, a fade out before the punch end.
float punch_gain(std::uint64_t k, std::uint64_t start, std::uint64_t end, std::uint64_t fade,
                 bool past_end);

}  // namespace dz
