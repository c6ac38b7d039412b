// Opening a file named by a path, whatever it is (project, sidecar, audio), and the Load sample
// command with its open panel; the project commands (app/project_commands.h) share the outcome
// record below.
//
// Main thread only: the dispatcher runs these after the frame's drawing (Load sample...,
// LoadPath, the project actions), the creator for the first command-line argument, and the
// per-frame update for files handed over or dropped. Loading runs inside the call.
//
// The commands report success on the status line themselves. What needs a dialog comes back as
// a `FileCommandOutcome` for the dispatcher to put into the pending dialog: a message
// (`PendingDialog::Message`) or a confirmation (`PendingDialog::Confirm` with the action to
// push when the user agrees).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/action.h"

namespace dz {

struct AppState;

struct FileCommandOutcome {
    struct Confirm {
        std::string text;
        Action action;  // pushed when the user confirms
    };
    std::optional<std::string> message;
    std::optional<Confirm> confirm;

    bool quiet() const { return !message && !confirm; }
    static FileCommandOutcome with_message(std::string text);
    static FileCommandOutcome with_confirm(std::string text, Action action);
};

// The confirmation New uses before it drops unsaved work.
inline constexpr std::string_view kDiscardSample = "Discard the current sample?";
inline constexpr std::string_view kDiscardSampleAndTakes =
    "Discard the current sample and its takes?";

// The first run of two or three ASCII digits that is followed, after any number of spaces, by
// "bpm" in any letter case and is at least 20: "Drums 95 BPM" gives 95, "Bass_128_bpm" and
// "1200bpm" nothing. Pure.
std::optional<std::uint32_t> tempo_from_name(std::string_view text);

// Opens `path` by its extension: "dezoruv" and "divu" as a project, "plx" as the audio file
// next to it ("wav", "WAV", then "wave"), anything else as audio that becomes the current
// sample, with its sidecar's markers and settings or a tempo found in its name. Refused while a
// recording writes into the sample or a punch-in runs ("Stop recording first"). Unless
// `confirmed`, replacing an unsaved sample whose undo step cannot be kept (a large sample with
// undo for large samples off) first asks with New's confirmation; confirming pushes
// Action::load_path_confirmed. A load the memory cannot hold ends in "Could not open {}: There is
// not enough memory to load this file", the window as it was.
FileCommandOutcome load_path(AppState& app, std::string_view path, bool confirmed = false);

// Load sample...: the open panel "Load sample" with the filter "Audio and projects"; a chosen
// path goes to load_path, a cancel does nothing.
FileCommandOutcome open_with_panel(AppState& app);

}  // namespace dz
