// What the tests of remembered contents share: a file edited in place by another tool that sets
// its modification time back, the coarse times of a file system (set_coarse_times_for_tests) for
// one test, waits for the clock the kernel stamps file times with to reach a new tick of such
// times, and a folder on a real file system of one-second times.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "base/content_digest.h"
#include "support/image_folder.h"
#include "support/temp_folder.h"

namespace dz::test {

// The file system times the remembered contents see, `granularity` apart, while it lives.
class CoarseTimes {
public:
    explicit CoarseTimes(std::chrono::nanoseconds granularity) { set_coarse_times_for_tests(granularity); }
    ~CoarseTimes() { set_coarse_times_for_tests(std::chrono::nanoseconds(0)); }
    CoarseTimes(const CoarseTimes&) = delete;
    CoarseTimes& operator=(const CoarseTimes&) = delete;
};

// The tick of times `granularity` apart (whole seconds) that `seconds` lies in.
inline std::int64_t tick_of(std::int64_t seconds, std::chrono::seconds granularity) {
    const std::int64_t whole = granularity.count();
    return seconds - ((seconds % whole) + whole) % whole;
}

inline struct timespec coarse_clock_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Waits until a tick of times `granularity` apart has just begun on both the system's clock and
// the coarse one the kernel stamps file times with (it lags by a few milliseconds at most): what
// the test does in the next few hundred milliseconds is stamped within that tick.
inline void wait_for_a_new_tick(std::chrono::seconds granularity) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto next = std::chrono::system_clock::time_point(
        std::chrono::seconds(tick_of(seconds, granularity) + granularity.count()));
    std::this_thread::sleep_until(next + std::chrono::milliseconds(20));
    while (tick_of(coarse_clock_now().tv_sec, granularity) <= tick_of(seconds, granularity)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits until the coarse clock the kernel stamps file times with stands in a later tick of times
// `granularity` apart than `time`.
inline void wait_past_tick_of(const struct timespec& time, std::chrono::seconds granularity) {
    while (tick_of(coarse_clock_now().tv_sec, granularity) <= tick_of(time.tv_sec, granularity)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

// Whether two states of one file look the same to the remembered contents on a file system of
// times `granularity` apart: the same file, size, and modification and status-change times.
inline bool look_the_same(const struct stat& a, const struct stat& b, std::chrono::seconds granularity) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           tick_of(a.st_mtim.tv_sec, granularity) == tick_of(b.st_mtim.tv_sec, granularity) &&
           tick_of(a.st_ctim.tv_sec, granularity) == tick_of(b.st_ctim.tv_sec, granularity);
}

// Writes `bytes` over the start of the file at `path`, in place (the same inode), then sets its
// access and modification times back to what they were, as a tool that edits a file and keeps
// its time does (`touch -r`). False where any step fails.
inline bool edit_in_place(const std::filesystem::path& path, const std::string& bytes) {
    const struct stat before = stat_of(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return written && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A folder on a new ext2 file system of 128-byte inodes, which keep times in whole seconds (see
// ImageFolder).
class Ext2Folder : public ImageFolder {
public:
    explicit Ext2Folder(std::uint64_t image_bytes = std::uint64_t{16} << 20,
                        TempFolder::On on = TempFolder::On::TemporaryFolder)
        : ImageFolder(kExt2Of128ByteInodes, image_bytes, on) {}
};

}  // namespace dz::test
