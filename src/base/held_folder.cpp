#include "base/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/replace_file.h"

namespace dz {

Result<HeldFolder> hold_folder(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    return HeldFolder{path, std::move(fd)};
}

Result<HeldFolder> hold_again(const HeldFolder& folder) {
    UniqueFd fd(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return fail(system_error_text(errno));
    return HeldFolder{folder.path, std::move(fd)};
}

EntryKind entry_kind(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
    return entry_kind_of(info.st_mode);
}

EntryKind entry_kind_of(unsigned mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Device;
}

std::string_view entry_kind_text(EntryKind kind) {
    switch (kind) {
        case EntryKind::Missing: return "nothing";
        case EntryKind::File: return "a file";
        case EntryKind::Folder: return "a folder";
        case EntryKind::Link: return "a link";
        case EntryKind::Fifo: return "a FIFO";
        case EntryKind::Socket: return "a socket";
        case EntryKind::Device: return "a device";
    }
    return "nothing";
}

Result<HeldFolder> hold_subfolder(const HeldFolder& parent, const std::string& name) {
    std::filesystem::path path = parent.path / name;
    UniqueFd fd(::openat(parent.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return HeldFolder{std::move(path), std::move(fd)};
    const int error = errno;
    const EntryKind kind = entry_kind(parent.fd.get(), name);
    if (kind == EntryKind::Link) return fail(fmt::format("{} is a link", path.string()));
    if (kind != EntryKind::Missing && kind != EntryKind::Folder) {
        return fail(fmt::format("{} is {}, not a folder", path.string(), entry_kind_text(kind)));
    }
    return fail(system_error_text(error));
}

namespace {

// The key of the entry `name` in `folder`, a link not followed, where it is a folder.
std::optional<FolderKey> folder_key_at(int folder, const char* name) noexcept {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

Result<HeldFolder> hold_or_make_subfolder(const HeldFolder& parent, const std::string& name,
                                          std::optional<FolderKey>* made) {
    if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0) {
        if (errno != EEXIST) return fail(system_error_text(errno));
        return hold_subfolder(parent, name);
    }
    // Made here: known by its key from now on, and taken away again on every way out but success.
    const std::optional<FolderKey> key = folder_key_at(parent.fd.get(), name.c_str());
    if (!key) {
        const int error = errno;
        (void)::unlinkat(parent.fd.get(), name.c_str(), AT_REMOVEDIR);  // made a moment ago: ours while empty
        return fail(system_error_text(error));
    }
    auto held = hold_subfolder(parent, name);
    if (held && !flush_folder(parent.fd.get())) held = fail(system_error_text(errno));
    if (!held) {
        (void)remove_made_folder(parent.fd.get(), name.c_str(), *key);
        return held;
    }
    if (made) *made = key;
    return held;
}

bool remove_made_folder(int parent, const char* name, const FolderKey& made) noexcept {
    if (folder_key_at(parent, name) != made) return false;
    // A folder that is not empty is refused (ENOTEMPTY, or EEXIST on some systems): what was put in it
    // stays, and the folder with it.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return false;
    (void)flush_folder(parent);  // a folder held for looking up names alone cannot be flushed
    return true;
}

bool MadeFolder::remove() const noexcept { return in && remove_made_folder(in.get(), name.c_str(), key); }

Result<std::optional<MadeFolder>> make_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) return std::optional<MadeFolder>();
        return fail(system_error_text(errno));
    }
    // Made here. The folder above is held to take it away again: for reading where its user may read
    // it (to flush it), else for looking up names alone, which a folder its user may write and search
    // (a drop folder) grants.
    const std::filesystem::path above = path.has_parent_path() ? path.parent_path() : ".";
    MadeFolder made{UniqueFd(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path.filename().native(), {}};
    const bool readable = static_cast<bool>(made.in);
    if (!made.in && errno == EACCES) made.in = UniqueFd(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!made.in) {
        const int error = errno;
        (void)::rmdir(path.c_str());  // made a moment ago and held by nothing: ours while empty
        return fail(system_error_text(error));
    }
    const std::optional<FolderKey> key = folder_key_at(made.in.get(), made.name.c_str());
    if (!key) return std::optional<MadeFolder>();  // already another's: the hold that follows says what
    made.key = *key;
    if (readable) {
        if (!flush_folder(made.in.get())) {
            const int error = errno;
            (void)made.remove();
            return fail(system_error_text(error));
        }
        report_durable_step(DurableStep::SyncFolder, above);
    }
    return std::optional<MadeFolder>(std::move(made));
}

Reach reach_below(const HeldFolder& base, const std::filesystem::path& relative, HeldFolder& reached,
                  std::filesystem::path& link, int* error) {
    const auto missing = [error](int why) {
        if (error) *error = why == ENOENT || why == ENOTDIR ? 0 : why;
        return Reach::Missing;
    };
    UniqueFd at(::fcntl(base.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!at) return missing(errno);
    std::filesystem::path walked = base.path;
    for (const auto& part : relative) {
        walked /= part;
        struct stat info {};
        if (::fstatat(at.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return missing(errno);
        if (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) return missing(0);
        UniqueFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (S_ISLNK(info.st_mode) || (!next && errno == ELOOP)) {
            link = std::move(walked);
            return Reach::ThroughLink;
        }
        if (!next) return missing(errno);
        at = std::move(next);
    }
    reached = HeldFolder{std::move(walked), std::move(at)};
    return Reach::Reached;
}

Status list_names(int folder, const std::function<void(std::string_view)>& each) {
    // The listing owns a copy of the descriptor, and closes it however the loop ends.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
    if (!listing) {
        const int error = errno;
        if (listed >= 0) ::close(listed);
        return fail(system_error_text(error));
    }
    // The copy shares its place in the listing with `folder`: start at the top.
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) each(entry->d_name);
    return Ok{};
}

std::optional<FolderKey> folder_key(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return std::nullopt;
    return FolderKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool same_folder(int a, int b) {
    const std::optional<FolderKey> first = folder_key(a);
    return first && first == folder_key(b);
}

bool finds_names_exactly(int folder) {
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    if (type == BTRFS_SUPER_MAGIC) return true;  // no folder of it folds case
    if (type != TMPFS_MAGIC && type != EXT4_SUPER_MAGIC) return false;
    // A folder of ext4, or of tmpfs since it can, folds case when it carries the flag; a tmpfs that
    // cannot tell its flags is older than folders that fold case there.
    long flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return type == TMPFS_MAGIC && errno == ENOTTY;
    return (flags & FS_CASEFOLD_FL) == 0;
}

bool flush_folder(int folder) noexcept {
    // Some file systems cannot flush a folder; their renames are as durable as they get.
    return ::fsync(folder) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

}  // namespace dz
