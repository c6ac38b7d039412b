// Program entry: opens the main window and runs it until it closes.
//
// FIXME: the application core (its creator and per-frame update) plugs in here as the start
// callback of run_shell; until then the window runs with an empty frame.
#include <cstdio>

#include "platform/window_shell.h"

int main(int, char**) {
    const dz::ShellOptions options;  // "Dezoruv", 1167 × 476, at least 1167 × 345
    const dz::Status status = dz::run_shell(options, dz::FrameCallback{});
    if (!status.ok()) {
        std::fprintf(stderr, "Error: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
