// Writing a file whole: the bytes go to a new temporary file beside the target, which replaces
// the target by one rename once everything is written. A failure leaves the target untouched
// and removes the temporary file. Main thread (any thread that owns the target is fine).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace dz {

class ReplaceFile {
public:
    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    // Removes the temporary file when commit() was not reached.
    ~ReplaceFile();

    // Creates the temporary file (exclusive, not following links, permission bits 0666 before
    // the umask, or the existing target's bits). A symbolic link as target is followed, so the
    // file it points to is replaced and the link stays.
    Status open(const std::filesystem::path& target);
    // Buffered write.
    Status write(std::span<const std::uint8_t> bytes);
    Status write(const void* data, std::size_t size) {
        return write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
    }
    // Flushes, closes and renames over the target.
    Status commit();

    const std::filesystem::path& target() const { return target_; }

private:
    Status flush();
    void abandon();

    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string buffer_;
};

// The system's text for an errno value.
std::string system_error_text(int error_number);

}  // namespace dz
