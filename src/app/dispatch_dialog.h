// PendingDialog: the one dialog or confirmation waiting to be drawn, held in
// AppState::pending_dialog. Commands, the close flow and the file flows put one there; putting
// a new one drops the one that was waiting. The dialog layer takes it out each frame, draws it
// and applies what the user did.
//
// FIXME: the dialogs module owns this record once it lands (it keeps the variants and their
// fields as they are here); the dispatcher and the frame only fill it.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/action.h"

namespace dz {

struct AppState;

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
        std::uint64_t index = 0;
    };
    struct RenameAll {
        std::vector<std::uint64_t> items;
        std::string find, replace, text;
        std::uint64_t current = 0;
        bool quick = false;
        bool before = true;
        std::uint8_t mode = 0;  // 0 rename, 1 replace text, 2 add text
    };
    struct TriggerNotes {
        std::vector<std::uint64_t> items;
        std::uint64_t current = 0;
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
};

// Replaces the pending dialog (the one waiting is dropped).
void set_pending_dialog(AppState& app, PendingDialog::Kind kind);

}  // namespace dz
