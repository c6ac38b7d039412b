// The frequency labels in the left margin of the Spectrum display: which frequencies are
// labelled on the linear or logarithmic axis, their texts and heights. Pure; any thread.
#pragma once
#include <string>
#include <vector>

namespace dz {

struct FrequencyLabel {
    double hz = 0.0;
    std::string text;
    float y = 0.0f;  // vertical centre of the text
};

// "0 Hz", "500 Hz", "5 kHz", "10 kHz": numbers in their shortest decimal form.
std::string frequency_text(double hz);

// The labels for lanes from `top` to `bottom` (points) at a sample rate.
std::vector<FrequencyLabel> frequency_labels(float sample_rate, bool natural_scale, float top, float bottom);

}  // namespace dz
