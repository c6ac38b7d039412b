// The application creator: builds the window's AppState once the window and its toolkit
// context exist. The window shell calls it once, on the main thread, before the first frame.
//
// Steps, in order: the repaint handle registered with the open-files queue; the engine's
// output opened (a failure only leaves its reason in the engine); the input device names
// listed; the update state made, idle (its server and install places may come from the
// environment: DEZORUV_UPDATE_BASE, DEZORUV_INSTALL_PLACES); the link listener opened and this
// window's peer file written (without them the window runs unlinked); the recent list and the
// preferences read (missing or unreadable files keep the defaults); the document handed to
// the engine; the file named by the first argument after the program's path loaded as Load
// sample would (further arguments ignored); the engine's output error, when there is one, put
// into the status line last.
//
// The toolkit's part (fonts, the 0.791 zoom, the theme the context starts with) is the shell's;
// it passes the theme in.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "link/link_net.h"

namespace dz {

struct CreatorOptions {
    // The process's arguments, the program's own path first. Passed through unchanged: a
    // path on Linux is bytes, so a name that is not valid UTF-8 still opens.
    std::vector<std::string> args;
    // The start position main found beside another window, when there was one.
    std::optional<std::pair<float, float>> start_position;
    // Whether the toolkit's visuals are dark when the window opens.
    bool dark_theme = true;
    // A shared handle of the repaint seam for the open-files queue (kept for the whole run,
    // since other threads may hand paths over); may be null in tests.
    std::shared_ptr<Repaint> repaint_handle;
    // The link's sockets; null: the process's (link/link_net.h), and without those the window
    // runs without linked playback.
    std::shared_ptr<LinkNet> link_net = nullptr;
};

// Builds the state. Never fails: every problem is reported in the status line or ignored.
std::unique_ptr<AppState> create_app(AppServices services, CreatorOptions options);

}  // namespace dz
