#include "base/memory_budget.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace dz {
namespace {

TEST(MemoryBudget, IsAShareOfWhatTheMachineCanGive) {
    const std::uint64_t physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t usable = usable_memory_bytes();
    EXPECT_GT(usable, 0u);
    EXPECT_LE(usable, physical);
    const struct {
        double share;
        std::uint64_t expected;
    } cases[] = {{0.5, usable / 2}, {1.0, usable}, {3.0, usable}, {0.0, 0}, {-1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        // Computed in double precision: within a byte per 2^52 of the figure.
        const std::uint64_t got = memory_budget(c.share);
        EXPECT_LE(got > c.expected ? got - c.expected : c.expected - got, (usable >> 50) + 1);
    }
}

}  // namespace
}  // namespace dz
