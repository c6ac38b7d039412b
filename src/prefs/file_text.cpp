/*
 * Moves small files whole between disk and memory and hands failures back as error text, except
 * for folder creation, which stays silent. Writing is left to the shared replacing writer. Reading
 * opens one descriptor, checks its type and size, then drains it into a string.
 */
#include "prefs/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/replace_file.h"

namespace dz {

std::string errno_text(int error_number) { return system_error_text(error_number); }

Status write_file_replacing(const std::string& target, std::string_view bytes) {
    return replace_file_contents(target, bytes);
}

Result<std::string> read_file_bytes(const std::string& path, std::size_t limit) {
    // Opening never blocks (a FIFO in place of the file would wait for a writer forever);
    // anything but a regular file is refused before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno_text(errno));
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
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
    // Only the open needed the non-blocking flag, so it is cleared before the reads.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Spares reading a file already known to be too big; the size may change afterwards, so the
    // loop checks again.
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
        // Tested before appending, so the result never exceeds the limit; a file of exactly that
        // size is accepted.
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
    // The error_code overload stores a file system failure in ec instead of throwing it.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

}  // namespace dz
