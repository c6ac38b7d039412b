// A file's content as every copy keeps it: its size and a 128-bit checksum of its bytes (XXH3,
// made for telling data apart fast, not for secrecy). A file's identity (device, inode) changes
// with every copy, a move to another disk, a backup restored or an archive unpacked; its content
// does not, so a record that must find its files again after any of those names them by it.
//
// Any thread; an object is used by one thread.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

struct ContentDigest {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const ContentDigest&) const = default;

    // 32 lower-case hexadecimal digits, the high half first.
    std::string text() const;
    // None for anything but 32 lower-case hexadecimal digits.
    static std::optional<ContentDigest> parse(std::string_view text);
};

struct FileContent {
    std::uint64_t size = 0;
    ContentDigest digest;
    bool operator==(const FileContent&) const = default;
};

// Sums bytes as they are written, so a writer knows its file's content without reading it back.
// Allocates nothing.
class ContentSummer {
public:
    ContentSummer() noexcept;
    void reset() noexcept;
    void add(std::span<const std::uint8_t> bytes) noexcept;
    FileContent result() const noexcept;

private:
    // The checksum's running state, kept here so that summing never allocates.
    static constexpr std::size_t kStateBytes = 640;
    alignas(64) unsigned char state_[kStateBytes];
    std::uint64_t size_ = 0;
};

// The content of the regular file held open as `fd`, read from its start to its end. The error is
// the system's text.
Result<FileContent> sum_file(int fd);

// Whether the file held open as `fd`, `size` bytes long, has no holes: the first hole from its
// start lies at its end. What the durable writer writes has none, so a reader that looks for such
// a file reads only one without them: a file of terabytes of holes costs nothing to ship and hours
// to read. A file system that cannot tell holes apart (no SEEK_HOLE) is taken to have none.
bool has_no_holes(int fd, std::uint64_t size) noexcept;

// What this process knows of the contents of files it wrote (the durable writer, once a file is
// in place) or read whole (a project's takes): each by its device, inode, size, modification time
// and status-change time. Any change to a file's bytes or a rename of it gives it a new
// status-change time, which no program can set back; but a file system keeps times only so finely
// (a second on ext2 with small inodes and on HFS+, two on FAT), and a change within the same tick
// as the last one can keep all five. So a content is remembered only where the file's last change
// lies strictly before the moment the content was taken, both cut down to the file system's
// granularity (the racy-entry rule of version control's index): every change after that moment
// then shows. A file whose last change lies in the tick of that moment is read again when it is
// asked for: on coarse times, a save soon after the open or the save that read or wrote a take
// reads it again; on nanosecond times (tmpfs, btrfs, xfs, ext4 with its default inodes) the kernel
// gives a change after a look at a file a later time (Linux 6.13 and later), and the read is spared
// at once. A save names the old takes it keeps aside by their content this way without reading
// them again.
// Forgets everything once it holds kMaxRememberedContents files; whoever removes a file it may
// have remembered forgets it (forget_content), so that a save that replaces the same takes over
// and over keeps one content for each and never reaches that limit. Any thread.
inline constexpr std::size_t kMaxRememberedContents = std::size_t{1} << 16;

// When a file's content is taken, on the system's clock and on the coarse one the kernel stamps
// most changes to files with (it moves once a tick, a few milliseconds, and lags the other by up
// to a tick): a change after this moment is stamped no earlier than `coarse`.
struct ContentMoment {
    struct timespec fine {};
    struct timespec coarse {};
};
ContentMoment content_moment() noexcept;

// Remembers `content` as that of the regular file held open as `fd`, as `info` shows it: a stat
// taken after `taken`, the moment the content was taken (a reader: before it read the first byte;
// the writer: after its rename, which changes the status-change time), and after the last change
// the caller made. Not remembered, and forgotten, where a change after `taken` need not show.
// Never fails: a file that cannot be remembered (no memory) is read again when it is asked for.
void remember_content(int fd, const struct stat& info, const ContentMoment& taken,
                      const FileContent& content) noexcept;
std::optional<FileContent> remembered_content(const struct stat& info);
// Forgets the content remembered for the file `info` shows (a stat of it taken before it was
// removed or renamed), where one is.
void forget_content(const struct stat& info) noexcept;

// Whether two looks at a file show the same file unchanged between them: the same device, inode,
// size, modification and status-change time, as the file system keeps them.
bool unchanged_file(const struct stat& before, const struct stat& after) noexcept;

// For tests: the times the remembered contents see (a file's modification and status-change
// times, and the moment a content was taken) are cut down to a multiple of `granularity`, and
// the rule above uses that granularity, as a file system that keeps coarse times shows them and
// is treated (one second: ext2 with small inodes, HFS+; two: FAT). Zero: the file system's own.
// Set it before the files it concerns are written or read.
void set_coarse_times_for_tests(std::chrono::nanoseconds granularity) noexcept;

}  // namespace dz
