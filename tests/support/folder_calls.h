// Counts of this program's fsync and mkdirat: stand-ins for the C library's that count each call
// (from any thread), then make it as the C library makes it. They replace the C library's for the
// whole program (the program's own definitions come first at link time): include this in exactly
// one file of a test or benchmark program.
#pragma once
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace dz::test {

inline std::atomic<std::uint64_t> fsync_calls{0};
inline std::atomic<std::uint64_t> mkdirat_calls{0};

}  // namespace dz::test

extern "C" int fsync(int fd) {
    dz::test::fsync_calls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int mkdirat(int folder, const char* name, mode_t mode) noexcept {
    dz::test::mkdirat_calls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_mkdirat, folder, name, mode));
}
