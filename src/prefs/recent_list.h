// The recent list: the paths most recently loaded or saved in this window, most recent first,
// at most 10, kept in AppState::recent and in recent.txt (paths joined by line feeds, no line
// feed after the last, a carriage return before a line feed dropped on reading). A path that
// this text cannot hold as it is stays in the list in memory but is left out of the file.
//
// Every failure here is silent: the list in memory is what counts. Main thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

inline constexpr std::size_t kRecentMax = 10;

// The list of a recent.txt text: its lines (a carriage return before a line feed dropped), in
// order, keeping a line only when `exists` says the path exists (empty lines and lines holding
// a NUL byte never: no path holds one), stopping at 10. A text that is not valid UTF-8 gives
// an empty list.
template <typename Exists>
std::vector<std::string> recent_list_from_text(std::string_view text, Exists&& exists);

// Whether the file system can give the path's metadata (following links).
bool path_exists(const std::string& path);

// Reads recent.txt at `path` (none: an empty list).
std::vector<std::string> read_recent_list(const std::optional<std::string>& path);

// Whether recent.txt can hold `path` so that it reads back as the same path: not empty, valid
// UTF-8, no line feed and no NUL byte, not ending in a carriage return.
bool recent_text_can_hold(std::string_view path);

// The text of recent.txt for a list: the paths it can hold, in order.
std::string recent_list_text(const std::vector<std::string>& list);

// Puts `path` at the front of the list, removing every entry equal to it as a path (component
// by component), keeps 10, and rewrites recent.txt at `file` when there is one (creating its
// folder). The file is written on every call. Running out of memory while the new list is built
// (std::bad_alloc) leaves the list as it was; the file's failures are shown nowhere.
void remember_recent_path(std::vector<std::string>& list, std::string_view path,
                     const std::optional<std::string>& file);

// The same in two steps, for a caller that changes more with the list and must not fail half
// way: everything that allocates is built first, from the list as it is, and changes nothing.
struct RecentChange {
    std::vector<std::string> list;   // the list with the path remembered
    std::optional<std::string> file;  // recent.txt, when there is one
    std::string text;                 // its new text
};
RecentChange prepare_recent_change(const std::vector<std::string>& list, std::string_view path,
                                   std::optional<std::string> file);
// Swaps the new list in (allocating nothing) and writes recent.txt. A write that fails, for
// lack of memory too, is shown nowhere, as every failure of the file; the file is replaced
// whole (write_file_replacing), so it holds the old text or the new.
void apply_recent_change(std::vector<std::string>& list, RecentChange& change) noexcept;

// --- implementation of the template ------------------------------------------------------

bool recent_text_is_valid(std::string_view text);

template <typename Exists>
std::vector<std::string> recent_list_from_text(std::string_view text, Exists&& exists) {
    std::vector<std::string> list;
    if (!recent_text_is_valid(text)) return list;
    std::size_t start = 0;
    while (start <= text.size() && list.size() < kRecentMax) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.find('\0') == std::string_view::npos) {
            std::string entry(line);
            if (exists(entry)) list.push_back(std::move(entry));
        }
        if (last) break;
        start = end + 1;
    }
    return list;
}

}  // namespace dz
