// Detect pitch regions, Zero-cross check, Auto rename all, Assign trigger notes and Normalize
// all regions on the window's state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "app/region_tools.h"
#include "support/test_app.h"

namespace dz {
namespace {

constexpr std::uint32_t kRate = 44100;
using Samples = std::vector<float>;

Samples sine(std::uint64_t n, double hz, float gain = 0.5f) {
    Samples x(n);
    for (std::uint64_t i = 0; i < n; ++i)
        x[i] = gain * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate + 0.3));
    return x;
}

Samples join(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

DocPtr mono(Samples x) {
    auto d = std::make_shared<Doc>();
    d->channels = {Channel(std::move(x))};
    return d;
}

class RegionTools : public TestApp {
protected:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Marker& m : app.doc->markers) out.push_back(m.name);
        return out;
    }
};

TEST_F(RegionTools, PitchRegionsOnSwitchingSines) {
    auto d = mono(join({sine(10 * 882, 441), sine(10 * 882, 660), sine(10 * 882, 680)}));
    Marker tempo = make_marker(50);
    tempo.beats_per_bar = 3;
    d->markers = {make_marker(0, 99, "old"), tempo, make_marker(77)};
    set_doc(d);
    ASSERT_TRUE(app.edit_detect_pitch_regions());
    const auto& m = app.doc->markers;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].beats_per_bar, 3u);
    EXPECT_EQ(m[1].name, "Pitch 01");
    EXPECT_EQ(m[1].pos, 0u);
    EXPECT_EQ(m[2].name, "Pitch 02");
    EXPECT_EQ(m[2].pos, 8820u);
    EXPECT_FALSE(m[2].end);
    EXPECT_EQ(app.undo_stack.back().label, "Detect pitch regions");
}

TEST_F(RegionTools, ZeroCrossCheckMovesPositionsAndEnds) {
    Samples x(5000, 0.5f);
    for (std::size_t i = 2041; i < 3000; ++i) x[i] = -0.5f;  // crossings (2040, 2041), (2999, 3000)
    auto d = mono(x);
    d->markers = {make_marker(5), make_marker(2100, 2990), make_marker(4990, 9999)};
    set_doc(d);
    ASSERT_TRUE(app.edit_zero_cross_check());
    const auto& m = app.doc->markers;
    EXPECT_EQ(m[0].pos, 2040u);
    EXPECT_EQ(m[1].pos, 2040u);
    EXPECT_EQ(m[1].end, 2999u);
    // A region both of whose ends find the same crossing is kept a region: its end is looked
    // for after the new start (here none is there, so it stays at its clamped value).
    EXPECT_EQ(m[2].pos, 2999u);
    EXPECT_EQ(m[2].end, 4999u);
    EXPECT_TRUE(m[2].is_region());
    EXPECT_EQ(app.undo_stack.back().label, "Zero-cross check");
}

TEST_F(RegionTools, ZeroCrossCheckNeverCollapsesOrInvertsARegion) {
    Samples x(100, 0.5f);
    x[50] = -0.5f;  // crossings (49, 50) and (50, 51)
    auto d = mono(x);
    d->markers = {make_marker(45, 49), make_marker(40, 60), make_marker(97, 98)};
    d->channels[0].edit()[99] = -0.5f;  // and (98, 99): the last pair of the sample
    set_doc(d);
    app.edit_zero_cross_check();
    const auto& m = app.doc->markers;
    EXPECT_EQ(m[0].pos, 49u);
    EXPECT_EQ(m[0].end, 50u);  // the end found after the new start
    EXPECT_EQ(m[1].pos, 49u);
    EXPECT_EQ(m[1].end, 50u);
    for (const Marker& r : m) EXPECT_TRUE(r.is_region()) << r.pos;
    // Both ends find the last pair: no room after the new start, the region is left alone.
    EXPECT_EQ(m[2].pos, 97u);
    EXPECT_EQ(m[2].end, 98u);
}

TEST_F(RegionTools, AutoRenameByRoughDrumClass) {
    auto d = mono(join({Samples(20, 0.3f), Samples(kRate / 2, 0.0f), sine(kRate / 2, 100),
                        sine(kRate / 2, 1000), sine(kRate / 5, 6000)}));
    const std::uint64_t a = 20, b = a + kRate / 2, c = b + kRate / 2, e = c + kRate / 2;
    d->markers = {make_marker(c, e, "z"), make_marker(0, a), make_marker(a, b), make_marker(b, c),
                  make_marker(e)};
    set_doc(d);
    app.edit_auto_rename();
    EXPECT_EQ(names(), (std::vector<std::string>{"Snare 1", "Hit 1", "Kick 1", "Kick 2", "Hat 1"}));
    EXPECT_EQ(app.undo_stack.back().label, "Auto rename all");
}

TEST_F(RegionTools, TriggerNoteModes) {
    auto d = mono(Samples(1000, 0.1f));
    for (std::uint64_t p : {300, 0, 100, 200, 400}) d->markers.push_back(make_marker(p, p + 50));
    d->markers.push_back(make_marker(0, 0));  // no span: keeps its note
    d->markers.back().trigger_note = 9;
    set_doc(d);
    auto notes = [&] {
        std::vector<int> out;
        for (const Marker& m : app.doc->markers) out.push_back(m.trigger_note ? *m.trigger_note : -1);
        return out;
    };
    app.edit_assign_trigger_notes(1);
    EXPECT_EQ(notes(), (std::vector<int>{65, 60, 62, 64, 67, 9}));
    app.edit_assign_trigger_notes(2);
    EXPECT_EQ(notes(), (std::vector<int>{68, 61, 63, 66, 70, 9}));
    app.edit_assign_trigger_notes(0);
    EXPECT_EQ(notes(), (std::vector<int>{63, 60, 61, 62, 64, 9}));
    app.edit_assign_trigger_notes(3);
    EXPECT_EQ(notes(), (std::vector<int>{-1, -1, -1, -1, -1, 9}));
    EXPECT_EQ(app.undo_stack.back().label, "Assign trigger notes");
}

TEST_F(RegionTools, NormalizeAllRegionsBringsEverySpanToTheLoudest) {
    Samples x(400, 0.0f);
    for (int i = 0; i < 100; ++i) x[i] = 0.5f;
    for (int i = 200; i < 300; ++i) x[i] = 0.25f;
    auto d = mono(x);
    d->markers = {make_marker(0, 100), make_marker(200, 300)};
    set_doc(d);
    app.command_normalize_regions();
    Samples y = app.doc->channels[0].to_vector();
    EXPECT_EQ(y[0], 0.5f);
    EXPECT_EQ(y[250], 0.5f);
    EXPECT_EQ(y[150], 0.0f);
    EXPECT_EQ(app.undo_stack.back().label, "Normalize all regions");
    // A selection that wholly holds only the second span: it is its own target.
    set_doc(mono(x));
    app.doc->markers = d->markers;
    app.selection = Selection{150, 350};
    app.command_normalize_regions();
    EXPECT_EQ(app.doc->channels[0].to_vector(), x);
}

TEST_F(RegionTools, NormalizeAllRegionsScalesOverlapsOnce) {
    Samples x(400, 0.0f);
    for (int i = 0; i < 100; ++i) x[i] = 0.5f;
    for (int i = 40; i < 60; ++i) x[i] = 0.25f;
    for (int i = 200; i < 300; ++i) x[i] = 1.0f;
    auto d = mono(x);
    // A nested region, and a point marker inside the outer region (its span runs to 200).
    d->markers = {make_marker(0, 100), make_marker(40, 60), make_marker(200, 300), make_marker(80)};
    set_doc(d);
    app.command_normalize_regions();
    Samples y = app.doc->channels[0].to_vector();
    EXPECT_EQ(y[10], 1.0f);   // outer span: gain 2
    EXPECT_EQ(y[50], 0.5f);   // inside both: the smaller gain 2, not 2 x 4
    EXPECT_EQ(y[90], 1.0f);   // outer region and the point marker's span: gain 2 once
    EXPECT_EQ(y[250], 1.0f);
    for (float v : y) EXPECT_LE(v, 1.0f);
}

TEST(NormalizeGainRuns, PiecewiseSmallestGain) {
    const std::vector<FrameRange> spans{{0, 100}, {40, 60}, {50, 300}, {500, 600}, {700, 700}};
    const std::vector<float> peaks{0.5f, 0.25f, 0.8f, 0.0f, 0.5f};
    const auto runs = normalize_gain_runs(spans, peaks, 1.0f, 250);
    const std::vector<GainRun> want{{0, 50, 2.0f}, {50, 250, 1.25f}};
    EXPECT_EQ(runs, want);
}

// Only a finite, positive gain has a place in the ordered set of gains: a span whose gain is
// NaN, infinite or zero (NaN or infinite target, infinite peak) is left alone instead of
// breaking the sweep or silencing the span.
TEST(NormalizeGainRuns, SpansWithoutAFiniteGainAreLeftAlone) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<FrameRange> spans{{0, 100}, {50, 150}};
    for (float target : {nan, inf}) {
        EXPECT_TRUE(normalize_gain_runs(spans, std::vector<float>{0.5f, 0.25f}, target, 200).empty())
            << target;
    }
    const std::vector<GainRun> first_only{{0, 100, 2.0f}};
    for (float peak : {nan, inf}) {
        EXPECT_EQ(normalize_gain_runs(spans, std::vector<float>{0.5f, peak}, 1.0f, 200), first_only)
            << peak;
    }
}

}  // namespace
}  // namespace dz
