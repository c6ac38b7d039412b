#include "prefs/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace dz {
namespace {

// The file a symbolic link finally points to; the path itself when it is no link or the link
// cannot be resolved (the rename then reports the problem).
std::string resolve_link(const std::string& target) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec)) return target;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (ec || resolved.empty()) return target;
    return resolved.string();
}

}  // namespace

std::string errno_text(int error_number) {
    return std::generic_category().message(error_number);
}

Status write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

std::string temporary_path_for(const std::string& target) { return target + ".tmp"; }

Status write_file_replacing(const std::string& path, std::string_view bytes, bool durable) {
    const std::string target = resolve_link(path);
    const std::string temp = temporary_path_for(target);
    // A stale temporary file (or a link planted in its place) is removed, never followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    // Keep the permission bits of the file being replaced.
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    Status written = write_all(fd, bytes);
    if (written && durable && ::fsync(fd) != 0) written = fail(errno_text(errno));
    if (::close(fd) != 0 && written) written = fail(errno_text(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
    return Ok{};
}

Result<std::string> read_file_bytes(const std::string& path, std::size_t limit) {
    // Opening never blocks (a FIFO in place of the file would wait for a writer forever);
    // anything but a regular file is refused before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno_text(errno));
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(errno_text(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(errno_text(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return fail("the file is too large");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(errno_text(error));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return fail("the file is too large");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void create_folders(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

}  // namespace dz
