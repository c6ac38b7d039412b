/*
 * Turns an offered version into an installed one, in a chain where each stage needs the one before
 * it. The base address and file name are tested first, then a private work folder is made, curl's
 * output goes into an archive file there, and its digest is compared before anything is unpacked
 * and handed to the installer. One open descriptor carries the archive through fetching, hashing
 * and unpacking. A failing stage returns a Failed state at once, and the destructors of the local
 * guard objects do the cleaning up.
 */
#include "update/download.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "update/archive.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/run_command.h"
#include "update/sha256.h"
#include "update/text_rules.h"

namespace dz {
namespace fs = std::filesystem;
namespace {

// Used both to build a work folder's name and to recognise one later, so the two cannot drift
// apart.
constexpr std::string_view kWorkPrefix = "dezoruv-update-";

UpdateState failed(std::string message) { return UpdateState{UpdateState::Failed{std::move(message)}}; }

// A process id as the work folder's name carries it ("dezoruv-update-{pid}-XXXXXX").
std::optional<pid_t> work_folder_owner(std::string_view name) {
    if (!name.starts_with(kWorkPrefix)) return std::nullopt;
    name.remove_prefix(kWorkPrefix.size());
    // For "dezoruv-update-412-Ab12Cd" the rest is "412-Ab12Cd": the dash is at 3 and "412" gives
    // 412. With "41x-Ab12Cd" parsing stops at the x, short of the dash, so the name has no owner.
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    // Zero and negative numbers must not get through: kill() takes them as process groups, not as
    // one process.
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

void remove_abandoned_work_folders(const std::string& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const auto owner = work_folder_owner(it->path().filename().string());
        // Folders of this very process are kept, since another download in it may be using them.
        if (!owner || *owner == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. EPERM also means
        // that it exists, so ESRCH alone leads to removal; a reused process id merely keeps an old
        // folder longer.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // its process still runs
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

Status ensure_private_folder(const std::string& folder) {
    // An existing entry is accepted here whatever it is; the checks below decide whether it will
    // do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat info {};
    // With lstat a link is seen as a link and fails the folder test, even when it points at a
    // private folder.
    if (::lstat(folder.c_str(), &info) != 0) return fail(std::strerror(errno));
    // The mask 0077 covers all group and other bits: 0700 leaves 0 and passes, 0750 leaves 0050
    // and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
        return fail(fmt::format("The folder {} is not private to this user", folder));
    return Ok{};
}

// Removes the work folder with everything in it when the download ends, whatever the outcome.
class WorkFolder {
public:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    // A copy's destructor would delete the folder while the other object still relies on it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Closes its descriptor on every path out.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    // A copy would close the same descriptor number twice, and by then the number may belong to
    // another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::string> make_work_folder(const std::string& parent) {
    if (parent.empty()) return fail("There is no folder for the download");
    // This comes before the clean-up, so nothing is deleted in a folder that other users could
    // have filled.
    if (Status private_folder = ensure_private_folder(parent); !private_folder) return fail(private_folder.error());
    remove_abandoned_work_folders(parent);
    std::string pattern = path_append(parent, fmt::format("{}{}-XXXXXX", kWorkPrefix, ::getpid()));
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
    return pattern;
}

namespace {

// "1 GiB", "256 KiB", "1000 bytes": a size as the messages give it.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    // A unit is used only when it divides the size exactly: 1.5 GiB reads "1536 MiB", and 1536
    // bytes stays "1536 bytes".
    if (bytes >= kKiB * kKiB * kKiB && bytes % (kKiB * kKiB * kKiB) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// The unpacking's bound: the configured one, or the free space of `folder`'s file system less
// the margin when that is smaller.
UnpackLimits unpack_limits(const std::string& folder, const UpdateConfig& config, const std::atomic<bool>* stop) {
    UnpackLimits limits;
    limits.max_total = config.unpacked_max_bytes;
    limits.too_large = fmt::format("The download unpacks to more than {}, so it was not installed",
                                   size_text(config.unpacked_max_bytes));
    limits.stop = stop;
    struct statvfs space {};
    // If the free space cannot be read, the configured bound stands alone.
    if (::statvfs(folder.c_str(), &space) == 0) {
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        // The comparison keeps the unsigned subtraction from wrapping to a huge number; at or
        // below the margin nothing may be written.
        const std::uint64_t usable = free_bytes > kUnpackFreeSpaceMargin ? free_bytes - kUnpackFreeSpaceMargin : 0;
        if (usable < limits.max_total) {
            limits.max_total = usable;
            limits.too_large =
                fmt::format("The download does not fit into the free space of {}, so it was not installed", folder);
        }
    }
    return limits;
}

}  // namespace

DownloadOutcome download_and_install(CommandRunner& runner, const UpdateConfig& config, const UpdateInfo& info,
                                     const InstallFunction& install, const std::atomic<bool>* stop) {
    if (Status address = check_base_address(config.base_address); !address) return {failed(address.error()), {}};
    if (!is_safe_archive_name(info.file)) return {failed("The update information names an invalid file"), {}};

    Result<std::string> made = make_work_folder(config.work_parent);
    if (!made) return {failed(made.error()), {}};
    // Declared before `archive`, hence destroyed after it: the descriptor is closed first, then
    // the folder goes.
    const WorkFolder work(std::move(*made));

    // curl writes to its standard output, which the runner counts into the archive file: a
    // server that sends no length cannot send more than the limit either. The digest and the
    // unpacking read that same open file, so what was checked is what is unpacked.
    const std::string archive_path = path_append(work.path(), info.file);
    const OpenFile archive(
        ::open(archive_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (archive.get() < 0) return {failed(std::strerror(errno)), {}};
    std::vector<std::string> argv = curl_arguments(900);
    argv.insert(argv.end(), {"--max-filesize", std::to_string(config.download_max_bytes),
                             fmt::format("{}/downloads/{}", config.base_address, info.file)});
    RunOptions options;
    options.output_limit = config.download_max_bytes;
    options.output_fd = archive.get();
    options.stop = stop;
    const std::string too_large = fmt::format("The download is larger than {}, so it was not installed",
                                              size_text(config.download_max_bytes));
    if (Result<std::string> fetched = run_curl(runner, argv, options, too_large); !fetched)
        return {failed(fetched.error()), {}};

    // Writing moved the offset to the end of the data; without the rewind the digest could miss
    // the bytes already written.
    if (::lseek(archive.get(), 0, SEEK_SET) != 0) return {failed(std::strerror(errno)), {}};
    Result<std::string> digest = sha256_hex_of_file(archive.get());
    if (!digest) return {failed(digest.error()), {}};
    // The comparison is of exact text, so `info.sha256` must use the same letter case as the
    // computed digest.
    if (*digest != info.sha256)
        return {failed("The download did not match its checksum, so it was not installed"), {}};

    const std::string unpacked = path_append(work.path(), "unpacked");
    if (::mkdir(unpacked.c_str(), 0700) != 0) return {failed(std::strerror(errno)), {}};
    // The free space is measured now, with the archive already on disk, so its size is not counted
    // as available.
    if (Status extracted = extract_zip(archive.get(), unpacked, unpack_limits(unpacked, config, stop)); !extracted)
        return {failed(extracted.error()), {}};
    // Last look at the flag: neither install call below is handed `stop`.
    if (stop && *stop) return {failed(std::string(kClosedBeforeFinished)), {}};

    // The installer must be finished with `unpacked` when it returns, because the work folder is
    // deleted as this function ends.
    Result<std::optional<std::string>> installed = install ? install(unpacked) : install_update(unpacked, config);
    if (!installed) return {failed(installed.error()), {}};
    return {UpdateState{UpdateState::Installed{info.version}}, std::move(*installed)};
}

}  // namespace dz
