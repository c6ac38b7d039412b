// Audio edit operations through the edit frame, and the dispatcher's side of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace dz {
namespace {

using Samples = std::vector<float>;

// Channels come in by value so that their buffers can be moved into the new document. The list is
// cleared first, which makes the channel count exactly that of the argument, whatever a new Doc
// starts with.
DocPtr doc_of(std::vector<Samples> channels, std::uint32_t rate = 48000) {
    auto d = std::make_shared<Doc>();
    d->sample_rate = rate;
    d->channels.clear();
    for (auto& c : channels) d->channels.emplace_back(std::move(c));
    return d;
}

// Gives from, from + 1 and so on: ramp(8) is 1 to 8 and ramp(6, 11) is 11 to 16. Neighbouring
// values differ, so a sample that lands in the wrong place shows up in a comparison.
Samples ramp(std::size_t n, float from = 1.0f) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = from + float(i);
    return s;
}

// Shared helpers for the edit tests. They read through app.doc at the moment of the call, so they
// see the document an edit has just put there, not the one passed to set_doc.
class EditOps : public TestApp {
protected:
    Samples ch(std::size_t c = 0) const { return app.doc->channels[c].to_vector(); }
    std::string last_label() const { return app.undo_stack.empty() ? "" : app.undo_stack.back().label; }
    // Runs `f` and checks that it pushed nothing, changed nothing and said `message`.
    void expect_refused(const std::function<void()>& f, const std::string& message) {
        // Holding the old pointer keeps that document alive, so its address can't be reused by a
        // new one. The comparison after the call is of pointers, not contents: swapping in an
        // equal copy also counts as a change.
        const DocPtr before = app.doc;
        const std::size_t steps = app.undo_stack.size();
        f();
        EXPECT_EQ(app.undo_stack.size(), steps) << message;
        EXPECT_EQ(app.doc, before) << message;
        EXPECT_EQ(app.status.text, message);
    }
};

// Each case runs on two identical ramps and both channels must end up the same, so an edit that
// stops after the first channel fails.
TEST_F(EditOps, RangeEditsGiveExactSamples) {
    struct Case {
        const char* label;
        std::function<bool(AppState&)> run;
        Samples want;
    };
    // Ranges are half open. Fade in over [2, 6) multiplies 3, 4, 5, 6 by 0, 1/4, 2/4, 3/4, giving
    // 0, 1, 2.5, 4.5. A declick tapers half the range, rounded down but at least one sample: 4 of
    // 8, 1 of 3, 1 of 1. Declick out mirrors this and ends on exactly 0, while a fade out stops
    // one step short of it. Center subtracts the mean of the range, 2.5 for 1 to 4. An end of 99
    // is cut to the length.
    const std::vector<Case> cases{
        {"Fade in", [](AppState& a) { return a.edit_fade_in(2, 6); }, {1, 2, 0, 1, 2.5f, 4.5f, 7, 8}},
        {"Fade out", [](AppState& a) { return a.edit_fade_out(2, 6); }, {1, 2, 3, 3, 2.5f, 1.5f, 7, 8}},
        {"Declick in", [](AppState& a) { return a.edit_declick_in(0, 8); }, {0, 0.5f, 1.5f, 3, 5, 6, 7, 8}},
        {"Declick in", [](AppState& a) { return a.edit_declick_in(2, 5); }, {1, 2, 0, 4, 5, 6, 7, 8}},
        {"Declick in", [](AppState& a) { return a.edit_declick_in(4, 5); }, {1, 2, 3, 4, 0, 6, 7, 8}},
        {"Declick out", [](AppState& a) { return a.edit_declick_out(0, 8); }, {1, 2, 3, 4, 3.75f, 3, 1.75f, 0}},
        {"Center", [](AppState& a) { return a.edit_center(0, 4); }, {-1.5f, -0.5f, 0.5f, 1.5f, 5, 6, 7, 8}},
        {"Center", [](AppState& a) { return a.edit_center(3, 3); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Reverse", [](AppState& a) { return a.edit_reverse(1, 4); }, {1, 4, 3, 2, 5, 6, 7, 8}},
        {"Reverse polarity", [](AppState& a) { return a.edit_reverse_polarity(6, 99); }, {1, 2, 3, 4, 5, 6, -7, -8}},
        {"Clear", [](AppState& a) { return a.edit_clear(2, 4, true); }, {1, 2, 0, 0, 5, 6, 7, 8}},
        {"Normalize", [](AppState& a) { return a.edit_normalize(0, 8); }, {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1}},
        {"Normalize", [](AppState& a) { return a.edit_normalize(0, 2); }, {0.5f, 1, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        set_doc(doc_of({ramp(8), ramp(8)}));
        // Cleared after the document is set, so that the check below shows the edit itself marked
        // the work as unsaved.
        app.dirty = false;
        const std::uint64_t rev = app.doc->revision;
        // True just for Center on the empty range [3, 3). That case must still return true, record
        // its step and set dirty, but keep the revision, which moves when samples change.
        const bool unchanged = c.want == ramp(8);
        ASSERT_TRUE(c.run(app)) << c.label;
        EXPECT_EQ(ch(0), c.want) << c.label;
        EXPECT_EQ(ch(1), c.want) << c.label;
        EXPECT_EQ(last_label(), c.label);
        EXPECT_TRUE(app.dirty);
        EXPECT_EQ(app.doc->revision == rev, unchanged) << c.label;
    }
}

// A fade's gain is i / length, so a fade in starts at 0 and ends one step below 1, while a fade
// out starts at 1 and ends one step above 0. Both tests use a constant 1.0, which makes the result
// the gain curve itself.
TEST_F(EditOps, FadesOfFourSamplesAndDeclickLengthsAtFortyEightKilohertz) {
    set_doc(doc_of({Samples(4, 1.0f)}));
    app.edit_fade_in(0, 4);
    EXPECT_EQ(ch(), (Samples{0, 0.25f, 0.5f, 0.75f}));
    set_doc(doc_of({Samples(4, 1.0f)}));
    app.edit_fade_out(0, 4);
    EXPECT_EQ(ch(), (Samples{1, 0.75f, 0.5f, 0.25f}));
    // 1000 samples at 48 kHz: 96 samples of taper (2 ms).
    set_doc(doc_of({Samples(1000, 1.0f)}));
    // Half of this range would be 500 samples, so the 2 ms limit decides the taper. Index 95 still
    // has gain 95/96 and index 96 is the first one left alone.
    app.edit_declick_in(0, 1000);
    const Samples x = ch();
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_FLOAT_EQ(x[95], 95.0f / 96.0f);
    EXPECT_EQ(x[96], 1.0f);
}

TEST_F(EditOps, LongFadesOnSharedChannelsLeaveTheUndoStepAlone) {
    // Longer than the pieces a shared channel is rewritten in; the engine and the undo step
    // keep the old buffer.
    const std::size_t n = 50000;
    // Ten extra samples leave five untouched on either side of the faded range, so a write outside
    // it would show.
    set_doc(doc_of({Samples(n + 10, 1.0f)}));
    app.edit_fade_in(5, n + 5);
    const Samples x = ch();
    // The indices sit on both sides of the range start and of 16384 samples after it (5 + 16384 =
    // 16389); 32773 is 32768 after it. A gain that restarted or slipped at such a boundary would
    // break the exact comparison.
    for (std::size_t i : {0u, 4u, 5u, 6u, 16388u, 16389u, 16390u, 32773u, 49999u, 50004u})
        EXPECT_EQ(x[i], i < 5 ? 1.0f : float(i - 5) / float(n)) << i;
    EXPECT_EQ(x[n + 5], 1.0f);
    // The undo step must still hold the constant 1.0 from before the fade. Had the edit written
    // into the shared buffer, undo would bring back faded audio.
    EXPECT_EQ(app.undo_stack.back().doc->channels[0].to_vector(), Samples(n + 10, 1.0f));
    app.edit_fade_out(0, n + 10);
    // The second fade works on the result of the first, so the expected value multiplies both
    // gains: x[20000] is 19995/50000, then scaled by 1 - 20000/50010.
    EXPECT_EQ(ch()[20000], x[20000] * (1.0f - 20000.0f / float(n + 10)));
}

TEST_F(EditOps, GainEditsOnLargeSharedChannelsOverwriteRecycledMemoryExactly) {
    // Large enough for the recycling bin: the new buffer comes back with another sample's
    // values in it, and every one of them must be overwritten.
    const std::size_t n = 3'000'000;
    { Channel stale(Samples(n, 7.0f)); }  // its buffer goes to the bin
    Samples src(n);
    // Source values lie between -0.5 and 0.499 and the gain stays below 1 in the fade, so a
    // leftover 7.0 can't pass for a right result.
    for (std::size_t i = 0; i < n; ++i) src[i] = float(i % 1000) / 1000.0f - 0.5f;
    set_doc(doc_of({src}));
    // The range begins and ends away from the buffer's edges, so the unfaded head and tail must be
    // copied into the new buffer too. Its length, 2980866, is below 2^24 and therefore exact as a
    // float.
    const std::uint64_t s = 12345, e = n - 6789;
    app.edit_fade_in(s, e);
    const Samples x = ch();
    ASSERT_EQ(x.size(), n);
    const float den = float(e - s);
    // Mismatches are counted and checked once, so a broken edit gives one failure instead of up to
    // three million messages.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The comparison is exact, so this must round the way the edit does: the offset is
        // converted to float and divided first, then multiplied by the sample. Reordering the
        // arithmetic can change the last bit.
        const float want = (i < s || i >= e) ? src[i] : src[i] * (float(double(i - s)) / den);
        if (x[i] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(app.undo_stack.back().doc->channels[0].to_vector(), src);
}

TEST_F(EditOps, NormalizeFindsThePeakAnywhereInTheRange) {
    // Positions in the wide loop, the four-sample loop and the last single samples.
    for (std::size_t at : {0u, 5u, 15u, 16u, 31u, 33u, 35u, 36u}) {
        // The peak is negative and in the second channel, so the search has to use absolute values
        // and cover both channels. A peak of 2 gives a gain of 0.5 for both: -2 becomes -1 and the
        // first channel's 0.5 becomes 0.25. If the peak were missed, the 0.5 would be taken as the
        // peak and the gain would be 2.
        Samples x(37, 0.25f);
        x[at] = -2.0f;
        set_doc(doc_of({Samples(37, 0.5f), x}));
        app.edit_normalize(0, 37);
        EXPECT_EQ(ch(1)[at], -1.0f) << at;
        EXPECT_EQ(ch(0)[0], 0.25f) << at;
    }
}

// Covers empty ranges at the start and at the end, and ranges wholly past the end. Cutting [20,
// 30) to 8 samples must give an empty range, not one whose start lies after its end.
TEST_F(EditOps, DeclickOnAnEmptyRangeOrPastTheEndChangesNothing) {
    for (auto run : std::vector<std::function<void(AppState&)>>{
             [](AppState& a) { a.edit_declick_in(8, 8); },
             [](AppState& a) { a.edit_declick_out(8, 8); },
             [](AppState& a) { a.edit_declick_in(20, 30); },
             [](AppState& a) { a.edit_declick_out(0, 0); },
             [](AppState& a) { a.edit_declick_out(12, 99); }}) {
        set_doc(doc_of({ramp(8)}));
        // Emptied for each run, so the count of one below belongs to this run: an edit that
        // touches no sample still records a step.
        app.undo_stack.clear();
        run(app);
        EXPECT_EQ(ch(), ramp(8));
        EXPECT_EQ(app.undo_stack.size(), 1u);
    }
    // An empty sample: nothing to touch.
    set_doc(doc_of({Samples{}, Samples{}}));
    // With no samples there is no first or last one to set to zero, so the taper's minimum of one
    // sample must not apply here.
    app.edit_declick_in(0, 0);
    app.edit_declick_out(0, 0);
    EXPECT_EQ(app.doc->length(), 0u);
}

TEST_F(EditOps, ReversePolarityTurnsZeroIntoNegativeZero) {
    set_doc(doc_of({Samples{0.0f, 1.0f}}));
    app.edit_reverse_polarity(0, 2);
    // Checked by sign bit because -0.0 == 0.0 is true. The edit has to negate the sample;
    // subtracting it from zero would give positive zero.
    EXPECT_TRUE(std::signbit(ch()[0]));
    EXPECT_EQ(ch()[1], -1.0f);
}

TEST_F(EditOps, NormalizePassesOverNonFiniteSamplesAndKeepsSilence) {
    const float inf = INFINITY, nan = NAN;
    // The largest finite magnitude is 0.5, so the gain is 2 for both channels. Counting an
    // infinity as the peak would give a gain of 0 and wipe out the finite samples.
    set_doc(doc_of({Samples{0.5f, nan, inf, -0.25f}, Samples{-inf, 0.1f, 0, 0}}));
    app.edit_normalize(0, 4);
    Samples x = ch(0);
    EXPECT_EQ(x[0], 1.0f);
    // NaN is unequal to itself, so an equality check would fail even on the right result.
    EXPECT_TRUE(std::isnan(x[1]));
    EXPECT_EQ(x[2], inf);
    EXPECT_EQ(x[3], -0.5f);
    EXPECT_FLOAT_EQ(ch(1)[1], 0.2f);
    // Silence: unchanged, but the step is recorded and the work is unsaved.
    set_doc(doc_of({Samples(10, 1e-10f)}));
    app.dirty = false;
    app.undo_stack.clear();
    const std::uint64_t rev = app.doc->revision;
    app.edit_normalize(0, 10);
    EXPECT_EQ(ch(), Samples(10, 1e-10f));
    EXPECT_EQ(app.doc->revision, rev);
    EXPECT_EQ(app.undo_stack.size(), 1u);
    EXPECT_TRUE(app.dirty);
}

TEST_F(EditOps, TrimMovesMarkersAndSmoothsTheNewEdges) {
    auto d = doc_of({Samples(10000, 1.0f)});
    // One marker before the kept range [1000, 3000), one inside and one after. They move to 0, 500
    // and 2000: positions shift by the start and are held within the new length, so outside
    // markers stay in the document at its edges.
    for (std::uint64_t p : {500, 1500, 3500}) d->markers.push_back(make_marker(p));
    set_doc(d);
    app.selection = Selection{1000, 3000};
    app.smooth = false;
    app.command_trim();
    EXPECT_EQ(app.doc->length(), 2000u);
    EXPECT_EQ(app.doc->markers[0].pos, 0u);
    EXPECT_EQ(app.doc->markers[1].pos, 500u);
    EXPECT_EQ(app.doc->markers[2].pos, 2000u);
    EXPECT_EQ(ch(), Samples(2000, 1.0f));
    // The old selection and view refer to positions in the untrimmed audio, so the selection is
    // dropped and the view is set to the whole new length.
    EXPECT_FALSE(app.selection);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 2000.0);

    // Click-free: a taper of L' / 2 below 128 samples, else 64.
    set_doc(doc_of({Samples(10, 1.0f)}));
    // Six samples remain, so the taper is three long: gains 0, 1/3, 2/3 going in and the same
    // mirrored going out.
    app.edit_trim(2, 8, true);
    EXPECT_EQ(ch(), (Samples{0, 1.0f / 3, 2.0f / 3, 2.0f / 3, 1.0f / 3, 0}));
    set_doc(doc_of({Samples(300, 1.0f)}));
    app.edit_trim(0, 200, true);
    const Samples x = ch();
    ASSERT_EQ(x.size(), 200u);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[199], 0.0f);
    // With 200 samples the taper is 64 long, so index 32 is halfway up and index 64 is at full
    // gain. The closing taper covers 136 to 199, which makes 135 the last full sample before it.
    EXPECT_EQ(x[32], 0.5f);
    EXPECT_EQ(x[64], 1.0f);
    EXPECT_EQ(x[135], 1.0f);
}

TEST_F(EditOps, PasteVariants) {
    // Copy [2, 4) of a stereo ramp, then paste it three ways.
    set_doc(doc_of({ramp(6), ramp(6, 11)}));
    app.selection = Selection{2, 4};
    app.command_copy();
    EXPECT_EQ(app.status.text, "Copied");
    // The system clipboard gets a line of text, while the samples are kept in app.clipboard. That
    // clip outlives set_doc, and the pastes below on fresh documents depend on it.
    EXPECT_EQ(fakes.clipboard.contents, "Dezoruv audio");
    ASSERT_TRUE(app.clipboard);

    app.smooth = false;
    // An empty selection still names a place to paste, although cut, copy and the like treat it as
    // no selection.
    app.selection = Selection{1, 1};
    app.command_paste(AppState::PasteKind::Insert);
    EXPECT_EQ(ch(0), (Samples{1, 3, 4, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ch(1), (Samples{11, 13, 14, 12, 13, 14, 15, 16}));
    EXPECT_EQ(app.selection, (Selection{1, 3}));
    EXPECT_EQ(last_label(), "Paste insert");

    set_doc(doc_of({ramp(6), ramp(6, 11)}));
    app.selection = Selection{5, 6};
    // The clip's length decides how much is replaced, not the selection's. Two samples go in from
    // position 5 of 6, so the first overwrites the 6 and the second extends the document to 7.
    app.command_paste(AppState::PasteKind::Replace);  // runs one past the end: grows by one
    EXPECT_EQ(ch(0), (Samples{1, 2, 3, 4, 5, 3, 4}));
    EXPECT_EQ(app.selection, (Selection{5, 7}));

    set_doc(doc_of({ramp(6), ramp(6, 11)}));
    app.selection = Selection{0, 0};
    app.command_paste(AppState::PasteKind::Mix);
    // Mixing adds the clip to what is there: 1 + 3 = 4 and 2 + 4 = 6, with the rest unchanged.
    EXPECT_EQ(ch(0), (Samples{4, 6, 3, 4, 5, 6}));
    EXPECT_EQ(ch(1), (Samples{24, 26, 13, 14, 15, 16}));
    EXPECT_EQ(last_label(), "Paste mix");

    // No selection: at the playhead. Past the end: pasted at the end, and that is selected.
    set_doc(doc_of({ramp(6), ramp(6, 11)}));
    app.selection.reset();
    set_playhead(1000.0);
    app.command_paste(AppState::PasteKind::Insert);
    EXPECT_EQ(ch(0), (Samples{1, 2, 3, 4, 5, 6, 3, 4}));
    EXPECT_EQ(app.selection, (Selection{6, 8}));
    // A playhead before the start is held to 0, just as 1000 was held to the length of 6.
    set_playhead(-5.0);
    app.selection.reset();
    app.command_paste(AppState::PasteKind::Mix);
    EXPECT_EQ(app.selection, (Selection{0, 2}));
}

TEST_F(EditOps, PasteFitsTheClipToTheChannelCount) {
    set_doc(doc_of({Samples(4, 0.0f)}));
    // A stereo clip in a mono document uses its first channel. Averaging the two would give 4 and
    // 5 instead of 1 and 2.
    app.edit_paste_replace(0, {Channel(Samples{1, 2}), Channel(Samples{7, 8})}, false);
    EXPECT_EQ(ch(0), (Samples{1, 2, 0, 0}));
    set_doc(doc_of({Samples(4, 0.0f), Samples(4, 0.0f)}));
    // A mono clip in a stereo document goes into both channels.
    app.edit_paste_mix(2, {Channel(Samples{1, 2})});
    EXPECT_EQ(ch(0), (Samples{0, 0, 1, 2}));
    EXPECT_EQ(ch(1), (Samples{0, 0, 1, 2}));
    // Paste replace 10 samples before the end with a 100-sample clip grows by 90.
    set_doc(doc_of({Samples(1000, 0.5f)}));
    app.edit_paste_replace(990, {Channel(Samples(100, 0.25f))}, true);
    EXPECT_EQ(app.doc->length(), 1090u);
}

TEST_F(EditOps, ClickFreePasteSmoothsBothJointsAndMixNever) {
    // Each run starts from a fresh document, so the hard and soft results compare the same paste
    // and don't build on each other.
    auto run = [&](bool smooth, auto paste) {
        set_doc(doc_of({Samples(400, 1.0f)}));
        paste(smooth);
        return ch();
    };
    const Channels clip{Channel(Samples(100, -1.0f))};
    auto insert = [&](bool s) { app.edit_paste_insert(200, clip, s); };
    // The clip of 100 samples inserted at 200 has its joints at 199|200 and 299|300. Audio at 1.0
    // meets a clip at -1.0, so a hard joint jumps by 2 and a smooth one passes through 0.
    const Samples hard = run(false, insert), soft = run(true, insert);
    EXPECT_EQ(hard[199], 1.0f);
    EXPECT_EQ(soft[199], 0.0f);  // both sides of a joint meet in the middle
    EXPECT_EQ(soft[200], 0.0f);
    EXPECT_EQ(soft[299], 0.0f);
    EXPECT_EQ(soft[300], 0.0f);
    auto replace = [&](bool s) { app.edit_paste_replace(200, clip, s); };
    EXPECT_EQ(run(true, replace)[200], 0.0f);
    EXPECT_EQ(run(false, replace)[200], -1.0f);
}

TEST_F(EditOps, CutAndDeleteLeaveAnEmptySelectionAtTheStart) {
    set_doc(doc_of({ramp(10)}));
    app.smooth = false;
    app.selection = Selection{2, 5};
    app.command_cut();
    EXPECT_EQ(ch(), (Samples{1, 2, 6, 7, 8, 9, 10}));
    EXPECT_EQ(app.selection, (Selection{2, 2}));
    // The clipboard must hold the removed samples as they were, 3, 4 and 5, with no trace of the
    // edit at the joint.
    EXPECT_EQ(app.clipboard, (std::vector<Samples>{{3, 4, 5}}));
    EXPECT_EQ(last_label(), "Cut");
    app.selection = Selection{0, 1};
    app.command_delete();
    EXPECT_EQ(ch(), (Samples{2, 6, 7, 8, 9, 10}));
    EXPECT_EQ(app.selection, (Selection{0, 0}));
    EXPECT_EQ(last_label(), "Delete");
}

TEST_F(EditOps, RefusalsPushNoUndoStep) {
    // The second ramp starts at 2, so the channels differ throughout and the mono format check
    // further down has something to refuse.
    set_doc(doc_of({ramp(10), ramp(10, 2)}));
    app.selection.reset();
    expect_refused([&] { app.command_cut(); }, "Make a selection first");
    expect_refused([&] { app.command_copy(); }, "Make a selection first");
    expect_refused([&] { app.command_delete(); }, "Make a selection first");
    expect_refused([&] { app.command_trim(); }, "Make a selection first");
    expect_refused([&] { app.command_clear(); }, "Make a selection first");
    expect_refused([&] { app.command_insert_silence_here(); }, "Make a selection first");
    app.selection = Selection{3, 3};  // an empty selection is no selection for these
    expect_refused([&] { app.command_cut(); }, "Make a selection first");
    // Paste accepts this empty selection, so the refusal comes from the clipboard. It also shows
    // that the refused cuts and copy above left nothing there.
    expect_refused([&] { app.command_paste(AppState::PasteKind::Insert); }, "Clipboard is empty");
    expect_refused([&] { app.command_delete_after_loop(); }, "Set a loop first");
    expect_refused([&] { app.command_mono_format(); }, "Left and right channels differ");
    // Slightly off 1.0 as a float, so an exact comparison would let the bake go ahead. It counts
    // as normal speed within a tolerance.
    app.varispeed = 1.0000005f;
    expect_refused([&] { app.command_bake_varispeed(); },
                   "Varispeed is at 1.00x, so there is nothing to bake in");
    app.selection.reset();
    set_doc(doc_of({Samples{}}));
    // The speed now passes the first check, which leaves the empty document as the reason for the
    // refusal.
    app.varispeed = 2.0f;
    expect_refused([&] { app.command_bake_varispeed(); }, "Nothing to render");
    // Three equal channels are refused as well: merging needs a pair, not just channels that
    // match.
    set_doc(doc_of({ramp(3), ramp(3), ramp(3)}));
    expect_refused([&] { app.command_mono_format(); }, "Left and right channels differ");
    // The channels hold the same values, but NaN is unequal to itself, so they count as different.
    set_doc(doc_of({Samples{1, NAN}, Samples{1, NAN}}));
    expect_refused([&] { app.command_mono_format(); }, "Left and right channels differ");
}

TEST_F(EditOps, EditsRefuseSilentlyWhileCapturingOrPunching) {
    set_doc(doc_of({ramp(10)}));
    // A known text in the status shows that these edits return false without a message, unlike the
    // refused commands, which explain themselves.
    app.status.text = "before";
    app.capturing = true;
    EXPECT_FALSE(app.edit_fade_in(0, 10));
    EXPECT_FALSE(app.edit_bake_varispeed(2.0));
    // Switched off before punch_audio is set, so that the next refusals can come from the punch
    // alone.
    app.capturing = false;
    app.punch_audio.emplace();
    EXPECT_FALSE(app.edit_normalize(0, 10));
    EXPECT_FALSE(app.edit_detect_beats());
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(ch(), ramp(10));
    EXPECT_EQ(app.status.text, "before");
}

TEST_F(EditOps, ChannelEdits) {
    // Mono is the mean of the two channels: (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4. Going back to
    // stereo duplicates that channel and can't recover the old pair.
    set_doc(doc_of({Samples{1, 2}, Samples{3, 6}}));
    app.edit_convert_to_mono();
    EXPECT_EQ(app.doc->channel_count(), 1u);
    EXPECT_EQ(ch(), (Samples{2, 4}));
    app.edit_convert_to_stereo();
    EXPECT_EQ(app.doc->channel_count(), 2u);
    EXPECT_EQ(ch(1), (Samples{2, 4}));
    // Stereo stays stereo, but the step is there.
    const std::uint64_t rev = app.doc->revision;
    app.edit_convert_to_stereo();
    EXPECT_EQ(app.doc->channel_count(), 2u);
    EXPECT_EQ(app.doc->revision, rev);
    EXPECT_EQ(last_label(), "Convert to stereo");
    // Identical channels merge; the edit un-shares only what it writes.
    app.command_mono_format();
    EXPECT_EQ(app.doc->channel_count(), 1u);
    EXPECT_EQ(last_label(), "Mono format");

    set_doc(doc_of({Samples{1}, Samples{2}}));
    // After the swap the right channel holds 1, so keeping the right one gives 1. Without the swap
    // it would give 2.
    app.edit_swap_channels();
    EXPECT_EQ(ch(0), Samples{2});
    app.edit_right_to_mono();
    EXPECT_EQ(ch(0), Samples{1});
    app.edit_right_to_mono();  // one channel: nothing
    EXPECT_EQ(app.doc->channel_count(), 1u);
    set_doc(doc_of({Samples{1}, Samples{2}}));
    app.edit_left_to_mono();
    EXPECT_EQ(ch(0), Samples{1});
    app.edit_set_depth(Depth::Int16);
    EXPECT_EQ(app.doc->depth, Depth::Int16);
    EXPECT_EQ(last_label(), "Resolution");
}

TEST_F(EditOps, InsertSilence) {
    auto d = doc_of({ramp(4)});
    d->markers.push_back(make_marker(2));
    set_doc(d);
    // The selection sets both place and amount: two zeros go in at position 1 and the selected 2
    // and 3 are pushed back, not overwritten. The marker at 2 moves with its audio to 4.
    app.selection = Selection{1, 3};
    app.command_insert_silence_here();
    EXPECT_EQ(ch(), (Samples{1, 0, 0, 2, 3, 4}));
    EXPECT_EQ(app.doc->markers[0].pos, 4u);
    // From the window, on an empty document: rate and channel count come with it.
    set_doc(doc_of({Samples{}}));
    app.edit_insert_silence_len(true, 22050, 2, 0, 5);
    EXPECT_EQ(app.doc->sample_rate, 22050u);
    EXPECT_EQ(app.doc->channel_count(), 2u);
    EXPECT_EQ(app.doc->length(), 5u);
}

TEST_F(EditOps, DeleteAfterLoop) {
    auto d = doc_of({ramp(10)});
    d->loops = {{1, 3}, {2, 6}};
    set_doc(d);
    // The index counts from zero, so this is the loop {2, 6}. The audio is cut at its end, leaving
    // 6 samples; the first loop would have left 3.
    app.current_loop = 1;
    app.command_delete_after_loop();
    EXPECT_EQ(ch(), ramp(6));
    EXPECT_EQ(last_label(), "Delete part after loop");
}

TEST_F(EditOps, BakeInVarispeed) {
    // An odd length makes halving fall on 500.5, so the rounding rule is tested along with the
    // resampling. Several positions below are odd for the same reason.
    auto d = doc_of({ramp(1001), ramp(1001)}, 44100);
    d->markers.push_back(make_marker(3, 11));
    Marker fast = make_marker(500);
    fast.bpm = 600.0f;
    fast.beats_per_bar = 3;
    Marker slow = make_marker(7);
    slow.bpm = 90.0f;
    d->markers.push_back(fast);
    d->markers.push_back(slow);
    d->loops = {{100, 201}};
    d->downbeat = 5;
    d->tempo = 120.0f;
    set_doc(d);
    app.varispeed = 2.0f;
    app.command_bake_varispeed();
    // Taken after the command, so that it refers to the baked document and not the one passed to
    // set_doc.
    const Doc& out = *app.doc;
    EXPECT_EQ(out.length(), 501u);  // 500.5 rounds half away from zero
    EXPECT_EQ(out.channels[1].size(), 501u);
    EXPECT_EQ(out.markers[0].pos, 2u);  // 1.5 -> 2
    EXPECT_EQ(out.markers[0].end, 6u);  // 5.5 -> 6
    EXPECT_EQ(out.markers[1].pos, 250u);
    // Doubling 600 gives 1200, which is held at the upper limit of 999.999. The slow marker's 90
    // simply becomes 180, and beats per bar don't depend on speed.
    EXPECT_EQ(out.markers[1].bpm, 999.999f);
    EXPECT_EQ(out.markers[1].beats_per_bar, 3u);
    EXPECT_EQ(out.markers[2].bpm, 180.0f);
    // Loop edges are scaled and rounded one by one: 100 becomes 50, and 201 becomes 100.5 and then
    // 101.
    EXPECT_EQ(out.loops, (std::vector<Loop>{{50, 101}}));
    EXPECT_EQ(out.downbeat, 3u);
    EXPECT_EQ(out.tempo, 240.0f);
    EXPECT_EQ(app.bpm, 240.0f);
    // The speed is now in the samples, so varispeed returns to 1; leaving it at 2 would apply the
    // change a second time.
    EXPECT_EQ(app.varispeed, 1.0f);
    EXPECT_EQ(last_label(), "Bake in varispeed");
    EXPECT_EQ(app.status.text,
              "Baked in 2.00x: the audio is rewritten at that speed and the tempo is now 240.00 BPM");
}

}  // namespace
}  // namespace dz
