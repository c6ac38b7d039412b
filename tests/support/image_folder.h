// A folder on a file system of its own, made in an image file and mounted through a loop device,
// for tests of what only some file systems do (one-second times, no birth time). Header-only.
#pragma once
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace dz::test {

// How a file system is made in an image file: the program and its options before the image's name.
struct FileSystemMaker {
    const char* program;
    const char* options;
};

// ext2 and ext4 of 128-byte inodes keep times in whole seconds and no birth time.
inline constexpr FileSystemMaker kExt2Of128ByteInodes{"mkfs.ext2", "-q -F -I 128"};
inline constexpr FileSystemMaker kExt4Of128ByteInodes{"mkfs.ext4", "-q -F -I 128"};

// A folder on a new file system that `maker` makes in an image file of `image_bytes`, mounted in a
// temporary folder on `on` while it lives; unmounted and removed with everything in it when it goes,
// also when a test fails on its way. Empty, with the reason in `refusal`, where this machine cannot
// make one (not root, no such program, no loop device).
class ImageFolder {
public:
    explicit ImageFolder(FileSystemMaker maker, std::uint64_t image_bytes = std::uint64_t{16} << 20,
                         TempFolder::On on = TempFolder::On::TemporaryFolder)
        : folder_("dz-image", on) {
        const std::string program = maker.program;
        if (::geteuid() != 0) {
            refusal_ = "mounting a file system takes root";
            return;
        }
        if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) {
            refusal_ = program + " is missing";
            return;
        }
        const std::filesystem::path image = folder_ / "image";
        const std::filesystem::path mounted = folder_ / "mounted";
        std::error_code ec;
        std::filesystem::create_directories(mounted, ec);
        { std::ofstream(image).flush(); }
        std::filesystem::resize_file(image, image_bytes, ec);
        const std::string make = program + " " + maker.options + " '" + image.string() + "' >/dev/null 2>&1";
        if (ec || std::system(make.c_str()) != 0) {
            refusal_ = program + " could not make a file system in " + image.string();
            return;
        }
        const std::string mount = "mount -o loop '" + image.string() + "' '" + mounted.string() + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) {
            refusal_ = "an image file could not be mounted through a loop device";
            return;
        }
        path_ = mounted;
    }
    ~ImageFolder() {
        if (path_.empty()) return;
        // Busy only while a file in it is still open: wait a little, then let it go once closed.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (::umount2(path_.c_str(), 0) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::umount2(path_.c_str(), MNT_DETACH);
    }
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& refusal() const { return refusal_; }

private:
    TempFolder folder_;  // goes last, with the image
    std::filesystem::path path_;
    std::string refusal_;
};

}  // namespace dz::test
