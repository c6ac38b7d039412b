// The main view drawn by the program's painter, which leaves out what the window's clear already
// shows, paints the lanes' bottom layers (fills, grid, centre lines, bars) as one picture in
// memory and covers other bars with fewer, larger triangles, gives the pixels of the same view
// drawn shape by shape by the renderer, to within the rounding of a colour level or two and
// of the odd pixel centre lying exactly on an edge: recordings in their three phases (the view
// fixed, growing with the take, sliding along it), silence, loud and clipped audio, a
// selection, stacked and mono lanes, both themes, the gradient and the inverted grid, at the
// interface zoom, 1× and 2×, at the benchmark's window sizes and others. Regions lying tens
// deep over one another, drawn as one stack of tints, give the pixels of every region's tint
// and band drawn one after the other, and so do stacks whose edges lie a hair beside pixel
// centres.
//
// Needs an OpenGL 3 context: run under xvfb-run (software OpenGL). Both pictures are drawn into
// framebuffer objects and read back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/area_render.h"
#include "platform/ui_fonts.h"
#include "../stack_layers.h"
#include "support/offscreen_gl.h"
#include "support/test_app.h"
#include "ui/central_panel.h"
#include "ui/frame.h"
#include "ui/imgui_painter.h"
#include "ui/marks.h"
#include "ui/meters.h"

namespace dz {
namespace {

constexpr int kLargest = 1920;

// The painter drawing every shape as it is given, through the renderer: each fill, and the
// bars as the mesh of their rectangles.
class EveryShapePainter : public ImDrawListPainter {
public:
    using ImDrawListPainter::ImDrawListPainter;
    void rect_filled_on_clear(const ViewRect& rect, Color32 color) override { rect_filled(rect, color, 0.0f); }
    void bars(std::span<const PaintBar> bars, Color32 color) override { Painter::bars(bars, color); }
    void stacked_fills(std::span<const StackedFill> layers, float top, float cap_bottom, float bottom) override {
        for (const StackedFill& layer : layers) {
            rect_filled({layer.x0, top, layer.x1, bottom}, layer.body, 0.0f);
            rect_filled({layer.x0, top, layer.x1, cap_bottom}, layer.cap, 0.0f);
        }
    }
    void begin_picture(const ViewRect&) override {}
    void end_picture() override {}
};

class LanesPixelsGlTest : public TestApp {
protected:
    using Paint = std::function<void(Painter&)>;

    static void SetUpTestSuite() {
        if (!gl_.open("lanes pixels") || !gl_.start_toolkit()) return;
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        if (!load_ui_fonts(kUiZoom).ok()) return;
        for (test::GlTarget* target : {&given_, &program_}) *target = gl_.make_target(kLargest);
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (ready_)
            for (test::GlTarget* target : {&given_, &program_}) gl_.drop(*target);
        gl_.close();
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "no OpenGL 3 context (run under xvfb-run)";
    }

    // The main view over the whole window, as the shell lays it out.
    void paint_view(Painter& painter) {
        const ImGuiIO& io = ImGui::GetIO();
        const ViewColors colors = ViewColors::for_theme(app.dark_theme);
        const ViewRect region{0.0f, 60.0f, io.DisplaySize.x, io.DisplaySize.y - 30.0f};
        const CentralLayout layout = central_layout(region, false, false, app.display);
        paint_backgrounds(app, painter, layout, colors);
        CentralPanelHooks hooks;
        hooks.marks = draw_markers_and_regions;
        hooks.meters = paint_meters;
        paint_main_view(app, painter, layout, colors, hooks);
    }

    // One frame of `paint` over the whole window, painted by a painter of type P and drawn
    // whole (cleared to the panels' colour, as the shell does) into `target`.
    template <typename P>
    void draw_frame(const test::GlTarget& target, int width, int height, float zoom, const Paint& paint) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(width) / zoom, static_cast<float>(height) / zoom);
        io.DisplayFramebufferScale = ImVec2(exact_framebuffer_scale(io.DisplaySize.x, width),
                                            exact_framebuffer_scale(io.DisplaySize.y, height));
        io.DeltaTime = 1.0f / 60.0f;
        apply_visuals(app.dark_theme);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##central", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        {
            P painter(ImGui::GetWindowDrawList());
            paint(painter);
        }
        ImGui::End();
        ImGui::Render();
        const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        gl_.bind(target);
        glViewport(0, 0, width, height);
        render_whole(*ImGui::GetDrawData(), clear);
        gl_.unbind();
    }

    // Draws a frame of `paint` (the view when none is given) both ways and compares: every
    // colour channel within `levels` of the given picture, but for at most kEdgePixels pixels
    // whose centres lie on a shape's edge, where the two rasterizers' rounding decides. The
    // message names the first pixel further off.
    ::testing::AssertionResult same_pixels(int width, int height, float zoom, int levels = 2, Paint paint = {}) {
        if (!paint) paint = [this](Painter& painter) { paint_view(painter); };
        constexpr std::size_t kEdgePixels = 8;
        draw_frame<EveryShapePainter>(given_, width, height, zoom, paint);
        draw_frame<ImDrawListPainter>(program_, width, height, zoom, paint);
        const std::vector<unsigned char> given = gl_.read(given_, width, height), program = gl_.read(program_, width, height);
        std::size_t differ = 0, first = 0;
        int worst = 0;
        for (std::size_t i = 0; i < given.size(); i += 4) {
            int off = 0;
            for (std::size_t k = 0; k < 3; ++k) off = std::max(off, std::abs(given[i + k] - program[i + k]));
            worst = std::max(worst, off);
            if (off > levels && differ++ == 0) first = i / 4;
        }
        if (differ <= kEdgePixels) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << differ << " pixels differ by more than " << levels << " levels (at most " << worst
               << "), the first at x " << first % static_cast<std::size_t>(width) << ", y "
               << height - 1 - static_cast<int>(first / static_cast<std::size_t>(width)) << " from the top";
    }

    static inline test::OffscreenGl gl_;
    static inline test::GlTarget given_, program_;
    static inline bool ready_ = false;
};

enum class Sound { Tone, Silence, Clipped, Bursts };

// `seconds` of stereo at 48 kHz: a 440 Hz tone swelling and fading, silence, a tone driven
// past full scale, or short bursts of noise between silences.
DocPtr sound(Sound kind, double seconds, std::size_t channels = 2) {
    constexpr double rate = 48000.0;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double tone = std::sin(2.0 * M_PI * 440.0 * t);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        switch (kind) {
            case Sound::Tone: samples[i] = static_cast<float>(0.5 * (0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t)) * tone); break;
            case Sound::Silence: samples[i] = 0.0f; break;
            case Sound::Clipped: samples[i] = static_cast<float>(1.6 * tone); break;
            case Sound::Bursts: samples[i] = std::fmod(t, 0.4) < 0.05 ? static_cast<float>(white) : 0.0f; break;
        }
    }
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = static_cast<std::uint32_t>(rate);
    doc->channels.assign(channels, Channel(samples));
    doc->take_revision();
    return doc;
}

// The view auto-scroll gives a recording `seconds` long: its last 5 to 30 seconds.
void recording_view(AppState& app, double extra_frames = 0.0) {
    const double length = static_cast<double>(app.doc->length()) + extra_frames;
    const double rate = static_cast<double>(app.doc->sample_rate);
    app.view_len = std::clamp(length, 5.0 * rate, 30.0 * rate);
    app.view_start = std::max(length - app.view_len, 0.0);
}

struct Zoom {
    const char* name;
    float pixels_per_point;
};
constexpr Zoom kZooms[] = {{"interface zoom", kUiZoom}, {"1x", 1.0f}, {"2x", 2.0f}};

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{1900, 1100}, {1600, 1000}, {1167, 476}, {1433, 861}};

TEST_F(LanesPixelsGlTest, RecordingInEachPhaseDrawsTheGivenPixels) {
    struct Case {
        const char* name;
        Sound kind;
        double seconds;
    } cases[] = {{"view fixed", Sound::Tone, 3.2},
                 {"view growing", Sound::Tone, 12.345},
                 {"view sliding", Sound::Tone, 41.7},
                 {"silence", Sound::Silence, 17.0},
                 {"clipped", Sound::Clipped, 8.5},
                 {"bursts", Sound::Bursts, 33.3}};
    app.recording = true;
    app.auto_scroll = true;
    for (const Case& c : cases) {
        set_doc(sound(c.kind, c.seconds));
        for (const bool dark : {true, false}) {
            app.dark_theme = dark;
            for (const Zoom& zoom : kZooms)
                for (const Size& size : kSizes)
                    for (const double extra : {0.0, 801.3}) {  // two frames of a recording in a row
                        recording_view(app, extra);
                        EXPECT_TRUE(same_pixels(size.width, size.height, zoom.pixels_per_point))
                            << c.name << (dark ? ", dark, " : ", light, ") << zoom.name << ", " << size.width << "x"
                            << size.height << ", view start " << app.view_start;
                    }
        }
    }
    app.recording = false;
}

TEST_F(LanesPixelsGlTest, LaneModesSelectionGradientAndInvertedGridDrawTheGivenPixels) {
    struct Case {
        const char* name;
        std::size_t channels;
        WaveformMode mode;
        DisplayMode display;
        bool selection, gradient, invert;
    } cases[] = {{"stacked with a selection", 2, WaveformMode::Stacked, DisplayMode::Waveform, true, false, false},
                 {"mono", 2, WaveformMode::Mono, DisplayMode::Waveform, false, false, false},
                 {"four stacked", 4, WaveformMode::Stacked, DisplayMode::Waveform, true, false, false},
                 {"superimposed", 2, WaveformMode::Superimposed, DisplayMode::Waveform, false, false, false},
                 {"gradient", 2, WaveformMode::Stacked, DisplayMode::Waveform, true, true, false},
                 {"inverted grid", 2, WaveformMode::Stacked, DisplayMode::Waveform, false, false, true},
                 {"dual", 2, WaveformMode::Stacked, DisplayMode::Dual, true, false, false}};
    for (const Case& c : cases) {
        set_doc(sound(Sound::Tone, 9.87, c.channels));
        app.wf_mode = c.mode;
        app.display = c.display;
        app.bg_gradient = c.gradient;
        app.invert_grid = c.invert;
        app.selection.reset();
        if (c.selection) app.selection = std::make_pair<std::uint64_t, std::uint64_t>(100000, 300000);
        for (const bool dark : {true, false}) {
            app.dark_theme = dark;
            for (const Zoom& zoom : kZooms) {
                EXPECT_TRUE(same_pixels(1600, 1000, zoom.pixels_per_point))
                    << c.name << (dark ? ", dark, " : ", light, ") << zoom.name;
            }
        }
    }
}

TEST_F(LanesPixelsGlTest, DeeplyOverlappingRegionsDrawTheGivenPixels) {
    // Regions a fifth to seven tenths of the sample long at random places, the last one selected
    // (its colour over the others' along the top): sixty, each drawn as it is (about twenty deep), and three thousand, drawn as dense marks
    // (hundreds deep). The given picture rounds each tint to bytes as it blends it, and a tint
    // of alpha 0.1 no longer moves a byte within 0.5 / 0.1 levels of its colour: its tens of
    // layers stop up to five levels short of the colour they stack to, which the stack gives
    // to within a level (see the marks' tests). Five levels apart, then.
    set_doc(sound(Sound::Tone, 9.87));
    app.show_regions = true;
    const auto length = static_cast<std::uint64_t>(app.doc->length());
    std::uint32_t seed = 77;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const std::size_t count : {60u, 3000u}) {
        std::vector<Marker> regions;
        for (std::size_t i = 0; i < count; ++i) {
            Marker m;
            m.pos = next() % length;
            m.end = m.pos + length / 5 + next() % (length / 2);
            regions.push_back(std::move(m));
        }
        make_doc_unique(app.doc).markers = std::move(regions);
        app.publish_doc();
        app.selected_marker = count - 1;
        app.dark_theme = count < 100;  // one theme each
        for (const Zoom& zoom : kZooms)
            EXPECT_TRUE(same_pixels(1600, 1000, zoom.pixels_per_point, 5)) << count << " regions, " << zoom.name;
    }
}

TEST_F(LanesPixelsGlTest, StackEdgesBesidePixelCentresLandInTheRenderersColumns) {
    // Stacks of tints and bands whose edges lie on pixel centres or a hair beside them, drawn by
    // the program's painter as one stack (in its picture in memory, and through the renderer)
    // and by the renderer layer by layer: a column the stack gave other layers than the
    // renderer does differs down the whole stack, tens of pixels. Random stacks lie up to
    // twelve deep: five levels apart, as for deeply overlapping regions. The renderer works
    // its vertices out in single precision, a few hundred-thousandths of a pixel off, so an
    // edge that near halfway between two steps of its grid lands on either: random edges keep
    // clear of that.
    constexpr int kWidth = 320, kHeight = 160;
    constexpr float kSinglePrecision = 1.0f / 16384.0f;
    constexpr float kTop = 10.0f, kCapBottom = 14.0f, kBottom = 50.0f;
    const auto stack = [&](const std::vector<StackedFill>& layers, bool picture) {
        return [&layers, picture](Painter& painter) {
            if (picture) painter.begin_picture({0.0f, kTop, ImGui::GetIO().DisplaySize.x, kBottom});
            painter.stacked_fills(layers, kTop, kCapBottom, kBottom);
            painter.end_picture();
        };
    };
    for (const bool picture : {true, false}) {
        const char* path = picture ? "in the picture" : "through the renderer";
        for (const test::StackCase& c : test::hair_beside_centre_cases())
            EXPECT_TRUE(same_pixels(kWidth, kHeight, c.pixels_per_point, 2, stack(c.layers, picture)))
                << c.name << ", " << path;
        std::mt19937 random(1215);
        for (int i = 0; i < 1000; ++i) {
            const float zoom = kZooms[static_cast<std::size_t>(i) % std::size(kZooms)].pixels_per_point;
            const std::vector<StackedFill> layers = test::random_stack(random, 48, zoom, 12, kSinglePrecision);
            EXPECT_TRUE(same_pixels(kWidth, kHeight, zoom, 5, stack(layers, picture)))
                << "random stack " << i << " at " << zoom << " pixels a point, " << path;
        }
    }
}

}  // namespace
}  // namespace dz
