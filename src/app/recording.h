// The recorder: ordinary recordings (start modes, pre-trigger history, length limits, line-ups
// with a linked window and with the recording clock, append, speed change, disinterleave),
// punch-in with count-in, and the seams the recorder uses of the link.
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
// Index: [SECTION] Link seam  [SECTION] Recorder state  [SECTION] Recording  [SECTION] Punch in
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "doc/channel_copier.h"
#include "link/wire.h"
#include "takes/stream_resampler.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Link seam
// ---------------------------------------------------------------------------------------------

// What the recorder needs of the link between windows. The link module installs its own
// (RecorderState::link); without one the link is off and both calls do nothing.
class RecorderLink {
public:
    virtual ~RecorderLink() = default;
    // Sends a message to a peer; returns at once (delivery happens elsewhere).
    virtual void send_link_command(AppState& app, std::uint32_t peer, const LinkMessage& message) = 0;
    // Takes the linked window's tempo as the base tempo when it differs.
    virtual void match_linked_tempo(AppState& app) = 0;
    // This process's id, sent with Play.
    virtual std::uint32_t own_pid() const = 0;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Recorder state
// ---------------------------------------------------------------------------------------------

// Recorder fields that AppState does not carry itself. Created on first use (recorder_state).
struct RecorderState {
    std::uint64_t fifo_frames = 0;           // frames held in AppState::input_fifo
    std::uint64_t below_threshold_frames = 0;  // mode Input: quiet frames captured in a row
    float level_peak = 0.0f;                 // mini window level span being gathered
    std::uint64_t level_frames = 0;
    bool click_lined_up = false;             // clock line-up done or not wanted
    bool link_play_sent = false;             // a Play went to the linked window in this recording
    std::optional<std::uint32_t> link_play_peer;  // ... and to which window
    bool link_play_answered = false;         // ... and its Started has been taken
    // Streaming resamplers, one per document channel, while the input rate differs from the
    // document's; rebuilt when the rates or the channel count change.
    std::vector<StreamingResampler> resamplers;
    std::uint32_t resample_from = 0;
    std::uint32_t resample_to = 0;
    // Scratch buffers reused from frame to frame (no allocation per chunk once warm).
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float>> scratch_out;
    std::vector<float> chunk;
    std::vector<std::vector<float>> received;
    // The document as it was before the punch-in first wrote into it (the crossfade's old
    // audio); null before the first write.
    DocPtr punch_old;
    // Copies of the document's channels being made on workers (see ready_channels), and the
    // recorded chunks that wait for them, oldest first.
    ChannelCopier copier;
    std::deque<RecordedChunk> held;
    // Set by a cancel that undoes the recording: its stop writes nothing more.
    bool discarding = false;
    // Put before the status text of the next stop when it ends (a stop before memory runs
    // out), and whether a new take and a new recording follow a stop that waits for the copies
    // (New take while recording).
    std::string stop_status_prefix;
    bool new_take_after_stop = false;
    // The stop of a punch-in whose final write waits for the copies: its input is closed and
    // the write goes up to `punch_stop_to` once they are made.
    bool punch_stop_pending = false;
    std::uint64_t punch_stop_to = 0;
    // The recorded-chunk channel's count of dropped samples when the recording or punch-in
    // started, and how many of those the status line has reported since.
    std::uint64_t dropped_before = 0;
    std::uint64_t dropped_reported = 0;
    // The link; null while the link is off.
    std::shared_ptr<RecorderLink> link;
    // The most audio, in bytes, that the running recording or punch-in may hold
    // (recording_memory_bytes) before it stops by itself; taken when it starts (a punch-in's
    // also counts the sample it punches into). 0 while none runs, or while one is being
    // stopped.
    std::uint64_t memory_cap = 0;
    // The system refused the memory to grow the storage: the recording or punch-in stops with
    // what it wrote.
    bool out_of_memory = false;
    // The system had no memory for the punch-in's copy of the sample: it writes nothing and
    // stops with a message.
    bool punch_copies_failed = false;
};

// The recorder state of the window, created on first use.
RecorderState& recorder_state(AppState& app);

// Shows a message card: `text` becomes the pending dialog (PendingDialog::Message), in place of
// any dialog that was waiting.
void show_message(AppState& app, std::string text);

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

// A recording stops by itself before its audio fills more than this share of the memory the
// process can count on: the document grows without end under Indefinite, and a take that
// runs the machine out of memory is lost with the process. A quarter leaves room for the
// copy of the sample that an append or a punch-in makes (the undo step keeps the old one),
// the undo history and the takes.
inline constexpr double kRecordMemoryShare = 0.25;
// Under an address-space limit (or on a system that does not overcommit), what a recording may
// add is this share of the address space left when it starts, less the copies of the sample
// it writes into: the rest stays for the window, the pictures of the take and the stop's work.
inline constexpr double kRecordAddressSpaceShare = 0.5;
// Put before the stop's own status text ("… Recorded 12.34 s"): the cap stopped it, or the
// system refused the memory to grow its storage before the cap did.
inline constexpr const char* kRecordingStoppedForMemory = "Recording stopped before memory ran out. ";
inline constexpr const char* kPunchStoppedForMemory = "Punch in stopped before memory ran out. ";
inline constexpr const char* kRecordingStoppedOutOfMemory = "Recording stopped when memory ran out. ";
inline constexpr const char* kPunchStoppedOutOfMemory = "Punch in stopped when memory ran out. ";
// Put before the stop's status when the take stays as recorded: the system had no memory for
// the merged or the sped-up copy of it.
inline constexpr const char* kNoMemoryToMerge = "Not enough memory to merge the take with the sample. ";
inline constexpr const char* kNoMemoryToChangeSpeed = "Not enough memory to change the take's speed. ";
// The message of an append or a punch-in whose copy of the sample the system had no memory for.
inline constexpr const char* kAppendNoMemoryForCopy =
    "Recording stopped: there is not enough memory to copy the sample to append to. Nothing was recorded.";
inline constexpr const char* kPunchNoMemoryForCopy =
    "Punch in stopped: there is not enough memory to copy the sample. Nothing was changed.";
// What the running recording or punch-in holds against its cap: the audio of the document's
// channels, the punch-in buffer and the input that waits for the copies of the sample. Its
// channels grow in steps that never reserve more than the cap leaves (room_in_channels), so
// the address space they take stays within the cap too.
std::uint64_t recording_memory_bytes(const AppState& app);
// The memory cap of a recording or punch-in that starts now: kRecordMemoryShare of the usable
// memory, on top of `exempt` bytes of its sample that do not count against it (a punch-in
// writes over its sample in place), and at most `counted` (recording_memory_bytes at its
// start) plus kRecordAddressSpaceShare of the address space left, less `copies` (the address
// space the copies of the sample it writes into will take).
std::uint64_t record_memory_cap(std::uint64_t counted = 0, std::uint64_t exempt = 0, std::uint64_t copies = 0);
// Whether the running recording or punch-in holds as much audio as its cap allows.
bool recording_memory_full(const AppState& app);
// The room to grow one of `buffers` buffers of the running recording or punch-in to when it
// must hold `need` samples: twice its room `room`, but no further beyond the `held` it holds
// than its share of what the cap leaves (no bound while none is set), and never less than
// needed.
std::uint64_t growth_step(const AppState& app, std::uint64_t need, std::uint64_t room, std::uint64_t held,
                          std::size_t buffers);
// Makes room in every channel of the document for `length` samples, growing each (only when
// it must) by a step that keeps the recording's storage within its cap, so that writing up
// to `length` then allocates nothing and never leaves the channels at different lengths.
// Returns the length every channel has room for: `length`, or less when the system refused
// the memory (RecorderState::out_of_memory is then set and the recording stops).
std::uint64_t room_in_channels(AppState& app, std::uint64_t length);

// Writing needs every channel of the document in storage of the recorder's own that grows
// without copying (Channel::grows_in_place), so a take of any length never copies what it
// holds. A channel that another holder shares (the undo step of an append or a punch-in keeps
// the sample as it was) is copied once: at once when the channels to copy hold at most this
// many bytes (a few milliseconds), else on workers while the input waits in the recorder.
inline constexpr std::uint64_t kCopyInFrameBytes = std::uint64_t{16} << 20;
// The address space that copies of channels holding `audio_bytes` take (a copy keeps room for
// a quarter more).
std::uint64_t channel_copy_bytes(std::uint64_t audio_bytes);
// Whether the channels can be written now, must wait for the workers' copies, or cannot be: the
// system had no memory for a copy (the copier is then idle and the document unchanged).
enum class ChannelsReady : std::uint8_t { Ready, Waiting, NoMemory };
// Copies of the document's channels made for the writer, one per channel (none for a channel
// that needs none), not yet in the document.
using ChannelCopies = std::vector<std::optional<Channel>>;
// Makes the copies the document's channels need (those another holder shares, or with
// `every_channel` all of them, for a writer about to push an undo step that will share them),
// or takes the workers' once they are done (when the document still holds what they copied),
// or starts the workers for long ones; never waits for them and never changes the document.
ChannelsReady prepare_channel_copies(AppState& app, ChannelCopies& copies, bool every_channel = false);
// Makes the document unique and puts the prepared copies in place of the channels they copy.
void install_channel_copies(AppState& app, ChannelCopies&& copies);
// Both: the document's channels ready to be written in place (the pictures of the audio carry
// over to the copies).
ChannelsReady ready_channels(AppState& app);
// Starts the workers' copies of the document's channels ahead of the first write that will
// need them (an append, a punch-in), when they are too long to copy in a frame.
void start_channel_copies(AppState& app);

// Shown while recording or punching in when the input came faster than the frames took it
// and the recorded-chunk channel dropped some: the seconds lost since the start.
inline constexpr const char* kInputLostFormat = "Lost {:.2f} s of input: the recording could not keep up";
// The stop's status when input was lost ("Recorded {:.2f} s" otherwise).
inline constexpr const char* kRecordedLostFormat = "Recorded {:.2f} s, lost {:.2f} s of input";
// Seconds of input the recorded-chunk channel dropped since the recording or punch-in started.
double lost_input_seconds(const AppState& app);
// Sets kInputLostFormat when more input was lost since it last did.
void report_lost_input(AppState& app);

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

inline bool punch_running(const AppState& app) { return app.punch_audio.has_value(); }

// Whether more than `limit` seconds passed from `then` to `now` (monotonic seconds), counted
// in whole nanoseconds as the system clock reports them, so 0.6 s and a rounding error of the
// seconds' sum do not count as "more"; a clock that ran backwards counts as no time.
bool elapsed_more_than(double now, double then, double limit);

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
// (RecorderState::punch_stop_pending); the punch-in runs until then.
bool finish_punch_in(AppState& app, bool final_write);

// The crossfade weight of the new audio at document frame k: a 4 ms fade in from the punch
// start and, unless the punch runs past the end, a fade out before the punch end.
float punch_gain(std::uint64_t k, std::uint64_t start, std::uint64_t end, std::uint64_t fade,
                 bool past_end);

}  // namespace dz
