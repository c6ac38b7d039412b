// The status bar and the ":" command line.
//
// Index of this file:
//   [SECTION] Texts of the left part
//   [SECTION] The command line
//   [SECTION] The zoom slider
//   [SECTION] Drawing
#include "toolbar/status_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/status.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts of the left part
// ---------------------------------------------------------------------------------------------

namespace {

double rate_of(const Doc& doc) { return doc.sample_rate != 0 ? static_cast<double>(doc.sample_rate) : 1.0; }

}  // namespace

std::string format_label(const Doc& doc) {
    const char* depth = doc.depth == Depth::Float32 ? "32-bit float" : "16-bit int";
    const std::size_t n = doc.channels.size();
    // A six-channel file is not "Stereo": name the count, and say when there is no audio.
    std::string channels = n == 0   ? std::string("No audio")
                           : n == 1 ? std::string("Mono")
                           : n == 2 ? std::string("Stereo")
                                    : fmt::format("{} channels", n);
    return fmt::format("{} Hz \xC2\xB7 {} \xC2\xB7 {}", doc.sample_rate, depth, channels);
}

std::string size_label(const Doc& doc) {
    const double seconds = doc.channels.empty() ? 0.0 : static_cast<double>(doc.length()) / rate_of(doc);
    const double mib = static_cast<double>(doc_audio_bytes(doc)) / 1048576.0;
    return fmt::format("\xC2\xB7  {:.2f} s  \xC2\xB7  {:.1f} MB", seconds, mib);
}

std::optional<std::string> selection_label(const AppState& app) {
    if (!app.selection || app.selection->first >= app.selection->second) return std::nullopt;
    const auto [start, end] = *app.selection;
    const double seconds = static_cast<double>(end - start) / rate_of(*app.doc);
    return fmt::format("Selection {}  ({:.3f} s)", app.format_position(static_cast<double>(start)), seconds);
}

std::optional<std::string> record_state_label(const AppState& app) {
    if (!app.recording) return std::nullopt;
    const char* state = app.record_paused ? "paused (Space to resume)"
                        : app.capturing   ? "recording"
                                          : "waiting for input";
    return fmt::format("\xE2\x97\x8F {}", state);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The command line
// ---------------------------------------------------------------------------------------------

namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length in bytes. A byte that does not start a
// well-formed sequence counts as one code point of its own that is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t c = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    return {c, len};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    std::size_t first = 0;
    while (first < s.size()) {
        const auto [c, len] = decode_at(s, first);
        if (!is_white_space(c)) break;
        first += len;
    }
    std::size_t end = first, last_end = first;
    while (end < s.size()) {
        const auto [c, len] = decode_at(s, end);
        end += len;
        if (!is_white_space(c)) last_end = end;
    }
    return s.substr(first, last_end - first);
}

std::string_view first_word(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto [c, len] = decode_at(s, i);
        if (is_white_space(c)) break;
        i += len;
    }
    return s.substr(0, i);
}

namespace {

bool doc_has_audio(const AppState& app) { return app.doc && app.doc->length() > 0; }

void run_disinterleave(AppState& app) {
    app.record_speed.reset();
    if (app.disinterleave_armed) {
        app.disinterleave_armed = false;
        app.set_status("Disinterleave cancelled");
    } else if (!doc_has_audio(app)) {
        app.set_status("Disinterleave needs something already recorded to splice with");
    } else if (app.recording) {
        app.set_status("Stop recording first, then enter :disinterleave");
    } else {
        app.disinterleave_armed = true;
        app.set_status(disinterleave_armed_text());
    }
}

void run_speed(AppState& app, std::string_view word, double factor, std::string_view name) {
    if (app.record_speed == factor) {
        app.record_speed.reset();
        app.set_status(fmt::format("{} cancelled", word));
    } else if (app.recording) {
        app.set_status(fmt::format("Stop recording first, then enter :{}", word));
    } else {
        app.disinterleave_armed = false;
        app.record_speed = factor;
        app.set_status(fmt::format("Press Record: the take is turned into {} speed when you stop", name));
    }
}

}  // namespace

std::string disinterleave_armed_text() {
    return "Disinterleave: press Record, and the new audio is interleaved with the sample when you stop";
}

void run_command_line(AppState& app, std::string_view text) {
    app.command_open = false;
    const std::string_view line = trim_white_space(text);
    if (line.empty()) return;
    const std::string_view word = first_word(line);
    if (word == "disinterleave") {
        run_disinterleave(app);
    } else if (word == "halfspeed") {
        run_speed(app, word, 2.0, "half");
    } else if (word == "doublespeed") {
        run_speed(app, word, 0.5, "double");
    } else {
        app.set_status(fmt::format("Unknown command: {}", line));
    }
}

void step_command_line(AppState& app, const CommandLineKeys& keys) {
    if (keys.had_focus && (keys.escape || (keys.backspace && keys.text_was_empty))) {
        app.command_open = false;
    } else if (keys.enter && keys.lost_focus) {
        const std::string text = app.command_text;
        run_command_line(app, text);
    } else if (keys.lost_focus && !keys.focus_pending) {
        app.command_open = false;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The zoom slider
// ---------------------------------------------------------------------------------------------

namespace {

// The slider's scale: ln of the widest zoom ratio, never 0.
double zoom_span(double length) { return std::log(std::max(length / 16.0, 1.0001)); }

}  // namespace

double zoom_slider_length(const Doc& doc) {
    const std::uint64_t n = doc.length();
    return n == 0 ? 1.0 : static_cast<double>(n);
}

bool zoom_slider_active(const Doc& doc) { return doc.length() >= 17; }

float zoom_slider_fraction(double length, double view_len) {
    const double ratio = std::max(length / std::max(view_len, 1.0), 1.0);
    const double f = std::log(ratio) / zoom_span(length);
    return static_cast<float>(std::clamp(f == f ? f : 0.0, 0.0, 1.0));
}

void zoom_from_slider(AppState& app, float fraction) {
    // An inert slider never zooms: below 17 samples the scale has no room to move in.
    if (!zoom_slider_active(*app.doc)) return;
    const double length = zoom_slider_length(*app.doc);
    const double f = std::clamp(fraction == fraction ? static_cast<double>(fraction) : 0.0, 0.0, 1.0);
    const double n = length * std::exp(-zoom_span(length) * f);
    const double p = app.playhead();
    const double anchor = p >= app.view_start && p <= app.view_start + app.view_len && app.view_len > 0.0
                              ? (p - app.view_start) / app.view_len
                              : 0.5;
    app.view_start = app.view_start + app.view_len * anchor - anchor * n;
    app.view_len = n;
    const double c = static_cast<double>(app.doc->length());
    app.view_len = std::clamp(app.view_len, 16.0, c);
    app.view_start = std::clamp(app.view_start, 0.0, std::max(c - app.view_len, 0.0));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

}  // namespace dz
