// The recorder's state and the seams its recording and its punch-in share: the link, the
// memory a running recording or punch-in may take (its cap, the steps its storage grows by,
// the room made before a write), the copies of the sample an append or a punch-in writes
// into, the input lost on the way, and how either ends when memory runs out in a frame.
//
// Main thread only. See app/recording.h for the recording and the punch-in themselves.
//
// Index: [SECTION] Link seam  [SECTION] Recorder state  [SECTION] Memory
//        [SECTION] Copies of the sample  [SECTION] Lost input
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The cap left no room for the next input or the next write: a punch-in stops with what
    // it has, a recording with what arrived.
    bool cap_reached = false;
    // The system had no memory for the punch-in's copy of the sample: it writes nothing and
    // stops with a message.
    bool punch_copies_failed = false;
    // The end of a stop under way (recording: the input is closed and what arrived written;
    // punch-in: its buffer let go). Memory that runs out before it is done leaves it to the
    // frame's guard (end_recorder_for_memory), which finishes it.
    enum class Ending : std::uint8_t { None, Recording, PunchIn };
    Ending ending = Ending::None;
};

// The recorder state of the window, created on first use.
RecorderState& recorder_state(AppState& app);

// Shows a message card: `text` becomes the pending dialog (PendingDialog::Message), in place of
// any dialog that was waiting.
void show_message(AppState& app, std::string text);

inline bool punch_running(const AppState& app) { return app.punch_audio.has_value(); }

// Whether more than `limit` seconds passed from `then` to `now` (monotonic seconds), counted
// in whole nanoseconds as the system clock reports them, so 0.6 s and a rounding error of the
// seconds' sum do not count as "more"; a clock that ran backwards counts as no time.
bool elapsed_more_than(double now, double then, double limit);

// ---------------------------------------------------------------------------------------------
// [SECTION] Memory
// ---------------------------------------------------------------------------------------------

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
// What the running recording or punch-in holds against its cap: the room reserved (capacity,
// not size) in the document's channels, in the punch-in buffer and in the input that waits for
// the copies of the sample. Its buffers grow in steps within what the cap leaves (growth_step),
// so the address space they take stays within the cap.
std::uint64_t recording_memory_bytes(const AppState& app);
// The memory cap of a recording or punch-in that starts now: kRecordMemoryShare of the usable
// memory, on top of `exempt` bytes of its sample that do not count against it (a punch-in
// writes over its sample in place), and at most `counted` (what recording_memory_bytes will
// count once the copies of the sample are in place) plus kRecordAddressSpaceShare of the
// address space left, less `copies` (the address space those copies take).
std::uint64_t record_memory_cap(std::uint64_t counted = 0, std::uint64_t exempt = 0, std::uint64_t copies = 0);
// The cap of a recording or punch-in that starts now, with nothing refused yet; and the state
// of the cap cleared when one ends for good (no cap, nothing refused, no status prefix left
// for a later stop). Neither allocates.
void start_memory_cap(RecorderState& rs, std::uint64_t cap) noexcept;
void clear_memory_cap(RecorderState& rs) noexcept;
// Whether the running recording or punch-in has filled what its cap allows, or the cap left it
// no room for what came (RecorderState::cap_reached).
bool recording_memory_full(const AppState& app);
// The room to grow a buffer of the running recording or punch-in to when it must hold `need`
// samples and has room for `room`: twice that, but no more beyond it than the buffer's share
// of what the cap leaves (no bound while none is set). The buffers that grow share it evenly:
// the document's channels, and a punch-in's buffer. Less than `need` when the share is less.
std::uint64_t growth_step(const AppState& app, std::uint64_t need, std::uint64_t room);
// Reserves room for `step` samples in a buffer of the running recording or punch-in, or, when
// the system refuses that, for `need` (what arrived must still fit); false when not even that.
// Either refusal marks it out of memory (RecorderState::out_of_memory): it stops with what it
// has rather than asking again every frame.
bool reserve_step(AppState& app, Channel& buffer, std::uint64_t step, std::uint64_t need);
// Makes room in every channel of the document for `length` samples, growing each (only when
// it must) by growth_step, so that writing up to `length` then allocates nothing and never
// leaves the channels at different lengths. A recording keeps every block that arrived, so
// its channels take `length` even past the cap (it stops right after); a punch-in, whose
// buffer holds its input, writes only as far as the cap leaves room
// (RecorderState::cap_reached is then set and it stops). Returns the length every channel has
// room for: `length`, or less when the cap or the system refused the memory
// (RecorderState::out_of_memory is then set and the recording or punch-in stops).
std::uint64_t room_in_channels(AppState& app, std::uint64_t length);
// After an allocation failed partway through the writes of a frame: every channel is cut to
// the shortest, so they all end at one length.
void even_out_channels(AppState& app) noexcept;
// The frame's guard, after an allocation failed anywhere in the frame: a running recording or
// punch-in, or the end of one under way (RecorderState::ending), ends now keeping what was
// written, every channel one length, the undo step as a stop leaves it. It stops as a stop
// would when that can be done; when memory runs out again, it ends without the stop's own
// work (no speed change, no merge, no region, no new take) and says so in a fixed text.
// Returns whether one was running or ending.
bool end_recorder_for_memory(AppState& app) noexcept;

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
// Puts the prepared copies in place of the channels they copy in the document, made unique
// first. Allocates only to make the document unique, before it changes anything.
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

}  // namespace dz
