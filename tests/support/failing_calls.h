// Stand-ins for the C library's calls that make, open, write, flush, rename and remove files and
// folders: each passes through to the next definition (the C library's, or a sanitizer's stand-in
// before it) until a test arms them. Armed, they number every call of the process from 1, and the
// call numbered `fail_at` fails with the error given (or, where none is, the one its function fails
// with most often: a full disk, an input/output error, no descriptor left). Before the call numbered
// `act_at`, `act` runs (what another program does at that moment); its own calls are neither
// numbered nor failed. They replace the C library's for the whole program, its libraries too (the
// program's own definitions come first at link time): include this in exactly one file of a test
// or fuzz program.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

namespace dz::test::failing_calls {

enum class Call : std::uint8_t {
    Mkdir,
    Mkdirat,
    Open,
    Openat,
    Dup,  // fcntl's F_DUPFD and F_DUPFD_CLOEXEC
    Fsync,
    Fdatasync,
    SyncFileRange,
    Rename,
    Renameat,
    Renameat2,
    Unlink,
    Unlinkat,
    Rmdir,
    Write,
    Pwrite,
    Ftruncate,
    Fchmod,
    Flock,
};

inline std::string_view call_name(Call call) {
    constexpr std::string_view kNames[] = {"mkdir",    "mkdirat",   "open",   "openat",   "fcntl (dup)",
                                           "fsync",    "fdatasync", "sync_file_range",   "rename",
                                           "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
                                           "write",    "pwrite",    "ftruncate", "fchmod", "flock"};
    return kNames[static_cast<std::size_t>(call)];
}

// The error a call fails with where the test gives none.
inline int usual_error(Call call) {
    switch (call) {
        case Call::Mkdir:
        case Call::Mkdirat:
        case Call::Write:
        case Call::Pwrite: return ENOSPC;
        case Call::Open:
        case Call::Openat:
        case Call::Dup: return EMFILE;
        case Call::Flock: return ENOLCK;
        default: return EIO;
    }
}

// The calls numbered while armed, in order (the first kMaxSeen).
inline constexpr std::size_t kMaxSeen = 1 << 16;

struct State {
    std::atomic<bool> armed{false};
    std::atomic<std::uint64_t> counted{0};
    std::uint64_t fail_at = 0;  // 0: none fails
    int error = 0;              // 0: the call's usual error
    std::uint64_t act_at = 0;
    std::function<void()> act;
    Call seen[kMaxSeen];
    Call failed = Call::Mkdir;  // which call failed, once one has
    bool has_failed = false;
};

inline State& state() {
    static State s;
    return s;
}

// Set on a thread while `act` runs there: its calls pass through.
inline thread_local bool passing = false;

// From now on, numbers every call and fails the one numbered `fail_at` (0: none) with `error` (0:
// the call's usual error); runs `act` before the call numbered `act_at`.
inline void arm(std::uint64_t fail_at, int error = 0, std::uint64_t act_at = 0, std::function<void()> act = {}) {
    State& s = state();
    s.fail_at = fail_at;
    s.error = error;
    s.act_at = act_at;
    s.act = std::move(act);
    s.has_failed = false;
    s.counted.store(0);
    s.armed.store(true);
}

// Stops numbering; how many calls were numbered.
inline std::uint64_t disarm() {
    State& s = state();
    s.armed.store(false);
    return s.counted.load();
}

// Whether the call `call` that is being made fails: numbers it where armed, and sets errno where it
// fails.
inline bool fails(Call call) {
    State& s = state();
    if (!s.armed.load(std::memory_order_relaxed) || passing) return false;
    const std::uint64_t number = s.counted.fetch_add(1) + 1;
    if (number <= kMaxSeen) s.seen[number - 1] = call;
    if (number == s.act_at && s.act) {
        passing = true;
        s.act();
        passing = false;
    }
    if (number != s.fail_at) return false;
    s.failed = call;
    s.has_failed = true;
    errno = s.error != 0 ? s.error : usual_error(call);
    return true;
}

// The mode an open that may create a file was given: its word after the flags, read only where the
// flags create a file.
inline mode_t creation_mode(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// The next definition of `name` after this program's own.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace dz::test::failing_calls

#define DZ_FAILING_CALL(call_enum, name, signature, ...)                              \
    do {                                                                              \
        using dz::test::failing_calls::Call;                                          \
        if (dz::test::failing_calls::fails(call_enum)) return -1;                     \
        static const auto real = dz::test::failing_calls::next<signature>(name);      \
        return real(__VA_ARGS__);                                                     \
    } while (false)

extern "C" {

int mkdir(const char* path, mode_t mode) __THROW {
    DZ_FAILING_CALL(Call::Mkdir, "mkdir", int (*)(const char*, mode_t), path, mode);
}
int mkdirat(int folder, const char* name, mode_t mode) __THROW {
    DZ_FAILING_CALL(Call::Mkdirat, "mkdirat", int (*)(int, const char*, mode_t), folder, name, mode);
}
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = dz::test::failing_calls::creation_mode(flags, args);
    va_end(args);
    DZ_FAILING_CALL(Call::Open, "open", int (*)(const char*, int, ...), path, flags, mode);
}
int openat(int folder, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = dz::test::failing_calls::creation_mode(flags, args);
    va_end(args);
    DZ_FAILING_CALL(Call::Openat, "openat", int (*)(int, const char*, int, ...), folder, name, flags, mode);
}
int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);  // an int or a pointer: both travel as a word
    va_end(args);
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) &&
        dz::test::failing_calls::fails(dz::test::failing_calls::Call::Dup)) {
        return -1;
    }
    static const auto real = dz::test::failing_calls::next<int (*)(int, int, ...)>("fcntl");
    return real(fd, command, argument);
}
int fsync(int fd) { DZ_FAILING_CALL(Call::Fsync, "fsync", int (*)(int), fd); }
int fdatasync(int fd) { DZ_FAILING_CALL(Call::Fdatasync, "fdatasync", int (*)(int), fd); }
int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
    DZ_FAILING_CALL(Call::SyncFileRange, "sync_file_range", int (*)(int, off64_t, off64_t, unsigned int), fd, offset,
                    bytes, flags);
}
int rename(const char* from, const char* to) __THROW {
    DZ_FAILING_CALL(Call::Rename, "rename", int (*)(const char*, const char*), from, to);
}
int renameat(int from_folder, const char* from, int to_folder, const char* to) __THROW {
    DZ_FAILING_CALL(Call::Renameat, "renameat", int (*)(int, const char*, int, const char*), from_folder, from, to_folder,
                    to);
}
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) __THROW {
    DZ_FAILING_CALL(Call::Renameat2, "renameat2", int (*)(int, const char*, int, const char*, unsigned int), from_folder,
                    from, to_folder, to, flags);
}
int unlink(const char* path) __THROW { DZ_FAILING_CALL(Call::Unlink, "unlink", int (*)(const char*), path); }
int unlinkat(int folder, const char* name, int flags) __THROW {
    DZ_FAILING_CALL(Call::Unlinkat, "unlinkat", int (*)(int, const char*, int), folder, name, flags);
}
int rmdir(const char* path) __THROW { DZ_FAILING_CALL(Call::Rmdir, "rmdir", int (*)(const char*), path); }
ssize_t write(int fd, const void* bytes, size_t count) {
    DZ_FAILING_CALL(Call::Write, "write", ssize_t (*)(int, const void*, size_t), fd, bytes, count);
}
ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    DZ_FAILING_CALL(Call::Pwrite, "pwrite", ssize_t (*)(int, const void*, size_t, off_t), fd, bytes, count, offset);
}
int ftruncate(int fd, off_t length) __THROW {
    DZ_FAILING_CALL(Call::Ftruncate, "ftruncate", int (*)(int, off_t), fd, length);
}
int fchmod(int fd, mode_t mode) __THROW { DZ_FAILING_CALL(Call::Fchmod, "fchmod", int (*)(int, mode_t), fd, mode); }
int flock(int fd, int operation) __THROW { DZ_FAILING_CALL(Call::Flock, "flock", int (*)(int, int), fd, operation); }

}  // extern "C"

#undef DZ_FAILING_CALL
