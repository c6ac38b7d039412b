// The undo step label and the revision rule of the channel-format edits, the silence inserts
// and the marker edits whose revision depends on whether anything changed. A missed revision
// leaves the engine and the waveform pyramid on stale audio; a wrong label shows the wrong
// name in Edit > Undo.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace dz {
namespace {

using Samples = std::vector<float>;
using Channels = std::vector<Samples>;

// Builds a document with exactly the given channels. The list is cleared first so that nothing a
// new Doc may start with gets into the comparison.
DocPtr doc_of(const Channels& channels) {
    auto d = std::make_shared<Doc>();
    d->sample_rate = 48000;
    d->channels.clear();
    for (const Samples& c : channels) d->channels.emplace_back(c);
    return d;
}

class UndoLabelsTest : public TestApp {
protected:
    // Copies the samples into plain vectors so that results are compared by content, whatever way
    // the document stores them.
    Channels channels() const {
        Channels out;
        for (const auto& c : app.doc->channels) out.push_back(c.to_vector());
        return out;
    }
};

// Runs every edit on a fresh document and derives the expected revision from the data: it must be
// new exactly when the samples differ from before. Edits that change nothing, such as swapping the
// channels of a mono sample, must still succeed, record a labelled step and set the dirty flag.
TEST_F(UndoLabelsTest, ChannelEditsAndSilence) {
    const Channels stereo{{1, 2}, {3, 6}};
    const Channels mono{{1, 2}};
    struct Case {
        const char* what;
        Channels before;
        std::function<bool(AppState&)> run;
        const char* label;
        Channels after;  // equal to `before` means: no new revision
    };
    // Mono conversion averages the channels: (1+3)/2 = 2 and (2+6)/2 = 4. Silence over 1..3
    // inserts two zero frames ahead of frame 1 and overwrites nothing, so {1, 2} becomes {1, 0, 0,
    // 2}. Mono format merges channels only when they are equal and leaves differing ones as they
    // are.
    const std::vector<Case> cases{
        {"mono of stereo", stereo, [](AppState& a) { return a.edit_convert_to_mono(); },
         "Convert to mono", {{2, 4}}},
        {"mono of mono", mono, [](AppState& a) { return a.edit_convert_to_mono(); },
         "Convert to mono", mono},
        {"stereo of mono", mono, [](AppState& a) { return a.edit_convert_to_stereo(); },
         "Convert to stereo", {{1, 2}, {1, 2}}},
        {"swap stereo", stereo, [](AppState& a) { return a.edit_swap_channels(); },
         "Swap channels", {{3, 6}, {1, 2}}},
        {"swap mono", mono, [](AppState& a) { return a.edit_swap_channels(); }, "Swap channels",
         mono},
        {"left of stereo", stereo, [](AppState& a) { return a.edit_left_to_mono(); },
         "Left to mono", {{1, 2}}},
        {"right of stereo", stereo, [](AppState& a) { return a.edit_right_to_mono(); },
         "Right to mono", {{3, 6}}},
        {"right of mono", mono, [](AppState& a) { return a.edit_right_to_mono(); },
         "Right to mono", mono},
        {"mono format of equal channels", {{1, 2}, {1, 2}},
         [](AppState& a) { return a.edit_mono_format(); }, "Mono format", mono},
        {"mono format of different channels", stereo,
         [](AppState& a) { return a.edit_mono_format(); }, "Mono format", stereo},
        {"silence over a range", stereo, [](AppState& a) { return a.edit_insert_silence(1, 3); },
         "Insert silence", {{1, 0, 0, 2}, {3, 0, 0, 6}}},
        {"silence of a length", stereo,
         [](AppState& a) { return a.edit_insert_silence_len(false, 48000, 2, 2, 1); },
         "Insert silence", {{1, 2, 0}, {3, 6, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_doc(doc_of(c.before));
        app.dirty = false;
        // Read after set_doc, so that only a revision given out by the edit itself counts as new.
        const std::uint64_t rev = app.doc->revision;
        ASSERT_TRUE(c.run(app));
        EXPECT_EQ(channels(), c.after);
        ASSERT_FALSE(app.undo_stack.empty());
        // The loop does not empty the undo stack between cases, so only the newest step is looked
        // at.
        EXPECT_EQ(app.undo_stack.back().label, c.label);
        EXPECT_TRUE(app.dirty);
        // Checks both directions: changed audio without a new revision fails, and so does a new
        // revision for unchanged audio.
        EXPECT_EQ(app.doc->revision != rev, c.after != c.before);
    }
}

// The same rule applied to markers: a split or slice that finds nothing to do returns true and
// records its step, but keeps the revision.
TEST_F(UndoLabelsTest, SplitAndGridSliceRenewTheRevisionOnlyWhenTheyChangeSomething) {
    struct Case {
        const char* what;
        std::function<bool(AppState&)> run;
        const char* label;
        bool changes;
    };
    // The region covers 100..200. A split at 150 is inside it and cuts it, whereas 100 is its own
    // start and 300 is beyond its end, so neither leaves two parts. A grid step of zero or less
    // gives no grid to cut along.
    const std::vector<Case> cases{
        {"split in the middle", [](AppState& a) { return a.edit_split_region(0, std::nullopt); },
         "Split region", true},
        {"split at a position inside", [](AppState& a) { return a.edit_split_region(0, 150); },
         "Split region", true},
        {"split on the region's start", [](AppState& a) { return a.edit_split_region(0, 100); },
         "Split region", false},
        {"split past the region's end", [](AppState& a) { return a.edit_split_region(0, 300); },
         "Split region", false},
        {"grid slice by a beat",
         [](AppState& a) { return a.edit_grid_slice(a.tempo_map(), 1.0); }, "Grid slice", true},
        {"grid slice by no step",
         [](AppState& a) { return a.edit_grid_slice(a.tempo_map(), 0.0); }, "Grid slice", false},
        {"grid slice by a negative step",
         [](AppState& a) { return a.edit_grid_slice(a.tempo_map(), -1.0); }, "Grid slice", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_doc(make_doc(1, 50000));
        app.doc->markers = {make_marker(100, 200, "Kick #1")};
        // The markers were written directly, so a fresh revision is given here by hand. It is the
        // baseline for the comparison after the edit.
        app.doc->revision = next_revision();
        // Emptied for every case because exactly one step is expected afterwards.
        app.undo_stack.clear();
        app.dirty = false;
        const std::uint64_t rev = app.doc->revision;
        // A copy, not a reference, since the edit may change or replace the document's marker
        // list.
        const std::vector<Marker> before = app.doc->markers;
        ASSERT_TRUE(c.run(app));
        ASSERT_EQ(app.undo_stack.size(), 1u);
        EXPECT_EQ(app.undo_stack.back().label, c.label);
        EXPECT_TRUE(app.dirty);
        EXPECT_EQ(app.doc->markers != before, c.changes);
        EXPECT_EQ(app.doc->revision != rev, c.changes);
    }
}

}  // namespace
}  // namespace dz
