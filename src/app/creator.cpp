// The application creator. Main thread only, once per process.
#include "app/creator.h"

#include <cstdlib>

#include "app/dispatch.h"
#include "app/linked_playback.h"
#include "app/load_path.h"
#include "engine/engine.h"
#include "link/link_folder.h"
#include "openfile/open_files.h"
#include "update/update.h"

#include <unistd.h>

namespace dz {

namespace {

// The shared update state, idle. The update threads keep the runner and the repaint handle
// while they run: the shell's runner holds no state and lives for the whole run, and the
// handle stops the threads from starting anything once the window has gone.
std::shared_ptr<UpdateHandle> make_update_state(const AppServices& services,
                                                std::shared_ptr<Repaint> repaint) {
    const std::shared_ptr<CommandRunner> runner(std::shared_ptr<CommandRunner>(), services.commands);
    const auto getenv = [](const char* name) -> const char* { return std::getenv(name); };
    UpdateConfig config = update_config_from_environment(
        getenv, services.paths ? services.paths->runtime_dir() : std::string(),
        services.paths ? services.paths->home_dir() : std::string(), running_app_bundle());
    return std::make_shared<UpdateHandle>(runner, std::move(repaint), std::move(config));
}

}  // namespace

std::unique_ptr<AppState> create_app(AppServices services, CreatorOptions options) {
    if (options.repaint_handle) pending_open_files().set_repaint(options.repaint_handle);

    // The state starts with the empty "Recording 01", the engine record with its initial
    // values and the stamped, empty status line.
    auto app = std::make_unique<AppState>(services);
    app->dark_theme = options.dark_theme;
    app->engine.open_output();
    app->input_devices = input_device_names(app->engine.host());
    app->update_state = make_update_state(services, options.repaint_handle);
    // The link listener, this window's peer file and the link's threads; without sockets (or
    // a usable link folder) the window runs without linked playback.
    LinkSetup link;
    link.net = options.link_net ? options.link_net : process_link_net();
    link.folder = link_folder_path(services.paths ? services.paths->runtime_dir() : std::string(), ::geteuid());
    link.pid = static_cast<std::uint32_t>(::getpid());
    link.repaint = options.repaint_handle;
    open_link(*app, std::move(link));
    app->peer_scan_at = app->now() - 10.0;  // the first frame reads the peer list at once
    app->load_recent_list();
    app->load_prefs();
    app->publish_doc();

    if (options.args.size() >= 2 && !options.args[1].empty())
        show_file_outcome(*app, load_path(*app, options.args[1]));

    if (app->engine.output_error) app->set_status(*app->engine.output_error);
    app->placed_beside_peer = options.start_position.has_value();
    return app;
}

}  // namespace dz
