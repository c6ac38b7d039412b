#include "update/download.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

constexpr std::string_view kWorkPrefix = "dezoruv-update-";

UpdateState failed(std::string message) { return UpdateState{UpdateState::Failed{std::move(message)}}; }

// A process id as the work folder's name carries it ("dezoruv-update-{pid}-XXXXXX").
std::optional<pid_t> work_folder_owner(std::string_view name) {
    if (!name.starts_with(kWorkPrefix)) return std::nullopt;
    name.remove_prefix(kWorkPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

void remove_abandoned_work_folders(const std::string& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const auto owner = work_folder_owner(it->path().filename().string());
        if (!owner || *owner == ::getpid()) continue;
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // its process still runs
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

Status ensure_private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
        return fail(fmt::format("The folder {} is not private to this user", folder));
    return Ok{};
}

// Removes the work folder with everything in it when the download ends, whatever the outcome.
class WorkFolder {
public:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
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
    if (Status private_folder = ensure_private_folder(parent); !private_folder) return fail(private_folder.error());
    remove_abandoned_work_folders(parent);
    std::string pattern = path_append(parent, fmt::format("{}{}-XXXXXX", kWorkPrefix, ::getpid()));
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
    return pattern;
}

DownloadOutcome download_and_install(CommandRunner& runner, const UpdateConfig& config, const UpdateInfo& info,
                                     const InstallFunction& install) {
    if (Status address = check_base_address(config.base_address); !address) return {failed(address.error()), {}};
    if (!is_safe_archive_name(info.file)) return {failed("The update information names an invalid file"), {}};

    Result<std::string> made = make_work_folder(config.work_parent);
    if (!made) return {failed(made.error()), {}};
    const WorkFolder work(std::move(*made));

    const std::string archive_path = path_append(work.path(), info.file);
    std::vector<std::string> argv = curl_arguments(900);
    argv.insert(argv.end(), {"-o", archive_path, fmt::format("{}/downloads/{}", config.base_address, info.file)});
    if (Result<std::string> fetched = run_command(runner, argv); !fetched) return {failed(fetched.error()), {}};

    // The digest and the unpacking read the same open file, so what was checked is what is
    // unpacked.
    const OpenFile archive(::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (archive.get() < 0) return {failed(std::strerror(errno)), {}};
    Result<std::string> digest = sha256_hex_of_file(archive.get());
    if (!digest) return {failed(digest.error()), {}};
    if (*digest != info.sha256)
        return {failed("The download did not match its checksum, so it was not installed"), {}};

    const std::string unpacked = path_append(work.path(), "unpacked");
    if (::mkdir(unpacked.c_str(), 0700) != 0) return {failed(std::strerror(errno)), {}};
    if (Status extracted = extract_zip(archive.get(), unpacked); !extracted) return {failed(extracted.error()), {}};

    Result<std::optional<std::string>> installed = install ? install(unpacked) : install_update(unpacked, config);
    if (!installed) return {failed(installed.error()), {}};
    return {UpdateState{UpdateState::Installed{info.version}}, std::move(*installed)};
}

}  // namespace dz
