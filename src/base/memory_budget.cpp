/*
 * Works out how much memory the process may use and how much address space it can still map. Each
 * figure is the smallest of several limits, and a limit that is absent or cannot be read counts as
 * UINT64_MAX, so it drops out of the minimum. The helpers read and parse the kernel's small text
 * files; the public functions combine their results. The address-space arithmetic takes its texts
 * as arguments, apart from the reading, so it can run on any given texts. Nothing is cached
 * between calls.
 */
#include "base/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/numeric.h"

namespace dz {
namespace {

// Reads up to the first null byte, which these text files do not contain, so the whole file comes
// back in one call. A file that cannot be opened gives an empty text, which the parsers below
// treat as no limit or no value.
std::string read_small_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

// The limit of a control-group file ("max" or a number of bytes); none when there is none.
std::uint64_t cgroup_limit(const std::string& file) {
    std::string text = read_small_file(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "max", an empty text, a number with anything after it, one too large for 64 bits and zero
    // all end up here as no limit.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return UINT64_MAX;
    return value;
}

// The memory limit of the control group this process runs in (version 2, then version 1).
std::uint64_t control_group_limit() {
    const std::string groups = read_small_file("/proc/self/cgroup");
    // More than one line may name a memory group, as where both versions are mounted; the smallest
    // limit found wins.
    std::uint64_t limit = UINT64_MAX;
    std::string_view rest = groups;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        // A last line without a newline empties `rest`, which ends the loop.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        // "0::/path" (version 2) or "N:memory:/path" (version 1).
        const std::size_t first = line.find(':');
        // A missing first colon is passed on as npos, because npos + 1 wraps to 0 and would search
        // the line from its start.
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        // "5:cpu,memory:/a" gives controllers "cpu,memory" and path "/a".
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        // Appended to the mount folder, ".." would climb out of the group tree, so such a line
        // adds no limit.
        if (path.find("..") != std::string::npos) continue;
        if (controllers.empty()) {
            limit = std::min(limit, cgroup_limit("/sys/fs/cgroup" + path + "/memory.max"));
        } else if (controllers == "memory" || controllers.find("memory,") != std::string_view::npos ||
                   controllers.ends_with(",memory")) {
            limit = std::min(limit, cgroup_limit("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
        }
    }
    return limit;
}

std::uint64_t resource_limit(int resource) {
    struct rlimit limit {};
    // The soft limit is the one the kernel enforces.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The value in kB of a "Key:   123 kB" line of a /proc text, in bytes; none when missing.
std::optional<std::uint64_t> proc_kilobytes(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        // On a last line without a newline, npos becomes the text's size, and the step past it
        // ends the loop.
        const std::size_t eol = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        // The colon must follow the key directly, so a longer key that merely begins with this one
        // is passed over. The size is checked before the index is used.
        if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kb = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        // Unlike in cgroup_limit, text after the number is accepted, since " kB" follows it.
        if (ec != std::errc() || end == line.data()) return std::nullopt;
        // Stops at UINT64_MAX where the multiplication would wrap to a small number.
        return kb > UINT64_MAX / 1024 ? UINT64_MAX : kb * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t free_address_space_from(std::string_view status, std::string_view meminfo,
                                      std::string_view overcommit, std::uint64_t address_space_limit) {
    std::uint64_t free = UINT64_MAX;
    if (address_space_limit != UINT64_MAX) {
        // Without a VmSize line, nothing counts as mapped and the whole limit is taken as free.
        const std::uint64_t mapped = proc_kilobytes(status, "VmSize").value_or(0);
        // The inner minimum keeps the unsigned subtraction from wrapping: a limit of 1000 with
        // 1200 mapped leaves 0.
        free = address_space_limit - std::min(address_space_limit, mapped);
    }
    // Mode 2: every private writable mapping is charged against the commit limit when made.
    if (overcommit.starts_with("2")) {
        const auto limit = proc_kilobytes(meminfo, "CommitLimit");
        const auto committed = proc_kilobytes(meminfo, "Committed_AS");
        // Both figures are needed, otherwise this bound is left out. A commit limit of 8000 with
        // 6000 committed leaves 2000, or less if the address-space limit is tighter.
        if (limit && committed) free = std::min(free, *limit - std::min(*limit, *committed));
    }
    return free;
}

std::uint64_t free_address_space_bytes() {
    const std::uint64_t limit = resource_limit(RLIMIT_AS);
    const std::string overcommit = read_small_file("/proc/sys/vm/overcommit_memory");
    // With neither bound in force the answer is already known, so the two larger files are not
    // read.
    if (limit == UINT64_MAX && !overcommit.starts_with("2")) return UINT64_MAX;
    return free_address_space_from(read_small_file("/proc/self/status"), read_small_file("/proc/meminfo"),
                                   overcommit, limit);
}

std::uint64_t usable_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    std::uint64_t usable = pages > 0 && page_size > 0
                               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                               : std::uint64_t{1} << 32;  // unknown: assume a small machine
    usable = std::min(usable, control_group_limit());
    usable = std::min(usable, resource_limit(RLIMIT_AS));
    usable = std::min(usable, resource_limit(RLIMIT_DATA));
    return usable;
}

std::uint64_t memory_budget(double share) {
    // Written as a negation so that NaN, which fails every comparison, gives 0 as zero and
    // negative shares do.
    if (!(share > 0.0)) return 0;
    // A share above 1 counts as 1, so the budget does not go beyond the usable memory.
    return to_u64(static_cast<double>(usable_memory_bytes()) * std::min(share, 1.0));
}

}  // namespace dz
