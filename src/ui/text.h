// Texts as the interface shows them: Unicode upper case for headers and captions, and
// shortcut texts.
//
// Usage:
//     painter.text(pos, upper_case(header), 11.0f, colors.weak_text);     // "straße" → "STRASSE"
//     item.shortcut = shortcut_text("Ctrl+Shift+S");                        // shown as stored
//     tooltip(linux_modifiers("Cmd+click to keep monitoring"));             // "Ctrl+click …"
//
// Shortcut texts are stored with "Ctrl+", "Alt+" and "Shift+" and on this system shown as
// stored; fixed texts written with the other system's key names ("Cmd", "Opt") read "Ctrl" and
// "Alt" here.
//
// Any thread.
#pragma once
#include <string>
#include <string_view>

namespace dz {

// Full Unicode upper case of UTF-8 text, locale-independent (ß → SS); invalid bytes become
// U+FFFD.
std::string upper_case(std::string_view text);

// A stored shortcut text as the menus show it.
std::string shortcut_text(std::string_view stored);

// A fixed text with "Cmd" → "Ctrl" and "Opt" → "Alt" where they name keys (a whole word).
std::string linux_modifiers(std::string_view text);

}  // namespace dz
