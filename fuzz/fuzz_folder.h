// A private folder for the files a fuzz target writes, made once per process and removed with
// everything in it at exit.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace dz::fuzz {

// Whether every user may search every folder on the way to `folder` (and `folder` itself).
inline bool others_may_enter(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path walked = std::filesystem::absolute(folder, ec);
    if (ec) return false;
    for (;;) {
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (walked == walked.root_path()) return true;
        walked = walked.parent_path();
    }
}

// The folder, "<TMPDIR or /tmp>/<prefix>-XXXXXX" made by mkdtemp (TMPDIR=/dev/shm runs a target
// that writes many files on a file system in memory, many times faster). A target that runs inputs
// as another user too (`others_enter`) makes it in /tmp where TMPDIR is closed to other users (a
// folder inside a home folder of mode 0700): that user could not reach its cases. Plain storage: it
// must outlive every static destructor because the exit handler reads it.
inline const char* private_folder(const char* prefix, bool others_enter = false) {
    static char folder[256];
    static const bool made = [prefix, others_enter] {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
        if (others_enter && !others_may_enter(base)) {
            std::fprintf(stderr, "%s is closed to other users: the cases lie in /tmp\n", base.c_str());
            base = "/tmp";
        }
        const std::string pattern = base + "/" + prefix + "-XXXXXX";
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
