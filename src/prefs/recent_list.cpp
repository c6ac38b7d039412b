#include "prefs/recent_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "base/path_rules.h"
#include "base/utf8.h"
#include "prefs/file_text.h"

namespace dz {

bool recent_text_is_valid(std::string_view text) { return is_valid_utf8(text); }

bool path_exists(const std::string& path) {
    // The system would read the path only up to a NUL byte.
    if (path.find('\0') != std::string::npos) return false;
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> read_recent_list(const std::optional<std::string>& path) {
    if (!path) return {};
    // recent.txt holds ten paths; anything far larger is no file of ours.
    auto text = read_file_bytes(*path, 1u << 20);
    if (!text) return {};
    return recent_list_from_text(*text, [](const std::string& p) { return path_exists(p); });
}

bool recent_text_can_hold(std::string_view path) {
    return !path.empty() && path.back() != '\r' && path.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos &&
           is_valid_utf8(path);
}

std::string recent_list_text(const std::vector<std::string>& list) {
    // A path written any other way would read back as another one: the part before a NUL
    // byte, a line cut at a line feed, one character short, or with U+FFFD for its bad bytes.
    std::string text;
    for (const std::string& path : list) {
        if (!recent_text_can_hold(path)) continue;
        if (!text.empty()) text += '\n';
        text += path;
    }
    return text;
}

RecentChange prepare_recent_change(const std::vector<std::string>& list, std::string_view path,
                                   std::optional<std::string> file) {
    RecentChange change;
    change.list.reserve(std::min(list.size() + 1, kRecentMax));
    change.list.emplace_back(path);
    for (const std::string& entry : list) {
        if (change.list.size() == kRecentMax) break;
        if (!paths_equal(entry, path)) change.list.push_back(entry);
    }
    if (file) change.text = recent_list_text(change.list);
    change.file = std::move(file);
    return change;
}

void apply_recent_change(std::vector<std::string>& list, RecentChange& change) noexcept {
    list.swap(change.list);
    if (!change.file) return;
    try {
        if (auto folder = path_parent(*change.file)) create_folders(std::string(*folder));
        (void)write_file_replacing(*change.file, change.text);
    } catch (const std::exception&) {
        // The list in memory is what counts; the next remembered path writes the file again.
    }
}

void remember_recent_path(std::vector<std::string>& list, std::string_view path,
                     const std::optional<std::string>& file) {
    RecentChange change = prepare_recent_change(list, path, file);
    apply_recent_change(list, change);
}

}  // namespace dz
