// Screenshot check of the real program on a virtual display (run under xvfb-run): a project
// holding a four-second sine sweep with a marker, a region and a loop, saved in the Dual
// display with regions shown, is opened by the program; pixels at known places must show the
// spectrogram's bright line where the sweep's frequency lies (and dark away from it), the
// marker's head and name pill, the region's top band and pill, and the loop's band.
// Usage: dual_display_screenshot <dezoruv> [out.ppm]; status 0 when the pixels are right.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "doc/doc.h"
#include "one_take_project.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 4.0;
constexpr double kLength = kRate * kSeconds;
// Window pixels per point: the interface's zoom on a display of one pixel per window point.
constexpr float kZoom = 0.791f;

// A linear sweep from 500 Hz to 20 kHz, quiet so that the waveform over it stays a thin band.
double sweep_hz(double t) { return 500.0 + (20000.0 - 500.0) * t / kSeconds; }

dz::Doc sweep_doc() {
    dz::Doc doc;
    std::vector<float> s(static_cast<std::size_t>(kLength));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double phase = 2.0 * M_PI * (500.0 * t + (20000.0 - 500.0) / (2.0 * kSeconds) * t * t);
        s[i] = static_cast<float>(0.04 * std::sin(phase));
    }
    doc.channels = {dz::Channel(std::move(s))};
    doc.sample_rate = kRate;
    doc.title = "Sweep";
    dz::Marker hit, verse;
    hit.pos = kRate;
    hit.name = "Hit";
    verse.pos = kRate * 2;
    verse.end = kRate * 3;
    verse.name = "Verse";
    doc.markers = {hit, verse};
    doc.loops = {{kRate / 2, kRate * 3 / 2}};
    doc.take_revision();
    return doc;
}

}  // namespace

// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "program_check.h"

namespace {

using dz_shot::Picture;

int distance(dz::Color32 a, dz::Color32 b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
int brightness(dz::Color32 a) { return a.r + a.g + a.b; }
dz::Color32 over(dz::Color32 top, float alpha, dz::Color32 under) {
    return dz::mix(top, alpha, under, 1.0f - alpha);
}

struct Checks {
    int failures = 0;
    std::string report;
    void expect(bool ok, const std::string& what) {
        if (!ok) {
            ++failures;
            report += "  " + what + "\n";
        }
    }
};

bool black(dz::Color32 p) { return brightness(p) < 24; }

// The lanes in points, found in the picture rather than from the panels around them: the
// spectrogram's black top and bottom rows in columns late in the sample (past the marks, where
// the sweep lies high), and the first and last pixels unlike the margins' background on a row
// 30 % down (between the lane labels, above the waveform, away from the sweep at both ends).
std::optional<dz::ViewRect> find_lanes(const Picture& picture, const dz::ViewColors& colors) {
    std::vector<int> tops, bottoms;
    for (double share : {0.84, 0.86, 0.88, 0.90}) {
        const int x = static_cast<int>(share * picture.width);
        for (int y = 0; y + 2 < picture.height; ++y)
            if (black(picture.at(x, y)) && black(picture.at(x, y + 1)) && black(picture.at(x, y + 2))) {
                tops.push_back(y);
                break;
            }
        for (int y = picture.height - 1; y >= 2; --y)
            if (black(picture.at(x, y)) && black(picture.at(x, y - 1)) && black(picture.at(x, y - 2))) {
                bottoms.push_back(y);
                break;
            }
    }
    if (tops.size() < 3 || bottoms.size() < 3) return std::nullopt;
    std::sort(tops.begin(), tops.end());
    std::sort(bottoms.begin(), bottoms.end());
    const int top = tops[tops.size() / 2], bottom = bottoms[bottoms.size() / 2];
    const int row = top + (bottom - top) * 3 / 10;
    int left = -1, right = -1;
    for (int x = 2; x < picture.width / 2 && left < 0; ++x)
        if (distance(picture.at(x, row), colors.background) > 20) left = x;
    for (int x = picture.width - 3; x > picture.width / 2 && right < 0; --x)
        if (distance(picture.at(x, row), colors.background) > 20 && distance(picture.at(x, row), colors.panel) > 20) right = x;
    if (left < 0 || right < 0 || bottom - top < 100) return std::nullopt;
    return dz::ViewRect{static_cast<float>(left) / kZoom, static_cast<float>(top) / kZoom,
                        static_cast<float>(right + 1) / kZoom, static_cast<float>(bottom + 1) / kZoom};
}

Checks check(const Picture& picture) {
    Checks c;
    const dz::ViewColors colors = dz::ViewColors::dark();
    const std::optional<dz::ViewRect> found = find_lanes(picture, colors);
    if (!found) {
        c.expect(false, "no lanes with a spectrogram in the picture");
        return c;
    }
    const dz::ViewRect& lanes = *found;
    auto x_at = [&](double seconds) { return lanes.left + static_cast<float>(seconds / kSeconds) * lanes.width(); };
    // The pixel under a point; outside the picture (an early frame's lanes may sit at its
    // edge) reads as transparent black instead of reading past the picture.
    auto px = [&](float x, float y) {
        const int ix = static_cast<int>(std::floor(x * kZoom)), iy = static_cast<int>(std::floor(y * kZoom));
        if (ix < 0 || iy < 0 || ix >= picture.width || iy >= picture.height) return dz::Color32{};
        return picture.at(ix, iy);
    };
    const float centre = (lanes.top + lanes.bottom) / 2.0f;

    // The sweep: at 0.25 s and 3.6 s its frequency is the brightest row of the column (away from
    // the waveform band in the middle), and 60 points away the spectrogram is dark.
    for (double t : {0.25, 3.6}) {
        const float x = x_at(t);
        const float expected = lanes.bottom - static_cast<float>(sweep_hz(t) / (kRate / 2.0)) * lanes.height();
        float best_y = 0.0f;
        int best = -1;
        for (float y = lanes.top + 12.0f; y < lanes.bottom - 2.0f; y += 1.0f / kZoom) {
            if (std::fabs(y - centre) < 20.0f) continue;
            const int b = brightness(px(x, y));
            if (b > best) {
                best = b;
                best_y = y;
            }
        }
        c.expect(std::fabs(best_y - expected) <= 4.0f,
                 "sweep at " + std::to_string(t) + " s: brightest row " + std::to_string(best_y) + ", expected " +
                     std::to_string(expected));
        c.expect(px(x, best_y).r > 150, "sweep at " + std::to_string(t) + " s is not bright");
        const float far = expected + (expected < centre ? 60.0f : -60.0f);
        int darkest = 765;
        for (int dx = -3; dx <= 3; ++dx) darkest = std::min(darkest, brightness(px(x + static_cast<float>(dx) / kZoom, far)));
        c.expect(darkest < 60, "spectrogram away from the sweep at " + std::to_string(t) + " s is not dark");
    }

    // The marker at 1 s: its head (a filled circle) and its name pill.
    // Within a pixel or two: the lanes' edges are found to the pixel.
    auto near = [&](float x, float y, dz::Color32 color) {
        for (float dy = -1.5f; dy <= 1.5f; dy += 0.5f)
            for (float dx = -1.5f; dx <= 1.5f; dx += 0.5f)
                if (distance(px(x + dx, y + dy), color) < 12) return true;
        return false;
    };
    const float marker_x = x_at(1.0);
    c.expect(near(marker_x, lanes.top + 6.0f, colors.accent), "marker head");
    c.expect(near(marker_x + 6.5f, lanes.top + 6.0f, colors.selection), "marker pill");

    // The region from 2 s to 3 s: its top band over the tint and the spectrogram's top rows
    // (black), and its name pill.
    const float region_x = x_at(2.0);
    const dz::Color32 band = over(colors.accent, 0.85f, over(colors.accent, 0.1f, dz::opaque(0x000000)));
    int band_hits = 0;
    for (float x = region_x + 20.0f; x < x_at(3.0) - 20.0f; x += 10.0f) band_hits += distance(px(x, lanes.top + 2.0f), band) < 30;
    c.expect(band_hits >= 10, "region band (" + std::to_string(band_hits) + " hits)");
    c.expect(near(region_x + 6.5f, lanes.top + 16.0f, colors.selection), "region pill");

    // The loop from 0.5 s to 1.5 s: its band just above the lanes, over the ruler.
    const dz::Color32 loop_band = over(colors.warning, 0.7f, colors.panel);
    int loop_hits = 0;
    // The band is 4 points tall; the lanes' top edge is found to a pixel, so any row of it counts.
    auto in_band = [&](float x) {
        for (float dy = 1.0f; dy <= 4.0f; dy += 0.5f)
            if (distance(px(x, lanes.top - dy), loop_band) < 30) return true;
        return false;
    };
    for (float x = x_at(0.5) + 20.0f; x < x_at(1.5) - 20.0f; x += 10.0f) loop_hits += in_band(x);
    c.expect(loop_hits >= 10, "loop band (" + std::to_string(loop_hits) + " hits)");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dual_display_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    char folder_template[] = "/tmp/dz_dual_shot.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path folder = folder_template;
    const fs::path project = folder / "Sweep" / "Sweep.dezoruv";
    fs::create_directories(project.parent_path());
    int status = 2;
    if (dz_shot::write_one_take_project(project, sweep_doc(), dz::DisplayMode::Dual)) {
        Checks last;
        status = dz_shot::check_program_window(
            argv[1], project, folder,
            [&](const Picture& picture) {
                last = check(picture);
                return last.failures == 0;
            },
            argc > 2 ? argv[2] : nullptr);
        if (status != 0 && last.failures > 0) std::fprintf(stderr, "wrong pixels:\n%s", last.report.c_str());
    }
    fs::remove_all(folder);
    return status;
}
