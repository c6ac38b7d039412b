// What a folder holds, to show that something left it as it was: every name below it (links
// not followed, "/" between its parts) with a file's bytes, "(folder)", "(link to <name>)", or
// "(not a file)" for a FIFO, a socket or a device, which are never opened (a FIFO would wait for a
// writer).
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace dz::test {

using FolderContents = std::map<std::string, std::string>;

inline FolderContents folder_contents(const std::filesystem::path& folder) {
    FolderContents contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string& held = contents[entry.path().lexically_relative(folder).generic_string()];
        if (entry.is_symlink()) {
            held = "(link to " + std::filesystem::read_symlink(entry.path()).string() + ")";
        } else if (entry.is_directory()) {
            held = "(folder)";
        } else if (!entry.is_regular_file()) {
            held = "(not a file)";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            held.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return contents;
}

// The names added, removed or changed from `before` to `after`: a short message where the
// contents themselves (audio) would fill the screen.
inline std::set<std::string> changed_names(const FolderContents& before, const FolderContents& after) {
    std::set<std::string> changed;
    for (const auto& [name, held] : before) {
        const auto now = after.find(name);
        if (now == after.end() || now->second != held) changed.insert(name);
    }
    for (const auto& [name, held] : after) {
        if (!before.contains(name)) changed.insert(name);
    }
    return changed;
}

}  // namespace dz::test
