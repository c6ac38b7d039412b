// The time signature at the playhead: in the governing marker through the edit frame, else in
// the base beats per bar; refused while input is captured or a punch-in runs.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dz {
namespace {

// Common starting point: the playhead at 2000 is past a point marker with 4 beats per bar and also
// inside a region that carries 7. An edit that wrongly let regions govern would therefore hit the
// wrong marker.
class TimeSignatureEditTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(1, 10000));
        Marker sig = make_marker(1000);
        sig.beats_per_bar = 4;
        Marker later_region = make_marker(1500, 3000);  // regions never govern
        later_region.beats_per_bar = 7;
        // The document pointer can be shared with undo steps and the engine, so markers are
        // changed through make_doc_unique instead of in place.
        make_doc_unique(app.doc).markers = {sig, later_region};
        set_playhead(2000.0);
    }
    // Dereferences an optional, so the first marker must exist and have its beats per bar set.
    std::uint32_t marker_beats() const { return *app.doc->markers[0].beats_per_bar; }
};

TEST_F(TimeSignatureEditTest, ChangesTheGoverningMarkerWithOneUndoStep) {
    // Seeds the redo stack so that the later check proves a new edit empties it.
    app.redo_stack.push_back(UndoStep{"x", app.doc, {}});
    const std::uint64_t revision = app.doc->revision;
    app.edit_time_signature_at_playhead(3);
    EXPECT_EQ(marker_beats(), 3u);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack[0].label, "Edit time signature");
    // The step keeps the document from before the edit, still with 4 beats, while the live
    // document already has 3.
    EXPECT_EQ(*app.undo_stack[0].doc->markers[0].beats_per_bar, 4u);
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_NE(app.doc->revision, revision);
    EXPECT_TRUE(app.dirty);
    // Compares pointers: the engine must have been handed the very document the edit produced, not
    // an older one.
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);

    // The same choice again changes nothing and records nothing.
    app.edit_time_signature_at_playhead(3);
    EXPECT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.beats_per_bar, 4u);
}

TEST_F(TimeSignatureEditTest, WithoutMarkerTheBaseChangesWithoutUndo) {
    set_playhead(500.0);  // before the marker
    app.edit_time_signature_at_playhead(5);
    EXPECT_EQ(app.beats_per_bar, 5u);
    EXPECT_EQ(marker_beats(), 4u);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.dirty);
}

TEST_F(TimeSignatureEditTest, RefusedWhileCapturingOrPunching) {
    // The four passes are capturing at the marker, punching at the marker, capturing before it and
    // punching before it, so both places the value can live are tried against both blocking
    // states.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        app.status = {};
        app.capturing = which % 2 == 0;
        // An empty buffer is enough, since it is the presence of the optional that marks a running
        // punch-in.
        if (which % 2 == 1) app.punch_audio = std::vector<float>{};
        set_playhead(which < 2 ? 2000.0 : 500.0);  // marker, then base
        const DocPtr before = app.doc;
        app.edit_time_signature_at_playhead(6);
        EXPECT_EQ(app.status.text, "Stop recording first");
        // The same pointer as before means the refusal came before any copy of the document was
        // made.
        EXPECT_EQ(app.doc, before);
        EXPECT_EQ(app.beats_per_bar, 4u);
        EXPECT_TRUE(app.undo_stack.empty());
        app.capturing = false;
        app.punch_audio.reset();
    }
    // A recording that is not capturing does not block it.
    app.recording = true;
    set_playhead(2000.0);
    app.edit_time_signature_at_playhead(6);
    EXPECT_EQ(marker_beats(), 6u);
    app.recording = false;
}

TEST_F(TimeSignatureEditTest, LargeSampleClearsTheHistoryAndRedo) {
    set_doc(make_doc(1, 4'200'000));  // 16.8 MB of audio
    Marker sig = make_marker(0);
    sig.beats_per_bar = 4;
    make_doc_unique(app.doc).markers = {sig};
    app.undo_large = false;
    app.undo_stack.push_back(UndoStep{"Old", app.doc, {}});
    app.redo_stack.push_back(UndoStep{"Newer", app.doc, {}});
    // With undo for large samples off the edit is still applied, but older steps no longer fit the
    // document, so both stacks are emptied and the status says why.
    app.edit_time_signature_at_playhead(9);
    EXPECT_EQ(*app.doc->markers[0].beats_per_bar, 9u);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_EQ(app.status.text, "Undo is off for large samples (Edit > Enable undo for large samples)");
}

TEST_F(TimeSignatureEditTest, NothingInsideARamp) {
    Marker a = make_marker(1000);
    a.bpm = 100.0f;
    a.ramp = true;
    Marker b = make_marker(5000);
    b.bpm = 140.0f;
    make_doc_unique(app.doc).markers = {a, b};
    // The playhead lies between the ramp's start at 1000 and its end at 5000. The edit is dropped
    // entirely: it does not fall back to the base beats per bar, which stay at 4.
    set_playhead(2000.0);
    app.edit_time_signature_at_playhead(3);
    EXPECT_EQ(app.beats_per_bar, 4u);
    EXPECT_TRUE(app.undo_stack.empty());
}

}  // namespace
}  // namespace dz
