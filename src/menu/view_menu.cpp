// The View menu and its Display settings submenu.
#include <fmt/format.h>

#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

namespace {

// Builds 31 rows in a fixed order, rebuilt with the menu so that the marks follow the current
// settings. The small lambdas capture by reference, which is fine because they are called only
// before this function returns.
std::vector<MenuEntry> display_settings(const AppState& app) {
    const SpecSettings& spec = app.spec;
    // The same enum value is sent as the action's code and compared with the current mode, so the
    // filled circle and the effect of a click cannot drift apart. The gradient rows below work the
    // same way.
    auto lanes = [&](std::string_view label, WaveformMode mode) {
        return circle(label, Action::with_code(Action::SetWaveformChannels, static_cast<std::uint32_t>(mode)),
                      app.wf_mode == mode);
    };
    auto gradient = [&](std::string_view label, SpecGradient g) {
        return circle(label, Action::with_code(Action::SetSpectrumGradient, static_cast<std::uint32_t>(g)),
                      spec.gradient == g);
    };
    // Here the code and the flag are separate arguments, so each call has to pair a code with the
    // field that this code toggles.
    auto option = [&](std::string_view label, std::uint32_t code, bool on) {
        return tick(label, "", Action::with_code(Action::ToggleSpectrumOption, code), on);
    };

    std::vector<MenuEntry> rows{
        MenuEntry::header("Waveform channels"),
        lanes("Stacked", WaveformMode::Stacked),
        lanes("Mono", WaveformMode::Mono),
        lanes("Multichannel", WaveformMode::Superimposed),
        lanes("Overlay", WaveformMode::Overlay),
        lanes("Left", WaveformMode::Left),
        lanes("Right", WaveformMode::Right),
        MenuEntry::header("Spectrum precision"),
    };
    // Doubling from 32 up to and including 8192 gives nine rows. The action carries the band count
    // itself, not the row's place in the list. A current count that is not one of these powers of
    // two leaves all nine circles empty.
    for (std::uint64_t bands = 32; bands <= 8192; bands *= 2)
        rows.push_back(circle(fmt::format("{} bands", bands),
                              Action::with_index(Action::SetSpectrumBands, bands), spec.bands == bands));
    // The headers are also the places where a tall list can be split. This list is 953 high; a
    // split at this header gives parts of 525 and 432, while the headers before and after it leave
    // taller parts of 739 and 677. With room for at least 525 but less than 953, the second column
    // starts here.
    rows.push_back(MenuEntry::header("Spectrum"));
    rows.push_back(option("Natural scale", 0, spec.natural_scale));
    rows.push_back(option("Natural weighting", 1, spec.natural_weight));
    rows.push_back(option("Enhanced frequency/time", 2, spec.enhanced));
    rows.push_back(option("Draft", 3, spec.draft));
    rows.push_back(MenuEntry::header("Spectrum gradient"));
    rows.push_back(gradient("Violet heat", SpecGradient::VioletHeat));
    rows.push_back(gradient("12 dB steps", SpecGradient::Steps12dB));
    rows.push_back(gradient("Charcoal", SpecGradient::Charcoal));
    rows.push_back(gradient("Furnace", SpecGradient::Furnace));
    rows.push_back(gradient("Deeper furnace", SpecGradient::DeeperFurnace));
    rows.push_back(gradient("Glacier", SpecGradient::Glacier));
    rows.push_back(gradient("Temperature", SpecGradient::Temperature));
    rows.push_back(gradient("The Matrix", SpecGradient::Matrix));
    return rows;
}

}  // namespace

// The rows keep their number and order from frame to frame, so "Display settings" stays row 3 and
// an open path through it survives the rebuild.
std::vector<MenuEntry> build_view_menu(const AppState& app) {
    // A tick rather than a circle, because the display can be switched off again by clicking it.
    // At most one of these ticks is on, since each compares the one current display with its own
    // mode.
    auto display = [&](std::string_view label, std::string_view shortcut, DisplayMode mode) {
        // Choosing the ticked display again returns to the plain waveform, which has no item.
        return tick(label, shortcut, Action::with_code(Action::SetDisplay, static_cast<std::uint32_t>(mode)),
                    app.display == mode);
    };
    auto time_format = [&](std::string_view label, TimeFormat format) {
        return circle(label, Action::with_code(Action::SetTimeFormat, static_cast<std::uint32_t>(format)),
                      app.time_fmt == format);
    };
    // The marked rows show the present state, but the last label names the theme a click leads to,
    // so it changes with dark_theme.
    return {
        MenuEntry::header("Audio"),
        display("Spectrum", "S", DisplayMode::Spectrum),
        display("Dual view", "", DisplayMode::Dual),
        MenuEntry::submenu("Display settings", display_settings(app), true),
        MenuEntry::header("Regions"),
        tick("Markers and regions", "", Action::ToggleShowRegions, app.show_regions),
        tick("Loop", "", Action::ToggleShowLoop, app.show_loop),
        MenuEntry::header("Time"),
        time_format("Beats and bars", TimeFormat::Bars),
        time_format("Seconds", TimeFormat::Seconds),
        time_format("Samples", TimeFormat::Samples),
        MenuEntry::header("Misc"),
        tick("Scroller above", "", Action::ToggleScrollerAbove, app.scroller_above),
        tick("Background gradient", "", Action::ToggleBackgroundGradient, app.bg_gradient),
        tick("Invert grid", "", Action::ToggleInvertGrid, app.invert_grid),
        MenuEntry::header("Window"),
        tick("Compact view", "Shift+Ctrl+M", Action::ToggleMiniWindow, app.mini_mode),
        tick("Always on top", "Shift+Ctrl+T", Action::ToggleAlwaysOnTop, app.always_on_top),
        MenuEntry::separator(),
        item(app.dark_theme ? "Switch to light theme" : "Switch to dark theme", "", Action::ToggleTheme),
    };
}

}  // namespace dz
