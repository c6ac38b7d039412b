// Representative application states for the menu tables, each on its own fakes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/takes_list.h"
#include "support/test_app.h"

namespace dz::menu_test {

enum class Scenario {
    Empty,        // the new empty sample: two empty channels, nothing else
    Busy,         // audio, a selection, a region and a point marker, a loop, clipboard,
                  // three undo steps, one take, two recent files
    BusyNoTakes,  // Busy without the take
    Recording,    // Busy while the recorder writes into the sample
    PunchIn,      // Busy during a punch-in
};

inline const char* scenario_name(Scenario s) {
    static const char* names[] = {"empty", "busy", "busy without takes", "recording", "punch-in"};
    return names[static_cast<int>(s)];
}

// Makes `d` the current document as loading would.
inline void use_doc(AppState& app, DocPtr d) {
    app.doc = std::move(d);
    app.view_start = 0.0;
    app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
    app.engine.publish_doc(app.doc);
}

inline void set_up(AppState& app, Scenario scenario) {
    if (scenario == Scenario::Empty) return;
    DocPtr d = make_doc(2, 44100);
    d->markers = {make_marker(1000, 5000, "Verse"), make_marker(20000, std::nullopt, "Hi")};
    d->loops = {{100, 900}};
    use_doc(app, d);
    app.selection = Selection{2000, 3000};
    app.clipboard = std::vector<std::vector<float>>{{0.1f, 0.2f}, {0.1f, 0.2f}};
    for (const char* label : {"Cut", "Fade in", "Normalize"}) app.undo_stack.push_back(UndoStep{label, app.doc, std::nullopt});
    app.recent = {"/home/x/Loops/Drums.dezoruv", "/home/x/take.wav"};
    if (scenario != Scenario::BusyNoTakes) {
        auto take = std::make_shared<Take>();
        take->doc = make_doc(2, 100);
        take->number = 1;
        app.takes.push_back(take);
        app.current_take_no = 2;
        app.next_take_no = 3;
    }
    if (scenario == Scenario::Recording) {
        app.recording = true;
        app.capturing = true;
        app.record_start = 44100;
    }
    if (scenario == Scenario::PunchIn) {
        app.punch_audio = std::vector<float>(64, 0.0f);
        app.punch_mode = PunchPhase::Punching;
    }
}

// An AppState on its own fakes, set up for `scenario`.
struct MenuState {
    explicit MenuState(Scenario scenario) : app(fakes.services()) { set_up(app, scenario); }
    TestServices fakes;
    AppState app;
};

inline constexpr Scenario kAllScenarios[] = {Scenario::Empty, Scenario::Busy, Scenario::BusyNoTakes,
                                             Scenario::Recording, Scenario::PunchIn};

}  // namespace dz::menu_test
