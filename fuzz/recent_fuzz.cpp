// Fuzz target: recent.txt. Whatever the bytes, the list read from it holds at most ten
// existing, non-empty paths; remembering a path rewrites the file (through the replacing
// writer) so that it reads back as the same list, with that path in front, less the entries
// that the text cannot hold as they are (they stay in the list in memory only).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "prefs/recent_list.h"

namespace {

// The folder, with a few names the input may list so that some of its lines exist.
std::string folder() {
    static const std::string made = [] {
        const std::string folder = dz::fuzz::private_folder("dz-recent-fuzz");
        for (const char* name : {"/a.wav", "/b.dezoruv", "/c d.wav"}) {
            if (FILE* f = std::fopen((folder + name).c_str(), "wb")) std::fclose(f);
        }
        return folder;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = folder() + "/recent.txt";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<std::string> list = dz::read_recent_list(file);
    if (list.size() > dz::kRecentMax) __builtin_trap();
    for (const auto& path : list) {
        if (path.empty() || !dz::path_exists(path)) __builtin_trap();
    }
    const std::string remembered = folder() + "/a.wav";
    dz::remember_recent_path(list, remembered, file);
    if (list.empty() || list.front() != remembered || list.size() > dz::kRecentMax) __builtin_trap();
    std::vector<std::string> held;
    for (const auto& path : list) {
        if (dz::recent_text_can_hold(path)) held.push_back(path);
    }
    if (dz::read_recent_list(file) != held) __builtin_trap();
    return 0;
}
