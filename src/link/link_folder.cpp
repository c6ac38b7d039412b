#include "link/link_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

namespace dz {

namespace {

// A peer file is a few dozen bytes plus a title; anything bigger is not one.
constexpr std::size_t kMaxPeerFileBytes = 64 * 1024;

// Opens the folder without following a link and checks it is this user's directory that
// nobody else may enter. With `narrow`, a folder of this user that others may enter is
// narrowed to 0700 instead of refused.
UniqueFd open_folder(const std::string& folder, bool narrow) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return UniqueFd();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return UniqueFd();
    if ((st.st_mode & 077) != 0 && !(narrow && ::fchmod(fd.get(), 0700) == 0)) return UniqueFd();
    return fd;
}

std::string file_name(std::uint32_t pid) { return std::to_string(pid); }

bool own_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct ReadFile {
    std::string text;
    ino_t inode = 0;
};

// This user's regular file `name` in the folder, read whole; nothing for anything else (a
// link, a pipe, another user's file, a file too big to be a peer file).
std::optional<ReadFile> read_own_file(int folder_fd, const std::string& name) {
    UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !own_regular_file(st)) return std::nullopt;
    ReadFile file;
    file.inode = st.st_ino;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        file.text.append(buffer, static_cast<std::size_t>(n));
        if (file.text.size() > kMaxPeerFileBytes) return std::nullopt;
    }
    return file;
}

}  // namespace

std::string link_folder_path(std::string_view runtime_dir, std::uint32_t uid) {
    if (!runtime_dir.empty()) {
        std::string path(runtime_dir);
        if (path.back() != '/') path += '/';
        return path + "dezoruv-link";
    }
    return "/tmp/dezoruv-link-" + std::to_string(uid);
}

bool prepare_link_folder(const std::string& folder) {
    if (folder.empty()) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return static_cast<bool>(open_folder(folder, true));
}

bool write_peer_file_text(const std::string& folder, std::uint32_t pid, std::string_view text) {
    const UniqueFd dir = open_folder(folder, false);
    if (!dir) return false;
    const std::string name = file_name(pid);
    const std::string temp = "." + name + ".tmp";
    ::unlinkat(dir.get(), temp.c_str(), 0);  // a stale one from a crashed run of this pid
    bool written = false;
    {
        UniqueFd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return false;
        written = write_all(fd.get(), text);
    }
    if (written && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0) return true;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
}

bool peer_file_present(const std::string& folder, std::uint32_t pid) {
    const UniqueFd dir = open_folder(folder, false);
    if (!dir) return false;
    struct stat st {};
    return ::fstatat(dir.get(), file_name(pid).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && own_regular_file(st);
}

std::optional<LinkPeer> read_peer_file(const std::string& folder, std::uint32_t pid) {
    const UniqueFd dir = open_folder(folder, false);
    if (!dir) return std::nullopt;
    const std::optional<ReadFile> file = read_own_file(dir.get(), file_name(pid));
    if (!file) return std::nullopt;
    return parse_peer_file(pid, file->text);
}

void remove_peer_file(const std::string& folder, std::uint32_t pid) {
    const UniqueFd dir = open_folder(folder, false);
    if (!dir) return;
    const std::string name = file_name(pid);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && own_regular_file(st))
        ::unlinkat(dir.get(), name.c_str(), 0);
}

std::vector<LinkPeer> discover_link_peers(const std::string& folder, std::uint32_t own_pid,
                                          LinkNet& net) {
    std::vector<LinkPeer> peers;
    const UniqueFd dir = open_folder(folder, false);
    if (!dir) return peers;

    // The names first, so deleting a stale file never disturbs the listing.
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    {
        const int listing_fd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
        if (listing_fd < 0) return peers;
        DIR* listing = ::fdopendir(listing_fd);
        if (!listing) {
            ::close(listing_fd);
            return peers;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            const std::optional<std::uint32_t> pid = parse_peer_file_name(name);
            if (pid && *pid != own_pid) entries.emplace_back(name, *pid);
        }
        ::closedir(listing);
    }

    for (const auto& [name, pid] : entries) {
        const std::optional<ReadFile> file = read_own_file(dir.get(), name);
        if (!file) continue;
        std::optional<LinkPeer> peer = parse_peer_file(pid, file->text);
        if (!peer) continue;
        switch (net.probe(peer->port)) {
            case LinkProbe::Listening:
                peers.push_back(std::move(*peer));
                break;
            case LinkProbe::Refused: {
                // Its window has gone. Delete the file only when it is still the one read
                // (its owner may have just rewritten it; if it did, it writes it again at its
                // next rescan anyway).
                struct stat st {};
                if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    own_regular_file(st) && st.st_ino == file->inode)
                    ::unlinkat(dir.get(), name.c_str(), 0);
                break;
            }
            case LinkProbe::NoAnswer:
                break;
        }
    }
    std::sort(peers.begin(), peers.end(), [](const LinkPeer& a, const LinkPeer& b) { return a.pid < b.pid; });
    return peers;
}

}  // namespace dz
