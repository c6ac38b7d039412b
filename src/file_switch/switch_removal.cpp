// The one place where a settle, and a save's sweep of what cut-off saves left, remove a file that
// may hold data. Nothing else tells that a file's bytes are somewhere else: not its identity (a tool
// can edit a file in place and set its time back), not a checksum remembered or written in a record
// earlier (on a file system with one-second times an edit in the same second keeps every time). So a
// file goes only once it was read, as it is at that moment, together with the file that keeps its
// bytes, and the two were found the same; or once it was found empty.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "base/file_lock.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch_internal.h"

namespace dz::file_switch_internal {
namespace {

// The name `name` in `folder`, opened for reading without following a link, locked against a
// running save (which holds its files locked while it writes them), and still named so.
struct OpenedEntry {
    UniqueFd fd;
    struct stat info {};
};

// Opens it; where it cannot go on, what the removal comes to (nothing there, a running save's, or
// nothing it may read).
std::optional<Removal> open_entry(int folder, const std::string& name, OpenedEntry& opened) {
    opened.fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.fd) return errno == ENOENT ? Removal::Missing : Removal::Kept;
    if (::fstat(opened.fd.get(), &opened.info) != 0 || !S_ISREG(opened.info.st_mode)) return Removal::Kept;
    // Where the file system keeps no locks, nothing tells: a settle acts as a lone window does.
    if (running_save_on(opened.fd.get()) == RunningSave::Holds) return Removal::Held;
    return std::nullopt;
}

// Removes the entry held as `opened` by its name, when the name still holds it as it was opened.
Removal unlink_opened(int folder, const std::string& name, const OpenedEntry& opened) {
    struct stat now {};
    struct stat named {};
    if (::fstat(opened.fd.get(), &now) != 0 || !unchanged_file(opened.info, now)) return Removal::Kept;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Removal::Missing : Removal::Kept;
    }
    if (!same_file(named, now)) return Removal::Kept;
    if (::unlinkat(folder, name.c_str(), 0) != 0) return errno == ENOENT ? Removal::Missing : Removal::Kept;
    return Removal::Removed;
}

// Whether the files held open as `a` and `b`, both `size` bytes long, hold the same bytes, read
// now from their start to their end.
bool same_bytes(int a, int b, std::uint64_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kPiece));
    const std::unique_ptr<char[]> first(new (std::nothrow) char[piece]);
    const std::unique_ptr<char[]> second(new (std::nothrow) char[piece]);
    if (!first || !second) return false;
    const auto read_piece = [](int fd, char* into, std::size_t wanted, off_t at) {
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::pread(fd, into + done, wanted - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - at));
        if (!read_piece(a, first.get(), wanted, static_cast<off_t>(at)) ||
            !read_piece(b, second.get(), wanted, static_cast<off_t>(at)) ||
            std::memcmp(first.get(), second.get(), wanted) != 0) {
            return false;
        }
        at += wanted;
    }
    // Nothing past the end either: a file that grew while it was read is not the one compared.
    char past = 0;
    return ::pread(a, &past, 1, static_cast<off_t>(size)) == 0 && ::pread(b, &past, 1, static_cast<off_t>(size)) == 0;
}

}  // namespace

Removal remove_if_copy(int folder, const std::string& name, int kept_folder, const std::string& kept_name) {
    OpenedEntry removed;
    if (const std::optional<Removal> stopped = open_entry(folder, name, removed)) return *stopped;
    OpenedEntry kept;
    kept.fd.reset(::openat(kept_folder, kept_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!kept.fd || ::fstat(kept.fd.get(), &kept.info) != 0 || !S_ISREG(kept.info.st_mode)) return Removal::Kept;
    // Two names of one file: removing one loses nothing.
    const bool one_file = same_file(kept.info, removed.info);
    if (!one_file && (kept.info.st_size != removed.info.st_size ||
                      !same_bytes(removed.fd.get(), kept.fd.get(), static_cast<std::uint64_t>(removed.info.st_size)))) {
        return Removal::Kept;
    }
    struct stat kept_now {};
    if (::fstat(kept.fd.get(), &kept_now) != 0 || !unchanged_file(kept.info, kept_now)) return Removal::Kept;
    return unlink_opened(folder, name, removed);
}

Removal remove_if_empty(int folder, const std::string& name) {
    OpenedEntry removed;
    if (const std::optional<Removal> stopped = open_entry(folder, name, removed)) return *stopped;
    if (removed.info.st_size != 0) return Removal::Kept;
    return unlink_opened(folder, name, removed);
}

}  // namespace dz::file_switch_internal
