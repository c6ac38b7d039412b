// The texts of the dialogs. Pure functions (the close card reads the state).
#include "app/dialog_texts.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/project_commands.h"

namespace dz {

namespace {

// Works out the wording and the look of the dialogs' cards, labels and titles, with no drawing and
// no change to the state. The confirmation and message cards each split one message into a title
// and a rest, then pick button, icon or fallback text from the action or the title. The close card
// builds its sentence from the name that close_card_name finds. The small helpers at the top
// return views into their argument or new strings, so a view must not outlive the text it was cut
// from.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text. Text made only of spaces comes back empty, which is how
// confirm_card knows to use its default body.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Searches the source from left to right and never the text it has put in, so replacing "a" by
// "aa" in "aa" ends with "aaaa". `find` must not be empty: an empty match would never move `from`
// forward and the loop would not end. join_label_parts checks this before calling.
std::string replace_all(std::string_view text, std::string_view find, std::string_view replace) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(find, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from));
        out.append(replace);
        from = at + find.size();
    }
    out.append(text.substr(from));
    return out;
}

// Changes A to Z only, so the bytes of UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The last path component (either separator), as text.
std::string_view file_name_of(std::string_view path) {
    // A path that ends in a separator gives an empty name, for which close_card_name falls back to
    // its general wording.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name before its last "."; the whole name without a "." or with only a leading one.
std::string_view stem_of(std::string_view name) {
    // Only the last extension goes: "mix.v2.wav" gives "mix.v2".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

// --- Confirmation card ---------------------------------------------------------------------

ConfirmCard confirm_card(std::string_view message, const Action& action) {
    ConfirmCard card;
    std::string_view rest;
    // The last "?": a question about a file whose name holds a "?" keeps the name whole.
    const std::size_t mark = message.rfind('?');
    // Without a question the whole message is the title and `rest` stays empty, so the body comes
    // from the action's default.
    if (mark == std::string_view::npos) {
        card.title = std::string(message);
    } else {
        // "Delete this take? It cannot be brought back." gives the title "Delete this take?" and
        // the body "It can’t be brought back."
        card.title = std::string(message.substr(0, mark + 1));
        rest = trim(message.substr(mark + 1));
    }
    std::string_view default_body;
    switch (action.kind()) {
    // The end of the question tells the cases apart, so these tests depend on the wording of the
    // shared constants. Any other question counts as an overwrite and gets "Replace".
    case Action::SaveProjectTo:
        // The questions of save_project_as (app/project_commands.h).
        if (card.title.ends_with(kGoneSinceAskedQuestion)) {
            card.confirm_label = "Save";
            default_body = "Nothing lies under that name now: the project file is created there.";
        } else if (card.title.ends_with(kSaveThroughLinkQuestion)) {
            card.confirm_label = "Save";
            default_body = "The link stays, and the project file is created where it leads.";
        } else {
            card.confirm_label = "Replace";
            default_body =
                card.title.starts_with(kProjectAlreadyHereOpening)
                    ? "The project that is already there will be replaced."
                    : "The file there will be replaced by the project file, and what it holds now will be lost.";
        }
        break;
    // Sets no default body: a message with nothing after its question leaves the body empty.
    case Action::DeleteTake: card.confirm_label = "Delete take"; break;
    default:
        card.confirm_label = "Discard";
        default_body = "This can\u2019t be undone.";
        break;
    }
    card.body = rest.empty() ? std::string(default_body) : replace_all(rest, "cannot", "can\u2019t");
    return card;
}

Action confirmed_action(const Action& carried) {
    return carried.kind() == Action::New ? Action(Action::NewConfirmed) : carried;
}

// --- Message card --------------------------------------------------------------------------

MessageCard message_card(std::string_view text) {
    MessageCard card;
    std::optional<std::string_view> detail;
    // The space after the colon matters: "Could not open: C:\a.wav" splits after "open", and the
    // colon of the drive stays in the detail.
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos) {
        card.title = std::string(text.substr(0, colon));
        detail = text.substr(colon + 2);
    } else if (text.size() >= 37) {
        // Without a split, 37 bytes or more go under a general title; 36 bytes still fit as the
        // title itself. The size counts bytes, not characters.
        card.title = "Dezoruv";
        detail = text;
    } else {
        card.title = std::string(text);
    }

    const std::string head = ascii_lower(card.title);
    // Only the title decides the icon, and the error tests come first. "Saved but could not copy"
    // does not start with "could not" and holds no "failed", so it reaches the warning test.
    if (head.starts_with("could not") || head.starts_with("cannot") ||
        head.find("failed") != std::string::npos)
        card.icon = CardIcon::Error;
    else if (head.find("but could not") != std::string::npos)
        card.icon = CardIcon::Warning;
    else
        card.icon = CardIcon::Info;

    if (detail) {
        // A path separator or "os error" marks the detail as system text for the box; other text
        // becomes the body. Only one of the two is filled.
        const bool system_text = detail->find('/') != std::string_view::npos ||
                                 detail->find('\\') != std::string_view::npos ||
                                 detail->find("os error") != std::string_view::npos;
        if (system_text)
            card.detail = std::string(*detail);
        else
            card.body = std::string(*detail);
    }
    return card;
}

// --- Close confirmation card ---------------------------------------------------------------

bool close_saves_project(const AppState& app) { return app.project_path.has_value() || !app.takes.empty(); }

std::string close_card_name(const AppState& app) {
    // An open project decides alone: if its stem is empty, the sample's title is not tried and the
    // general words are used.
    if (app.project_path) {
        const std::string_view stem = stem_of(file_name_of(*app.project_path));
        if (!stem.empty()) return fmt::format("\"{}\"", stem);
    } else if (!app.doc->title.empty()) {
        return fmt::format("\"{}\"", app.doc->title);
    }
    return "this project";
}

std::string close_card_body(const AppState& app) {
    return fmt::format("{} has changes that have not been saved. They will be lost if you don\u2019t save them.",
                       close_card_name(app));
}

// --- Titles and labels ---------------------------------------------------------------------

std::string note_number_label(int note) {
    static constexpr std::string_view kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The clamp keeps the table index and the octave in range: 0 gives "0 (C-1)" and 127 gives
    // "127 (G9)".
    note = std::clamp(note, 0, 127);
    return fmt::format("{} ({}{})", note, kNames[note % 12], note / 12 - 1);
}

std::string percent_label(float gain) { return fmt::format("{:.0f}%", gain * 100.0f); }

std::string rename_window_title(std::uint8_t mode, std::uint64_t current, std::uint64_t count) {
    if (mode == 1 || mode == 2)
        return count == 1 ? std::string("Rename 1 region") : fmt::format("Rename {} regions", count);
    // `current` counts from zero, the title from one.
    return fmt::format("Rename {} of {}", current + 1, count);
}

std::string trigger_window_title(std::uint64_t current, std::uint64_t count) {
    return fmt::format("Trigger note {} of {}", current + 1, count);
}

std::string about_output_line(std::string_view output_label) {
    return fmt::format("Output device: {}", output_label);
}

std::string beats_per_bar_label(std::uint32_t beats) { return fmt::format("{}/4", beats); }

// --- Batch rename --------------------------------------------------------------------------

std::string join_label_parts(std::uint8_t mode, std::string_view find, std::string_view replace,
                             std::string_view text, bool before, std::string_view name) {
    switch (mode) {
    // replace_all needs a non-empty `find`, so an empty one keeps the name.
    case 1: return find.empty() ? std::string(name) : replace_all(name, find, replace);
    case 2: return before ? fmt::format("{}{}", text, name) : fmt::format("{}{}", name, text);
    default: return std::string(name);
    }
}

}  // namespace dz
