/*
 * Upper-cases UTF-8 text by a round trip through ICU's string type, and renames modifier keys by
 * two passes of a whole-word replacement.
 */
#include "ui/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dz {
namespace {

bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces whole-word occurrences of `from` by `to`.
std::string replace_word(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Both neighbours must be non-word bytes or the text's ends: "Cmd+click" matches, "Cmds"
        // does not. An empty `from` would match without advancing i, so it must not be passed.
        if (text.compare(i, from.size(), from) == 0 && (i == 0 || !word_byte(text[i - 1])) &&
            (i + from.size() >= text.size() || !word_byte(text[i + from.size()]))) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::string upper_case(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string linux_modifiers(std::string_view text) {
    return replace_word(replace_word(text, "Cmd", "Ctrl"), "Opt", "Alt");
}

}  // namespace dz
