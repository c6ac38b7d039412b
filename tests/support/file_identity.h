// A file's identity as a save's switch record writes it: "<device> <inode> <seconds>
// <nanoseconds>" of what a path names (a link not followed), "0 0 0 0" when it names nothing.
// For tests that write records of their own, as a crafted project folder would.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace dz::test {

inline std::string identity_text(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "0 0 0 0";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) +
           " " + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace dz::test
