// Screenshot check of the real program on a virtual display (run under xvfb-run): the program
// is started on a stereo WAV this check writes, with a fresh home and config folder (so the
// default dark theme) and the dummy audio driver; its window's pixels are read back through
// X11 and pixels at known places must hold the lanes' background and the waveform colour.
// Writes the last picture as a PPM when given a path.
// Usage: program_screenshot <dezoruv> [out.ppm]; status 0 when the pixels are right.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "program_check.h"

namespace {

using namespace dz_shot;
// The top panel (top bar and transport bar, 86 points) and the status bar (32 points) around
// the central panel, in window pixels (0.791 per point).
constexpr float kTopRow = 86.0f * 0.791f, kBottomRow = 32.0f * 0.791f;

struct Check {
    double background = 0, waveform_left = 0, waveform_right = 0;
    dz::Color32 margin;
    bool ok = false;
};

// The share of pixels of colour `c` along row `y` of the lanes.
double share(const Picture& picture, const dz::ViewRect& lanes, int y, dz::Color32 c) {
    int hits = 0, total = 0;
    for (int x = static_cast<int>(lanes.left) + 40; x < static_cast<int>(lanes.right) - 30; x += 5, ++total)
        if (picture.at(x, y) == c) ++hits;
    return total ? static_cast<double>(hits) / total : 0.0;
}

Check check(const Picture& picture) {
    Check out;
    const dz::CentralLayout layout =
        dz::central_layout(dz::ViewRect{0.0f, kTopRow, static_cast<float>(picture.width),
                                        static_cast<float>(picture.height) - kBottomRow},
                           false, false, dz::DisplayMode::Waveform);
    if (!layout.usable) return out;
    const dz::ViewColors colors = dz::ViewColors::dark();
    const float band = layout.lanes.height() / 2.0f;
    const int left_centre = static_cast<int>(layout.lanes.top + band / 2.0f);
    const int right_centre = static_cast<int>(layout.lanes.top + band + band / 2.0f);
    // The right channel is quiet: near the top of its band there is only background.
    const int right_top = static_cast<int>(layout.lanes.top + band + 20.0f);
    out.background = share(picture, layout.lanes, right_top, colors.background);
    out.waveform_left = share(picture, layout.lanes, left_centre, colors.waveform);
    out.waveform_right = share(picture, layout.lanes, right_centre, colors.waveform);
    out.margin = picture.at(static_cast<int>(layout.margin.left) + 20, right_top);
    out.ok = out.background > 0.8 && out.waveform_left > 0.8 && out.waveform_right > 0.8 &&
             out.margin == colors.background;
    return out;
}

int run(const char* program, const char* out_path) {
    char folder_template[] = "/tmp/dz_program_shot.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path folder = folder_template;
    const fs::path sample = folder / "Stereo.wav";
    int status = 2;
    if (!write_stereo_wav(sample)) {
        std::fprintf(stderr, "could not write %s\n", sample.c_str());
    } else {
        Check last;
        status = check_program_window(
            program, sample, folder,
            [&](const Picture& picture) {
                last = check(picture);
                return last.ok;
            },
            out_path);
        std::printf("background %.2f, waveform %.2f / %.2f, margin (%d %d %d)\n", last.background, last.waveform_left,
                    last.waveform_right, last.margin.r, last.margin.g, last.margin.b);
    }
    fs::remove_all(folder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: program_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : nullptr);
}
