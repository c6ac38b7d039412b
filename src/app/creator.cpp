// The application creator. Main thread only, once per process.
#include "app/creator.h"

#include "app/dispatch.h"
#include "app/load_path.h"
#include "engine/engine.h"
#include "openfile/open_files.h"

namespace dz {

std::unique_ptr<AppState> create_app(AppServices services, CreatorOptions options) {
    if (options.repaint_handle) pending_open_files().set_repaint(options.repaint_handle);

    // The state starts with the empty "Recording 01", the engine record with its initial
    // values and the stamped, empty status line.
    auto app = std::make_unique<AppState>(services);
    app->dark_theme = options.dark_theme;
    app->engine.open_output();
    app->input_devices = input_device_names(app->engine.host());
    // FIXME: the update state and the link listener (with this window's peer file) are made
    // here once the update and link modules land; until then the window runs without both.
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
