// The effects of Sample properties, Amp, Insert silence, the batch rename and the trigger-note
// stepper, and the rules of their controls, on a TestApp without a window.
#include "app/dialog_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/dispatch_dialog.h"
#include "support/sanitizer_build.h"
#include "support/test_app.h"

namespace dz {
namespace {

class DialogEditsTest : public TestApp {
protected:
    std::vector<std::string> undo_labels() const {
        std::vector<std::string> labels;
        for (const UndoStep& s : app.undo_stack) labels.push_back(s.label);
        return labels;
    }
    // An input stream on a scripted device.
    void open_input(std::uint16_t channels, std::uint32_t rate) {
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Mic", channels, rate));
        fakes.audio_host.default_input = "Mic";
        ASSERT_TRUE(app.engine.open_input(std::nullopt, false));
    }
    void add_markers(std::initializer_list<Marker> markers) {
        Doc& d = make_doc_unique(app.doc);
        for (const Marker& m : markers) d.markers.push_back(m);
    }
};

// --- Sample properties -----------------------------------------------------------------------

TEST(LimitTempoTest, FoldsIntoEightyToOneSixty) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {{45.0f, 90.0f}, {400.0f, 100.0f}, {160.0f, 160.0f}, {80.0f, 80.0f},
                                             {10.0f, 80.0f}, {170.0f, 85.0f},  {0.0f, 0.0f},     {-5.0f, -5.0f},
                                             {inf, inf}};
    for (auto [in, out] : cases) EXPECT_EQ(limit_tempo(in), out) << in;
    EXPECT_TRUE(std::isnan(limit_tempo(NAN)));
    EXPECT_GE(limit_tempo(1e-40f), 80.0f);
    EXPECT_LE(limit_tempo(3e38f), 160.0f);
    EXPECT_EQ(round_half_away(2.5f), 3.0f);
    EXPECT_EQ(round_half_away(-2.5f), -3.0f);
}

TEST_F(DialogEditsTest, SetTempoFromBeats) {
    set_doc(make_doc(2, 44100 * 10));
    app.selection = Selection{44100, 44100 * 5};  // 4 seconds
    ASSERT_TRUE(properties_selection_mode(app));
    EXPECT_EQ(tempo_from_beats(app, 8.0f, true), 120.0f);
    EXPECT_EQ(tempo_from_beats(app, 20.0f, false), 120.0f);  // the whole 10 seconds
    EXPECT_EQ(tempo_from_beats(app, 0.0f, true), std::nullopt);
    EXPECT_EQ(tempo_from_beats(app, NAN, true), std::nullopt);
    // Clamped at once: one beat over 10 s would be 6 BPM; 10,000 beats 60,000 BPM.
    EXPECT_EQ(tempo_from_beats(app, 1.0f, false), 20.0f);
    EXPECT_EQ(tempo_from_beats(app, 10000.0f, false), 999.999f);
    // No audio and no selection: nothing.
    app.selection.reset();
    set_doc(std::make_shared<Doc>());
    EXPECT_EQ(tempo_from_beats(app, 8.0f, false), std::nullopt);
}

TEST_F(DialogEditsTest, PropertiesWriteTheDocumentAndTheRoundedBaseTempo) {
    set_doc(make_doc(2, 1000));
    PendingDialog::SampleProperties f;
    f.title = "Snare";
    f.comments = "line 1\nline 2";
    f.filename = "snare.wav";
    f.rate = 44100;
    f.beats = 8.0f;
    f.tempo = 123.45678f;
    f.synced = true;
    const std::uint64_t revision = app.doc->revision;
    apply_sample_properties(app, f);
    EXPECT_EQ(app.bpm, 123.457f);
    EXPECT_EQ(app.doc->tempo, 123.45678f);  // as typed
    EXPECT_EQ(app.doc->title, "Snare");
    EXPECT_EQ(app.doc->comments, "line 1\nline 2");
    EXPECT_EQ(app.doc->filename, "snare.wav");
    EXPECT_EQ(app.doc->beats, 8.0f);
    EXPECT_TRUE(app.doc->tempo_synced);
    EXPECT_NE(app.doc->revision, revision);
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Properties"});
}

TEST_F(DialogEditsTest, RateChangeWithAndWithoutResampling) {
    DocPtr d = make_doc(2, 44100);
    d->markers.push_back(make_marker(22050, 33075, "r"));
    set_doc(d);
    PendingDialog::SampleProperties f;
    f.title = app.doc->title;
    f.rate = 48000;
    f.tempo = 120.0f;

    apply_sample_properties(app, f);
    EXPECT_EQ(app.doc->sample_rate, 48000u);
    EXPECT_EQ(app.doc->length(), 44100u);
    EXPECT_EQ(app.doc->channels[1], d->channels[1]);  // every sample value kept
    EXPECT_EQ(app.doc->markers[0].pos, 22050u);

    app.undo();
    f.resample = true;
    apply_sample_properties(app, f);
    EXPECT_EQ(app.doc->sample_rate, 48000u);
    EXPECT_EQ(app.doc->length(), 48000u);
    EXPECT_EQ(app.doc->markers[0].pos, 24000u);
    EXPECT_EQ(app.doc->markers[0].end, 36000u);
}

// The selection stays on the same audio, scaled as the markers are; without resampling the
// samples stay and so does the selection; undo brings back the old one.
TEST_F(DialogEditsTest, ResamplingKeepsTheSelectionOnTheSameAudio) {
    DocPtr d = make_doc(1, 441000);  // ten seconds at 44.1 kHz
    d->markers = {make_marker(132300), make_marker(154526)};
    set_doc(d);
    app.selection = Selection{132300, 154526};  // 3.000 s to 3.504 s
    PendingDialog::SampleProperties f;
    f.title = app.doc->title;
    f.rate = 48000;
    f.tempo = 120.0f;
    f.resample = true;

    apply_sample_properties(app, f);
    ASSERT_EQ(app.doc->length(), 480000u);
    ASSERT_TRUE(app.selection);
    EXPECT_EQ(*app.selection, (Selection{app.doc->markers[0].pos, app.doc->markers[1].pos}));
    EXPECT_EQ(*app.selection, (Selection{144000, 168191}));

    app.undo();
    EXPECT_EQ(app.selection, (Selection{132300, 154526}));
    f.resample = false;
    apply_sample_properties(app, f);
    EXPECT_EQ(app.selection, (Selection{132300, 154526}));
}

TEST_F(DialogEditsTest, PropertiesWhileCapturingOnlySetTheBaseTempo) {
    set_doc(make_doc(1, 100));
    app.capturing = true;
    PendingDialog::SampleProperties f;
    f.title = "New title";
    f.tempo = 90.0f;
    f.rate = 44100;
    apply_sample_properties(app, f);
    EXPECT_EQ(app.bpm, 90.0f);
    EXPECT_EQ(app.doc->title, "Recording 01");
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);
    app.capturing = false;
}

// --- Amp -------------------------------------------------------------------------------------

TEST_F(DialogEditsTest, AmpGainsPerChannel) {
    DocPtr original = make_doc(2, 1000);
    set_doc(original);
    apply_amp(app, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Amp"});
    EXPECT_EQ(*app.doc, ([&] { Doc d = *original; d.revision = app.doc->revision; return d; })());

    apply_amp(app, 0.5f, 2.0f, 1.0f);  // left × both = 1, right × both = 2
    for (std::size_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(app.doc->channels[0][i], original->channels[0][i]);
        EXPECT_EQ(app.doc->channels[1][i], original->channels[1][i] * 2.0f);
    }
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Amp", "Amp"}));

    // A mono sample takes left × both; only the selection changes.
    DocPtr mono = make_doc(1, 1000);
    set_doc(mono);
    app.selection = Selection{100, 200};
    apply_amp(app, 0.5f, 0.5f, 4.0f);
    EXPECT_EQ(app.doc->channels[0][150], mono->channels[0][150] * 0.25f);
    EXPECT_EQ(app.doc->channels[0][99], mono->channels[0][99]);
    EXPECT_EQ(app.doc->channels[0][200], mono->channels[0][200]);
}

TEST_F(DialogEditsTest, AmpRefusedWhileCapturingOrPunching) {
    set_doc(make_doc(2, 100));
    const DocPtr before = app.doc;
    app.capturing = true;
    apply_amp(app, 2.0f, 2.0f, 2.0f);
    app.capturing = false;
    app.punch_audio.emplace();
    apply_amp(app, 2.0f, 2.0f, 2.0f);
    app.punch_audio.reset();
    EXPECT_EQ(app.doc, before);
    EXPECT_TRUE(app.undo_stack.empty());
}

// --- Insert silence --------------------------------------------------------------------------

TEST_F(DialogEditsTest, SilenceLengthsByUnit) {
    struct Case {
        std::uint32_t rate;
        float bpm;
        std::uint32_t beats_per_bar;
        double length;
        std::uint8_t unit;
        std::uint64_t samples;
    };
    const Case cases[] = {
        {44100, 120.0f, 4, 4.0, 0, 352800},  // 4 bars of 4/4 at 120
        {48000, 120.0f, 4, 1.5, 2, 72000},   // 1.5 seconds
        {44100, 90.0f, 4, 3.0, 1, 88200},    // 3 beats at 90
        {44100, 120.0f, 3, 2.0, 0, 132300},  // 2 bars of 3/4
        {44100, 120.0f, 4, 0.00001, 2, 0},   // rounds to nothing
    };
    for (const Case& c : cases) {
        set_doc(make_doc(2, 1000, c.rate));
        app.bpm = c.bpm;
        app.beats_per_bar = c.beats_per_bar;
        app.undo_stack.clear();
        app.selection.reset();
        apply_insert_silence(app, c.length, c.unit);
        EXPECT_EQ(app.doc->length(), 1000 + c.samples) << c.length;
        EXPECT_EQ(app.undo_stack.size(), c.samples ? 1u : 0u);
    }
    EXPECT_EQ(app.status.text, "Nothing to insert: the length is zero");
}

TEST_F(DialogEditsTest, SilenceAcrossARampTakesTheTempoAtThePosition) {
    // 100 BPM ramping to 140 over the first 10 s; the insert position at 5 s hears 120 BPM.
    DocPtr d = make_doc(1, 44100 * 20);
    Marker start = make_marker(0);
    start.bpm = 100.0f;
    start.ramp = true;
    Marker end = make_marker(441000);
    end.bpm = 140.0f;
    d->markers = {start, end};
    set_doc(d);
    app.selection = Selection{220500, 220600};
    const SilencePlan plan = plan_insert_silence(app, 2.0, 1);
    EXPECT_EQ(plan.position, 220500u);
    EXPECT_NEAR(plan.bpm, 120.0, 1e-3);
    EXPECT_NEAR(plan.samples, 44100.0, 1.0);  // 2 beats at 120, not along the ramp
    apply_insert_silence(app, 2.0, 1);
    EXPECT_EQ(app.selection, (Selection{220500, 220500 + static_cast<std::uint64_t>(plan.samples)}));
}

TEST_F(DialogEditsTest, SilenceOnAnEmptySampleTakesTheInput) {
    open_input(2, 48000);
    app.view_len = 1234.0;
    apply_insert_silence(app, 1.0, 2);
    EXPECT_EQ(app.doc->sample_rate, 48000u);
    EXPECT_EQ(app.doc->channel_count(), 2u);
    EXPECT_EQ(app.doc->length(), 48000u);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 48000.0);  // shown whole
    EXPECT_EQ(app.selection, (Selection{0, 48000}));

    // Record as mono gives one channel.
    set_doc(std::make_shared<Doc>());
    app.record_mono = true;
    apply_insert_silence(app, 1.0, 2);
    EXPECT_EQ(app.doc->channel_count(), 1u);
}

TEST_F(DialogEditsTest, SilenceWithoutAnInputKeepsTheDocumentsRate) {
    ASSERT_FALSE(app.engine.has_input());
    app.doc->sample_rate = 22050;
    apply_insert_silence(app, 2.0, 2);
    EXPECT_EQ(app.doc->sample_rate, 22050u);  // never a 1 Hz sample
    EXPECT_EQ(app.doc->length(), 44100u);
}

TEST_F(DialogEditsTest, SilenceLimitsAndRefusals) {
    set_doc(make_doc(1, 1000, 8000));
    app.selection = Selection{10, 20};
    apply_insert_silence(app, 3601.0, 2);
    EXPECT_EQ(app.status.text, "That is too long: the most that can be inserted is an hour");
    apply_insert_silence(app, NAN, 2);
    EXPECT_EQ(app.status.text, "Nothing to insert: the length is zero");
    EXPECT_EQ(app.doc->length(), 1000u);
    apply_insert_silence(app, 3600.0, 2);  // exactly an hour fits
    EXPECT_EQ(app.doc->length(), 1000u + 8000u * 3600u);
    app.undo();

    // Refused while recording: the document, history and selection stay.
    app.selection = Selection{10, 20};
    app.capturing = true;
    apply_insert_silence(app, 1.0, 2);
    app.capturing = false;
    EXPECT_EQ(app.doc->length(), 1000u);
    EXPECT_EQ(app.selection, (Selection{10, 20}));
    EXPECT_EQ(app.undo_stack.size(), 0u);
    // At the playhead, cut to a whole sample, when there is no selection.
    app.selection.reset();
    set_playhead(500.7);
    apply_insert_silence(app, 0.5, 2);
    EXPECT_EQ(app.selection, (Selection{500, 4500}));
}

TEST_F(DialogEditsTest, SilenceThatDoesNotFitInMemoryIsReported) {
    if (const char* why = test::cannot_refuse_oversized_allocation()) GTEST_SKIP() << why;
    // 3000 s at 4 GHz: 1.2 × 10^13 samples per channel, far beyond this machine.
    set_doc(make_doc(2, 1000, 4'000'000'000u));
    const DocPtr before = app.doc;
    app.selection = Selection{1, 2};
    apply_insert_silence(app, 3000.0, 2);
    EXPECT_EQ(app.status.text, "Not enough memory to insert that much silence");
    EXPECT_EQ(app.doc, before);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.selection, (Selection{1, 2}));
}

// --- Batch rename and trigger notes ----------------------------------------------------------

TEST_F(DialogEditsTest, MarkerSpanMatchesTheSortedSpans) {
    // Ties, regions, empty spans and an item past the end, checked against Doc::spans.
    DocPtr d = make_doc(1, 1000);
    d->markers = {make_marker(500),      make_marker(100, 300), make_marker(100), make_marker(100),
                  make_marker(900, 800), make_marker(1200),     make_marker(0),   make_marker(700, 700)};
    set_doc(d);
    std::vector<std::optional<MarkerSpan>> expected(d->markers.size());
    for (const MarkerSpan& s : d->spans()) expected[s.index] = s;
    for (std::uint64_t i = 0; i < d->markers.size(); ++i) EXPECT_EQ(marker_span(*d, i), expected[i]) << i;
    Doc no_channels;
    no_channels.channels.clear();
    no_channels.markers = {make_marker(5)};
    EXPECT_EQ(marker_span(no_channels, 0), std::nullopt);
}

TEST_F(DialogEditsTest, FollowingTheCurrentItemSelectsItAndNoticesAStaleList) {
    DocPtr d = make_doc(1, 10000);
    d->markers = {make_marker(5000, std::nullopt, "b"), make_marker(1000, 2000, "a")};
    set_doc(d);
    PendingDialog::RenameAll dialog = rename_all_dialog(*app.doc, false);
    ASSERT_EQ(dialog.items, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_TRUE(follow_current_item(app, dialog.items, dialog.keys, 0, true));
    EXPECT_EQ(app.selection, (Selection{1000, 2000}));
    EXPECT_EQ(app.selected_marker, 1u);
    EXPECT_TRUE(follow_current_item(app, dialog.items, dialog.keys, 1, false));
    EXPECT_EQ(app.selection, (Selection{5000, 10000}));
    EXPECT_FALSE(follow_current_item(app, dialog.items, dialog.keys, 2, false));

    // Another item now sits at index 0: the dialog closes instead of renaming it.
    make_doc_unique(app.doc).markers.erase(app.doc->markers.begin());
    make_doc_unique(app.doc).markers.push_back(make_marker(7000, std::nullopt, "c"));
    EXPECT_FALSE(follow_current_item(app, dialog.items, dialog.keys, 0, true));
    // Keys missing (an opener that left them out) are taken from the document.
    PendingDialog::TriggerNotes notes;
    notes.items = {1};
    EXPECT_TRUE(follow_current_item(app, notes.items, notes.keys, 0, false));
    EXPECT_EQ(notes.keys, (std::vector<MarkerKey>{{7000, std::nullopt}}));
}

TEST_F(DialogEditsTest, RenameAllInOneStep) {
    DocPtr d = make_doc(1, 1000);
    d->markers = {make_marker(100, std::nullopt, "Kick"), make_marker(300, std::nullopt, "Snare")};
    set_doc(d);
    PendingDialog::RenameAll dialog = rename_all_dialog(*app.doc, false);
    const std::uint64_t revision = app.doc->revision;

    dialog.mode = 1;  // Replace Text with an empty Find: nothing renamed, the step recorded
    apply_rename_all(app, dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Rename all"});

    dialog.mode = 2;
    dialog.text = "Kit ";
    apply_rename_all(app, dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kit Kick");
    EXPECT_EQ(app.doc->markers[1].name, "Kit Snare");
    EXPECT_EQ(app.doc->revision, revision);  // names only: no new revision
    app.undo();
    dialog.text = "-01";
    dialog.before = false;
    apply_rename_all(app, dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick-01");
    EXPECT_EQ(app.doc->markers[1].name, "Snare-01");

    // An item that moved away from its index is passed over.
    make_doc_unique(app.doc).markers[1].pos = 400;
    dialog.text = "!";
    apply_rename_all(app, dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick-01!");
    EXPECT_EQ(app.doc->markers[1].name, "Snare-01");
}

TEST_F(DialogEditsTest, RenameStepByStep) {
    DocPtr d = make_doc(1, 1000);
    d->markers = {make_marker(100, std::nullopt, "one"), make_marker(300, std::nullopt, "two")};
    set_doc(d);
    PendingDialog::RenameAll dialog = rename_all_dialog(*app.doc, true);
    // Quick rename: "Snare" names the first item and the second one's name fills the field.
    EXPECT_TRUE(rename_step(app, dialog, "Snare"));
    EXPECT_EQ(app.doc->markers[0].name, "Snare");
    EXPECT_EQ(dialog.current, 1u);
    EXPECT_EQ(app.marker_name_edit, "two");
    // Skip on the last item closes and renames nothing.
    EXPECT_FALSE(rename_step(app, dialog, ""));
    EXPECT_EQ(app.doc->markers[1].name, "two");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Rename"});
    // The same name again still records its own step.
    dialog.current = 0;
    EXPECT_TRUE(rename_step(app, dialog, "Snare"));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Rename", "Rename"}));
}

TEST_F(DialogEditsTest, TriggerNotesStepThroughTheItems) {
    DocPtr d = make_doc(1, 1000);
    d->markers = {make_marker(100), make_marker(200), make_marker(300)};
    set_doc(d);
    PendingDialog::TriggerNotes dialog = trigger_notes_dialog(*app.doc);
    std::vector<std::uint8_t> offered;
    bool open = true;
    while (open) {
        offered.push_back(trigger_note_shown(app, dialog));
        open = trigger_next(app, dialog);
    }
    EXPECT_EQ(offered, (std::vector<std::uint8_t>{60, 61, 62}));
    EXPECT_EQ(app.doc->markers[2].trigger_note, 62);  // the last Next stores, then closes
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Trigger note", "Trigger note", "Trigger note"}));

    // An item's own note is offered; a dragged note holds until the item changes.
    make_doc_unique(app.doc).markers[0].trigger_note = 36;
    dialog.current = 0;
    EXPECT_EQ(trigger_note_shown(app, dialog), 36);
    dialog.note = 40;
    EXPECT_EQ(trigger_note_shown(app, dialog), 40);
    EXPECT_TRUE(trigger_next(app, dialog));
    EXPECT_EQ(app.doc->markers[0].trigger_note, 40);
    EXPECT_EQ(dialog.note, std::nullopt);
    EXPECT_EQ(trigger_note_shown(app, dialog), 61);

    // Refused while recording: nothing stored, the stepper still steps on.
    app.capturing = true;
    EXPECT_TRUE(trigger_next(app, dialog));
    app.capturing = false;
    EXPECT_EQ(app.doc->markers[1].trigger_note, 61);  // as stored above, unchanged
    EXPECT_EQ(dialog.current, 2u);
    EXPECT_EQ(app.undo_stack.size(), 4u);
}

}  // namespace
}  // namespace dz
