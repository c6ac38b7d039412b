// The command dispatcher on TestApp: refusals with their exact texts, the arms with logic of
// their own, stale index payloads, and every action on a busy state keeping the invariants.
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/dispatch_dialog.h"
#include "app/takes_list.h"
#include "support/test_app.h"

namespace dz {
namespace {

// Fixture for the dispatcher tests: load() swaps in a document and clears the unsaved flag,
// confirm() reads the pending question. The one-argument dispatch comes from TestApp and checks
// the state's invariants after the action, so even a test that asserts little afterwards verifies
// the state.
class DispatchTest : public TestApp {
protected:
    // A clean two-channel sample of `frames` frames.
    void load(std::size_t frames) {
        // The document goes in first and the flag is cleared last, so checks on dirty start from
        // false whatever installing the document did.
        set_doc(make_doc(2, frames));
        app.dirty = false;
    }
    // Gives null both when no dialog is pending and when the pending one has another type, so
    // ASSERT_TRUE(confirm()) covers both. The pointer refers into app.pending_dialog; fetch it
    // again after a dispatch that may replace the dialog.
    const PendingDialog::Confirm* confirm() const {
        return app.pending_dialog ? app.pending_dialog->get<PendingDialog::Confirm>() : nullptr;
    }
};

struct Refusal {
    Action action;
    const char* text;
};

TEST_F(DispatchTest, RefusalsSayWhyAndChangeNothing) {
    // These rows expect 1000 frames of audio and nothing else: no selection, clipboard, history,
    // markers or loops, and varispeed at 1.00x. Payload indices count from zero while the messages
    // count from one, so SelectLoop with 3 answers about loop 4.
    const std::vector<Refusal> table = {
        {Action::Cut, "Make a selection first"},
        {Action::Copy, "Make a selection first"},
        {Action::Clear, "Make a selection first"},
        {Action::Delete, "Make a selection first"},
        {Action::Trim, "Make a selection first"},
        {Action::InsertSilenceHere, "Make a selection first"},
        {Action::AddLoop, "Make a selection first"},
        {Action::AddRegion, "Select a span of audio first (drag across the waveform), then add a region"},
        {Action::DeleteAfterLoop, "Set a loop first"},
        {Action::PasteInsert, "Clipboard is empty"},
        {Action::PasteReplace, "Clipboard is empty"},
        {Action::PasteMix, "Clipboard is empty"},
        {Action::Undo, "Nothing to undo"},
        {Action::Redo, "Nothing to redo"},
        {Action::MarkersToRegions, "No markers to convert"},
        {Action::RenameAll, "No markers or regions to rename"},
        {Action::QuickRenameAll, "No markers or regions to rename"},
        {Action::TriggerNotesDialog, "No markers or regions"},
        {Action::ExportRegionWav, "Select a region first"},
        {Action::ExportRegions, "Add markers or regions first"},
        {Action::SplitRegion, "Place the cursor inside a region, or select one, to split it"},
        {Action::GotoNextRegion, "Add some regions first"},
        {Action::GotoPrevRegion, "Add some regions first"},
        {Action::NextLoop, "Add a loop first (select a range, then Alt+L)"},
        {Action::PrevLoop, "Add a loop first (select a range, then Alt+L)"},
        {Action::with_index(Action::SelectLoop, 3), "There is no loop 4"},
        {Action::DeleteAtCursor, "Select a marker or region to delete"},
        {Action::BakeVarispeed, "Varispeed is at 1.00x, so there is nothing to bake in"},
        {Action::DetectBpm, "Could not detect the BPM (the audio is too short or has no clear beat)"},
    };
    for (const Refusal& row : table) {
        // A fresh document for each row keeps a row that wrongly edits from spoiling the rows
        // after it.
        load(1000);
        // The placeholder proves that this row wrote the status. Without it Copy would pass on the
        // message Cut left behind, since both expect the same words.
        app.set_status("before");
        // Holding this pointer keeps the old document alive, so a replacement cannot land at the
        // same address. Equality below therefore means the very same document is still in place,
        // not merely an equal one.
        const DocPtr before = app.doc;
        dispatch(row.action);
        EXPECT_EQ(app.status.text, row.text) << action_name(row.action.kind());
        EXPECT_EQ(app.doc, before) << action_name(row.action.kind());
        EXPECT_TRUE(app.undo_stack.empty()) << action_name(row.action.kind());
        EXPECT_FALSE(app.dirty) << action_name(row.action.kind());
        EXPECT_FALSE(app.pending_dialog) << action_name(row.action.kind());
    }
}

TEST_F(DispatchTest, RefusalsOnAnEmptySample) {
    // With an output open, the PlayPause row is about the empty sample and not about a missing
    // device.
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Card"));
    fakes.audio_host.default_output = "Card";
    app.engine.open_output();
    const std::vector<Refusal> table = {
        {Action::BakeVarispeed, "Nothing to render"},
        {Action::PlayPause, "Turn on the metronome to preview its tempo"},
    };
    for (const Refusal& row : table) {
        // At 1.00x BakeVarispeed would stop at the refusal in the previous table; 1.5 takes it
        // past that check to the one for missing audio. The two rows expect different texts, so no
        // placeholder status is needed between them.
        app.varispeed = 1.5f;
        dispatch(row.action);
        EXPECT_EQ(app.status.text, row.text) << action_name(row.action.kind());
    }
    load(1000);
    app.doc = make_doc(2, 1000);
    dispatch(Action::MonoFormat);
    EXPECT_EQ(app.status.text, "Left and right channels differ");
}

TEST_F(DispatchTest, CutThenPasteAtThePlayheadRoundTrips) {
    load(1000);
    // The comparisons below are exact, so smoothing is turned off to keep it from altering
    // samples.
    app.smooth = false;
    // Copied before the cut, because afterwards app.doc no longer holds these 200 frames (100 up
    // to but not including 300).
    const std::vector<float> cut(app.doc->channels[1].begin() + 100, app.doc->channels[1].begin() + 300);
    app.selection = Selection{100, 300};
    dispatch(Action::Cut);
    EXPECT_EQ(app.doc->length(), 800u);
    // A cut collapses the selection to an empty one at its start: 200 of 1000 frames go, and 100
    // is where the gap closed.
    EXPECT_EQ(app.selection, (Selection{100, 100}));
    ASSERT_TRUE(app.clipboard);
    EXPECT_EQ((*app.clipboard)[1], cut);
    // The system clipboard receives just this text; the samples themselves are in app.clipboard.
    EXPECT_EQ(fakes.clipboard.text(), std::optional<std::string>("Dezoruv audio"));
    EXPECT_TRUE(app.dirty);

    // Cut left an empty selection at 100. It is removed so that the playhead decides where the
    // paste goes: 200 frames at 500 end up selected as 500 to 700, and the length returns to 1000.
    app.selection.reset();
    set_playhead(500.0);
    dispatch(Action::PasteInsert);
    EXPECT_EQ(app.doc->length(), 1000u);
    EXPECT_EQ(app.selection, (Selection{500, 700}));
    const std::vector<float> pasted(app.doc->channels[1].begin() + 500, app.doc->channels[1].begin() + 700);
    EXPECT_EQ(pasted, cut);
}

TEST_F(DispatchTest, UndoAndRedoReportTheStepLabel) {
    load(1000);
    app.selection = Selection{0, 100};
    dispatch(Action::Cut);
    // Both messages take the label from the step that moves between the stacks. The lengths show
    // the content moving too: 900 after the cut, 1000 after undo, 900 after redo.
    dispatch(Action::Undo);
    EXPECT_EQ(app.status.text, "Undid Cut");
    EXPECT_EQ(app.doc->length(), 1000u);
    dispatch(Action::Redo);
    EXPECT_EQ(app.status.text, "Redid Cut");
    EXPECT_EQ(app.doc->length(), 900u);
}

TEST_F(DispatchTest, UndoToKeepsThatManySteps) {
    load(1000);
    for (int i = 0; i < 7; ++i) dispatch(Action::Reverse);
    ASSERT_EQ(app.undo_stack.size(), 7u);
    app.set_status("kept");
    // The payload is the number of steps to keep, not the number to undo: of seven steps three
    // stay and four move to the redo stack. The status keeps its text, unlike after a single Undo.
    dispatch(Action::with_index(Action::UndoTo, 3));
    EXPECT_EQ(app.undo_stack.size(), 3u);
    EXPECT_EQ(app.redo_stack.size(), 4u);
    EXPECT_EQ(app.status.text, "kept");
    // Asking for five when three are left does nothing; UndoTo never brings steps back from the
    // redo stack.
    dispatch(Action::with_index(Action::UndoTo, 5));
    EXPECT_EQ(app.undo_stack.size(), 3u);
}

// A view reaching far past the sample (beyond the frame counter's range) selects up to the end
// instead of converting an out-of-range value.
TEST_F(DispatchTest, SelectZoomedOnAViewFarPastTheSample) {
    load(1000);
    // Both ends are limited to the 1000 frames. 100 + 200 gives 300 as it stands, 500 + 1e30 stops
    // at 1000, and a start of 1e300 also becomes 1000, which leaves an empty selection at the end.
    // In C++ converting a double that the integer type cannot hold is undefined, so the limit has
    // to come before the conversion.
    const struct {
        double start, len;
        Selection selected;
    } cases[] = {
        {100.0, 200.0, {100, 300}},
        {500.0, 1e30, {500, 1000}},
        {1e300, 1e300, {1000, 1000}},
    };
    for (const auto& c : cases) {
        app.view_start = c.start;
        app.view_len = c.len;
        dispatch(Action::SelectZoomed);
        EXPECT_EQ(app.selection, c.selected) << c.start << " " << c.len;
    }
}

TEST_F(DispatchTest, NewAsksOnlyWithUnsavedAudio) {
    // Unsaved but empty: no question.
    app.dirty = true;
    dispatch(Action::New);
    EXPECT_FALSE(app.pending_dialog);

    load(1000);
    app.dirty = true;
    dispatch(Action::New);
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->message, "Discard the current sample?");
    EXPECT_EQ(confirm()->action, Action(Action::New));
    // Asking changes nothing yet: the sample is still there while the question is open.
    EXPECT_EQ(app.doc->length(), 1000u);

    // One entry in the take list is enough to change the wording. The first question is still
    // pending here, and the second New replaces it.
    auto take = std::make_shared<Take>();
    take->doc = make_doc(1, 10);
    take->number = 1;
    app.takes.push_back(take);
    dispatch(Action::New);
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->message, "Discard the current sample and its takes?");

    // NewConfirmed acts without asking, although the sample is still unsaved. It also drops the
    // takes, clears the flag and puts the view back to the length a fresh window has.
    dispatch(Action::NewConfirmed);
    EXPECT_EQ(app.doc->title, "Recording 01");
    EXPECT_EQ(app.doc->length(), 0u);
    EXPECT_TRUE(app.takes.empty());
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.view_len, 220500.0);
}

TEST_F(DispatchTest, StaleIndexPayloadsDoNothing) {
    load(1000);
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(10), make_marker(20, 40)};
    // Taken after the markers are written, so the comparison is with the finished setup. Taken
    // earlier, it would be a second owner of the document, and asking for a unique one would put a
    // copy in app.doc.
    const DocPtr before = app.doc;
    // Two markers make 0 and 1 the valid marker indices, so 2 is the first stale one. The take
    // list is empty, which makes even index 0 stale for the take actions.
    for (const Action& action :
         {Action::with_index(Action::DeleteMarkerAt, 2), Action::with_index(Action::TurnIntoMarker, 9),
          Action::with_index(Action::CloneAsRegion, 2), Action::with_index(Action::EditMarker, 2),
          Action::with_index(Action::EditMarkerInfo, 7), Action::quick_rename(5, "x"),
          Action::set_purpose(2, Purpose::Beat), Action::with_index(Action::LoadTake, 0),
          Action::with_index(Action::DeleteTake, 0), Action::with_index(Action::AskDeleteTake, 0)}) {
        dispatch(action);
        EXPECT_EQ(app.doc, before) << action_name(action.kind());
        EXPECT_FALSE(app.pending_dialog) << action_name(action.kind());
        EXPECT_TRUE(app.undo_stack.empty()) << action_name(action.kind());
    }
    // The counterpart with a valid index shows that the handler does work. Marker 1 spans 20 to
    // 40, so the step is labelled as a region and not as a marker.
    dispatch(Action::with_index(Action::DeleteMarkerAt, 1));
    EXPECT_EQ(app.doc->markers.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Delete region");
}

TEST_F(DispatchTest, DeleteAsksForAHighlightedTakeOnlyWhenItExists) {
    load(1000);
    auto take = std::make_shared<Take>();
    take->doc = make_doc(1, 10);
    take->number = 4;
    app.takes.push_back(take);
    app.selection = Selection{0, 100};
    // selected_take holds a take's number, while the DeleteTake payload is its position in the
    // list: take 4 sits at position 0. A highlighted take goes before the selection, so the audio
    // stays untouched here.
    app.selected_take = 4;
    dispatch(Action::Delete);
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->message, "Delete this take? It cannot be brought back.");
    EXPECT_EQ(confirm()->action, Action::with_index(Action::DeleteTake, 0));
    EXPECT_EQ(app.doc->length(), 1000u);

    // Removing the first question lets the check below tell whether the second Delete asked again.
    // With no matching take, Delete falls through to the selected audio: 1000 - 100 leaves 900
    // frames.
    app.pending_dialog.reset();
    app.selected_take = 9;  // no take carries it any more
    dispatch(Action::Delete);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->length(), 900u);
    EXPECT_EQ(app.selection, (Selection{0, 0}));
}

TEST_F(DispatchTest, DeclickRegionsFadesEachSpanEdge) {
    set_doc(make_doc(1, 100));
    Doc& d = make_doc_unique(app.doc);
    const std::span<float> s = d.edit_channel(0);
    // On a constant 1.0 each output sample equals the gain applied to it, so the ramp can be read
    // off directly.
    std::fill(s.begin(), s.end(), 1.0f);
    d.markers = {make_marker(20, 30), make_marker(500, 600)};  // the second lies past the end
    dispatch(Action::DeclickRegionsIn);
    // Read through app.doc and not through d: the undo step keeps the old document, so the edit is
    // made in a copy.
    const auto& out = app.doc->channels[0];
    // The ramp at the region's start is k / 5: frame 20 is silent, frame 21 has 0.2, and frame 25
    // is back at full level. Frame 19 lies outside the region and must stay at 1.0.
    const float expected[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(out[20 + k], expected[k]) << k;
    EXPECT_EQ(out[19], 1.0f);
    EXPECT_EQ(app.undo_stack.back().label, "Declick regions");
    EXPECT_TRUE(app.dirty);

    // The fade-out mirrors the ramp and ends in silence on frame 29, the last one inside the
    // region. Frame 25 is four frames before that, so 4 / 5 = 0.8; the fade-in had left it at 1.0,
    // so this value comes from the fade-out alone.
    dispatch(Action::DeclickRegionsOut);
    EXPECT_FLOAT_EQ(app.doc->channels[0][29], 0.0f);
    EXPECT_FLOAT_EQ(app.doc->channels[0][25], 0.8f);
}

TEST_F(DispatchTest, ViewSwitchesFollowTheirRules) {
    // The snap switches exclude each other. Code 2 stands for samples: when it is already on,
    // toggling turns it off, and when grid is on, samples takes its place. Code 9 turns on the
    // last switch listed.
    app.snap.samples = true;
    dispatch(Action::with_code(Action::ToggleSnap, 2));
    EXPECT_EQ(app.snap, Snap{});
    app.snap.grid = true;
    dispatch(Action::with_code(Action::ToggleSnap, 2));
    EXPECT_EQ(app.snap, (Snap{false, false, true, false, false}));
    dispatch(Action::with_code(Action::ToggleSnap, 9));
    EXPECT_EQ(app.snap, (Snap{false, false, false, false, true}));

    // Sending the same display code twice goes back to the waveform, so SetDisplay works as a
    // toggle for the mode already shown.
    dispatch(Action::with_code(Action::SetDisplay, 1));
    EXPECT_EQ(app.display, DisplayMode::Spectrum);
    dispatch(Action::with_code(Action::SetDisplay, 1));
    EXPECT_EQ(app.display, DisplayMode::Waveform);
    dispatch(Action::with_code(Action::ToggleSpectrumOption, 7));
    EXPECT_TRUE(app.spec.draft);

    dispatch(Action::ToggleLoop);
    EXPECT_EQ(app.status.text, "Loop on");
    dispatch(Action::ToggleLoop);
    EXPECT_EQ(app.status.text, "Loop off");

    dispatch(Action::ToggleAlwaysOnTop);
    // The fake window records its commands as text, and back() is the latest one.
    EXPECT_EQ(fakes.window.commands.back(), "set_window_level top");
    dispatch(Action::ToggleAlwaysOnTop);
    EXPECT_EQ(fakes.window.commands.back(), "set_window_level normal");
}

TEST_F(DispatchTest, NormalizeAndLossyNormalizeAreOneOperation) {
    load(1000);
    dispatch(Action::Normalize);
    const DocPtr a = app.doc;
    const std::string label = app.undo_stack.back().label;
    load(1000);
    // Without clearing, a LossyNormalize that recorded no step would still pass on the label left
    // by Normalize.
    app.undo_stack.clear();
    dispatch(Action::LossyNormalize);
    EXPECT_EQ(app.doc->channels[0].to_vector(), a->channels[0].to_vector());
    EXPECT_EQ(app.undo_stack.back().label, label);
}

TEST_F(DispatchTest, DialogsOpenWithTheirInitialValues) {
    load(1000);
    dispatch(Action::AmpDialog);
    ASSERT_TRUE(app.pending_dialog && app.pending_dialog->is<PendingDialog::Amp>());
    dispatch(Action::InsertSilenceDialog);
    // This pointer refers into the pending dialog and must not be used after the next dispatch,
    // which replaces that dialog. The same holds for props and rename below.
    const auto* silence = app.pending_dialog->get<PendingDialog::InsertSilence>();
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->length, 4.0);
    EXPECT_EQ(silence->unit, 0);
    // An unusual tempo shows that the dialog reads app.bpm and not a default; the rate comes from
    // the document.
    app.bpm = 97.0f;
    dispatch(Action::EditProperties);
    const auto* props = app.pending_dialog->get<PendingDialog::SampleProperties>();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->tempo, 97.0f);
    EXPECT_EQ(props->rate, 44100u);

    Doc& d = make_doc_unique(app.doc);
    // Stored out of order on purpose. The rename list holds storage indices sorted by position, so
    // A at 100 (index 1) comes before B at 300 (index 0), and the name field starts with A.
    // EditMarker takes a storage index, so 0 means B.
    d.markers = {make_marker(300, std::nullopt, "B"), make_marker(100, std::nullopt, "A")};
    dispatch(Action::QuickRenameAll);
    const auto* rename = app.pending_dialog->get<PendingDialog::RenameAll>();
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->items, (std::vector<std::uint64_t>{1, 0}));  // position order
    EXPECT_TRUE(rename->quick);
    EXPECT_EQ(app.marker_name_edit, "A");
    dispatch(Action::with_index(Action::EditMarker, 0));
    ASSERT_TRUE(app.pending_dialog->is<PendingDialog::EditMarker>());
    EXPECT_EQ(app.marker_name_edit, "B");
    dispatch(Action::OpenPreferences);
    EXPECT_TRUE(app.pending_dialog->is<PendingDialog::Preferences>());
}

// A command without a message of its own that runs out of memory ends in the status line; the
// program goes on.
TEST_F(DispatchTest, ACommandThatRunsOutOfMemoryEndsInTheStatusLine) {
    // Throws from inside the file panel, in the middle of a command. The standard containers
    // report an impossible size with length_error and a failed allocation with bad_alloc, so both
    // must end in the same message.
    struct ExhaustedPanels : FilePanels {
        bool length_error = false;
        std::optional<std::filesystem::path> open_file(const FilePanel&) override {
            if (length_error) throw std::length_error("basic_string::_M_create");
            throw std::bad_alloc();
        }
        std::optional<std::filesystem::path> save_file(const FilePanel&) override { return std::nullopt; }
        std::optional<std::filesystem::path> pick_folder(const FilePanel&) override { return std::nullopt; }
    } panels;
    load(100);
    const DocPtr before = app.doc;
    app.services.file_panels = &panels;
    for (const bool length_error : {false, true}) {
        panels.length_error = length_error;
        const int repaints = fakes.repaint.now_count.load();
        dispatch(app, Action(Action::OpenDialog));
        EXPECT_EQ(app.status.text, kNotEnoughMemoryForCommand);
        EXPECT_EQ(app.doc, before);
        // Exactly one repaint is requested even though the command failed, so the message gets
        // drawn.
        EXPECT_EQ(fakes.repaint.now_count.load(), repaints + 1);
        // Cleared so that the second pass cannot succeed on the first one's message.
        app.set_status("");
    }
}

TEST_F(DispatchTest, EveryActionOnABusyStateKeepsTheInvariantsAndAsksForARepaint) {
    for (std::size_t k = 0; k < Action::kCount; ++k) {
        // The cast relies on the kinds being numbered from 0 to kCount - 1 without gaps.
        const auto kind = static_cast<Action::Kind>(k);
        if (kind == Action::CloseWindow) continue;  // would close the (fake) window
        // Rebuilt for each kind, since the previous action may have deleted or changed any of it.
        load(44100);
        Doc& d = make_doc_unique(app.doc);
        d.markers = {make_marker(1000), make_marker(5000, 9000, "Kick"), make_marker(20000)};
        d.loops = {{100, 2000}, {3000, 4000}};
        app.selection = Selection{500, 7000};
        app.selected_marker = 1;
        app.clipboard = std::vector<std::vector<float>>(2, std::vector<float>(300, 0.5f));
        const int repaints = fakes.repaint.now_count.load();
        Action action(kind);
        // Builds the action with the payload its kind requires. Index 1 exists among both the
        // three markers and the two loops, so those handlers get past their range checks; kinds
        // without one of these payloads keep the plain action.
        switch (action_payload(kind)) {
        case ActionPayload::Index: action = Action::with_index(kind, 1); break;
        case ActionPayload::Code: action = Action::with_code(kind, 1); break;
        case ActionPayload::IndexAndName: action = Action::quick_rename(1, "Snare"); break;
        case ActionPayload::IndexAndPurpose: action = Action::set_purpose(1, Purpose::Beat); break;
        default: break;
        }
        dispatch(action);
        // Greater, not one more: an action may ask for several repaints.
        EXPECT_GT(fakes.repaint.now_count.load(), repaints) << action_name(kind);
        app.pending_dialog.reset();
    }
}

// Random runs of actions with small, often stale payloads: the state stays sound after every
// step (the fixture's dispatch checks the invariants each time).
TEST_F(DispatchTest, RandomActionRunsKeepTheStateSound) {
    // A fixed seed gives the same sequence in every test run, so a failure can be repeated. It
    // must not be zero, because these shifts and xors would then return zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int run = 0; run < 20; ++run) {
        // Lengths go from 2000 to 2000 + 37 * 19 = 2703 frames, so the markers below fit in each
        // run.
        load(2000 + 37 * static_cast<std::size_t>(run));
        Doc& d = make_doc_unique(app.doc);
        d.markers = {make_marker(100), make_marker(300, 900, "A"), make_marker(1500)};
        d.loops = {{50, 400}};
        for (int step = 0; step < 150; ++step) {
            const auto kind = static_cast<Action::Kind>(next() % Action::kCount);
            // A skipped kind still uses up its step, so a run dispatches at most 150 actions.
            if (kind == Action::CloseWindow || kind == Action::LoadPath || kind == Action::SaveProjectTo) continue;
            // Values 0 to 5 mix valid and stale indices: a run starts with three markers and one
            // loop, and the actions change those counts as they go.
            const std::uint64_t small = next() % 6;
            Action action(kind);
            switch (action_payload(kind)) {
            case ActionPayload::Index: action = Action::with_index(kind, small); break;
            case ActionPayload::Code: action = Action::with_code(kind, static_cast<std::uint32_t>(small)); break;
            case ActionPayload::IndexAndName: action = Action::quick_rename(small, "N"); break;
            case ActionPayload::IndexAndPurpose: action = Action::set_purpose(small, Purpose::Downbeat); break;
            default: break;
            }
            if (next() % 4 == 0) {
                const std::uint64_t len = app.doc->length();
                // Earlier actions may have emptied the sample, and a modulo by zero is undefined;
                // both ends are then 0. Otherwise min and max put the two random positions in
                // order.
                const std::uint64_t a = len ? next() % len : 0;
                const std::uint64_t b = len ? next() % len : 0;
                app.selection = Selection{std::min(a, b), std::max(a, b)};
            }
            // Up to 4, so the highlighted marker may not exist either.
            if (next() % 8 == 0) app.selected_marker = next() % 5;
            dispatch(action);
            app.pending_dialog.reset();
        }
    }
}

}  // namespace
}  // namespace dz
