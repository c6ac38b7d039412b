// Detect BPM, Detect beats and Auto slice as commands on the window's state.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/test_app.h"

namespace dz {
namespace {

constexpr std::uint32_t kRate = 44100;

// Clicks (a 3 ms decaying 2 kHz burst) every `period` samples from `first`.
std::vector<float> clicks(std::uint64_t length, double period, double first = 0.0) {
    std::vector<float> x(length, 0.0f);
    // This is 132 samples at 44100 Hz. The envelope falls by a factor of e every quarter of that,
    // 33 samples, so a burst has faded to about 2% when it is cut off.
    const std::uint64_t burst = kRate * 3 / 1000;
    // `t` stays fractional and only the start is rounded, so rounding errors do not add up over
    // many clicks. A click exactly at `length` is left out: length 66150 with period 22050 gives
    // three, at 0, 22050 and 44100.
    for (double t = first; t < double(length); t += period) {
        const auto start = static_cast<std::uint64_t>(std::llround(t));
        for (std::uint64_t i = 0; i < burst && start + i < length; ++i)
            x[start + i] = 0.8f * float(std::exp(-double(i) / (burst / 4.0)) *
                                        std::sin(2.0 * std::numbers::pi * 2000.0 * double(i) / kRate));
    }
    return x;
}

DocPtr stereo(const std::vector<float>& x) {
    auto d = std::make_shared<Doc>();
    d->channels = {Channel(x), Channel(x)};
    return d;
}

Marker tempo_marker(std::uint64_t pos, float bpm) {
    Marker m = make_marker(pos);
    m.bpm = bpm;
    return m;
}

class AnalysisCommands : public TestApp {};

// A beat is 26460 samples, so the document is 423360 samples or 9.6 s long, and 16 beats in 9.6 s
// make exactly 100 BPM. The result has to reach the status text, the window's tempo and the
// document's tempo under a single undo step.
TEST_F(AnalysisCommands, DetectBpmOnSixteenBeatsIsExactFromTheLoopLength) {
    const double period = kRate * 0.6;  // 100 BPM
    set_doc(stereo(clicks(std::uint64_t(period * 16), period)));
    app.command_detect_bpm();
    EXPECT_EQ(app.status.text,
              "Detected 100.00 BPM, from the loop length; Dezoruv's tempo is now 100.00");
    EXPECT_EQ(app.bpm, 100.0f);
    EXPECT_EQ(app.doc->tempo, 100.0f);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Detect BPM");
}

TEST_F(AnalysisCommands, DetectBpmReadsOnlyTheSelection) {
    // 30 s of clicks; a selection of exactly 16 beats starting on a click.
    const double period = kRate * 0.6;
    set_doc(stereo(clicks(30 * kRate, period, 1000.0)));
    // The selection ends at 1000 + 423360 = 424360, the same 16-beat length as in the test above,
    // while the document runs on to 1323000.
    app.selection = Selection{1000, 1000 + std::uint64_t(period * 16)};
    app.command_detect_bpm();
    EXPECT_EQ(app.status.text,
              "Detected 100.00 BPM, from the loop length; Dezoruv's tempo is now 100.00");
    // The whole 8-second sample is close but not snapped.
    set_doc(stereo(clicks(8 * kRate, period)));
    app.selection.reset();
    app.command_detect_bpm();
    // 352800 samples hold 13.33 beats of 26460, so the length is no whole number of beats; taking
    // it for 13 would give 97.5 BPM. Hence the tolerance here and the status text without the loop
    // length.
    EXPECT_NEAR(app.bpm, 100.0f, 1.0f);
    EXPECT_EQ(app.status.text.find(", from the loop length"), std::string::npos);
}

TEST_F(AnalysisCommands, DetectBpmOnShortOrSilentAudioSaysSoAndChangesNothing) {
    for (auto d : {stereo(std::vector<float>(10 * kRate, 0.0f)),
                   stereo(clicks(std::uint64_t(1.9 * kRate), kRate * 0.5))}) {
        set_doc(d);
        // Neither input has this tempo, so a failed detection that still wrote one would show.
        app.bpm = 133.0f;
        app.command_detect_bpm();
        EXPECT_EQ(app.status.text,
                  "Could not detect the BPM (the audio is too short or has no clear beat)");
        EXPECT_EQ(app.bpm, 133.0f);
        EXPECT_TRUE(app.undo_stack.empty());
        // This compares pointers: the window must still hold the very same document, not an equal
        // copy.
        EXPECT_EQ(app.doc, d);
    }
}

TEST_F(AnalysisCommands, DetectBeatsMakesBeatRegionsAndDerivesTheTempo) {
    // 114660 samples hold six clicks, at 0, 22050, 44100, 66150, 88200 and 110250.
    auto d = stereo(clicks(std::uint64_t(kRate * 2.6), 22050));
    d->markers = {make_marker(10, 500, "old region"), make_marker(70, std::nullopt, "old marker"),
                  tempo_marker(100, 90.0f)};
    set_doc(d);
    app.command_detect_beats();
    const auto& m = app.doc->markers;
    ASSERT_EQ(m.size(), 1u + 6u);
    EXPECT_EQ(m[0].bpm, 90.0f);  // the tempo-change marker stays, ahead of the new regions
    // Beats are reported somewhat ahead of the clicks, for example 21780 for the one at 22050. The
    // starts are all multiples of 220 samples.
    const std::vector<std::uint64_t> starts{0, 21780, 43780, 65780, 87780, 110000};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Marker& r = m[1 + i];
        EXPECT_EQ(r.pos, starts[i]);
        // The regions leave no gaps: each ends where the next starts, and the last one runs to the
        // end of the document.
        EXPECT_EQ(r.end, i + 1 < starts.size() ? starts[i + 1] : app.doc->length());
        EXPECT_EQ(r.name, i % 4 == 0 ? "Downbeat" : "Beat");
        EXPECT_EQ(r.purpose, i % 4 == 0 ? Purpose::Downbeat : Purpose::Beat);
    }
    EXPECT_EQ(app.doc->downbeat, 0u);
    // The expected tempo follows the detected starts, not the clicks: 110000 / 5 = 22000 samples a
    // beat, about 120.27 BPM rather than 120.
    EXPECT_FLOAT_EQ(app.doc->tempo, float(44100.0 * 60.0 / 22000.0));
    EXPECT_EQ(app.bpm, app.doc->tempo);
    EXPECT_EQ(app.undo_stack.back().label, "Detect beats");
}

// Three onsets leave only two gaps between beats. The regions are still made, but the tempo set
// beforehand stays in both the document and the window.
TEST_F(AnalysisCommands, DetectBeatsWithThreeOnsetsKeepsTheTempo) {
    auto d = stereo(clicks(22050 * 3, 22050));
    d->tempo = 97.0f;
    set_doc(d);
    app.command_detect_beats();
    EXPECT_EQ(app.doc->markers.size(), 3u);
    EXPECT_EQ(app.doc->tempo, 97.0f);
    EXPECT_EQ(app.bpm, 97.0f);
}

TEST_F(AnalysisCommands, AutoSliceNumbersRegionsAndKeepsTempoChangesFirst) {
    auto d = stereo(clicks(kRate, 11025, 5000));
    d->markers = {make_marker(0, 100, "x"), tempo_marker(300, 140.0f)};
    set_doc(d);
    ASSERT_TRUE(app.edit_auto_slice(2));
    const auto& m = app.doc->markers;
    ASSERT_GE(m.size(), 4u);
    // The tempo change at 300 comes before the region starting at 0, so the list is not in order
    // of position. With one such marker in front, a region's index equals its number.
    EXPECT_EQ(m[0].bpm, 140.0f);
    for (std::size_t i = 1; i < m.size(); ++i) {
        EXPECT_EQ(m[i].name, fmt::format("Region #{}", i));
        EXPECT_EQ(m[i].purpose, Purpose::Basic);
        EXPECT_TRUE(m[i].is_region());
    }
    // The first click is at 5000, yet the first region starts at 0, so the lead-in belongs to a
    // slice too.
    EXPECT_EQ(m[1].pos, 0u);
    EXPECT_EQ(m.back().end, app.doc->length());
    EXPECT_EQ(app.undo_stack.back().label, "Auto slice");
    // Silence: only the tempo-change markers stay.
    set_doc([&] {
        auto s = stereo(std::vector<float>(5000, 0.0f));
        s->markers = {make_marker(0, 100), tempo_marker(300, 140.0f), make_marker(7)};
        return s;
    }());
    app.edit_auto_slice(1);
    ASSERT_EQ(app.doc->markers.size(), 1u);
    EXPECT_EQ(app.doc->markers[0].bpm, 140.0f);
}

}  // namespace
}  // namespace dz
