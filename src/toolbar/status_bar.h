// The status bar (the bottom panel's one row) and its ":" command line.
//
// Left part: the facts of the current sample (rate, format, channels, length, size, selection)
// and the recording state. Right part, laid out from the right edge: the markers flag, the zoom
// slider, the command line while it is open, and the transient status message.
//
// The texts, the zoom slider's arithmetic and the command line's rules are plain functions over
// AppState, so tests reach them without a window; `draw_status_bar` only lays them out, asks
// the toolkit what the pointer and keys did and calls them.
//
// The command line understands exactly three words, matched case-sensitively: "disinterleave",
// "halfspeed" and "doublespeed". Anything else is echoed back in the status line, never
// evaluated.
//
// Main thread only, inside a toolkit frame for the drawing functions.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/view_colors.h"
#include "ui/layout.h"

namespace dz {

struct AppState;
struct Doc;

// --- Texts of the left part ------------------------------------------------------------------

// "{} Hz · {} · {}": whole Hz, "32-bit float" or "16-bit int", and "Mono", "Stereo",
// "{n} channels" for three or more, or "No audio" for a document without channels.
std::string format_label(const Doc& doc);
// "·  {:.2} s  ·  {:.1} MB": the first channel's length in seconds and the audio in MiB.
std::string size_label(const Doc& doc);
// "Selection {}  ({:.3} s)" while a selection with its start before its end is set.
std::optional<std::string> selection_label(const AppState& app);
// "● recording", "● paused (Space to resume)" or "● waiting for input" while recording.
std::optional<std::string> record_state_label(const AppState& app);

// --- The command line ------------------------------------------------------------------------

// The text without Unicode white space at either end, and its first word (up to the first
// white space). Bytes that are not well-formed UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);
std::string_view first_word(std::string_view text);

// The status text after ":disinterleave" armed the next recording.
std::string disinterleave_armed_text();

// Runs one entered line: trims it (Unicode white space included), runs its first word when it
// is one of the three commands, else reports "Unknown command: {}"; an empty line only closes.
// Always closes the command line; `command_text` keeps the text.
void run_command_line(AppState& app, std::string_view text);

// What the command field did in one frame, as the drawing layer saw it.
struct CommandLineKeys {
    bool had_focus = false;      // the field held the keyboard focus in this frame
    bool lost_focus = false;     // ... and gave it up in this frame
    bool enter = false;          // key presses of this frame
    bool escape = false;
    bool backspace = false;
    bool text_was_empty = false; // the text before this frame's typing
    bool focus_pending = false;  // a focus request for the field is still waiting
};
// Applies the frame's keys: Escape, or Backspace on an empty line, closes; Enter that ended the
// editing runs the line; losing the focus any other way closes without running.
void step_command_line(AppState& app, const CommandLineKeys& keys);

// --- The zoom slider -------------------------------------------------------------------------

// The sample's length as the slider sees it: the first channel's count, 1 when empty.
double zoom_slider_length(const Doc& doc);
// Whether the slider takes input: the first channel holds at least 17 samples.
bool zoom_slider_active(const Doc& doc);
// The knob's place 0..1 (0 the whole sample, 1 the closest zoom of 16 samples).
float zoom_slider_fraction(double length, double view_len);
// Zooms to the slider place `fraction` (clamped to 0..1), keeping the playhead (or the view's
// middle when the playhead is out of view) where it is on screen.
void zoom_from_slider(AppState& app, float fraction);

// --- Drawing ---------------------------------------------------------------------------------

// The bottom panel's body in the panel's layout: the top rule, the status row, the spacing.
void bottom_panel_closure(AppState& app, Layout& ui);
// The status row inside a horizontal layout.
void draw_status_bar(AppState& app, const ViewColors& colors, Layout& row);

}  // namespace dz
