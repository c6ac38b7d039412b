/*
 * Chooses the frequencies to label for a sample rate and scale, then maps each to a height, low
 * frequencies at the bottom edge. The logarithmic axis starts at 20 Hz, and both axes end at half
 * the sample rate.
 */
#include "spectrum/frequency_labels.h"

#include <cmath>

#include "base/float_text.h"
#include "base/numeric.h"

namespace dz {

std::string frequency_text(double hz) {
    if (hz == 0.0) return "0 Hz";
    if (hz >= 1000.0) return shortest_text(hz / 1000.0) + " kHz";
    return shortest_text(hz) + " Hz";
}

std::vector<FrequencyLabel> frequency_labels(float sample_rate, bool natural_scale, float top, float bottom) {
    const float nyquist = sample_rate * 0.5f;
    const float height = bottom - top;
    std::vector<double> values;
    if (natural_scale) {
        if (!(nyquist > 100.0f)) return {};
        values.push_back(100.0);
        for (double f : {200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
            if (f < nyquist) values.push_back(f);
    } else {
        double step = 10000.0;
        // The first step whose labels stand at least 34 points apart wins, else 10 kHz: 400 points
        // for 24000 Hz give 16.7 at 1 kHz, 33.3 at 2 kHz and 83.3 at 5 kHz, so 5 kHz.
        for (double candidate : {1000.0, 2000.0, 5000.0})
            if (height * static_cast<float>(candidate) / nyquist >= 34.0f) {
                step = candidate;
                break;
            }
        // A cap on the count: an absurd rate cannot make the list endless.
        for (double f = 0.0; f <= nyquist && values.size() < 4096; f += step) values.push_back(f);
    }
    std::vector<FrequencyLabel> out;
    out.reserve(values.size());
    for (double f : values) {
        const float fhz = static_cast<float>(f);
        const float t = natural_scale ? std::log(std::max(fhz / 20.0f, 1.0f)) / std::log(nyquist / 20.0f) : fhz / nyquist;
        const float y = bottom - clamp_nan(t, 0.0f, 1.0f) * height;
        out.push_back({f, frequency_text(f), clamp_nan(y, top + 7.0f, bottom - 7.0f)});
    }
    return out;
}

}  // namespace dz
