// The Detect BPM command's hand-over of its result: the document keeps the detected value as it
// came, the window's base tempo takes it rounded to three decimals, and a refused edit (input
// being captured) still sets the base tempo and reports.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "support/test_app.h"

namespace dz {
namespace {

constexpr std::uint32_t kRate = 44100;

// Short 2 kHz bursts every `period` samples.
DocPtr click_doc(std::uint64_t length, double period) {
    std::vector<float> x(length, 0.0f);
    for (double t = 0.0; t < double(length); t += period) {
        const auto start = static_cast<std::uint64_t>(std::llround(t));
        for (std::uint64_t i = 0; i < 132 && start + i < length; ++i)
            x[start + i] = 0.8f * float(std::exp(-double(i) / 33.0) *
                                        std::sin(2.0 * std::numbers::pi * 2000.0 * double(i) / kRate));
    }
    auto d = std::make_shared<Doc>();
    d->channels = {Channel(x), Channel(x)};
    return d;
}

class DetectBpmCommand : public TestApp {};

TEST_F(DetectBpmCommand, DocumentKeepsTheRawValueAndTheBaseTempoItsThreeDecimalRounding) {
    // 8 s at 103 BPM: no whole number of beats fits within 2 %, so the sweep's own value (a
    // sum of 0.05 steps in single precision, not a round number) is the result.
    set_doc(click_doc(8 * kRate, kRate * 60.0 / 103.0));
    app.command_detect_bpm();
    const float raw = app.doc->tempo;
    ASSERT_NE(raw, 120.0f) << app.status.text;
    EXPECT_NEAR(raw, 103.0f, 1.5f);
    const float rounded = std::round(raw * 1000.0f) / 1000.0f;
    ASSERT_NE(raw, rounded) << "the case needs a value with more than three decimals";
    EXPECT_EQ(app.bpm, rounded);
    EXPECT_EQ(app.status.text,
              fmt::format("Detected {:.2f} BPM; Dezoruv's tempo is now {:.2f}", raw, rounded));
    EXPECT_EQ(app.undo_stack.back().label, "Detect BPM");
}

TEST_F(DetectBpmCommand, WhileCapturingTheBaseTempoStillChangesButTheDocumentDoesNot) {
    auto d = click_doc(std::uint64_t(kRate * 0.6 * 16), kRate * 0.6);  // 16 beats at 100 BPM
    d->tempo = 87.0f;
    set_doc(d);
    app.bpm = 87.0f;
    app.capturing = true;
    app.command_detect_bpm();
    EXPECT_EQ(app.bpm, 100.0f);
    EXPECT_EQ(app.doc, d);
    EXPECT_EQ(app.doc->tempo, 87.0f);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.status.text,
              "Detected 100.00 BPM, from the loop length; Dezoruv's tempo is now 100.00");
}

}  // namespace
}  // namespace dz
