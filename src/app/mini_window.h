// The mini window: the compact, always-on-top mode of the one main window, for recording
// while other programs have the screen. This is its core side — entering and leaving (the
// window commands and what is saved between them) and the pure values its body draws (clock
// text, meter widths, the strip's overview). The body itself is drawn by src/mini.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "doc/doc.h"

namespace dz {

struct AppState;

// The window as it was when the mini window was entered.
struct MiniSavedWindow {
    // 0: size saved; 1: size and position saved; 2: nothing saved (at start and after leaving).
    std::uint32_t tag = 2;
    std::pair<float, float> position{0.0f, 0.0f};  // outer top-left, window points
    std::pair<float, float> size{1167.0f, 476.0f};  // inner size, window points
    bool always_on_top = false;
};

// The strip's overview of the sample: 160 peaks, with the key it was built from.
struct MiniOverview {
    std::vector<float> values;
    std::uint64_t revision = 0;
    std::uint64_t length = 0;
    bool built = false;
};

inline constexpr std::size_t kMiniColumns = 160;
inline constexpr float kMiniMinWidth = 330.0f, kMiniMinHeight = 92.0f;
inline constexpr float kMiniWidth = 360.0f, kMiniHeight = 100.0f;

// Enters the mini window, or leaves it (Action::ToggleMiniWindow). Entering does nothing while
// a dialog is pending. The window commands go through the window port in the order the window
// system needs them: out of maximized first, sizes, then the level (entering); level, sizes,
// then the saved position (leaving).
void toggle_mini_window(AppState& app);

// The clock: "{mm}:{ss}.{mmm}" under an hour, "{hh}:{mm}:{ss}.{mmm}" from an hour on, of
// `frames` at `rate` (a rate of 0 counts as 1), milliseconds rounded half away from zero.
std::string mini_clock_text(double frames, std::uint32_t rate);
// The clock's value: the play position while playing, else the first channel's length.
double mini_clock_frames(const AppState& app);

// Width of a meter's bar on a track of `track` points: the level in dB over 60 dB of range;
// 1e-4 or less (and NaN) draws nothing.
float mini_meter_width(float level, float track);

// The overview's 160 peaks of `doc` (zeros without channels): per column the largest absolute
// sample over all channels, sampled at most about 200 times per channel; NaN is ignored.
std::vector<float> mini_overview_values(const Doc& doc);
// AppState::mini_overview, rebuilt when the document's revision or length changed.
const std::vector<float>& refresh_mini_overview(AppState& app);

}  // namespace dz
