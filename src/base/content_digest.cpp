#include "base/content_digest.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#define XXH_STATIC_LINKING_ONLY  // the state's layout, so it can live inside the summer
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library picks the widest vector unit of the processor it runs on (AVX2, AVX-512) at the
// first call: bytes just written, still in the cache, are summed about four times as fast as with
// the baseline SSE2 code.
#include <xxh_x86dispatch.h>
#endif
#include <fmt/format.h>

#include "base/replace_file.h"

namespace dz {
namespace {

static_assert(alignof(XXH3_state_t) <= 64);

XXH3_state_t* state_of(unsigned char* bytes) { return std::launder(reinterpret_cast<XXH3_state_t*>(bytes)); }
const XXH3_state_t* state_of(const unsigned char* bytes) {
    return std::launder(reinterpret_cast<const XXH3_state_t*>(bytes));
}

// A file as remember_content knows it.
struct RememberedKey {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t modified_seconds;
    std::int64_t modified_nanoseconds;
    std::int64_t changed_seconds;
    std::int64_t changed_nanoseconds;
    bool operator==(const RememberedKey&) const = default;
};

struct RememberedKeyHash {
    std::size_t operator()(const RememberedKey& key) const noexcept {
        std::uint64_t h = key.inode * 0x9E3779B97F4A7C15ull;
        for (const std::uint64_t part :
             {key.device, key.size, static_cast<std::uint64_t>(key.modified_nanoseconds),
              static_cast<std::uint64_t>(key.changed_nanoseconds), static_cast<std::uint64_t>(key.changed_seconds)}) {
            h = (h ^ part) * 0x100000001B3ull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

constexpr std::int64_t kSecond = 1'000'000'000;

// set_coarse_times_for_tests: the granularity in nanoseconds, 0 for the file system's own.
std::atomic<std::int64_t> coarse_times_for_tests{0};

// A time cut down to a multiple of `granularity` nanoseconds: (seconds, nanoseconds).
std::pair<std::int64_t, std::int64_t> cut_time(const struct timespec& time, std::int64_t granularity) {
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    const auto nanoseconds = static_cast<std::int64_t>(time.tv_nsec);
    if (granularity <= 1) return {seconds, nanoseconds};
    if (granularity >= kSecond) {
        const std::int64_t whole = granularity / kSecond;
        const std::int64_t rest = ((seconds % whole) + whole) % whole;
        return {seconds - rest, 0};
    }
    return {seconds, nanoseconds - nanoseconds % granularity};
}

// A time as the remembered contents see it.
std::pair<std::int64_t, std::int64_t> seen_time(const struct timespec& time) {
    return cut_time(time, coarse_times_for_tests.load(std::memory_order_relaxed));
}

RememberedKey remembered_key(const struct stat& info) {
    const auto [modified_seconds, modified_nanoseconds] = seen_time(info.st_mtim);
    const auto [changed_seconds, changed_nanoseconds] = seen_time(info.st_ctim);
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), modified_seconds, modified_nanoseconds, changed_seconds,
            changed_nanoseconds};
}

// How finely, in nanoseconds, the file system of the file held open as `fd` keeps its times. 1 only
// for those sure to keep nanoseconds: tmpfs, btrfs, xfs, and ext4 where the file's times carry
// them (inodes of 256 bytes, the default; with 128 they hold whole seconds, ext2 and ext3 too). A
// file there whose times all end in zero nanoseconds (the status-change time, stamped by the
// kernel, does so about once in a billion files) is taken for one of whole seconds. Any other file
// system, or one that cannot be asked, is taken to keep the coarsest times one may have: two
// seconds (FAT). A granularity taken too coarse costs a read that could have been spared, never
// a wrong content.
std::int64_t time_granularity(int fd, const struct stat& info) {
    if (const std::int64_t coarse = coarse_times_for_tests.load(std::memory_order_relaxed); coarse > 0) return coarse;
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return 2 * kSecond;
    switch (static_cast<std::uint64_t>(system.f_type)) {
        case TMPFS_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
            return 1;
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
            return info.st_atim.tv_nsec != 0 || info.st_mtim.tv_nsec != 0 || info.st_ctim.tv_nsec != 0 ? 1 : kSecond;
        default:
            return 2 * kSecond;
    }
}

// Whether every change to the file after `taken` gives it another status-change time, cut down to
// `granularity`, than `info` shows: the file's last change lies strictly before the moment, both
// cut down alike.
//
// Coarse times: a change is stamped no earlier than the kernel's coarse clock read at `taken`, so
// the moment is read on that clock; on the system's own it may already stand in the next second
// while a change after it is still stamped in the second before.
//
// Nanosecond times: there the kernel (Linux 6.13 and later, for every file system
// time_granularity gives 1) stamps a change made after a stat showed a file's times later than
// that stat showed, never the same, and the caller's own stat showed them after its last change
// (the reader's as it opened the file, the writer's after its rename). The moment is read on the
// system's clock: on the coarse one it would lie in the tick of the writer's rename, and a save
// would read again every take it wrote before. An older kernel stamps every change with its
// coarse clock: a change within the tick after that stat can keep every time there.
bool later_changes_show(const struct stat& info, const ContentMoment& taken, std::int64_t granularity) {
    if (granularity <= 1) return cut_time(info.st_ctim, 1) < cut_time(taken.fine, 1);
    return cut_time(info.st_ctim, granularity) < cut_time(taken.coarse, granularity);
}

struct RememberedContents {
    std::mutex mutex;
    std::unordered_map<RememberedKey, FileContent, RememberedKeyHash> files;
};

RememberedContents& remembered() {
    static RememberedContents contents;
    return contents;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ContentDigest::text() const { return fmt::format("{:016x}{:016x}", high, low); }

std::optional<ContentDigest> ContentDigest::parse(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    ContentDigest digest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        std::uint64_t& half = i < 16 ? digest.high : digest.low;
        half = (half << 4) | static_cast<std::uint64_t>(value);
    }
    return digest;
}

ContentSummer::ContentSummer() noexcept {
    static_assert(sizeof(XXH3_state_t) <= kStateBytes);
    new (state_) XXH3_state_t;
    reset();
}

void ContentSummer::reset() noexcept {
    XXH3_128bits_reset(state_of(state_));
    size_ = 0;
}

void ContentSummer::add(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return;
    XXH3_128bits_update(state_of(state_), bytes.data(), bytes.size());
    size_ += bytes.size();
}

FileContent ContentSummer::result() const noexcept {
    const XXH128_hash_t hash = XXH3_128bits_digest(state_of(state_));
    return {size_, {hash.high64, hash.low64}};
}

Result<FileContent> sum_file(int fd) {
    // Pieces of at most 64 KiB, which the heap keeps between calls (a larger buffer would be mapped
    // anew on each, every page of it a fault), no larger than the file (a project file is small).
    constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_error_text(errno));
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(
        std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) + 1, 4096, kChunk)));
    ContentSummer summer;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        if (n == 0) break;
        summer.add(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    return summer.result();
}

bool has_no_holes(int fd, std::uint64_t size) noexcept {
    if (size == 0) return true;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    if (hole < 0) return errno == EINVAL;
    return static_cast<std::uint64_t>(hole) >= size;
}

ContentMoment content_moment() noexcept {
    ContentMoment moment;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &moment.coarse);
    ::clock_gettime(CLOCK_REALTIME, &moment.fine);
    return moment;
}

void remember_content(int fd, const struct stat& info, const ContentMoment& taken,
                      const FileContent& content) noexcept {
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != content.size) return;
    const bool trusted = later_changes_show(info, taken, time_granularity(fd, info));
    RememberedContents& known = remembered();
    const std::lock_guard lock(known.mutex);
    try {
        const RememberedKey key = remembered_key(info);
        if (!trusted) {
            known.files.erase(key);
            return;
        }
        if (known.files.size() >= kMaxRememberedContents) known.files.clear();
        known.files.insert_or_assign(key, content);
    } catch (const std::bad_alloc&) {
        // A cache: the file is read again when a save needs its content.
    }
}

void set_coarse_times_for_tests(std::chrono::nanoseconds granularity) noexcept {
    coarse_times_for_tests.store(granularity.count(), std::memory_order_relaxed);
}

bool unchanged_file(const struct stat& before, const struct stat& after) noexcept {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

void forget_content(const struct stat& info) noexcept {
    if (!S_ISREG(info.st_mode)) return;
    RememberedContents& known = remembered();
    const std::lock_guard lock(known.mutex);
    known.files.erase(remembered_key(info));
}

std::optional<FileContent> remembered_content(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    RememberedContents& known = remembered();
    const std::lock_guard lock(known.mutex);
    const auto found = known.files.find(remembered_key(info));
    if (found == known.files.end()) return std::nullopt;
    return found->second;
}

}  // namespace dz
