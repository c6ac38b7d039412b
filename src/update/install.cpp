#include "update/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "update/archive.h"

namespace dz {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNewCopyName = ".Dezoruv-new";
constexpr const char* kOldCopyName = ".Dezoruv-old";

// The injected failure of a step, or none.
std::optional<std::string> fault_at(const InstallFaults& faults, InstallStep step) {
    return faults ? faults(step) : std::nullopt;
}

bool closing(const InstallControl& control) { return control.closing && control.closing->load(); }

// rename(2) with an injectable failure; the error text on failure.
std::optional<std::string> rename_step(const fs::path& from, const fs::path& to, InstallStep step,
                                       const InstallFaults& faults) {
    if (auto injected = fault_at(faults, step)) return injected;
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

bool path_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// An exclusive flock on a folder, released when the object goes. It is taken without
// blocking and retried every 50 ms: another process that holds it (another installation into
// the same folder) is waited for only until the deadline, and not at all once the program is
// closing.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    std::optional<std::string> lock(const fs::path& folder, const InstallControl& control) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return std::string(std::strerror(errno));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(control.lock_wait_ms);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return std::string(std::strerror(errno));
            if (closing(control)) return std::string(kClosedBeforeFinished);
            if (std::chrono::steady_clock::now() >= deadline) return std::string("another installation holds its lock");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
};

// The permission bits of an installed file or folder: its source's, without group or other
// write, whatever the archive said and whatever the umask is.
constexpr fs::perms kNoSharedWrite = fs::perms::group_write | fs::perms::others_write;

void drop_shared_write(const fs::path& path, fs::perms source, std::error_code& ec) {
    fs::permissions(path, source & ~kNoSharedWrite & fs::perms::mask, fs::perm_options::replace, ec);
}

// Makes `folder` and its missing parents, each 0755 at most (mkdir under the umask).
Status make_folders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return Ok{};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (Status parent = make_folders(folder.parent_path()); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    return Ok{};
}

// Copies the bundle folder `from` to the new folder `to`: folders, files (with their
// permission bits, less group and other write) and links that stay inside the bundle; anything
// else is refused.
Status copy_bundle(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (::mkdir(to.c_str(), 0700) != 0) return fail(std::strerror(errno));
    // Folders get their bits once everything is in them (a folder without owner write would
    // refuse its own contents).
    std::vector<std::pair<fs::path, fs::perms>> folders{{to, fs::status(from, ec).permissions()}};
    if (ec) return fail(ec.message());
    fs::recursive_directory_iterator walk(from, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
        const fs::path& source = walk->path();
        const fs::path relative = source.lexically_relative(from);
        const fs::path destination = to / relative;
        const fs::file_status status = walk->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(source, ec);
            if (ec) break;
            if (!link_stays_inside(relative.string(), target.string()))
                return fail(fmt::format("{} links outside the bundle", relative.string()));
            fs::create_symlink(target, destination, ec);
        } else if (fs::is_directory(status)) {
            if (::mkdir(destination.c_str(), 0700) != 0) return fail(std::strerror(errno));
            folders.emplace_back(destination, status.permissions());
        } else if (fs::is_regular_file(status)) {
            if (fs::copy_file(source, destination, ec)) drop_shared_write(destination, status.permissions(), ec);
        } else {
            return fail(fmt::format("{} is not a file, folder or link", relative.string()));
        }
    }
    for (auto folder = folders.rbegin(); !ec && folder != folders.rend(); ++folder)
        drop_shared_write(folder->first, folder->second, ec);
    if (ec) return fail(ec.message());
    return Ok{};
}

}  // namespace

std::optional<std::string> find_app_in_folder(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
        std::error_code status_error;
        const fs::file_status status = entries->symlink_status(status_error);
        if (status_error) continue;
        const std::string name = entries->path().filename().string();
        const bool real_folder = fs::is_directory(status);  // a link is never taken
        if (name == kBundleName) {
            if (real_folder) return entries->path().string();
            continue;
        }
        if (real_folder && !path_extension(name)) {
            if (auto found = find_app_in_folder(entries->path().string())) return found;
        }
    }
    return std::nullopt;
}

bool folder_is_writable(const std::string& folder) {
    const std::string probe = path_append(folder, fmt::format(".dezoruv-write-test-{}", ::getpid()));
    ::unlink(probe.c_str());  // a stale probe (or a link planted in its place)
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

Status install_bundle_at(const std::string& new_bundle, const std::string& target,
                         const InstallControl& control) {
    const InstallFaults& faults = control.faults;
    const auto parent_text = path_parent(target);
    if (!parent_text || parent_text->empty() || !path_file_name(target))
        return fail("Cannot find where Dezoruv is installed");
    const fs::path parent(*parent_text);
    const fs::path target_path(target);
    if (Status made = make_folders(parent); !made) return made;

    FolderLock lock;
    std::optional<std::string> locked = fault_at(faults, InstallStep::Lock);
    if (!locked) locked = lock.lock(parent, control);
    if (locked && *locked == kClosedBeforeFinished) return fail(*locked);
    if (locked) return fail(fmt::format("Could not write to {}: {}", parent.string(), *locked));
    // From here on the bundles change: the program's end waits for that (local file work
    // only), and nothing begins once it is closing.
    std::unique_lock<std::mutex> swapping;
    if (control.swap_mutex) swapping = std::unique_lock(*control.swap_mutex);
    if (closing(control)) return fail(std::string(kClosedBeforeFinished));

    const fs::path new_copy = parent / kNewCopyName;
    const fs::path old_copy = parent / kOldCopyName;
    // An earlier swap that stopped between its two renames left the only copy of the program
    // in ".Dezoruv-old": it goes back before anything else touches the folder.
    if (!path_present(target_path) && path_present(old_copy)) {
        if (auto error = rename_step(old_copy, target_path, InstallStep::MoveOldBack, faults))
            return fail(fmt::format("Could not replace {}: {}", target, *error));
    }
    remove_quietly(new_copy);
    remove_quietly(old_copy);

    Status copied = Ok{};
    if (auto injected = fault_at(faults, InstallStep::CopyNew)) copied = fail(*injected);
    else copied = copy_bundle(new_bundle, new_copy);
    if (!copied) {
        remove_quietly(new_copy);
        return fail(fmt::format("Could not write to {}: {}", parent.string(), copied.error()));
    }

    if (path_present(target_path)) {
        if (auto error = rename_step(target_path, old_copy, InstallStep::MoveOldAside, faults)) {
            remove_quietly(new_copy);
            return fail(fmt::format("Could not replace {}: {}", target, *error));
        }
        if (auto error = rename_step(new_copy, target_path, InstallStep::MoveNewIn, faults)) {
            // Undo the first rename; should that fail too, the old bundle stays in
            // ".Dezoruv-old" and the next installation puts it back first.
            (void)rename_step(old_copy, target_path, InstallStep::MoveOldBack, faults);
            remove_quietly(new_copy);
            return fail(fmt::format("Could not replace {}: {}", target, *error));
        }
    } else if (auto error = rename_step(new_copy, target_path, InstallStep::MoveNewIn, faults)) {
        remove_quietly(new_copy);
        return fail(fmt::format("Could not replace {}: {}", target, *error));
    }

    if (!fault_at(faults, InstallStep::RemoveOld)) remove_quietly(old_copy);
    return Ok{};
}

Result<std::optional<std::string>> install_update(const std::string& unpacked, const UpdateConfig& places,
                                                  const InstallControl& control) {
    if (!places.running_bundle)
        return fail("Dezoruv is not running from an app bundle, so it cannot update itself");
    const auto new_bundle = find_app_in_folder(unpacked);
    if (!new_bundle) return fail("The download did not contain Dezoruv.app");

    std::string reason = "Dezoruv is running from a temporary location";
    const std::string& running = *places.running_bundle;
    if (const auto parent = path_parent(running); parent && !parent->empty() &&
                                                  folder_is_writable(std::string(*parent))) {
        Status in_place = install_bundle_at(*new_bundle, running, control);
        if (in_place) return std::optional<std::string>();
        if (closing(control)) return fail(std::string(kClosedBeforeFinished));
        reason = in_place.error();
    }

    for (const std::string& folder : places.fallback_folders) {
        if (!make_folders(folder) || !folder_is_writable(folder)) continue;
        const std::string target = path_append(folder, kBundleName);
        Status placed = install_bundle_at(*new_bundle, target, control);
        if (placed) return std::optional<std::string>(target);
        if (closing(control)) return fail(std::string(kClosedBeforeFinished));
        reason = placed.error();
    }
    return fail(fmt::format("{}. Move Dezoruv.app to your Applications folder and open it from there, then try again.",
                            reason));
}

}  // namespace dz
