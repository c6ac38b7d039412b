#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace dz {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Written data is handed to the disk in pieces of this size while the file is still being
// written, so the flush at the end waits for little more than the last piece.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// The temporary name of the target `name`: "<name><suffix>"; where that is longer than `longest`
// (what the folder's file system takes), the name is cut (on a character boundary of its UTF-8) to
// leave room for "~", the first 16 hexadecimal digits of its checksum and the suffix, so that two
// long names that share their start still have temporary files of their own, and every save of one
// target finds the same one.
std::string fitted_temporary_name(const std::string& name, std::string_view suffix, std::size_t longest) {
    if (name.size() + suffix.size() <= longest) return name + std::string(suffix);
    ContentSummer summer;
    summer.add(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    const std::string mark = fmt::format("~{:016x}", summer.result().digest.high);
    const std::size_t room = longest > mark.size() + suffix.size() ? longest - mark.size() - suffix.size() : 0;
    return std::string(utf8_prefix(name, room)) + mark + std::string(suffix);
}

DurableStepObserver& observer() {
    static DurableStepObserver instance;
    return instance;
}

}  // namespace

void report_durable_step(DurableStep step, const std::filesystem::path& path) {
    if (observer()) observer()(step, path);
}

Status write_fully(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

namespace {

// The limit pathconf answered: at most kMaxFileNameBytes, and that where it did not answer.
std::size_t limit_answered(long answer) {
    return answer > 0 ? std::min(kMaxFileNameBytes, static_cast<std::size_t>(answer)) : kMaxFileNameBytes;
}

// Names up to this many bytes fit every file system in use (an encrypted home folder's takes 143):
// only a longer one asks its folder's.
constexpr std::size_t kNameBytesEveryFolderTakes = 143;

}  // namespace

std::size_t file_name_limit(int folder) { return limit_answered(::fpathconf(folder, _PC_NAME_MAX)); }

std::size_t file_name_limit(const std::filesystem::path& folder) {
    return limit_answered(::pathconf(folder.c_str(), _PC_NAME_MAX));
}

Status remove_stale_file_at(int folder, const char* name) {
    const UniqueFd old(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old) {
        if (errno == ENOENT) return Ok{};
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return fail(system_error_text(errno));
        return Ok{};
    }
    switch (running_save_on(old.get())) {
        case RunningSave::None: break;
        case RunningSave::Holds: return fail("Another save of this file is still running");
        case RunningSave::Unknown:
            return fail(fmt::format("\"{}\" is in the way of this save, and this file system keeps no locks that tell "
                                    "whether another window is still writing it: if none is, remove it, then save again",
                                    name));
    }
    // The name may have been taken over meanwhile: only the file we looked at is removed.
    struct stat held {};
    struct stat named {};
    if (::fstat(old.get(), &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        (held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
        return Ok{};
    }
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return Ok{};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

namespace {

// Creates `temp` in `folder` exclusively, without following a link, and locks it for this save.
Result<int> create_locked(int folder, const std::string& temp, mode_t mode) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Where the file system keeps no locks, it is written as a lone window writes it.
            if (try_lock(fd, LockMode::Exclusive) != LockTry::Busy) return fd;
            ::close(fd);  // another save took our fresh file for a stale one: start again
            continue;
        }
        if (errno != EEXIST) return fail(system_error_text(errno));
        if (Status removed = remove_stale_file_at(folder, temp.c_str()); !removed) return Error{removed.error()};
    }
    return fail(system_error_text(EEXIST));
}

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

void set_durable_step_observer(DurableStepObserver next) { observer() = std::move(next); }

Result<std::filesystem::path> link_destination(const std::filesystem::path& path) {
    // The bound the system itself puts on the links of one path.
    constexpr int kMaxLinks = 40;
    std::filesystem::path at = path;
    int links = 0;
    for (struct stat info {}; ::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode);) {
        if (++links > kMaxLinks) return fail(system_error_text(ELOOP));
        std::error_code ec;
        const std::filesystem::path named = std::filesystem::read_symlink(at, ec);
        if (ec) return fail(system_error_text(ec.value()));
        at = named.is_absolute() ? named : folder_of(at) / named;
    }
    if (links == 0) return path;
    // Spelled without links or "..": a name derived from it lies in the folder the file is in.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(at, ec);
    if (ec || resolved.empty()) return at;
    return resolved;
}

Status sync_held_folder(int folder, const std::filesystem::path& path) {
    // Allocates nothing unless it fails: a switch flushes its folders after its first rename.
    if (!flush_folder(folder)) return fail(system_error_text(errno));
    report_durable_step(DurableStep::SyncFolder, path);
    return Ok{};
}

Status sync_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    return sync_held_folder(fd.get(), folder);
}

ReplaceFile::~ReplaceFile() { abandon(); }

void ReplaceFile::abandon() {
    if (fd_ >= 0) {
        if (!temp_name_.empty()) ::unlinkat(folder(), temp_name_.c_str(), 0);  // still locked by us: ours
        ::close(fd_);
        fd_ = -1;
    }
    temp_.clear();
    temp_name_.clear();
}

void ReplaceFile::keep_temporary() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    temp_.clear();
    temp_name_.clear();
}

Status ReplaceFile::open(const std::filesystem::path& target) {
    fit_temporary_name_ = true;
    return open_at_destination(target, ".tmp");
}

Status ReplaceFile::open_with_suffix(const std::filesystem::path& target, std::string_view suffix) {
    fit_temporary_name_ = false;
    return open_at_destination(target, suffix);
}

Status ReplaceFile::open_at_destination(const std::filesystem::path& target, std::string_view suffix) {
    abandon();
    target_ = target;
    auto destination = link_destination(target);
    if (!destination) return Error{destination.error()};
    // The target's own links are the caller's: followed once, then the folder they end in is held.
    auto folder = hold_folder(destination->parent_path());
    if (!folder) return Error{folder.error()};
    return create_in(std::make_shared<const HeldFolder>(std::move(*folder)), destination->filename().native(), suffix);
}

Status ReplaceFile::open_in(std::shared_ptr<const HeldFolder> folder, const std::string& name,
                            std::string_view suffix) {
    abandon();
    fit_temporary_name_ = false;
    return create_in(std::move(folder), name, suffix);
}

Status ReplaceFile::create_in(std::shared_ptr<const HeldFolder> folder, const std::string& name,
                              std::string_view suffix) {
    finished_ = false;
    renamed_ = false;
    written_ = 0;
    writeback_from_ = 0;
    buffer_.clear();
    content_.reset();
    target_ = folder->path / name;
    if (name.empty() || name == "." || name == "..") return fail(system_error_text(EISDIR));
    // The folder's file system does not take the name: nothing is made for a rename that must fail.
    const std::size_t longest = name.size() + suffix.size() > kNameBytesEveryFolderTakes
                                    ? file_name_limit(folder->fd.get())
                                    : kMaxFileNameBytes;
    if (name.size() > longest) return fail(system_error_text(ENAMETOOLONG));
    folder_ = std::move(folder);
    name_ = name;
    mode_t mode = 0666;
    struct stat st {};
    if (::fstatat(this->folder(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    std::string temp_name =
        fit_temporary_name_ ? fitted_temporary_name(name_, suffix, longest) : name_ + std::string(suffix);
    auto fd = create_locked(this->folder(), temp_name, mode);
    if (!fd) return Error{fd.error()};
    fd_ = *fd;
    // Named before anything else may fail (an allocation): the destructor then removes the file.
    temp_name_ = std::move(temp_name);
    temp_ = folder_->path / temp_name_;
    // open() applied the umask; an existing target keeps its own bits.
    if (mode != 0666) ::fchmod(fd_, mode);
    buffer_.reserve(kBufferSize);
    return Ok{};
}

Status ReplaceFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0 || finished_) return fail(system_error_text(EBADF));
    content_.add(bytes);
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (Status flushed = flush_buffer(); !flushed) return flushed;
    }
    if (bytes.size() < kBufferSize) {
        buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return Ok{};
    }
    if (Status w = write_fully(fd_, bytes.data(), bytes.size()); !w) return w;
    written_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
    if (written_ - writeback_from_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written_;
    }
#endif
    return Ok{};
}

Status ReplaceFile::flush_buffer() {
    Status w = write_fully(fd_, reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size());
    if (!w) return w;
    written_ += buffer_.size();
    buffer_.clear();
    return Ok{};
}

Status ReplaceFile::finish() {
    if (finished_) return Ok{};
    if (fd_ < 0) return fail(system_error_text(EBADF));
    Status done = flush_buffer();
    if (done && ::fsync(fd_) != 0) done = fail(system_error_text(errno));
    if (!done) {
        abandon();
        return done;
    }
    report_durable_step(DurableStep::SyncFile, temp_);
    // The descriptor stays open, and with it the lock, until the rename: until then another
    // save must not take this file for a stale one.
    finished_ = true;
    return Ok{};
}

Status ReplaceFile::rename_into_place() { return rename_or(Failed::Keep); }

Status ReplaceFile::rename_or(Failed failed) {
    if (Status done = finish(); !done) return done;
    if (::renameat(folder(), temp_name_.c_str(), folder(), name_.c_str()) != 0) {
        const int error = errno;
        if (failed == Failed::Remove) {
            abandon();  // removed while this save still holds it
        } else {
            keep_temporary();  // left beside the target; the next save removes it
        }
        return fail(system_error_text(error));
    }
    renamed_ = true;
    // Its content, known without reading it back, for a later save that keeps it aside. Taken at
    // this moment: after the rename, which changes the file's status-change time, and before the
    // look at the file in place.
    const ContentMoment taken = content_moment();
    struct stat placed {};
    if (::fstat(fd_, &placed) == 0) remember_content(fd_, placed, taken, content_.result());
    keep_temporary();
    report_durable_step(DurableStep::Rename, target_);
    return Ok{};
}

Status ReplaceFile::commit() {
    ReplaceFile* self = this;
    return commit_in_order(std::span<ReplaceFile* const>(&self, 1));
}

Status commit_in_order(std::span<ReplaceFile* const> files) {
    for (ReplaceFile* file : files) {
        if (Status done = file->finish(); !done) return done;
    }
    std::vector<const ReplaceFile*> folders;  // one file of each folder
    for (ReplaceFile* file : files) {
        if (Status renamed = file->rename_or(ReplaceFile::Failed::Remove); !renamed) return renamed;
        const bool seen = std::any_of(folders.begin(), folders.end(), [&](const ReplaceFile* other) {
            return other->target().parent_path() == file->target().parent_path();
        });
        if (!seen) folders.push_back(file);
    }
    for (const ReplaceFile* file : folders) {
        if (Status synced = sync_held_folder(file->folder(), file->target().parent_path()); !synced) return synced;
    }
    return Ok{};
}

Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes) {
    ReplaceFile file;
    if (Status opened = file.open(target); !opened) return opened;
    if (Status written = file.write(bytes); !written) return written;
    return file.commit();
}

}  // namespace dz
