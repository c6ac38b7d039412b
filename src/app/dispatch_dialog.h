// PendingDialog: the one dialog or confirmation waiting to be drawn, held in
// AppState::pending_dialog. Commands, the close flow, the pointer work on the lanes and the
// file flows put one there; putting a new one drops the one that was waiting. The dialog layer
// (src/ui/dialogs) takes it out each frame, draws it, applies what the user did and puts it
// back while it stays open, so a dialog's own edits of its fields live in this record.
//
// Dialogs that refer to markers by index also remember each item's position and end
// (`MarkerKey`): the marker list can change under an open dialog (undo, a drag, a command),
// and a dialog whose item no longer sits at its index closes instead of editing whichever
// item moved into that place.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/action.h"
#include "doc/doc.h"

namespace dz {

struct AppState;

// The identity of one item of Doc::markers as an open dialog remembers it.
struct MarkerKey {
    std::uint64_t pos = 0;
    std::optional<std::uint64_t> end;
    bool operator==(const MarkerKey&) const = default;
};

MarkerKey marker_key(const Marker& marker);
// Whether `index` lies in the document's marker list and the item there has this key.
bool marker_matches(const Doc& doc, std::uint64_t index, const MarkerKey& key);

// What the marker editor works out each frame for its item from the document and the window's
// base tempo and beats per bar (app/marker_editor.h).
struct MarkerDefaults {
    float tempo = 120.0f;             // the tempo at the item in a map built without it
    std::uint32_t beats_per_bar = 4;  // that map's beats per bar at the item
    // The nearest later point marker that sets a tempo (smallest position, first in the list
    // on a tie) and its tempo.
    std::optional<std::uint64_t> next_index;
    std::optional<float> next_tempo;
};

// What marker defaults were worked out from: the document (by identity and revision) and the
// window's base tempo and beats per bar.
struct MarkerDefaultsKey {
    const Doc* doc = nullptr;
    std::uint64_t revision = 0;
    float bpm = 0.0f;
    std::uint32_t beats_per_bar = 0;
    bool operator==(const MarkerDefaultsKey&) const = default;
};

struct PendingDialog {
    struct SampleProperties {
        std::string title, comments, filename;
        std::uint32_t rate = 44100;
        float beats = 0.0f;
        float tempo = 120.0f;
        bool resample = false;
        bool synced = false;
    };
    struct Amp {
        float left = 1.0f, both = 1.0f, right = 1.0f;
    };
    struct InsertSilence {
        double length = 4.0;
        std::uint8_t unit = 0;  // 0 bars, 1 beats, 2 seconds
    };
    struct EditMarker {
        EditMarker(std::uint64_t item = 0) : index(item) {}  // NOLINT: `EditMarker{index}` reads best
        std::uint64_t index = 0;
        // The item as it was when the editor opened; filled at the first frame when the opener
        // left it out.
        std::optional<MarkerKey> key;
        // The undo step "Edit marker" of this opening: the document it holds (none before the
        // first change), and the revision the editor's last change gave the document. The next
        // change records a new step when that step is no longer the newest of the history or
        // the document changed since (Undo or Redo ran, or another edit came in between).
        std::weak_ptr<Doc> undo_doc;
        std::uint64_t written_revision = 0;
        // The item's defaults as last worked out: a tempo map over every tempo marker is built
        // only when the document or the base tempo changed, not in every frame, and not for
        // the editor's own writes of its item, which the defaults leave out.
        std::optional<std::pair<MarkerDefaultsKey, MarkerDefaults>> defaults;
    };
    struct RenameAll {
        std::vector<std::uint64_t> items;
        std::string find, replace, text;
        std::uint64_t current = 0;
        bool quick = false;
        bool before = true;
        std::uint8_t mode = 0;  // 0 rename, 1 replace text, 2 add text
        std::vector<MarkerKey> keys;  // one per item; filled at the first frame when empty
    };
    struct TriggerNotes {
        std::vector<std::uint64_t> items;
        std::uint64_t current = 0;
        std::vector<MarkerKey> keys;  // one per item; filled at the first frame when empty
        // A note dragged for the current item and not yet stored; dropped when the current
        // item changes.
        std::optional<std::uint8_t> note;
    };
    struct Confirm {
        std::string message;
        Action action;  // pushed when confirmed
    };
    struct ConfirmClose {};
    struct Preferences {};
    struct Message {
        std::string text;
    };
    struct About {};
    struct SoftwareUpdate {};

    using Kind = std::variant<SampleProperties, Amp, InsertSilence, EditMarker, RenameAll,
                              TriggerNotes, Confirm, ConfirmClose, Preferences, Message, About,
                              SoftwareUpdate>;
    Kind kind;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&kind); }
    template <typename T>
    T* get() { return std::get_if<T>(&kind); }
};

// Replaces the pending dialog (the one waiting is dropped).
void set_pending_dialog(AppState& app, PendingDialog::Kind kind);

// Openers with the item identities filled in. Each does nothing when the document has no item
// to show (the callers report that themselves).
// The marker editor on item `index`, with its name copied into AppState::marker_name_edit.
void show_marker_editor(AppState& app, std::uint64_t index);
// The span items of the document in position order, with their keys.
PendingDialog::RenameAll rename_all_dialog(const Doc& doc, bool quick);
PendingDialog::TriggerNotes trigger_notes_dialog(const Doc& doc);

}  // namespace dz
