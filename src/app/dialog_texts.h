// What the dialogs say: the texts of the confirmation, close and message cards worked out from
// their payloads, window titles, the note and percentage labels, the batch rename's name rule,
// and the lists the combo boxes offer. Pure functions of their arguments (the close card reads
// the state), so the drawing layer only lays them out and tests check them without a window.
//
// Main thread for the functions taking AppState; the rest anywhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/action.h"

namespace dz {

struct AppState;

// The symbol in a card's icon square.
enum class CardIcon : std::uint8_t { Warning = 0, Error = 1, Info = 2 };
// The look and place of a card button: quiet ones sit at the left, the others end flush right.
enum class CardButtonKind : std::uint8_t { Primary = 0, Destructive = 1, Secondary = 2, Quiet = 3 };

struct CardButton {
    std::string label;
    CardButtonKind kind = CardButtonKind::Secondary;
};

// --- Confirmation card ---------------------------------------------------------------------
// Buttons: 0 "Cancel" (Escape), 1 the confirm button (Enter).
struct ConfirmCard {
    std::string title;
    std::string body;
    std::string confirm_label;
};
// The title is the message up to its last "?" (so a quoted name holding "?" stays whole in
// the title), the body the trimmed rest with "cannot" shown as "can’t", or the action's default
// body when the rest is empty. A save's question (SaveProjectTo) gets "Replace" and a body for a
// project or for a file that is no project, or "Save" where it creates a file at a link's end or
// under a name where nothing is any more.
ConfirmCard confirm_card(std::string_view message, const Action& action);
// What confirming appends to the frame's actions: the carried action, New as NewConfirmed so
// the question is not asked again.
Action confirmed_action(const Action& carried);

// --- Message card --------------------------------------------------------------------------
struct MessageCard {
    std::string title;
    std::string body;                   // empty when the detail goes into the box
    std::optional<std::string> detail;  // a path or a system error, shown in monospace
    CardIcon icon = CardIcon::Info;
};
MessageCard message_card(std::string_view text);

// --- Close confirmation card ---------------------------------------------------------------
// Buttons: 0 "Don’t Save", 1 "Cancel" (Escape), 2 the save button (Enter).
inline constexpr std::string_view kCloseCardTitle = "Save before quitting?";
inline constexpr std::string_view kDontSave = "Don\u2019t Save";
inline constexpr std::string_view kPackageProject = "Package project\u2026";
inline constexpr std::string_view kSaveSampleEllipsis = "Save sample\u2026";
// Saving by project: a project is open or the window holds takes.
bool close_saves_project(const AppState& app);
// The quoted project stem or sample title, else the words this project.
std::string close_card_name(const AppState& app);
std::string close_card_body(const AppState& app);

// --- Window titles and labels --------------------------------------------------------------
// "60 (C4)": the note number with its name and octave (octave = note / 12 − 1).
std::string note_number_label(int note);
// "33%" for 0.333, "400%" for 4.0.
std::string percent_label(float gain);
// "Rename 5 regions" ("Rename 1 region" for one) in modes Replace Text and Add text, "Rename 2 of
// 5" in mode Rename.
std::string rename_window_title(std::uint8_t mode, std::uint64_t current, std::uint64_t count);
std::string trigger_window_title(std::uint64_t current, std::uint64_t count);
inline constexpr std::string_view kAboutTagline = "Dezoruv \u2014 a light audio editor and recorder.";
inline constexpr std::string_view kAboutVersion = "Version 1.10.0";
std::string about_output_line(std::string_view output_label);

// --- Batch rename --------------------------------------------------------------------------
// The new name of an item: mode 1 replaces every `find` by `replace` (nothing when find is
// empty), mode 2 adds `text` before or after the name without a separator, mode 0 keeps it.
std::string join_label_parts(std::uint8_t mode, std::string_view find, std::string_view replace,
                             std::string_view text, bool before, std::string_view name);
inline constexpr std::string_view kRenameModes[] = {"Rename", "Replace Text", "Add text"};
inline constexpr std::string_view kQuickNames[] = {"Kick", "Snare", "Hat",   "Clap",
                                                   "Tom",  "Bass",  "Vocal", "Loop",
                                                   "Intro", "Verse", "Chorus", "Outro"};

// --- Units and lists -----------------------------------------------------------------------
// Insert silence offers the first three units only.
inline constexpr std::string_view kSilenceUnits[] = {"Bars", "Beats", "Seconds"};
// The marker editor's names of the purposes (the files name them as prefs/doc_meta.h does).
inline constexpr std::string_view kPurposeLabels[] = {"Basic",    "Beat",     "Downbeat",
                                                      "CD track", "CD index", "Single cycle"};
// Beats per bar offered by the marker editor (no 8) and by the preferences (neither 2 nor 8).
inline constexpr std::uint32_t kMarkerBeatsPerBar[] = {2, 3, 4, 5, 6, 7, 9, 10, 11};
inline constexpr std::uint32_t kPreferenceBeatsPerBar[] = {3, 4, 5, 6, 7, 9, 10, 11};
// "4/4".
std::string beats_per_bar_label(std::uint32_t beats);

}  // namespace dz
