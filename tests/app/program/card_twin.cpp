// The card and the File menu as the program draws them, drawn here.
#include "card_twin.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"
#include "menu/menu_builders.h"
#include "menu/menu_model.h"
#include "platform/frame_scissor.h"
#include "platform/imgui_input.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "support/offscreen_gl.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/dialogs/dialogs.h"
#include "ui/frame.h"

namespace dz::test {

// Every way out closes the context. Failures after the toolkit has started leave `drawn` empty and
// fall through to the shared close at the end.
std::optional<DrawnCard> card_as_drawn(int width, int height, const std::string& text) {
    OffscreenGl gl;
    if (!gl.open("card twin") || !gl.start_toolkit()) {
        std::fprintf(stderr, "FAIL: no OpenGL 3 context to draw the card in\n");
        gl.close();
        return std::nullopt;
    }
    ImGuiIO& io = ImGui::GetIO();
    ImGui::StyleColorsDark();
    std::optional<DrawnCard> drawn;
    if (const Status fonts = load_ui_fonts(kUiZoom); !fonts) {
        std::fprintf(stderr, "FAIL: the program's fonts: %s\n", fonts.error().c_str());
    } else {
        apply_visuals(true);
        // The layout works in points and the target in pixels, so the window size is divided by
        // the zoom here, and the framebuffer scale below leads back to whole pixels.
        io.DisplaySize = ImVec2(static_cast<float>(width) / kUiZoom, static_cast<float>(height) / kUiZoom);
        // As the window's input feed and shell set them for a frame of this size.
        ImGuiInputFeed::fit_style_to_pixels(ImGui::GetStyle(), static_cast<float>(width) / io.DisplaySize.x);
        io.DisplayFramebufferScale = ImVec2(exact_framebuffer_scale(io.DisplaySize.x, width),
                                            exact_framebuffer_scale(io.DisplaySize.y, height));
        // No platform backend supplies a clock here; a fixed step keeps the frames the same from
        // run to run.
        io.DeltaTime = 1.0f / 60.0f;
        FakeAudioHost host;
        AppServices services;
        services.audio_host = &host;
        AppState app(services);
        set_pending_dialog(app, PendingDialog::Message{text});
        // The target is sized by the longer side so that either orientation fits; only width by
        // height of it is drawn and read back.
        GlTarget target = gl.make_target(std::max(width, height));
        const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        // A new toolkit window shows from its second frame.
        for (int frame = 0; frame < 4; ++frame) {
            // The renderer's new frame comes before the toolkit's, and ImGui::Render must finish
            // the draw data before it is drawn into the bound target. Actions pushed by the dialog
            // are discarded with each frame.
            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            std::vector<Action> actions;
            draw_dialogs(app, DialogKeys{}, actions);
            ImGui::Render();
            gl.bind(target);
            glViewport(0, 0, width, height);
            glClearColor(clear.x, clear.y, clear.z, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            gl.unbind();
        }
        const std::optional<ViewRect> ok = dialog_item_rect("OK");
        if (!ok) {
            std::fprintf(stderr, "FAIL: the card drawn here has no OK button\n");
        } else {
            const std::vector<unsigned char> rgba = gl.read(target, width, height);
            DrawnCard card;
            card.pixels = {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // OpenGL returns the bottom row first, so rows are flipped: at height 600,
                    // output row 0 comes from row 599. Four bytes are read per pixel and three
                    // kept, dropping alpha.
                    const std::size_t from = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
                    const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 3;
                    std::copy_n(&rgba[from], 3, &card.pixels.rgb[to]);
                }
            }
            const float scale = io.DisplayFramebufferScale.x;
            const float cx = io.DisplaySize.x / 2.0f, cy = io.DisplaySize.y / 2.0f;
            // Edges round inwards so that only pixels wholly inside the card are compared: a left
            // edge at 120.4 gives 121 and a right edge at 519.7 gives 519.
            card.left = static_cast<int>(std::ceil((cx - kCardContentWidth / 2.0f) * scale));
            card.right = static_cast<int>((cx + kCardContentWidth / 2.0f) * scale);
            // The top is the button's lower edge mirrored about the window's middle, which relies
            // on the card being centred. With the middle at 300 and the button ending at 380, the
            // top is 220.
            card.top = static_cast<int>(std::ceil((2.0f * cy - ok->bottom) * scale));
            card.bottom = static_cast<int>(ok->bottom * scale);
            drawn = std::move(card);
        }
        gl.drop(target);
    }
    gl.close();
    return drawn;
}

namespace {

// The middle of the File menu's row that pushes `action`, in a window whose recent list holds
// `recent`.
std::optional<float> row_middle(const Action& action, std::vector<std::string> recent) {
    FakeAudioHost host;
    AppServices services;
    services.audio_host = &host;
    AppState app(services);
    // Set directly, not through load_recent_list, which drops paths with no file: the project
    // check asks for this row before it has written the project.
    app.recent = std::move(recent);
    const std::vector<MenuEntry> rows = build_file_menu(app, true);
    // Walks down the rows as the menu stacks them, adding the height of every row passed,
    // including those that are not items. The third row's middle is thus half the padding, plus
    // two row heights, plus half an item. The first row with an equal action wins.
    float top = kMenuPadding / 2.0f;
    for (const MenuEntry& row : rows) {
        const auto* item = row.get<MenuEntry::Item>();
        if (item && item->item.action == action) return top + kMenuItemHeight / 2.0f;
        top += menu_row_height(row);
    }
    return std::nullopt;
}

}  // namespace

std::optional<float> recent_row_middle(const std::string& project) {
    // The same path fills the list and the action sought, so the match depends on the payload as
    // well as the kind.
    return row_middle(Action::load_path(project), {project});
}

// Measured with an empty recent list, so the window being checked must have none either if recent
// rows would shift the command.
std::optional<float> file_menu_row_middle(Action::Kind kind) { return row_middle(Action(kind), {}); }

}  // namespace dz::test
