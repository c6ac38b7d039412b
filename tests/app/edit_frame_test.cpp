#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/test_app.h"

namespace dz {
namespace {

class EditFrameTest : public TestApp {
protected:
    // An edit that changes one sample and takes a revision.
    bool poke(std::string_view label = "Poke") {
        return app.run_edit(label, [](Doc& d) {
            if (d.has_audio()) d.edit_channel(0)[0] += 1.0f;
            d.take_revision();
        });
    }
};

TEST_F(EditFrameTest, EditCopiesOnWriteAndPublishes) {
    set_doc(make_doc(2, 1000));
    const DocPtr before = app.doc;
    const float first = before->samples(0)[0];
    ASSERT_TRUE(poke("Gain"));
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack[0].label, "Gain");
    EXPECT_EQ(app.undo_stack[0].doc, before);         // the step holds the old document
    EXPECT_EQ(before->samples(0)[0], first);          // which was not changed
    EXPECT_NE(app.doc, before);
    EXPECT_TRUE(app.doc->channels[1].shares_buffer_with(before->channels[1]));
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
}

TEST_F(EditFrameTest, RefusesSilentlyWhileCapturingOrPunching) {
    set_doc(make_doc(1, 100));
    const DocPtr before = app.doc;
    app.capturing = true;
    EXPECT_FALSE(poke());
    app.capturing = false;
    app.punch_audio = std::vector<float>{};
    EXPECT_FALSE(poke());
    EXPECT_EQ(app.doc, before);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.status.text, "");
}

TEST_F(EditFrameTest, HistoryKeepsTheTenNewestSteps) {
    set_doc(make_doc(1, 100));
    for (int i = 0; i < 11; ++i) poke(fmt::format("Edit {}", i));
    ASSERT_EQ(app.undo_stack.size(), 10u);
    EXPECT_EQ(app.undo_stack.front().label, "Edit 1");
    EXPECT_EQ(app.undo_stack.back().label, "Edit 10");
}

// Sizes measured from the document's tempo field, in GiB, so no gigabyte is allocated.
std::uint64_t gib_by_tempo(const Doc& d) {
    return static_cast<std::uint64_t>(d.tempo) * 1'073'741'824ull;
}

UndoStep step_of(float gib, std::string label) {
    auto d = std::make_shared<Doc>();
    d->tempo = gib;
    return UndoStep{std::move(label), d, std::nullopt};
}

TEST(UndoTrim, ByteLimitDropsOldestButKeepsASingleStep) {
    std::vector<UndoStep> steps{step_of(1, "a"), step_of(1, "b")};
    trim_undo_history(steps, gib_by_tempo);  // 2 GiB > 1.5 GiB
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].label, "b");

    std::vector<UndoStep> single{step_of(2, "big")};
    trim_undo_history(single, gib_by_tempo);
    EXPECT_EQ(single.size(), 1u);

    // Steps sharing one document each count it in full.
    auto shared = std::make_shared<Doc>();
    shared->tempo = 1;
    std::vector<UndoStep> same{{"x", shared, {}}, {"y", shared, {}}};
    trim_undo_history(same, gib_by_tempo);
    EXPECT_EQ(same.size(), 1u);
}

TEST_F(EditFrameTest, LargeSampleBoundaryAndUndoOff) {
    // 2 channels of 2,097,152 samples are exactly 16 MiB: not large.
    set_doc(make_doc(2, 2'097'152));
    app.undo_large = false;
    EXPECT_FALSE(app.sample_is_large());
    poke("First");
    EXPECT_EQ(app.undo_stack.size(), 1u);

    // One more sample makes it large: the edit empties the history, says so, clears redo
    // and still applies.
    set_doc(make_doc(2, 2'097'153));
    app.redo_stack.push_back(UndoStep{"Old", app.doc, std::nullopt});
    EXPECT_TRUE(app.sample_is_large());
    const float before = app.doc->samples(0)[0];
    ASSERT_TRUE(poke("Second"));
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_EQ(app.status.text,
              "Undo is off for large samples (Edit > Enable undo for large samples)");
    EXPECT_EQ(app.doc->samples(0)[0], before + 1.0f);

    // With undo for large samples on, the step is kept.
    app.undo_large = true;
    poke("Third");
    EXPECT_EQ(app.undo_stack.size(), 1u);

    // Commands outside the frame record nothing and report nothing for a large sample.
    app.undo_large = false;
    app.set_status("unchanged");
    app.push_undo_unless_large("Drag");
    EXPECT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.status.text, "unchanged");
}

TEST_F(EditFrameTest, UndoRedoMessagesAndRefusal) {
    set_doc(make_doc(1, 1000));
    app.command_undo();
    EXPECT_EQ(app.status.text, "Nothing to undo");
    app.command_redo();
    EXPECT_EQ(app.status.text, "Nothing to redo");
    poke("Fade in");
    const DocPtr edited = app.doc;
    app.capturing = true;
    app.command_undo();
    EXPECT_EQ(app.status.text, "Stop recording first");
    app.command_undo_to(0);
    EXPECT_EQ(app.status.text, "Stop recording first");
    EXPECT_EQ(app.undo_stack.size(), 1u);
    app.capturing = false;
    app.command_undo();
    EXPECT_EQ(app.status.text, "Undid Fade in");
    EXPECT_EQ(app.redo_stack.size(), 1u);
    app.punch_audio = std::vector<float>{};
    app.command_redo();
    EXPECT_EQ(app.status.text, "Stop recording first");
    app.punch_audio.reset();
    app.command_redo();
    EXPECT_EQ(app.status.text, "Redid Fade in");
    EXPECT_EQ(app.doc->samples(0)[0], edited->samples(0)[0]);
}

TEST_F(EditFrameTest, UndoRestoresAndRenewsTheRevision) {
    set_doc(make_doc(1, 1000));
    const std::uint64_t rev0 = app.doc->revision;
    const float s0 = app.doc->samples(0)[0];
    poke();
    const std::uint64_t rev1 = app.doc->revision;
    app.undo();
    EXPECT_EQ(app.doc->samples(0)[0], s0);
    EXPECT_NE(app.doc->revision, rev0);
    EXPECT_NE(app.doc->revision, rev1);
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    // Undo, then a new edit: the redo history is empty.
    poke();
    EXPECT_TRUE(app.redo_stack.empty());
}

TEST_F(EditFrameTest, UndoViewAndSelectionRules) {
    set_doc(make_doc(1, 100000));
    // The view shows 0 .. 99.5 %: undo resets it to the whole restored sample.
    app.view_len = 99500.0;
    app.run_edit("Cut", [](Doc& d) { d.delete_range(0, 50000, false); });
    app.view_start = 0.0;
    app.view_len = 49800.0;  // 99.6 % of 50000
    app.undo();
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 100000.0);

    // A zoomed view stays, and the restored selection is scrolled into view with a tenth of
    // the view before it.
    app.selection = Selection{80000, 90000};
    app.run_edit("Cut", [](Doc& d) { d.delete_range(80000, 90000, false); });
    app.selection = Selection{0, 0};
    app.view_start = 1000.0;
    app.view_len = 5000.0;
    app.undo();
    ASSERT_TRUE(app.selection.has_value());
    EXPECT_EQ(*app.selection, (Selection{80000, 90000}));
    EXPECT_EQ(app.view_len, 5000.0);
    EXPECT_EQ(app.view_start, 80000.0 - 500.0);
    EXPECT_FALSE(app.selected_marker.has_value());

    // Redo keeps the current selection, clamped, not the step's.
    app.selection = Selection{85000, 99999};
    app.redo();
    EXPECT_EQ(app.doc->length(), 90000u);
    EXPECT_EQ(*app.selection, (Selection{85000, 90000}));
}

TEST_F(EditFrameTest, UndoToIndexZeroUndoesEverything) {
    set_doc(make_doc(1, 1000));
    const float s0 = app.doc->samples(0)[0];
    for (int i = 0; i < 4; ++i) poke();
    app.set_status("before");
    app.command_undo_to(0);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.redo_stack.size(), 4u);
    EXPECT_EQ(app.doc->samples(0)[0], s0);
    EXPECT_EQ(app.status.text, "before");  // no status text of its own
    app.command_undo_to(7);                // beyond the length: nothing
    EXPECT_EQ(app.redo_stack.size(), 4u);
}

TEST_F(EditFrameTest, EditClampsSelectionAndView) {
    set_doc(make_doc(1, 1000));
    app.selection = Selection{900, 1000};
    app.view_start = 500.0;
    app.view_len = 500.0;
    app.run_edit("Cut", [](Doc& d) { d.delete_range(0, 800, false); });
    EXPECT_EQ(*app.selection, (Selection{200, 200}));
    EXPECT_EQ(app.view_len, 200.0);
    EXPECT_EQ(app.view_start, 0.0);
}

// A change that runs out of memory part way is taken back whole: the document, the selection,
// the history and the unsaved flag as they were, and the edit's own message.
TEST_F(EditFrameTest, AChangeThatRunsOutOfMemoryIsTakenBackWhole) {
    for (const bool length_error : {false, true}) {
        SCOPED_TRACE(length_error ? "std::length_error" : "std::bad_alloc");
        set_doc(make_doc(2, 1000));
        ASSERT_TRUE(poke("Poke"));
        app.dirty = false;
        app.selection = Selection{10, 20};
        const DocPtr before = app.doc;
        const Doc kept = *before;
        const bool ran = app.run_edit("Paste", [&](Doc& d) {
            d.edit_channel(0)[0] = 9.0f;
            d.title = "half done";
            app.selection = Selection{0, 5};
            if (length_error) throw std::length_error("vector::_M_default_append");
            throw std::bad_alloc();
        });
        EXPECT_FALSE(ran);
        EXPECT_EQ(app.doc, before);
        EXPECT_EQ(*app.doc, kept);
        EXPECT_EQ(app.selection, (Selection{10, 20}));
        ASSERT_EQ(app.undo_stack.size(), 1u);
        EXPECT_EQ(app.undo_stack.back().label, "Poke");
        EXPECT_FALSE(app.dirty);
        EXPECT_EQ(app.engine.shared->published_doc(), before);
        EXPECT_EQ(app.status.text, "Not enough memory for Paste");
        app.undo_stack.clear();
    }
}

TEST_F(EditFrameTest, StatusSettersStampTheMoment) {
    fakes.clock.advance(2.5);
    app.set_status("one");
    const double first = app.status.set_at;
    fakes.clock.advance(1.0);
    app.set_status_text(std::string_view("two"));
    EXPECT_EQ(app.status.text, "two");
    EXPECT_EQ(app.status.set_at, first + 1.0);
}

TEST_F(EditFrameTest, FreshWindowDefaults) {
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 220500.0);
    EXPECT_EQ(app.bpm, 120.0f);
    EXPECT_EQ(app.beats_per_bar, 4u);
    EXPECT_TRUE(app.undo_large);
    EXPECT_TRUE(app.smooth);
    EXPECT_TRUE(app.auto_scroll);
    EXPECT_TRUE(app.show_loop);
    EXPECT_FALSE(app.show_regions);
    EXPECT_EQ(app.doc->title, "Recording 01");
    EXPECT_EQ(app.doc->channels.size(), 2u);
}

}  // namespace
}  // namespace dz
