/*
 * Exercises four commands on the window's state: closing the window, starting a new sample,
 * deleting what is selected, and trimming or padding the sample. Each test fills the shared `app`
 * that TestApp provides, calls the command and reads the outcome back from the document, undo
 * stack, status text, engine state or the commands sent to the fake window. Several tests call a
 * command repeatedly on the same state, so their steps build on each other and cannot be
 * reordered. While input is being captured, a new sample and a deletion are both refused.
 */
#include <gtest/gtest.h>

#include "app/close_new.h"
#include "app/dispatch_dialog.h"
#include "app/takes_list.h"
#include "support/test_app.h"

namespace dz {
namespace {

class CloseNewTest : public TestApp {
protected:
    bool confirm_close_pending() const {
        return app.pending_dialog && app.pending_dialog->is<PendingDialog::ConfirmClose>();
    }
    // Numbers the take from `next_take_no` and advances it, so a test that adds takes also moves
    // the counter that a new sample must set back to 1.
    void add_take(DocPtr doc, bool dirty) {
        auto take = std::make_shared<Take>();
        take->doc = std::move(doc);
        take->dirty = dirty;
        take->number = app.next_take_no++;
        app.takes.push_back(std::move(take));
    }
};

TEST_F(CloseNewTest, CloseAsksOnlyForUnsavedAudio) {
    // A dirty document without audio and no takes: closes at once.
    app.dirty = true;
    close_window(app);
    EXPECT_TRUE(app.closing);
    EXPECT_EQ(fakes.window.commands, std::vector<std::string>{"close"});
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(CloseNewTest, CloseWithUnsavedAudioOpensTheConfirmation) {
    set_doc(make_doc(2, 100));
    app.dirty = true;
    set_pending_dialog(app, PendingDialog::About{});  // replaced
    close_window(app);
    EXPECT_TRUE(confirm_close_pending());
    EXPECT_FALSE(app.closing);
    EXPECT_TRUE(fakes.window.commands.empty());

    // A clean document but a dirty take holding audio asks as well; a dirty empty take not.
    app.dirty = false;
    app.pending_dialog.reset();
    // This take is dirty but has no channels, so it gives no reason to ask and the window closes
    // at once.
    add_take(std::make_shared<Doc>(), true);
    close_window(app);
    EXPECT_TRUE(app.closing);
    // The call above really closed the window's state, so the flag is cleared before the second
    // case. The empty take stays in the list; only the one with 10 frames added next can bring up
    // the question.
    app.closing = false;
    add_take(make_doc(1, 10), true);
    close_window(app);
    EXPECT_TRUE(confirm_close_pending());
}

// Everything that must be reset is first given a value unlike its default, so a field that was
// forgotten shows up. The document has 48000 Hz, for instance, and the new one must have 44100.
TEST_F(CloseNewTest, NewResetsTheWindowsWorkAndKeepsTheSettings) {
    set_doc(make_doc(2, 1000, 48000));
    add_take(make_doc(1, 10), true);
    app.current_take_no = 2;
    app.sample_path = "/x/a.wav";
    app.project_path = "/x/p.dezoruv";
    app.push_undo("Edit");
    app.redo_stack.push_back(UndoStep{"Later", app.doc, std::nullopt});
    app.selection = Selection{1, 5};
    app.selected_marker = 0;
    app.menu_marker = 0;
    app.dirty = true;
    app.bpm = 97.0f;
    app.view_start = 10.0;
    app.view_len = 100.0;
    app.engine.shared->playing = true;
    app.engine.shared->play_pos = 500.0;

    new_sample(app);
    EXPECT_FALSE(app.engine.shared->playing.load());
    EXPECT_TRUE(app.takes.empty());
    EXPECT_EQ(app.current_take_no, 1u);
    EXPECT_EQ(app.next_take_no, 1u);
    EXPECT_FALSE(app.sample_path);
    EXPECT_FALSE(app.project_path);
    EXPECT_EQ(app.doc->title, "Recording 01");
    EXPECT_EQ(app.doc->channels.size(), 2u);
    EXPECT_EQ(app.doc->length(), 0u);
    EXPECT_EQ(app.doc->sample_rate, 44100u);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_FALSE(app.selection);
    EXPECT_FALSE(app.selected_marker);
    EXPECT_FALSE(app.menu_marker);
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.engine.shared->play_pos.load(), 0.0);
    EXPECT_EQ(app.view_start, 0.0);
    // An empty document still gets a visible span: 220500 samples are 5 s at 44100 Hz.
    EXPECT_EQ(app.view_len, 220500.0);
    // The engine must hold the same object as the window, or it would go on playing the old
    // sample.
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    EXPECT_EQ(app.bpm, 97.0f);  // settings stay
}

TEST_F(CloseNewTest, NewRefusesWhileInputIsWrittenIntoTheSample) {
    set_doc(make_doc(2, 1000));
    const DocPtr before = app.doc;
    // Two separate states block the command: the first pass sets only the capture flag, the second
    // only the punch-in audio.
    for (int which = 0; which < 2; ++which) {
        app.capturing = which == 0;
        if (which == 1) app.punch_audio.emplace();
        new_sample(app);
        EXPECT_EQ(app.status.text, kStopRecordingFirst);
        EXPECT_EQ(app.doc, before);
        app.punch_audio.reset();
    }
}

class DeleteAtCursorTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(1, 10000));
        Doc& d = make_doc_unique(app.doc);
        d.markers = {make_marker(100, 200, "R"), make_marker(3000, std::nullopt, "M")};
        // The first loop covers the same range as region R, so a selection of 100 to 200 fits both
        // and the order of preference decides.
        d.loops = {{100, 200}, {500, 600}, {700, 800}};
    }
};

TEST_F(DeleteAtCursorTest, OrderOfChoices) {
    // 1. The selected marker wins over a selection that equals a loop.
    app.selected_marker = 1;
    app.selection = Selection{100, 200};
    delete_at_cursor(app);
    EXPECT_EQ(app.doc->markers.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Delete marker");
    EXPECT_FALSE(app.selected_marker);

    // 2. A selection equal to both a loop and a region: the loop goes; the current loop after
    // it moves down with it; the selection stays.
    app.current_loop = 2;
    // Unlike the current loop, which moves from index 2 to 1, the queued loop is dropped, and the
    // engine's pending range change is cleared with it. Both are set here so that the clearing can
    // be seen.
    app.queued_loop = 2;
    app.engine.shared->range_changed = true;
    delete_at_cursor(app);
    EXPECT_EQ(app.doc->loops, (std::vector<Loop>{{500, 600}, {700, 800}}));
    EXPECT_EQ(app.current_loop, 1u);
    EXPECT_FALSE(app.queued_loop);
    EXPECT_FALSE(app.engine.shared->range_changed.load());
    EXPECT_EQ(app.undo_stack.back().label, "Delete loop");
    EXPECT_EQ(app.selection, (Selection{100, 200}));

    // 3. Then the region equal to the selection.
    delete_at_cursor(app);
    EXPECT_TRUE(app.doc->markers.empty());
    EXPECT_EQ(app.undo_stack.back().label, "Delete region");

    // 4. Nothing designated.
    delete_at_cursor(app);
    EXPECT_EQ(app.status.text, "Select a marker or region to delete");
    // One step for each of the three deletions; the call that found nothing adds none.
    EXPECT_EQ(app.undo_stack.size(), 3u);
}

TEST_F(DeleteAtCursorTest, RefusedSilentlyWhileCapturingButTheMarkerIsDeselected) {
    app.capturing = true;
    app.selected_marker = 0;
    app.status.text = "before";
    delete_at_cursor(app);
    EXPECT_EQ(app.doc->markers.size(), 2u);
    EXPECT_FALSE(app.selected_marker);
    EXPECT_EQ(app.status.text, "before");
    EXPECT_TRUE(app.undo_stack.empty());
}

// Sample i holds i + 1, so a value tells which frame it came from, and no original sample is 0 and
// could pass for inserted silence.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1);
    return v;
}

class TrimOrPadTest : public TestApp {
protected:
    void SetUp() override {
        auto d = std::make_shared<Doc>();
        d->channels = {Channel(ramp(1000)), Channel(ramp(1000))};
        set_doc(d);
    }
};

TEST_F(TrimOrPadTest, PadInsertsSilenceAndMovesWhatFollows) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(100), make_marker(50, 150)};
    d.loops = {{100, 200}};
    d.downbeat = 100;
    const std::uint64_t revision = d.revision;
    app.push_undo("Record");
    // A negative count inserts that many frames at the point, a positive one removes them. Here
    // 441 frames go in at 0, so a marker at 100 moves to 541.
    trim_or_pad(app, 0, -441);
    const Doc& r = *app.doc;
    EXPECT_EQ(r.length(), 1441u);
    EXPECT_EQ(r.channels[1].size(), 1441u);
    for (std::size_t i = 0; i < 441; ++i) ASSERT_EQ(r.channels[0][i], 0.0f);
    EXPECT_EQ(r.channels[0][441], 1.0f);
    EXPECT_EQ(r.markers[0].pos, 541u);
    EXPECT_EQ(r.markers[1].pos, 491u);
    EXPECT_EQ(r.markers[1].end, 591u);  // region ends follow their starts
    EXPECT_EQ(r.loops, (std::vector<Loop>{{100, 200}}));  // loops and downbeat stay
    EXPECT_EQ(r.downbeat, 100u);
    EXPECT_NE(r.revision, revision);
    // The length last seen by the recorder must follow the edit, here and after a trim.
    EXPECT_EQ(app.record_len_seen, 1441u);
    EXPECT_EQ(app.undo_stack.size(), 1u);  // no undo step of its own
}

TEST_F(TrimOrPadTest, TrimRemovesFramesAndMovesPositionsNeverBelowThePoint) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(50),        make_marker(120),       make_marker(110, 130, "gone"),
                 make_marker(90, 300),   make_marker(150, 400),  make_marker(600, 700)};
    // Frames 100 to 199 go. Later positions move back by 100 but stop at the point: 120 would
    // become 20 and is held at 100. Both ends of the region 110 to 130 land on 100, which leaves
    // it empty, so it is dropped.
    trim_or_pad(app, 100, 100);
    const Doc& r = *app.doc;
    EXPECT_EQ(r.length(), 900u);
    EXPECT_EQ(r.channels[0][99], 100.0f);
    // Frame 100 now holds what was frame 200, whose value is 201.
    EXPECT_EQ(r.channels[0][100], 201.0f);
    ASSERT_EQ(r.markers.size(), 5u);  // the region inside the cut is dropped
    EXPECT_EQ(r.markers[0].pos, 50u);
    EXPECT_EQ(r.markers[1].pos, 100u);   // 120 would go below the point
    EXPECT_EQ(r.markers[2].pos, 90u);    // a start before the point stays...
    EXPECT_EQ(r.markers[2].end, 200u);   // ...its end moves back
    EXPECT_EQ(r.markers[3].pos, 100u);
    EXPECT_EQ(r.markers[3].end, 300u);
    EXPECT_EQ(r.markers[4].pos, 500u);
    EXPECT_EQ(r.markers[4].end, 600u);
    EXPECT_EQ(app.record_len_seen, 900u);

    // Past the end only frames that exist are removed; zero changes no audio.
    trim_or_pad(app, 850, 1000);
    EXPECT_EQ(app.doc->length(), 850u);
    trim_or_pad(app, 10, 0);
    EXPECT_EQ(app.doc->length(), 850u);
    EXPECT_EQ(app.record_len_seen, 850u);
}

}  // namespace
}  // namespace dz
