/*
 * Cuts the title to the byte limit, gives it to SDL, and under X11 then replaces the name
 * properties itself, which must come after SDL's call or SDL would overwrite them.
 */
#include "platform/window_title.h"

#include <SDL_syswm.h>

#include <initializer_list>

#include "base/utf8.h"
#include "base/window_port.h"

namespace dz {

void set_window_title(SDL_Window* window, const std::string& whole_title) {
    const std::string title(utf8_prefix(whole_title, kMaxWindowTitleBytes));
    SDL_SetWindowTitle(window, title.c_str());
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL compares this version with its own, so it must be filled in before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window x_window = info.info.x11.window;
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int length = static_cast<int>(title.size());
    for (const char* property : {"_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON_NAME", "WM_ICON_NAME"})
        XChangeProperty(display, x_window, XInternAtom(display, property, False), utf8_string, 8, PropModeReplace,
                        bytes, length);
    // Xlib buffers requests; without a flush the new title could wait for later X traffic.
    XFlush(display);
#endif
}

}  // namespace dz
