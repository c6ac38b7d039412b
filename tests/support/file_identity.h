// A file as a save's switch record writes it, for tests that write records of their own, as a
// crafted project folder would: its identity "<device> <inode> <seconds> <nanoseconds>" (of what a
// path names, a link not followed; "0 0 0 0" when it names nothing), a file the save wrote
// "<size> <checksum> <identity>", and an entry it kept aside "<kind> <size> <identity>".
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/content_digest.h"
#include "base/unique_fd.h"

namespace dz::test {

inline std::string identity_text(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "0 0 0 0";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) +
           " " + std::to_string(info.st_mtim.tv_nsec);
}

// "<size> <checksum>" of a regular file; "0 " and a checksum of nothing when it cannot be read.
inline std::string content_text(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    FileContent content = ContentSummer().result();
    if (fd) {
        if (auto summed = sum_file(fd.get())) content = *summed;
    }
    return std::to_string(content.size) + " " + content.digest.text();
}

inline std::string file_text(const std::filesystem::path& path) { return content_text(path) + " " + identity_text(path); }

inline std::string entry_text(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "file 0 0 0 0 0";
    const char* kind = S_ISREG(info.st_mode)    ? "file"
                       : S_ISLNK(info.st_mode)  ? "link"
                       : S_ISFIFO(info.st_mode) ? "fifo"
                       : S_ISSOCK(info.st_mode) ? "socket"
                                                : "device";
    return std::string(kind) + " " + std::to_string(info.st_size) + " " + identity_text(path);
}

}  // namespace dz::test
