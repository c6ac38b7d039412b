// The window title, set so that any UTF-8 text shows as it is.
//
// SDL converts an X11 title through the C library's locale, which in the C locale mangles the
// plain name and drops the UTF-8 one when the title goes beyond ASCII (the en dash of
// "Dezoruv – Kick"). Under X11 the name properties are therefore written as UTF8_STRING
// directly; other video drivers keep SDL's own way. Kept apart from the rest of the shell,
// since the X11 headers define macros (Status, None, Bool) that clash with ours.
//
// A title longer than kMaxWindowTitleBytes (base/window_port.h) is cut at a character
// boundary: the X server refuses a longer one and ends the program.
//
// Main thread.
#pragma once
#include <SDL.h>

#include <string>

namespace dz {

void set_window_title(SDL_Window* window, const std::string& title);

}  // namespace dz
