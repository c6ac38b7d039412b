// The marker and region editor's model: defaults, the rows' rules, the live effect with its
// undo step per opening, the ramp that moves the next tempo marker, and the playhead rule.
#include "app/marker_editor.h"

#include <gtest/gtest.h>

#include "app/dispatch_dialog.h"
#include "support/test_app.h"

namespace dz {
namespace {

class MarkerEditorTest : public TestApp {
protected:
    // One frame of the editor: the form built from the document, `change` standing in for the
    // user's input, then the effect.
    template <typename Change>
    bool frame(PendingDialog::EditMarker& dialog, Change&& change) {
        const Marker found = app.doc->markers[dialog.index];
        const MarkerDefaults defaults = marker_defaults(app, dialog.index);
        MarkerForm form = marker_form(found, defaults);
        change(form);
        settle_marker_form(form, defaults);
        return apply_marker_edit(app, dialog, found, form.copy);
    }
    PendingDialog::EditMarker open(std::uint64_t index) {
        show_marker_editor(app, index);
        return *app.pending_dialog->get<PendingDialog::EditMarker>();
    }
    std::vector<std::string> undo_labels() const {
        std::vector<std::string> labels;
        for (const UndoStep& s : app.undo_stack) labels.push_back(s.label);
        return labels;
    }
    static Marker tempo_marker(std::uint64_t pos, float bpm, bool ramp = false) {
        Marker m = make_marker(pos);
        m.bpm = bpm;
        m.ramp = ramp;
        return m;
    }
};

TEST_F(MarkerEditorTest, DefaultsComeFromTheMapWithoutTheItem) {
    DocPtr d = make_doc(1, 44100 * 60);
    Marker meter = make_marker(44100 * 2);
    meter.beats_per_bar = 3;
    d->markers = {tempo_marker(44100, 100.0f), meter, tempo_marker(44100 * 4, 140.0f), make_marker(44100 * 3),
                  tempo_marker(44100 * 5, 150.0f), make_marker(44100 * 2, 44100 * 9)};
    set_doc(d);
    app.bpm = 120.0f;
    const MarkerDefaults at_plain = marker_defaults(app, 3);  // at 3 s: 100 BPM in 3/4
    EXPECT_EQ(at_plain.tempo, 100.0f);
    EXPECT_EQ(at_plain.beats_per_bar, 3u);
    EXPECT_EQ(at_plain.next_index, 2u);
    EXPECT_EQ(at_plain.next_tempo, 140.0f);
    const MarkerDefaults at_first = marker_defaults(app, 0);  // without itself: the base tempo
    EXPECT_EQ(at_first.tempo, 120.0f);
    EXPECT_EQ(at_first.beats_per_bar, 4u);
    EXPECT_EQ(marker_defaults(app, 4).next_tempo, std::nullopt);

    // The form shows the item's own values, else the defaults.
    const MarkerForm form = marker_form(app.doc->markers[3], at_plain);
    EXPECT_EQ(form.tempo_value, 100.0f);
    EXPECT_EQ(form.beats_value, 3u);
}

TEST_F(MarkerEditorTest, DefaultsAreKeptUntilTheDocumentOrBaseTempoChanges) {
    set_doc(make_doc(1, 44100 * 10));
    make_doc_unique(app.doc).markers = {make_marker(44100), tempo_marker(44100 * 5, 140.0f)};
    auto dialog = open(0);
    EXPECT_EQ(editor_defaults(app, dialog).tempo, 120.0f);
    app.bpm = 90.0f;
    EXPECT_EQ(editor_defaults(app, dialog).tempo, 90.0f);
    // Another tempo marker before the item, with its new revision.
    Doc& d = make_doc_unique(app.doc);
    d.markers.push_back(tempo_marker(100, 100.0f));
    d.take_revision();
    EXPECT_EQ(editor_defaults(app, dialog).tempo, 100.0f);
    EXPECT_EQ(editor_defaults(app, dialog).next_tempo, 140.0f);

    // The editor's own write of its item keeps them (the item is left out of them) ...
    const auto key_now = [&] { return MarkerDefaultsKey{app.doc.get(), app.doc->revision, app.bpm, app.beats_per_bar}; };
    const Marker found = app.doc->markers[0];
    Marker copy = found;
    copy.name = "Kick";
    copy.bpm = 130.0f;
    ASSERT_TRUE(apply_marker_edit(app, dialog, found, copy));
    EXPECT_EQ(dialog.defaults->first, key_now());
    const MarkerDefaults fresh = marker_defaults(app, 0);
    EXPECT_EQ(dialog.defaults->second.tempo, fresh.tempo);
    EXPECT_EQ(dialog.defaults->second.next_tempo, fresh.next_tempo);
    // ... but not a ramp that moves the next tempo marker.
    const Marker ramped_from = app.doc->markers[0];
    Marker ramped = ramped_from;
    ramped.ramp = true;
    ASSERT_TRUE(apply_marker_edit(app, dialog, ramped_from, ramped));
    ASSERT_NE(app.doc->markers[1].pos, 44100u * 5);
    EXPECT_NE(dialog.defaults->first, key_now());
}

TEST(MarkerRampRowTest, AllowedAndLabel) {
    struct Case {
        float tempo;
        std::optional<float> next;
        bool allowed;
        std::string_view label;
    };
    const Case cases[] = {
        {100.0f, 140.0f, true, "Ramp tempo (accel)"}, {140.0f, 100.0f, true, "Ramp tempo (rit)"},
        {120.0f, 120.0f, false, "Ramp tempo"},        {120.0f, 120.00005f, false, "Ramp tempo (accel)"},
        {100.0f, std::nullopt, false, "Ramp tempo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ramp_allowed(c.tempo, c.next), c.allowed) << c.tempo;
        EXPECT_EQ(ramp_label(c.tempo, c.next), c.label) << c.tempo;
    }
}

TEST_F(MarkerEditorTest, TempoAndMeterRowsDecideWhatTheItemCarries) {
    set_doc(make_doc(1, 44100 * 10));
    make_doc_unique(app.doc).markers = {make_marker(44100), tempo_marker(44100 * 5, 140.0f)};
    auto dialog = open(0);
    // The default tempo typed: no tempo change.
    EXPECT_FALSE(frame(dialog, [](MarkerForm& f) { f.tempo_value = 120.0f; f.tempo_touched = true; }));
    EXPECT_EQ(app.doc->markers[0].bpm, std::nullopt);
    // One step away: a tempo change.
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.tempo_value = 120.05f; f.tempo_touched = true; }));
    EXPECT_EQ(app.doc->markers[0].bpm, 120.05f);
    // Ramp on, then Clear: back to the default tempo, but the ramp keeps a tempo change.
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.ramp = true; f.tempo_touched = true; }));
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.tempo_value = 120.0f; f.tempo_touched = true; }));
    EXPECT_EQ(app.doc->markers[0].bpm, 120.0f);
    EXPECT_TRUE(app.doc->markers[0].ramp);
    // Time signature: the default clears the change, another value sets it.
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.beats_value = 7; f.meter_touched = true; }));
    EXPECT_EQ(app.doc->markers[0].beats_per_bar, 7u);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.beats_value = 4; f.meter_touched = true; }));
    EXPECT_EQ(app.doc->markers[0].beats_per_bar, std::nullopt);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
}

TEST_F(MarkerEditorTest, RampWithoutANextTempoIsSwitchedOffOnlyWhenTouched) {
    set_doc(make_doc(1, 44100 * 10));
    Marker stale = tempo_marker(44100, 100.0f, true);  // a ramp with nothing to ramp to
    Marker redundant = make_marker(44100 * 2);
    redundant.beats_per_bar = 4;  // equal to the default
    make_doc_unique(app.doc).markers = {stale, redundant};
    app.dirty = false;
    // Opening and closing without input writes nothing and leaves the work saved.
    for (std::uint64_t i : {0u, 1u}) {
        auto dialog = open(i);
        EXPECT_FALSE(frame(dialog, [](MarkerForm&) {}));
    }
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);
    // Touching the tempo row applies the row rules.
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.tempo_value = 101.0f; f.tempo_touched = true; }));
    EXPECT_FALSE(app.doc->markers[0].ramp);
}

TEST_F(MarkerEditorTest, NameAndPurposeEditsUndoInOneStep) {
    set_doc(make_doc(1, 1000));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "a")};
    const DocPtr before = app.doc;
    app.redo_stack.push_back(UndoStep{"Old", before, std::nullopt});
    auto dialog = open(0);
    for (const char* name : {"ab", "abc", "abcd"})
        EXPECT_TRUE(frame(dialog, [&](MarkerForm& f) { f.copy.name = name; }));
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.purpose = Purpose::CdTrack; }));
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
    EXPECT_TRUE(app.dialog_edit_open);
    EXPECT_TRUE(app.dirty);
    app.undo();
    EXPECT_EQ(app.doc->markers[0].name, "a");
    EXPECT_EQ(app.doc->markers[0].purpose, Purpose::Basic);

    // After an undo the next change is a new step, and it clears the redo history.
    ASSERT_EQ(app.redo_stack.size(), 1u);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.info = "note"; }));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.info = "notes"; }));
    EXPECT_EQ(app.undo_stack.size(), 1u);

    // A new opening (another editor put into the slot) records its own step.
    auto again = open(0);
    EXPECT_TRUE(frame(again, [](MarkerForm& f) { f.copy.trigger_note = 60; }));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Edit marker", "Edit marker"}));
    // So does the same opening after another edit came in between.
    app.edit_add_marker(900);
    EXPECT_TRUE(frame(again, [](MarkerForm& f) { f.copy.trigger_note = 61; }));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Edit marker", "Edit marker", "Add marker", "Edit marker"}));
}

TEST_F(MarkerEditorTest, AChangeAfterUndoAndRedoIsAStepOfItsOwn) {
    set_doc(make_doc(1, 1000));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "a")};
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.name = "b"; }));
    // The redo puts the very step of this opening back on top of the history; the next change
    // still records its own, so undoing it returns to the redone name, not past it.
    app.undo();
    app.redo();
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.name = "c"; }));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Edit marker", "Edit marker"}));
    app.undo();
    EXPECT_EQ(app.doc->markers[0].name, "b");
}

TEST_F(MarkerEditorTest, LargeSampleWithUndoOffRecordsNothingButStillEdits) {
    set_doc(make_doc(2, 3'000'000));  // 24 MB of audio
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "a")};
    app.undo_large = false;
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.name = "b"; }));
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.name = "c"; }));
    EXPECT_EQ(app.doc->markers[0].name, "c");
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(MarkerEditorTest, RampOnMovesTheNextTempoMarkerOntoWholeBars) {
    // 100 BPM at 1 s, 140 BPM exactly 5 bars of 4/4 later (12 s): the linear ramp over 5 bars
    // takes 5 × 4 × 120 / 240 = 10 s.
    const std::uint64_t rate = 44100;
    set_doc(make_doc(1, rate * 60));
    make_doc_unique(app.doc).markers = {tempo_marker(rate, 100.0f), tempo_marker(rate * 13, 140.0f),
                                        make_marker(rate * 20)};
    auto dialog = open(0);
    set_playhead(static_cast<double>(rate * 16));  // after the marker that moves
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.ramp = true; f.tempo_touched = true; }));
    EXPECT_TRUE(app.doc->markers[0].ramp);
    EXPECT_EQ(app.doc->markers[1].pos, rate * 11);
    EXPECT_EQ(app.playhead(), static_cast<double>(rate * 14));  // moved by the same distance
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
}

TEST_F(MarkerEditorTest, PlayheadBeforeTheMovedMarkerKeepsItsBeat) {
    const std::uint64_t rate = 44100;
    set_doc(make_doc(1, rate * 60));
    make_doc_unique(app.doc).markers = {tempo_marker(rate, 100.0f), tempo_marker(rate * 13, 140.0f)};
    const double play = static_cast<double>(rate * 7);
    set_playhead(play);
    const double beat = app.tempo_map().beat_at(play);
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.ramp = true; f.tempo_touched = true; }));
    EXPECT_NEAR(app.tempo_map().beat_at(app.playhead()), beat, 1e-6);
    EXPECT_LT(app.playhead(), play);  // the ramp speeds up, so the beat comes sooner

    // Switching the ramp off again keeps the beat too and moves no marker.
    const double beat_on_ramp = app.tempo_map().beat_at(app.playhead());
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.ramp = false; f.tempo_touched = true; }));
    EXPECT_EQ(app.doc->markers[1].pos, rate * 11);
    EXPECT_NEAR(app.tempo_map().beat_at(app.playhead()), beat_on_ramp, 1e-6);
}

TEST_F(MarkerEditorTest, RampThatCannotFitKeepsTheNextMarkerWhereItIs) {
    const std::uint64_t rate = 44100;
    set_doc(make_doc(1, rate * 60));
    auto ramped = [&] {
        Marker m = app.doc->markers[0];
        m.ramp = true;
        return m;
    };
    // 15 beats at 100 BPM round to 4 bars: 4 × 4 × 120 / 240 = 8 s after the item.
    make_doc_unique(app.doc).markers = {tempo_marker(rate, 100.0f), tempo_marker(rate * 10, 140.0f)};
    std::optional<RampMove> move = ramp_move(app, 0, ramped());
    ASSERT_TRUE(move);
    EXPECT_EQ(move->new_pos, rate * 9);
    EXPECT_TRUE(move->allowed);

    // Slowing from 100 to 60 over 5 bars takes 15 s: the next marker would move from 13 s to
    // 16 s, past the point marker that follows it at 15 s.
    make_doc_unique(app.doc).markers = {tempo_marker(rate, 100.0f), tempo_marker(rate * 13, 60.0f),
                                        make_marker(rate * 15)};
    move = ramp_move(app, 0, ramped());
    EXPECT_EQ(move->new_pos, rate * 16);
    EXPECT_FALSE(move->allowed);
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) { f.copy.ramp = true; f.tempo_touched = true; }));
    EXPECT_TRUE(app.doc->markers[0].ramp);  // the ramp is kept
    EXPECT_EQ(app.doc->markers[1].pos, rate * 13);
    make_doc_unique(app.doc).markers[2].pos = rate * 17;
    make_doc_unique(app.doc).markers[0].ramp = false;
    EXPECT_TRUE(ramp_move(app, 0, ramped())->allowed);
}

TEST_F(MarkerEditorTest, PositionAndEndAreNeverWritten) {
    set_doc(make_doc(1, 1000));
    make_doc_unique(app.doc).markers = {make_marker(100, 400, "r")};
    auto dialog = open(0);
    EXPECT_TRUE(frame(dialog, [](MarkerForm& f) {
        f.copy.pos = 5;
        f.copy.end = 6;
        f.copy.name = "region";
    }));
    EXPECT_EQ(app.doc->markers[0], ([] { Marker m = make_marker(100, 400, "region"); return m; })());
    // The region's rows do not exist: settling leaves tempo and meter alone.
    MarkerForm form = marker_form(app.doc->markers[0], marker_defaults(app, 0));
    form.tempo_touched = form.meter_touched = true;
    form.tempo_value = 90.0f;
    settle_marker_form(form, marker_defaults(app, 0));
    EXPECT_EQ(form.copy.bpm, std::nullopt);
}

}  // namespace
}  // namespace dz
