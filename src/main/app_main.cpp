// The program's main: wiring of the platform, the application and the frame layout.
#include "main/app_main.h"

#include <memory>
#include <utility>

#include "app/app_state.h"
#include "app/creator.h"
#include "app/frame_phases.h"
#include "app/frame_update.h"
#include "mini/mini_window.h"
#include "platform/gtk_file_panels.h"
#include "platform/link_sockets.h"
#include "platform/sdl_audio_host.h"
#include "platform/start_position.h"
#include "platform/system_services.h"
#include "platform/window_shell.h"
#include "toolbar/device_pickers.h"
#include "toolbar/record_options.h"
#include "toolbar/status_bar.h"
#include "toolbar/top_bar.h"
#include "ui/dialogs/dialogs.h"
#include "ui/frame.h"

namespace dz {

namespace {

// The toolkit side of the frame over the window shell: the frame layout with the hooks of the
// modules that draw into it.
class ShellFrameUi final : public FrameUi {
public:
    ShellFrameUi(ShellFrame& frame, const FrameHooks& hooks) : frame_(frame), hooks_(hooks) {}

    void apply_theme(bool dark) override { apply_visuals(dark); }
    void begin_ui(FrameInput&) override { frame_.begin_ui(); }
    void layout(AppState& app, FrameInput& input, std::vector<Action>& actions) override {
        draw_frame(app, input, actions, hooks_);
    }
    void abandon_layout() override { recover_frame_layout(); }

private:
    ShellFrame& frame_;
    const FrameHooks& hooks_;
};

// The drawing modules of the frame.
FrameHooks frame_hooks() {
    FrameHooks hooks;
    hooks.top_panel = top_panel_closure;
    hooks.bottom_panel = bottom_panel_closure;
    hooks.mini_window = draw_mini_window;
    hooks.record_options = [](AppState& app, Layout& ui) { draw_record_toolbar(app, ui, true); };
    // The dialogs, with the record options' device pickers in the Preferences window.
    hooks.draw_dialogs = [](AppState& app, std::vector<Action>& actions) {
        static const DevicePickerHooks pickers{[](AppState& a, Layout& ui) { draw_record_toolbar(a, ui, false); },
                                               draw_output_picker};
        draw_dialogs(app, actions, pickers);
    };
    return hooks;
}

// Everything the running window owns, destroyed by the shell before the window goes.
struct RunningApp {
    SdlAudioHost audio_host;
    GtkFilePanels file_panels;
    std::unique_ptr<AppState> app;
};

}  // namespace

Status program_main(std::vector<std::string> args) {
    raise_open_file_limit();
    ShellOptions options;  // "Dezoruv", 1167 × 476, at least 1167 × 345, the embedded icon
    // The link's sockets serve the whole run: they list the other windows here (the new one
    // opens beside the newest of them) and the creator opens this window's listener with them.
    install_link_sockets();
    const std::vector<PeerWindowPosition> peers = running_window_positions(SystemPaths());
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
        return [running, hooks = frame_hooks()](ShellFrame& frame) {
            ShellFrameUi ui(frame, hooks);
            update_frame(*running->app, frame.input, ui);
        };
    };
    return run_shell(options, std::move(start));
}

}  // namespace dz
