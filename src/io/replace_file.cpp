/*
 * Gathers bytes in a 64 KiB buffer, spills them to a temporary file in the target's folder and
 * renames that file over the target. The order is open, any number of writes, then commit; write
 * and commit fail with EBADF when nothing is open. fd_ and temp_ record what abandon still has to
 * undo.
 */
#include "io/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace dz {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Shared by all objects in the process, so two writers in one folder get different names.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

namespace {

// Writes every byte, retrying after interruptions and short writes.
Status write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

}  // namespace

ReplaceFile::~ReplaceFile() { abandon(); }

// Each field is tested alone, because commit gives up fd_ before temp_. A second call does
// nothing.
void ReplaceFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

Status ReplaceFile::open(const std::filesystem::path& target) {
    abandon();
    target_ = target;
    mode_t mode = 0666;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            auto resolved = std::filesystem::weakly_canonical(target, ec);
            // The temporary file then lands in the real file's folder, not the link's.
            if (!ec) target_ = resolved;
            if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
        } else if (S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
        } else if (S_ISDIR(st.st_mode)) {
            return fail(system_error_text(EISDIR));
        }
    }
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    const std::string name = target_.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder / fmt::format(".{}.{}-{}.tmp", name, ::getpid(), temp_counter.fetch_add(1));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0) break;
        const int error = errno;
        // Cleared so that abandon cannot unlink a file this object did not create.
        temp_.clear();
        if (error != EEXIST) return fail(system_error_text(error));
    }
    if (fd_ < 0) return fail(system_error_text(EEXIST));
    // open() applies the umask; an existing target keeps its own bits.
    if (mode != 0666) ::fchmod(fd_, mode);
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return Ok{};
}

Status ReplaceFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail(system_error_text(EBADF));
    // With 60000 bytes held, 10000 more would pass 65536, so the 60000 go out first and the 10000
    // are buffered. A block of 65536 or more finds the buffer empty here and is written directly,
    // keeping the byte order.
    if (buffer_.size() + bytes.size() > kBufferSize) {
        auto flushed = flush();
        if (!flushed) return flushed;
    }
    if (bytes.size() >= kBufferSize) {
        return write_all(fd_, bytes.data(), bytes.size());
    }
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Ok{};
}

Status ReplaceFile::flush() {
    Status written = write_all(fd_, buffer_.data(), buffer_.size());
    if (written) buffer_.clear();
    return written;
}

Status ReplaceFile::commit() {
    if (fd_ < 0) return fail(system_error_text(EBADF));
    auto flushed = flush();
    if (!flushed) {
        abandon();
        return flushed;
    }
    const int fd = fd_;
    // Given up before close, so abandon cannot close a descriptor number that may already be
    // reused.
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        abandon();
        return fail(system_error_text(error));
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        abandon();
        return fail(system_error_text(error));
    }
    // The temporary name is gone after the rename, so the destructor has nothing to unlink.
    temp_.clear();
    return Ok{};
}

}  // namespace dz
