// Texts as the interface shows them: Unicode upper case for headers and captions, and fixed
// texts that name modifier keys.
//
// Usage:
//     painter.text(pos, upper_case(header), 11.0f, colors.weak_text);     // "straße" → "STRASSE"
//     tooltip(linux_modifiers("Cmd+click to keep monitoring"));             // "Ctrl+click …"
//
// Fixed texts written with the other system's key names ("Cmd", "Opt") read "Ctrl" and "Alt"
// here. (Menu shortcut texts go through `shortcut_text` of menu/menu_model.h.)
//
// Any thread.
#pragma once
#include <string>
#include <string_view>

namespace dz {

// Full Unicode upper case of UTF-8 text, locale-independent (ß → SS); invalid bytes become
// U+FFFD.
std::string upper_case(std::string_view text);

// A fixed text with "Cmd" → "Ctrl" and "Opt" → "Alt" where they name keys (a whole word).
std::string linux_modifiers(std::string_view text);

}  // namespace dz
