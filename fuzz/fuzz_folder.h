// A private folder for the files a fuzz target writes, made once per process and removed with
// everything in it at exit.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace dz::fuzz {

// The folder, "/tmp/<prefix>-XXXXXX" made by mkdtemp. Plain storage: it must outlive every
// static destructor because the exit handler reads it.
inline const char* private_folder(const char* prefix) {
    static char folder[128];
    static const bool made = [prefix] {
        const std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (pattern.size() >= sizeof folder) std::abort();
        pattern.copy(folder, pattern.size());
        folder[pattern.size()] = '\0';
        if (!::mkdtemp(folder)) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)made;
    return folder;
}

}  // namespace dz::fuzz
