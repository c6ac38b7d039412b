// A file as a save's switch record writes it, for tests that write records of their own, as a
// crafted project folder would: its identity "<device> <inode> <seconds> <nanoseconds>" (of what a
// path names, a link not followed; "0 0 0 0" when it names nothing), a file the save wrote
// "<size> <checksum> <identity>", and an entry it kept aside "<kind> <size> <holds> <identity>" (what
// it holds: the checksum of a file's bytes, read only when it has no holes, or of a link's text;
// "none" for anything else).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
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
    if (::lstat(path.c_str(), &info) != 0) return "file 0 none 0 0 0 0";
    const char* kind = S_ISREG(info.st_mode)    ? "file"
                       : S_ISLNK(info.st_mode)  ? "link"
                       : S_ISFIFO(info.st_mode) ? "fifo"
                       : S_ISSOCK(info.st_mode) ? "socket"
                                                : "device";
    // As a save sums it: a file read only without holes.
    std::string holds = "none";
    if (S_ISREG(info.st_mode)) {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd && has_no_holes(fd.get(), static_cast<std::uint64_t>(info.st_size))) {
            if (auto summed = sum_file(fd.get())) holds = summed->digest.text();
        }
    } else if (S_ISLNK(info.st_mode)) {
        const std::string text = std::filesystem::read_symlink(path).native();
        ContentSummer summer;
        summer.add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        holds = summer.result().digest.text();
    }
    return std::string(kind) + " " + std::to_string(info.st_size) + " " + holds + " " + identity_text(path);
}

}  // namespace dz::test
