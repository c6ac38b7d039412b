// The program's main and the toolkit side of the frame (theme, frame start, layout).
#include "main/app_main.h"

#include <imgui.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/app_state.h"
#include "app/creator.h"
#include "app/dispatch_dialog.h"
#include "app/frame_phases.h"
#include "app/frame_update.h"
#include "app/status.h"
#include "platform/gtk_file_panels.h"
#include "platform/sdl_audio_host.h"
#include "platform/start_position.h"
#include "platform/window_shell.h"
#include "ui/central_panel.h"

namespace dz {

namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// The light and dark visuals of the window: colours, corner radii and spacing.
void apply_visuals(bool dark) {
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* c = style.Colors;
    const auto pick = [dark](ImVec4 d, ImVec4 l) { return dark ? d : l; };
    const ImVec4 text = pick(rgb(233, 236, 243), rgb(29, 35, 48));
    const ImVec4 panel = pick(rgb(27, 31, 39), rgb(246, 247, 249));
    const ImVec4 window = pick(rgb(32, 37, 48), rgb(255, 255, 255));
    const ImVec4 border = pick(rgb(46, 52, 65), rgb(207, 212, 222));
    const ImVec4 hovered = pick(rgb(138, 147, 168), rgb(93, 102, 122));
    const ImVec4 accent = pick(rgb(255, 138, 76), rgb(217, 98, 43));
    const ImVec4 selection = pick(rgb(56, 40, 34), rgb(243, 211, 194));
    c[ImGuiCol_Text] = text;
    c[ImGuiCol_TextDisabled] = pick(rgb(140, 140, 140), rgb(80, 80, 80));
    c[ImGuiCol_WindowBg] = panel;
    c[ImGuiCol_ChildBg] = panel;
    c[ImGuiCol_PopupBg] = window;
    c[ImGuiCol_Border] = border;
    c[ImGuiCol_FrameBg] = panel;
    c[ImGuiCol_FrameBgHovered] = window;
    c[ImGuiCol_FrameBgActive] = window;
    c[ImGuiCol_Button] = window;
    c[ImGuiCol_ButtonHovered] = window;
    c[ImGuiCol_ButtonActive] = window;
    c[ImGuiCol_Header] = window;
    c[ImGuiCol_HeaderHovered] = window;
    c[ImGuiCol_HeaderActive] = window;
    c[ImGuiCol_TitleBg] = window;
    c[ImGuiCol_TitleBgActive] = window;
    c[ImGuiCol_Separator] = border;
    c[ImGuiCol_SeparatorHovered] = hovered;
    c[ImGuiCol_CheckMark] = accent;
    c[ImGuiCol_SliderGrab] = accent;
    c[ImGuiCol_SliderGrabActive] = accent;
    c[ImGuiCol_TextSelectedBg] = selection;
    c[ImGuiCol_NavHighlight] = accent;
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.WindowRounding = 14.0f;
    style.PopupRounding = 12.0f;
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(6.0f, 5.0f);
    style.FramePadding = ImVec2(9.0f, 4.0f);
}

// A plain card for the pending dialog while the dialogs module is missing: messages and
// confirmations work, the other dialogs only close.
void draw_plain_dialog(AppState& app, std::vector<Action>& actions) {
    std::shared_ptr<PendingDialog> dialog = std::move(app.pending_dialog);
    if (!dialog) {
        app.dialog_edit_open = false;
        return;
    }
    bool keep = true;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Dezoruv##dialog", nullptr, flags)) {
        if (const auto* message = dialog->get<PendingDialog::Message>()) {
            ImGui::TextUnformatted(message->text.c_str());
            if (ImGui::Button("OK")) keep = false;
        } else if (const auto* confirm = dialog->get<PendingDialog::Confirm>()) {
            ImGui::TextUnformatted(confirm->message.c_str());
            if (ImGui::Button("OK")) {
                actions.push_back(confirm->action.kind() == Action::New ? Action(Action::NewConfirmed)
                                                                        : confirm->action);
                keep = false;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) keep = false;
        } else if (dialog->is<PendingDialog::ConfirmClose>()) {
            ImGui::TextUnformatted("Save before quitting?");
            if (ImGui::Button("Save sample\xE2\x80\xA6")) {
                keep = false;
                app.save_sample(false, true);
            }
            ImGui::SameLine();
            if (ImGui::Button("Don\xE2\x80\x99t Save")) {
                keep = false;
                app.closing = true;
                if (app.services.window) app.services.window->close();
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) keep = false;
        } else {
            ImGui::TextUnformatted("This window is not available yet.");
            if (ImGui::Button("Close")) keep = false;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) keep = false;
    }
    ImGui::End();
    if (keep && !app.pending_dialog) app.pending_dialog = std::move(dialog);
}

// The toolkit side of the frame over the window shell.
class ShellFrameUi final : public FrameUi {
public:
    explicit ShellFrameUi(ShellFrame& frame) : frame_(frame) {}

    void apply_theme(bool dark) override { apply_visuals(dark); }
    void begin_ui(FrameInput&) override { frame_.begin_ui(); }
    void layout(AppState& app, FrameInput&, std::vector<Action>& actions) override {
        // FIXME: the bars, pop-up menu and record options draw here once the menus and bars
        // land (a plain top row and status row stand in for them), and the dialogs' own
        // windows once the dialogs land (a plain card stands in).
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float top_height = 30.0f, bottom_height = 28.0f;
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse;
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, top_height));
        if (ImGui::Begin("##top", nullptr, flags)) {
            const Doc& doc = *app.doc;
            ImGui::Text("%s    %zu ch, %llu frames at %u Hz", app.title_text.c_str(), doc.channels.size(),
                        static_cast<unsigned long long>(doc.length()), doc.sample_rate);
        }
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + viewport->Size.y - bottom_height));
        ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, bottom_height));
        if (ImGui::Begin("##bottom", nullptr, flags)) {
            const double now = app.now();
            if (status_visible(app, now)) {
                ImGui::TextUnformatted(app.status.text.c_str());
                if (app.services.repaint) app.services.repaint->request_repaint_after(status_repaint_within(app, now));
            }
        }
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + top_height));
        ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, std::max(viewport->Size.y - top_height - bottom_height, 1.0f)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        if (ImGui::Begin("##central", nullptr, flags)) draw_central_panel(app, actions);
        ImGui::End();
        ImGui::PopStyleVar();
        draw_plain_dialog(app, actions);
    }

private:
    ShellFrame& frame_;
};

// Everything the running window owns, destroyed by the shell before the window goes.
struct RunningApp {
    SdlAudioHost audio_host;
    GtkFilePanels file_panels;
    std::unique_ptr<AppState> app;
};

}  // namespace

Status program_main(std::vector<std::string> args) {
    ShellOptions options;  // "Dezoruv", 1167 × 476, at least 1167 × 345, the embedded icon
    // FIXME: the start position beside the newest other window comes from the link's peer
    // files once the link module lands; until then the window system places the window.
    const std::vector<PeerWindowPosition> peers;
    options.position = start_position_beside(peers);
    const auto start_position = options.position;

    StartCallback start = [args = std::move(args), start_position](ShellServices& shell) -> FrameCallback {
        auto running = std::make_shared<RunningApp>();
        AppServices services;
        services.clock = &shell.clock;
        services.paths = &shell.paths;
        services.repaint = shell.repaint.get();
        services.clipboard = &shell.clipboard;
        services.window = &shell.window;
        services.commands = &shell.commands;
        services.audio_host = &running->audio_host;
        services.file_panels = &running->file_panels;
        running->app = create_app(services, CreatorOptions{args, start_position, true, shell.repaint});
        shell.poll = [running = running.get()] { return paced_look_wants_frame(*running->app); };
        return [running](ShellFrame& frame) {
            ShellFrameUi ui(frame);
            update_frame(*running->app, frame.input, ui);
        };
    };
    return run_shell(options, std::move(start));
}

}  // namespace dz
