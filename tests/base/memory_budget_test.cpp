/*
 * Checks how much memory the program may plan to use. The first test asks the running machine, so
 * it compares against its physical memory and the usable figure instead of fixed numbers. The
 * second passes in status and meminfo texts, so its results are the same on every machine.
 */
#include "base/memory_budget.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace dz {
namespace {

TEST(MemoryBudget, IsAShareOfWhatTheMachineCanGive) {
    const std::uint64_t physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t usable = usable_memory_bytes();
    EXPECT_GT(usable, 0u);
    EXPECT_LE(usable, physical);
    // Shares are held between 0 and 1: 3.0 gives no more than 1.0, and -1.0 gives nothing.
    const struct {
        double share;
        std::uint64_t expected;
    } cases[] = {{0.5, usable / 2}, {1.0, usable}, {3.0, usable}, {0.0, 0}, {-1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        // Computed in double precision: within a byte per 2^52 of the figure.
        const std::uint64_t got = memory_budget(c.share);
        // The smaller is taken from the larger because an unsigned difference below zero would
        // wrap. With 16 GiB usable the shift gives 0, so one byte of difference is allowed.
        EXPECT_LE(got > c.expected ? got - c.expected : c.expected - got, (usable >> 50) + 1);
    }
}

// What an address-space limit leaves above what the process maps, and what the commit limit
// leaves on a system that does not overcommit; the smaller counts.
TEST(MemoryBudget, FreeAddressSpaceIsWhatTheLimitsLeave) {
    // Stands for no limit going in and for nothing that bounds the space coming out.
    constexpr std::uint64_t kNone = UINT64_MAX;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // VmSize is 200 MiB, so a limit of 264 MiB leaves 64. The larger VmPeak comes first and must
    // not be taken for it.
    const std::string status = "Name:\tx\nVmPeak:\t  9999999 kB\nVmSize:\t  204800 kB\nVmRSS:\t 1024 kB\n";
    // Leaves 4194304 - 3145728 = 1048576 kB, which is 1024 MiB, and counts only when the
    // overcommit text is 2.
    const std::string meminfo = "MemTotal:  8388608 kB\nCommitLimit:     4194304 kB\nCommitted_AS:    3145728 kB\n";
    // Where more is used than a limit allows, the result is 0 and does not wrap. Commit figures
    // that can't be read set no bound, and a label that merely begins with VmSize is not read as
    // the size.
    const struct {
        const char* what;
        std::string status, meminfo, overcommit;
        std::uint64_t limit, expected;
    } cases[] = {
        {"no limit", status, meminfo, "0\n", kNone, kNone},
        {"limit above the mapped", status, meminfo, "0\n", 264 * kMiB, 64 * kMiB},
        {"limit below the mapped", status, meminfo, "1\n", 100 * kMiB, 0},
        {"strict commit", status, meminfo, "2\n", kNone, 1024 * kMiB},
        {"both, the limit smaller", status, meminfo, "2\n", 300 * kMiB, 100 * kMiB},
        {"both, the commit smaller", status, meminfo, "2\n", 3000 * kMiB, 1024 * kMiB},
        {"strict commit, over it", status, "CommitLimit: 10 kB\nCommitted_AS: 20 kB\n", "2", kNone, 0},
        {"strict commit, unreadable", status, "", "2\n", kNone, kNone},
        {"no size read: all of the limit", "VmSizeX:\t5 kB\n", meminfo, "0", 64 * kMiB, 64 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(free_address_space_from(c.status, c.meminfo, c.overcommit, c.limit), c.expected);
    }
}

}  // namespace
}  // namespace dz
