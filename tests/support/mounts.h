// Mounts for one test: a folder bound onto itself, or a memory disk (tmpfs) over a folder, undone
// when the object goes; a mount namespace of the test program's own, whose mounts no other process
// sees and which end with the program; and a memory disk filled up to a few kilobytes. Mounting
// needs root: where the system refuses, the test says why and is skipped.
//
// Header-only.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace dz::test {

class Mount {
public:
    // `folder` mounted onto itself: the same files, seen through another mount.
    static std::unique_ptr<Mount> bind_onto_itself(const std::filesystem::path& folder, std::string& why) {
        return made(folder, ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), why);
    }
    // A new memory disk (tmpfs) over `folder`, with tmpfs's `options` ("size=4m,nr_inodes=8").
    static std::unique_ptr<Mount> memory_disk_over(const std::filesystem::path& folder, std::string& why,
                                                   const std::string& options = "size=16m") {
        return made(folder, ::mount("dezoruv-test", folder.c_str(), "tmpfs", 0, options.c_str()), why);
    }
    ~Mount() { ::umount2(folder_.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    explicit Mount(std::filesystem::path folder) : folder_(std::move(folder)) {}
    static std::unique_ptr<Mount> made(const std::filesystem::path& folder, int result, std::string& why) {
        if (result != 0) {
            why = "mounting on " + folder.string() + " was refused: " + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<Mount>(new Mount(folder));
    }
    std::filesystem::path folder_;
};

// Once per program: a mount namespace of its own, whose mounts no other process sees and which end
// with it; where the system refuses one (another thread runs already, no privilege), the mounts are
// made where the program runs, and each test undoes its own.
inline bool own_mount_namespace() {
    static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

// Fills the disk of `folder` with the file `name` there, leaving `room` bytes (rounded to its
// blocks) that a program may still take. The error says why it could not.
inline bool fill_disk_leaving(const std::filesystem::path& folder, const std::string& name, std::uint64_t room,
                              std::string& why) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) {
        why = std::string("statvfs: ") + std::strerror(errno);
        return false;
    }
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < room) {
        why = "the disk has only " + std::to_string(free) + " bytes free";
        return false;
    }
    const UniqueFd file(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    const std::vector<char> block(64 * 1024, 'f');
    for (std::uint64_t left = free - room; file && left > 0;) {
        const ssize_t wrote = ::write(file.get(), block.data(), std::min<std::uint64_t>(left, block.size()));
        if (wrote <= 0) {
            why = std::string("filling the disk: ") + std::strerror(errno);
            return false;
        }
        left -= static_cast<std::uint64_t>(wrote);
    }
    if (!file) why = std::string("filling the disk: ") + std::strerror(errno);
    return static_cast<bool>(file);
}

// Takes every inode of the disk of `folder` but `left` with empty files named "inode <n>" there.
// The error says why it could not.
inline bool take_inodes_leaving(const std::filesystem::path& folder, std::uint64_t left, std::string& why) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0 || disk.f_favail < left) {
        why = "the disk has too few inodes";
        return false;
    }
    for (std::uint64_t n = 0; n < disk.f_favail - left; ++n) {
        const UniqueFd file(::open((folder / ("inode " + std::to_string(n))).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!file) {
            why = std::string("taking the disk's inodes: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace dz::test
