// A private folder for the files a fuzz target writes, made once per process and removed with
// everything in it at exit.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace dz::fuzz {

// The folder, "<TMPDIR or /tmp>/<prefix>-XXXXXX" made by mkdtemp (TMPDIR=/dev/shm runs a target
// that writes many files on a file system in memory, many times faster). Plain storage: it must
// outlive every static destructor because the exit handler reads it.
inline const char* private_folder(const char* prefix) {
    static char folder[256];
    static const bool made = [prefix] {
        const char* base = std::getenv("TMPDIR");
        const std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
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
