// AppState: the one record that holds everything a window knows — the current sample and its
// history, view and selection, transport and recorder settings, the audio engine handle, takes,
// caches, the pending dialog, link and update state.
//
// Ownership: one per window. The application creator builds it; the window shell owns it and
// hands it by exclusive reference to the per-frame update, the drawing routines and the
// dispatcher. Main thread only: the audio callbacks reach the engine's shared record through
// `engine`, never this record.
//
// Seams: AppState never talks to the platform directly. It is given an `AppServices` record of
// non-owning pointers to the seams (clock, paths, repaint, clipboard, window port, child
// processes, audio host, file panels); the shell owns the real implementations, tests own fakes
// (tests/support/test_app.h). So an AppState can be created without a window or a device.
//
// Behaviour lives in files named after their subject (src/app/*.cpp); this header only
// declares. Index of the declarations below:
//   [SECTION] Types of AppState's fields that other modules work with
//   [SECTION] Small records of this module (StatusLine, UndoStep, services)
//   [SECTION] AppState fields, grouped by concern
//   [SECTION] AppState operations: status, undo history and edit frame, tempo, snapping and
//             position text, marker and region edits, tempo at the playhead
//   [SECTION] Free functions over marker lists
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/frame_input.h"
#include "app/mini_window.h"
#include "base/clipboard.h"
#include "base/clock.h"
#include "base/command_runner.h"
#include "base/paths.h"
#include "base/repaint.h"
#include "base/window_port.h"
#include "doc/doc.h"
#include "engine/engine.h"
#include "link/peer_file.h"
#include "prefs/settings.h"
#include "tempo/tempo_map.h"

namespace dz {

class FilePanels;  // io/file_panels.h

// ---------------------------------------------------------------------------------------------
// [SECTION] Types of AppState's fields that other modules work with
// AppState holds these by value, so they are complete here; the headers of the code that
// works with them include this one. The records held through pointers are only declared; each
// comment names the header that defines it. The settings enums and records come from
// prefs/settings.h.
// ---------------------------------------------------------------------------------------------

// Phase of a running punch-in (app/punch_in.cpp).
enum class PunchPhase : std::uint8_t { Armed, Punching, Tail, AppendPastEnd };
// Pointer drag kind of the lanes; 0xFF is no drag. app/view_input.h names the kinds.
using DragKind = std::uint8_t;
inline constexpr DragKind kNoDrag = 0xFF;

// A rectangle in points: left, top, width, height. Where the button of the open pop-up menu
// sits (ui/frame.cpp) and where the top bar drew the Record options button
// (toolbar/top_bar.cpp): the pop-up host and the frame layout place and close pop-ups by them.
struct Rect {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};
// One recorded chunk: the routed input channels of every whole frame of one device block,
// interleaved, after the input gain (app/recording.h).
using RecordedChunk = std::vector<float>;
// Recent input for the record view and start-on-input history, with its running size.
struct InputFifo {
    std::deque<RecordedChunk> chunks;
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
};
struct Take;           // app/takes_list.h
struct RecorderState;  // app/recording.h
struct PendingDialog;  // app/dispatch_dialog.h
struct ProjectWait;    // app/project_wait.h
struct RecentChange;   // prefs/recent_list.h
struct PopupMenu;      // menu/popup_menu.h
struct LinkState;      // link/link_state.h
struct UpdateHandle;   // update/update.h
struct SpecCache;      // spectrum/spectrogram_cache.h
struct LaneCache;      // app/waveform_summary.h
struct TakeThumb;      // app/take_thumb.h
class WriteLog;        // app/sample_writes.h

// A shared mono mix of the current document with the revision it was made from.
struct MonoMix {
    std::shared_ptr<const std::vector<float>> samples;
    std::uint64_t revision = 0;
    // The spectrogram's mix covers part of the sample: `samples` holds the positions from
    // `first` on, of the channel buffers named by `buffers` (their identity) with `length`
    // samples in channel 0; `revision` counts only while a buffer may be written in place
    // (spectrum/spectrogram_cache.h), else it is 0.
    std::vector<const void*> buffers;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Small records of this module
// ---------------------------------------------------------------------------------------------

// The transient message of the status bar: its text and the monotonic moment it was set.
struct StatusLine {
    std::string text;
    double set_at = 0.0;  // Clock::monotonic_seconds()
};

// One entry of the undo or redo history: the document as it was before the edit (a shared
// reference, never a copy) and the selection at that moment.
struct UndoStep {
    std::string label;
    DocPtr doc;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
};

// The Started answer a window owes the window whose Play started its playback: when the Play
// came (monotonic seconds), the output's playback generation at that moment (the answer goes
// once the output callback has moved it on) and who asked.
struct StartedReply {
    double at = 0.0;
    std::uint32_t generation = 0;
    std::uint32_t pid = 0;
};

// The seams an AppState is given. Non-owning: the shell (or a test) owns the implementations
// and keeps them alive as long as the AppState. Any pointer may be null in a test that does not
// reach that seam, except `audio_host`, which the engine handle needs from the start.
struct AppServices {
    Clock* clock = nullptr;
    Paths* paths = nullptr;
    Repaint* repaint = nullptr;
    Clipboard* clipboard = nullptr;
    WindowPort* window = nullptr;
    CommandRunner* commands = nullptr;
    AudioHost* audio_host = nullptr;
    FilePanels* file_panels = nullptr;
};

// Undo history limits.
inline constexpr std::size_t kUndoMaxSteps = 10;
inline constexpr std::uint64_t kUndoMaxBytes = 1'610'612'736;     // 1.5 GiB of audio
inline constexpr std::uint64_t kLargeSampleBytes = 16'777'216;     // above this a sample is large
inline constexpr const char* kUndoOffForLarge =
    "Undo is off for large samples (Edit > Enable undo for large samples)";
inline constexpr const char* kStopRecordingFirst = "Stop recording first";

using Selection = std::pair<std::uint64_t, std::uint64_t>;

// ---------------------------------------------------------------------------------------------
// [SECTION] AppState
// ---------------------------------------------------------------------------------------------

struct AppState {
    // Builds the initial state of a window: an empty "Recording 01" document, the initial view
    // and settings, and an engine record with its initial values (no stream is opened here:
    // the application creator opens the output and loads the preferences).
    explicit AppState(AppServices services);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    AppServices services;

    // --- Document and history ----------------------------------------------------------------
    DocPtr doc;
    std::vector<UndoStep> undo_stack;  // oldest first
    std::vector<UndoStep> redo_stack;  // oldest first; every new edit clears it
    bool dirty = false;
    std::optional<std::vector<std::vector<float>>> clipboard;  // internal audio clipboard
    std::optional<std::string> sample_path;
    std::optional<std::string> project_path;
    std::vector<std::string> recent;  // at most 10, newest first
    float bpm = 120.0f;
    std::uint32_t beats_per_bar = 4;
    bool undo_large = true;
    bool smooth = true;

    // --- Selection and view ------------------------------------------------------------------
    std::optional<Selection> selection;
    std::optional<std::uint64_t> menu_marker;
    std::optional<std::uint64_t> selected_marker;
    double view_start = 0.0;
    double view_len = 220500.0;
    float lane_width_px = 0.0f;  // lanes width in points as last drawn
    std::uint64_t current_loop = 0;
    std::optional<std::uint64_t> queued_loop;
    DisplayMode display = DisplayMode::Waveform;
    WaveformMode wf_mode = WaveformMode::Stacked;
    TimeFormat time_fmt = TimeFormat::Bars;
    SpecSettings spec;
    Snap snap;
    bool auto_scroll = true;
    bool show_regions = false;
    bool had_markers = false;
    bool show_loop = true;
    bool scroller_above = false;
    bool bg_gradient = false;
    bool invert_grid = false;
    bool dark_theme = true;
    bool theme_chosen = false;
    std::uint8_t applied_theme = 2;  // none applied yet
    bool show_takes = false;
    DragKind drag_kind = kNoDrag;
    bool drag_end = false;
    std::optional<std::uint64_t> drag_index;
    double drag_offset = 0.0;
    double drag_length = 0.0;
    std::optional<double> press_pos;
    std::optional<float> scroller_grab;

    // --- Transport and recording -------------------------------------------------------------
    bool loop_on = false;
    bool metronome = false;
    float varispeed = 1.0f;
    float input_gain_db = 0.0f;
    bool recording = false;
    // A stop came while the copies of the sample that an append writes on were still being
    // made: the input is closed and `recording` stays set until a later frame writes what
    // arrived into the copies and ends the recording; meanwhile every edit refuses.
    bool record_stop_pending = false;
    // The recording or punch-in ended in this frame without the user's stop: by its cap, the
    // system's refusal, a time-out of its own, the end of a stop that waited for the copies or
    // the frame's guard. A stop the user gave in the same frame meant the recorder that ended,
    // and does nothing more (app/frame_update.h). Cleared as each frame starts.
    bool recorder_ended_in_frame = false;
    bool record_paused = false;
    bool capturing = false;  // input is being written into the sample: every edit refuses
    bool rec_append = false;
    std::uint8_t rec_append_restore = 2;  // 0 false, 1 true, 2 nothing to restore
    RecMode rec_mode = RecMode::Now;
    RecDuration rec_duration;
    float rec_threshold = 0.05f;
    bool record_mono = false;
    bool monitoring = false;
    bool monitoring_suspended = false;
    bool monitor_during_playback = false;
    std::optional<std::uint64_t> record_start;
    std::uint64_t record_len_seen = 0;
    InputFifo input_fifo;
    // The punch-in's input, interleaved, in storage that grows without copying what it holds;
    // present while a punch-in runs.
    std::optional<Channel> punch_audio;
    PunchPhase punch_mode = PunchPhase::Armed;
    double punch_phase_at = 0.0;  // monotonic seconds
    double punch_play_start = 0.0;
    std::uint64_t punch_start = 0;
    std::uint64_t punch_written_to = 0;
    std::uint64_t punch_end = 0;
    std::uint64_t punch_width = 0;
    std::uint32_t punch_input_rate = 0;
    std::uint32_t punch_generation = 0;
    bool punch_append = false;
    double preroll_value = 1.0;
    TimeUnit preroll_unit = TimeUnit::Bars;
    bool postroll_same = true;
    double postroll_value = 1.0;
    TimeUnit postroll_unit = TimeUnit::Bars;
    bool tape_effect = true;
    float lineup_delay_ms = 0.0f;
    std::map<std::string, float> lineup_delays;
    float meter_levels[2] = {0.0f, 0.0f};
    bool disinterleave_armed = false;
    DocPtr disinterleave_source;  // null when none
    std::optional<double> record_speed;
    std::optional<double> active_record_speed;
    std::optional<std::uint64_t> disinterleaved_revision;
    bool append_as_region = false;
    bool meters_show_output = false;
    std::optional<double> input_retry_at;  // monotonic seconds
    std::shared_ptr<RecorderState> recorder;  // recorder-only state; made on first use
    // Recorder state the record above leaves unnamed (owned by the recorder):
    std::uint64_t record_pos = 0;  // next write position of the running recording
    std::uint64_t below_threshold_frames = 0;
    bool click_lined_up = false;
    std::optional<double> linked_start_wall;  // Unix seconds
    std::deque<float> level_history;          // at most 160
    float level_peak = 0.0f;
    std::uint64_t level_frames = 0;

    // --- Devices and engine --------------------------------------------------------------------
    // The engine handle, built with its initial values by the constructor on
    // services.audio_host (no stream is opened there).
    AudioEngine engine;
    std::vector<std::string> input_devices;
    std::optional<std::string> input_device;
    std::vector<std::string> output_devices;
    std::string device_label;

    // --- Takes ---------------------------------------------------------------------------------
    std::vector<std::shared_ptr<Take>> takes;  // sorted by number
    std::uint32_t current_take_no = 1;
    std::uint32_t next_take_no = 1;
    std::vector<Marker> shared_markers;
    std::uint32_t shared_markers_rate = 44100;
    std::vector<Marker> markers_seen;
    std::vector<std::uint32_t> selected_takes;
    std::optional<std::uint32_t> selected_take;
    std::vector<DocPtr> published_takes;

    // --- Caches ----------------------------------------------------------------------------------
    std::shared_ptr<SpecCache> spec_cache;
    std::optional<MonoMix> mono_mix;
    std::shared_ptr<LaneCache> lane_cache;
    std::shared_ptr<TakeThumb> take_thumb;
    std::shared_ptr<WriteLog> write_log;  // what the recorder and the punch-in wrote in place
    std::string last_prefs_json;
    std::string title_text;

    // --- Dialogs, pop-ups and text fields --------------------------------------------------------
    std::shared_ptr<PendingDialog> pending_dialog;  // null when none
    // A project command waiting for another window to let go of the project; null when none.
    std::shared_ptr<ProjectWait> project_wait;
    bool dialog_edit_open = false;
    std::shared_ptr<PopupMenu> popup;               // null when none
    std::string marker_name_edit;
    std::string command_text;
    bool command_open = false;
    bool command_focus = false;
    bool record_options_open = false;
    std::optional<std::string> tempo_edit_text;
    bool tempo_focus_pending = false;
    float tempo_drag_acc = 0.0f;
    float tempo_scroll_acc = 0.0f;
    Rect popup_anchor_rect;
    Rect record_options_rect;
    // The pop-ups the last frame drew over the panels (the open menu's levels, the Record
    // options pop-up, the toolkit's open lists), noted by the frame layout: the main view
    // leaves the wheel over them to them.
    std::vector<Rect> popup_rects;

    // --- Link and update -------------------------------------------------------------------------
    std::shared_ptr<LinkState> link;  // null when the listener could not be opened
    std::vector<LinkPeer> link_peers;
    std::optional<std::uint32_t> linked_peer;
    double peer_scan_at = -10.0;  // monotonic seconds
    std::optional<std::uint32_t> last_linked_peer;
    std::optional<double> link_play_due;
    std::optional<double> link_play_at;
    std::optional<StartedReply> started_reply;
    std::optional<double> link_start_pos;
    std::optional<double> link_started_time;
    std::shared_ptr<UpdateHandle> update_state;
    bool check_updates = true;
    std::uint64_t last_update_check = 0;

    // --- Window ----------------------------------------------------------------------------------
    StatusLine status;
    // Room for a fixed status text when memory has run out, and whether the status line holds
    // what the guard against it said in this frame (app/memory_guard.h).
    std::string status_room;
    bool memory_failure_reported = false;
    bool always_on_top = false;
    bool mini_mode = false;
    bool closing = false;
    bool quit_requested = false;
    bool first_frame_done = false;
    bool placed_beside_peer = false;
    std::optional<std::pair<float, float>> window_pos;
    // The window as the shell reported it at the start of this frame (phase 3): sizes, outer
    // position, maximized. The mini window saves it when it is entered.
    WindowInfo viewport;
    float top_bar_min_width = 0.0f;
    float transport_min_width = 0.0f;
    std::pair<float, float> min_size_sent{0.0f, 0.0f};
    std::shared_ptr<MiniSavedWindow> mini_saved_window;
    std::vector<float> mini_levels;
    MiniOverview mini_overview;

    // =============================================================================================
    // [SECTION] Operations
    // =============================================================================================

    // --- Status line (status_line.cpp) -----------------------------------------------------------
    // Replaces the status text and stamps it with the monotonic clock.
    void set_status(std::string text);
    void set_status_text(std::string_view text);
    double now() const;  // monotonic seconds (0 without a clock)

    // --- Undo history and the edit frame (edit_frame.cpp) --------------------------------------
    // Whether an edit must refuse: input is being captured, a punch-in runs or a recording's
    // stop waits for the copies of the sample.
    bool edits_locked() const { return capturing || punch_audio.has_value() || record_stop_pending; }
    // Whether the current sample is large (above 16 MiB of audio).
    bool sample_is_large() const;
    // Pushes (label, current document, selection) and trims the history (10 steps, 1.5 GiB).
    void push_undo(std::string label);
    // push_undo + clear redo, or nothing at all for a large sample with undo_large off.
    void push_undo_unless_large(std::string label);
    // Restores the newest undo / redo step (nothing with an empty history). Whole or not at
    // all: when memory runs out (std::bad_alloc) the document and both histories are as they
    // were; only the hand-over to the engine, which comes last, may then be missing.
    void undo();
    void redo();
    // Restores the `count` newest undo steps in one go (as many undos would), each onto the
    // redo history unless `keep_redo` is false; as whole as undo.
    void undo_steps(std::size_t count, bool keep_redo);
    // Restores the newest undo step with no redo step for it: a cancelled recording or
    // punch-in takes back what it started.
    void undo_discarding();
    // The dispatcher's Undo, Redo and Undo-history commands with their status texts; they
    // refuse with "Stop recording first" while capturing or punching.
    void command_undo();
    void command_redo();
    void command_undo_to(std::uint64_t index);
    // After an edit: unsaved, selection and view clamped, document handed to the engine.
    void fit_to_doc();
    // The same without the hand-over; allocates nothing.
    void fit_view_to_doc() noexcept;
    // The view clamp (length 0 leaves the view unchanged).
    void clamp_view() noexcept;
    // Hands a new reference to the current document to the engine.
    void publish_doc();

    // THE EDIT FRAME. Every undoable edit runs through it:
    //   1. refuse silently (returns false, `change` not called) while capturing or punching;
    //   2. push the undo step, or — large sample with undo_large off — clear the whole undo
    //      history and show kUndoOffForLarge;
    //   3. clear the redo history;
    //   4. make the document unique (copy-on-write) and call change(doc); the change takes its
    //      own new revision (`doc.take_revision()`) when its rule says so;
    //   5. fit_to_doc(): dirty, selection clamped, view clamped, document published.
    // Steps 2–5 run even when the change turns out to change nothing. A change that runs out of
    // memory (std::bad_alloc, or std::length_error for a size taken from input) is taken back
    // whole by abandon_edit, and run_edit returns false.
    template <typename Change>
    bool run_edit(std::string_view label, Change&& change) {
        if (!begin_edit(label)) return false;
        // Held while the change runs, so the change works on a copy (copy-on-write) and the
        // document as it was can come back.
        const DocPtr before = doc;
        const std::optional<Selection> selection_before = selection;
        try {
            change(make_doc_unique(doc));
        } catch (const std::bad_alloc&) {
            abandon_edit(label, before, selection_before);
            return false;
        } catch (const std::length_error&) {
            abandon_edit(label, before, selection_before);
            return false;
        }
        end_edit();
        return true;
    }
    // The two halves of run_edit, for callers that cannot pass a callable.
    bool begin_edit(std::string_view label);  // steps 1–3; false when refused
    void end_edit();                           // step 5
    // After a change that ran out of memory: the document and the selection as they were, the
    // undo step begin_edit pushed taken off again, and the status "Not enough memory for {}"
    // with the edit's label. The redo history begin_edit cleared stays cleared.
    void abandon_edit(std::string_view label, DocPtr before, std::optional<Selection> selection_before);

    // --- Tempo (tempo_commands.cpp) --------------------------------------------------------------
    // The tempo map of the current document, built from the window's base tempo and beats per
    // bar, the document's rate, downbeat and tempo-change markers.
    TempoMap tempo_map() const;
    // Tempo heard at the playhead, times varispeed.
    float tempo_at_playhead() const;
    // Stores a typed tempo in the tempo marker in force at the playhead (or the base tempo).
    // A tempo that is not a finite number changes nothing.
    void edit_tempo_at_playhead(float typed_bpm);
    // Sets the beats per bar at the playhead: in the time-signature marker in force there
    // through the edit frame ("Edit time signature"), else in the base beats per bar. Nothing
    // inside a ramp or when the marker already holds `beats`; refused with "Stop recording
    // first" while capturing or punching.
    void edit_time_signature_at_playhead(std::uint32_t beats);
    // The engine's playhead (frames, may be negative during a count-in).
    double playhead() const;

    // --- Snapping, pre-roll and position text (snapping.cpp) ---------------------------------------
    std::uint64_t snap_position(double position, float lanes_width) const;
    std::uint64_t preroll_start(std::uint64_t position) const;
    std::string format_position(double position) const;

    // --- Marker and region edits (marker_edits.cpp) --------------------------------------------
    // Each runs the edit frame and returns false when it refused.
    bool edit_add_marker(std::uint64_t position);
    bool edit_add_region(std::uint64_t start, std::uint64_t end);
    std::optional<std::uint64_t> edit_add_loop(std::uint64_t start, std::uint64_t end);
    bool edit_set_first_downbeat(std::uint64_t position);
    bool edit_set_frozen(std::string_view label, bool value);
    bool edit_delete_marker(std::string_view label, std::uint64_t index);
    bool edit_turn_into_marker(std::uint64_t index);
    bool edit_set_purpose(std::uint64_t index, Purpose purpose);
    bool edit_rename_marker(std::uint64_t index, std::string_view name);
    bool edit_rename_from_dialog(std::string name, std::uint64_t index);
    bool edit_rename_stepwise(std::string name, std::uint64_t index);
    bool edit_clone_as_region(std::uint64_t index, std::uint64_t end);
    bool edit_split_region(std::uint64_t index, std::optional<std::uint64_t> position);
    bool edit_snap_to_grid(std::optional<std::uint64_t> only, const TempoMap& map, double step,
                           std::uint64_t length);
    bool edit_markers_to_regions();
    bool edit_grid_slice(const TempoMap& map, double step);

    // Whether a marker index lies inside the current list (asserts in debug builds).
    bool marker_index_ok(std::uint64_t index) const;

    // Dispatcher sides of the marker commands (preconditions, messages, selected marker).
    // The range: the selection when its end is after its start.
    std::optional<Selection> command_range() const;
    // The command position: the range's start, else the playhead truncated to a whole sample.
    std::uint64_t command_position() const;
    // Add marker: at the command position (selected afterwards); while a recording captures
    // (and no punch-in runs), at the recorder's write position without an undo step.
    void command_add_marker();
    void command_add_region();
    void command_add_loop();
    void command_set_first_downbeat();
    void command_markers_to_regions();
    void command_split_region();
    void command_snap_to_grid();
    void command_freeze_all();
    void command_grid_slice(double step);
    void command_delete_marker(std::uint64_t index);
    void command_turn_into_marker(std::uint64_t index);
    void command_set_purpose(std::uint64_t index, Purpose purpose);
    void command_rename_marker(std::uint64_t index, std::string_view name);
    void command_clone_as_region(std::uint64_t index);

    // --- Audio edit operations (edit_ops.cpp) ----------------------------------------------------
    // Each runs the edit frame and returns false when it refused. Ranges are clamped to the
    // first channel's length; the click-free flag is `smooth`, passed by the dispatcher.
    bool edit_set_depth(Depth depth);
    bool edit_convert_to_mono();
    bool edit_convert_to_stereo();
    bool edit_bake_varispeed(double factor);
    bool edit_cut(std::uint64_t start, std::uint64_t end, bool click_free);
    bool edit_paste_insert(std::uint64_t position, const Channels& clip, bool click_free);
    bool edit_paste_replace(std::uint64_t position, const Channels& clip, bool click_free);
    bool edit_paste_mix(std::uint64_t position, const Channels& clip);
    bool edit_clear(std::uint64_t start, std::uint64_t end, bool click_free = false);
    bool edit_delete(std::uint64_t start, std::uint64_t end, bool click_free);
    bool edit_trim(std::uint64_t start, std::uint64_t end, bool click_free);
    bool edit_delete_after_loop(std::uint64_t loop_end, std::uint64_t length);
    bool edit_insert_silence(std::uint64_t start, std::uint64_t end);
    bool edit_insert_silence_len(bool empty, std::uint32_t rate, std::uint32_t channels,
                                 std::uint64_t position, std::uint64_t count);
    bool edit_reverse_polarity(std::uint64_t start, std::uint64_t end);
    bool edit_normalize(std::uint64_t start, std::uint64_t end);
    // Channel 0 times `first_gain`, every other channel times `other_gain`, over the range;
    // "Amp".
    bool edit_amp(std::uint64_t start, std::uint64_t end, float first_gain, float other_gain);
    bool edit_fade_in(std::uint64_t start, std::uint64_t end);
    bool edit_fade_out(std::uint64_t start, std::uint64_t end);
    bool edit_declick_in(std::uint64_t start, std::uint64_t end);
    bool edit_declick_out(std::uint64_t start, std::uint64_t end);
    bool edit_center(std::uint64_t start, std::uint64_t end);
    bool edit_reverse(std::uint64_t start, std::uint64_t end);
    bool edit_swap_channels();
    bool edit_left_to_mono();
    bool edit_right_to_mono();
    bool edit_mono_format();

    // Dispatcher sides of the audio edits, with their refusals and messages.
    enum class PasteKind : std::uint8_t { Insert, Replace, Mix };
    // The range of range-taking edits: the selection when not empty, else the whole sample.
    Selection command_edit_range() const;
    // The paste position: the selection's start (even an empty selection), else the playhead.
    std::uint64_t command_paste_position() const;
    void command_cut();
    void command_copy();
    void command_paste(PasteKind kind);  // selects what was pasted
    void command_delete();
    void command_trim();
    void command_clear();
    void command_delete_after_loop();
    void command_insert_silence_here();
    void command_mono_format();
    void command_bake_varispeed();

    // --- Analysis commands (analysis_commands.cpp) and region tools (region_tools.cpp) -----------
    bool edit_set_detected_bpm(float bpm);
    bool edit_detect_beats();
    bool edit_auto_slice(int sensitivity);  // 0 dull, 1 medium, 2 sharp
    bool edit_detect_pitch_regions();
    bool edit_zero_cross_check();
    bool edit_auto_rename();
    bool edit_assign_trigger_notes(int mode);  // 0 chromatic, 1 white, 2 black, 3 clear
    bool edit_normalize_regions(std::span<const FrameRange> spans, std::span<const float> peaks,
                                float target);
    void command_detect_bpm();         // tempo detection on the range, with its messages
    void command_detect_beats();       // then the base tempo follows the document's
    void command_normalize_regions();  // spans (inside a proper selection) to the loudest

    // --- Preferences and the recent list (prefs_state.cpp), saving a sample (save_sample.cpp) ----
    // Reads settings.json once at start (after the devices and the output exist) and seeds
    // last_prefs_json with the text of the resulting state. Never fails, reports nothing.
    void load_prefs();
    // The text of settings.json for the current state and engine. Changes nothing.
    std::string prefs_json() const;
    // The per-frame save rule: writes settings.json when prefs_json() differs from
    // last_prefs_json, which then takes the text even when the write failed (no retry).
    void save_prefs_if_changed();
    // Fills `recent` from recent.txt (at start).
    void load_recent_list();
    // Puts a loaded or saved path at the front of `recent` and rewrites recent.txt.
    void remember_recent(std::string_view path);
    // The same made ready without changing anything, for a command that must not fail once it
    // has changed the window: apply_recent_change (prefs/recent_list.h) puts it in place.
    RecentChange prepare_recent(std::string_view path) const;
    // Save sample as… (24-bit or the document's depth) through the save panel "Save sample"
    // ("Save sample as 24Bit .wav file"), then its sidecar; with `quit_after` the window closes
    // once both are written.
    void save_sample(bool twenty_four_bit, bool quit_after);
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Free functions
// ---------------------------------------------------------------------------------------------

// Audio size of a document: channel lengths summed × 4 bytes.
std::uint64_t doc_audio_bytes(const Doc& doc);
// Above 16 MiB of audio; a document without channels is never large.
bool doc_is_large(const Doc& doc);
// Trims an undo history to its limits: at most 10 steps, and the oldest steps dropped while
// two or more remain and their audio (each step counting its document in full, shared or not)
// is above 1.5 GiB. `audio_bytes` measures a document (a parameter so tests can measure sizes
// they do not allocate).
void trim_undo_history(std::vector<UndoStep>& steps,
                       std::uint64_t (*audio_bytes)(const Doc&) = doc_audio_bytes);

// The tempo changes carried by a marker list (point markers with a tempo or time signature).
std::vector<TempoChange> tempo_changes(const std::vector<Marker>& markers);

// The visible grid step in beats: a power of two, never below 1/16.
double visible_grid_step(double samples_per_beat, double samples_per_point);
// Where Snap to grid puts one marker: a point marker's position (its end stays), a region's
// start and end on the grid, a region whose edges snap together one step long, and a region
// that cannot be placed left where it is.
Marker snap_marker_to_grid(const Marker& marker, const TempoMap& map, double step,
                           std::uint64_t length);
// Whether Snap to grid would move any marker (or only marker `only`) on a grid of `step` beats.
bool first_marker_off_grid(const std::vector<Marker>& markers, std::optional<std::uint64_t> only,
                           const TempoMap& map, double step, std::uint64_t length);

// "Base #n" → (base, n); nothing for any other text (no wrap-around of n).
std::optional<std::pair<std::string, std::uint64_t>> parse_numbered_name(std::string_view name);
// Copies of the point markers, in list order.
std::vector<Marker> point_markers(const std::vector<Marker>& markers);
// The point markers rescaled from one rate to another, kept when they land before `length`.
std::vector<Marker> rescale_markers(const std::vector<Marker>& markers, std::uint32_t from_rate,
                                    std::uint64_t length, std::uint32_t to_rate);
// The markers a take shows: the shared ones rescaled, then its own regions, sorted by pos.
std::vector<Marker> merge_shared_markers(const std::vector<Marker>& shared,
                                         std::uint32_t shared_rate, std::uint64_t length,
                                         std::uint32_t doc_rate, const std::vector<Marker>& own);

}  // namespace dz
