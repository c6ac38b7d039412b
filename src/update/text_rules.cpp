/*
 * Accepts an archive name by suffix, absence of ".." and a list of ASCII characters that leaves
 * out slashes, spaces and percent signs.
 */
#include "update/text_rules.h"

namespace dz {

bool is_safe_archive_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".zip";
    // The bare suffix ".zip" is refused.
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace dz
