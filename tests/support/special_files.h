// Names that are no regular file, as a folder received from someone else may hold them: a
// socket left bound under a name. (A FIFO is one call: mkfifo.) Header-only.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace dz::test {

// Binds a socket at `path` and closes it, leaving the name; false when the system refuses (a
// path too long for a socket's address, say).
inline bool make_socket(const std::filesystem::path& path) {
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace dz::test
