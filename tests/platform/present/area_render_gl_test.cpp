// Frames drawn only where they changed, over the picture of the frame before, leave exactly the
// pixels of the same frame drawn whole: seeded random sequences of frames (a moving playhead,
// meters, a menu opening and closing, a selection and lanes with fractional edges, text) at
// every framebuffer height from 345 to 1200, at the interface zoom, 1× and 2×.
//
// Needs an OpenGL 3 context: run under xvfb-run (software OpenGL). Both pictures are kept in
// framebuffer objects and read back after every frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/area_render.h"
#include "platform/frame_skip.h"
#include "platform/ui_fonts.h"
#include "support/offscreen_gl.h"

namespace dz {
namespace {

// Builds each frame once as ImGui draw data and renders that same data into two targets, so a
// difference can only come from how it was drawn. The kept target receives just the areas that
// RepeatedFrameFilter reports, on top of what earlier frames left; the other is redrawn in full
// and then compared byte for byte. Between frames, step changes the Scene that draw_scene turns
// into windows and shapes. The filter has to see the frames in order, because its areas are
// relative to the frame before. The context and both targets are made once and shared by the
// suite.
constexpr int kLargest = 1200;

class AreaRenderGlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The toolkit is started only once a context is open. On either failure ready_ stays
        // false, and SetUp skips the tests instead of failing them.
        if (!gl_.open("area render") || !gl_.start_toolkit()) return;
        ImGui::StyleColorsDark();
        kept_ = gl_.make_target(kLargest);
        whole_ = gl_.make_target(kLargest);
        ready_ = true;
    }
    static void TearDownTestSuite() {
        // The targets go before the context closes, since they are objects of that context.
        if (ready_)
            for (test::GlTarget* target : {&kept_, &whole_}) gl_.drop(*target);
        gl_.close();
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "no OpenGL 3 context (run under xvfb-run)";
    }

    static inline test::OffscreenGl gl_;
    static inline test::GlTarget kept_, whole_;
    static inline bool ready_ = false;
};

// What moves from frame to frame, in display points.
struct Scene {
    float playhead = 40.3f;
    float selection[2] = {60.6f, 180.35f};
    // Shares of the lanes' total height, from 0 to 1.
    float meters[2] = {0.3f, 0.7f};
    bool menu = false;
    ImVec2 menu_at{30.4f, 20.7f};
    float lane_top = 31.3f, lane_height = 47.37f;
    int lanes = 4;
    // Milliseconds; draw_scene shows them as seconds and thousandths, so 61,016 reads 00:01.016.
    int clock = 0;
};

void draw_scene(const Scene& scene) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("view", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
    // Begin has already taken the padding, so popping it here leaves the menu window with its
    // normal padding.
    ImGui::PopStyleVar();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // A ruler with a changing clock.
    char text[64];
    std::snprintf(text, sizeof text, "00:%02d.%03d  Playing", scene.clock / 1000 % 60, scene.clock % 1000);
    list.AddText(ImVec2(4.7f, 3.2f), IM_COL32(230, 230, 230, 255), text);
    // Leaves room for the two meters: the second ends 6.3 + 14.1 + 11.6 = 32 points right of this
    // edge, inside the 37.45 kept free.
    const float right = size.x - 37.45f;
    float bottom = scene.lane_top;
    for (int lane = 0; lane < scene.lanes; ++lane) {
        const float y0 = scene.lane_top + static_cast<float>(lane) * scene.lane_height;
        const float y1 = y0 + scene.lane_height - 2.37f;
        // After the loop this is the last lane's lower edge, which the selection, playhead and
        // meters share. With the default scene it is 31.3 + 3 × 47.37 + 45 = 218.41.
        bottom = y1;
        list.PushClipRect(ImVec2(3.3f, y0), ImVec2(right, y1), true);
        list.AddRectFilled(ImVec2(3.3f, y0), ImVec2(right, y1), IM_COL32(40, 44, 52, 255));
        std::vector<ImVec2> wave;
        for (float x = 3.3f; x < right; x += 6.1f)
            wave.emplace_back(x, (y0 + y1) * 0.5f + std::sin(x * 0.13f + static_cast<float>(lane)) * (y1 - y0) * 0.4f);
        list.AddPolyline(wave.data(), static_cast<int>(wave.size()), IM_COL32(90, 200, 140, 255), 0, 1.0f);
        list.AddLine(ImVec2(3.3f, y1 - 0.5f), ImVec2(right, y1 - 0.5f), IM_COL32(20, 20, 20, 255), 1.0f);
        list.PopClipRect();
    }
    list.PushClipRect(ImVec2(3.3f, scene.lane_top), ImVec2(right, bottom), true);
    // Translucent, so its pixels depend on what lies beneath. A partial redraw has to rebuild the
    // lanes first, or the colour would be blended in twice.
    list.AddRectFilled(ImVec2(scene.selection[0], scene.lane_top), ImVec2(scene.selection[1], bottom),
                       IM_COL32(80, 120, 220, 90));
    list.AddLine(ImVec2(scene.playhead, scene.lane_top), ImVec2(scene.playhead, bottom), IM_COL32(255, 180, 40, 255),
                 1.0f);
    list.PopClipRect();
    for (int m = 0; m < 2; ++m) {
        const float x0 = right + 6.3f + static_cast<float>(m) * 14.1f, x1 = x0 + 11.6f;
        // A meter grows upwards from the bottom: at 0.3 its top lies 70 % of the way down the
        // lanes.
        const float top = scene.lane_top + (bottom - scene.lane_top) * (1.0f - scene.meters[m]);
        list.AddRectFilled(ImVec2(x0, scene.lane_top), ImVec2(x1, bottom), IM_COL32(30, 30, 30, 255));
        list.AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), IM_COL32(60, 210, 90, 255));
    }
    ImGui::End();
    // A closed menu is simply not submitted, so the pixels it covered have to be found as changed
    // and drawn again.
    if (scene.menu) {
        ImGui::SetNextWindowPos(scene.menu_at);
        ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Selectable("Cut");
        ImGui::Selectable("Copy");
        ImGui::Separator();
        ImGui::Selectable("Insert silence...");
        ImGui::End();
    }
}

// Moves the scene on by one frame.
void step(Scene& scene, std::mt19937& random, float width) {
    // The order of the draws is part of each sequence: adding or moving one changes all the frames
    // after it for a given seed.
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    scene.playhead += 0.1f + 9.6f * unit(random);
    // Wrapping makes the playhead jump from the right side to the left, so two places far apart
    // change in one frame.
    if (scene.playhead > width - 40.0f) scene.playhead = 5.0f + 3.0f * unit(random);
    for (float& meter : scene.meters) meter = unit(random);
    if (unit(random) < 0.4f) {
        scene.menu = !scene.menu;
        scene.menu_at = ImVec2(10.0f + unit(random) * width * 0.6f, 10.0f + unit(random) * 120.0f);
    }
    if (unit(random) < 0.3f) {
        scene.selection[0] = 4.0f + unit(random) * width * 0.5f;
        scene.selection[1] = scene.selection[0] + unit(random) * width * 0.4f;
    }
    scene.clock += 16 + static_cast<int>(unit(random) * 3);
}

struct Zoom {
    const char* name;
    float window_pixels_per_display_point;
};

TEST_F(AreaRenderGlTest, FramesDrawnWhereTheyChangedEqualWholeFrames) {
    const Zoom zooms[] = {{"interface zoom", kUiZoom}, {"1x", 1.0f}, {"2x", 2.0f}};
    ImGuiIO& io = ImGui::GetIO();
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // Two frames after the first, at 856 heights and three zooms, make 5,136 compared frames, so
    // the minimum checked at the end is well over half of them.
    int partial_frames = 0;
    for (const Zoom& zoom : zooms) {
        for (int height = 345; height <= kLargest; ++height) {
            // Seeding from height and zoom lets each case be replayed without the ones before it.
            // Height 345 at 2x gives 345 × 7919 + 200 = 2,732,255.
            std::mt19937 random(static_cast<unsigned>(height * 7919 + static_cast<int>(zoom.window_pixels_per_display_point * 100)));
            // Widths run from 360 to 839, below the kLargest that the targets are made with.
            // Height 345 gives 360 + 285 = 645.
            const int width = 360 + (height * 37) % 480;
            io.DisplaySize = ImVec2(static_cast<float>(width) / zoom.window_pixels_per_display_point,
                                    static_cast<float>(height) / zoom.window_pixels_per_display_point);
            // The size in points is a rounded quotient, so the scale must bring it back to the
            // whole pixel count; the two size assertions after Render check this.
            io.DisplayFramebufferScale = ImVec2(exact_framebuffer_scale(io.DisplaySize.x, width),
                                                exact_framebuffer_scale(io.DisplaySize.y, height));
            Scene scene;
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            scene.lane_top = 20.0f + unit(random) * 20.0f;
            scene.lanes = 1 + static_cast<int>(unit(random) * 6.0f);
            // The lanes share what is left below their top, less 10 points: 200 points high with
            // the top at 30 and four lanes gives 40 each.
            scene.lane_height = (io.DisplaySize.y - scene.lane_top - 10.0f) / static_cast<float>(scene.lanes);
            // A new filter for each size, because the kept target still holds the last size's
            // picture and must not be built upon.
            RepeatedFrameFilter filter;
            for (int frame = 0; frame < 3; ++frame) {
                io.DeltaTime = 1.0f / 60.0f;
                ImGui_ImplOpenGL3_NewFrame();
                ImGui::NewFrame();
                draw_scene(scene);
                ImGui::Render();
                ImDrawData& draw_data = *ImGui::GetDrawData();
                ASSERT_EQ(renderer_framebuffer_width(draw_data), width);
                ASSERT_EQ(renderer_framebuffer_height(draw_data), height);
                const std::vector<PixelRect> areas =
                    filter.changed_areas(draw_data, width, height, ImGui::ColorConvertFloat4ToU32(clear));
                gl_.bind(kept_);
                // No areas means the frame repeats the last one: the target is left alone, yet
                // still compared below.
                if (!areas.empty()) {
                    if (areas.size() == 1 && areas.front() == PixelRect{0, 0, width, height}) {
                        render_whole(draw_data, clear);
                    } else {
                        ASSERT_TRUE(render_areas(draw_data, areas, clear))
                            << zoom.name << ", " << width << "x" << height << ": an area could not be cut exactly";
                        ++partial_frames;
                    }
                }
                gl_.unbind();
                // The first frame is drawn whole on both sides.
                if (frame == 0) {
                    step(scene, random, io.DisplaySize.x);
                    continue;
                }
                gl_.bind(whole_);
                render_whole(draw_data, clear);
                gl_.unbind();
                const std::vector<unsigned char> kept = gl_.read(kept_, width, height);
                const std::vector<unsigned char> whole = gl_.read(whole_, width, height);
                if (kept != whole) {
                    // Counts differing pixels of four bytes each, and keeps the index of the first
                    // one only.
                    std::size_t differ = 0, first = 0;
                    for (std::size_t i = 0; i < kept.size(); i += 4)
                        if (std::memcmp(&kept[i], &whole[i], 4) != 0 && differ++ == 0) first = i / 4;
                    // Rows are read from the bottom up, so y is flipped for the message: at
                    // 400x345, pixel 805 is x 5 in row 2, reported as y 342.
                    FAIL() << zoom.name << ", " << width << "x" << height << ", frame " << frame << ": " << differ
                           << " pixels differ, the first at x " << first % static_cast<std::size_t>(width) << ", y "
                           << height - 1 - static_cast<int>(first / static_cast<std::size_t>(width))
                           << " from the top";
                }
                step(scene, random, io.DisplaySize.x);
            }
        }
    }
    // The sequences did exercise the partial path.
    EXPECT_GT(partial_frames, 3000);
}

}  // namespace
}  // namespace dz
