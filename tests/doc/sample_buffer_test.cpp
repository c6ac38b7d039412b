// Fresh sample buffers: never zero-filled by us, in huge pages where the system has them, and
// an estimated reservation costs no memory until it is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "doc/buffer_pool.h"
#include "doc/channel.h"

namespace dz {
namespace {

// What /proc/self/smaps says of the mapping that holds `address`: its flags and resident KiB.
struct Mapping {
    bool found = false;
    std::string flags;
    long rss_kib = 0;
};

Mapping mapping_of(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    Mapping m;
    bool inside = false;
    while (std::getline(in, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            if (m.found) break;
            inside = at >= begin && at < end;
            m.found = inside;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("Rss:", 0) == 0) m.rss_kib = std::stol(line.substr(4));
        if (line.rfind("VmFlags:", 0) == 0) m.flags = line.substr(8);
    }
    return m;
}

bool huge_pages_offered() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(in, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// A point 2 MiB-aligned inside the buffer, where the advice applies.
const void* aligned_inside(const float* data) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    return reinterpret_cast<const void*>((reinterpret_cast<std::uintptr_t>(data) + huge - 1) / huge * huge);
}

TEST(SampleBuffer, LargeFreshBuffersAskForHugePagesAndEstimatesStayUnmapped) {
    buffer_pool::release_all();  // a fresh allocation, not a recycled one
    constexpr std::size_t kSamples = std::size_t{24} << 20;  // 96 MiB
    std::vector<float> filled = Channel::new_buffer(kSamples);
    std::vector<float> estimated = Channel::estimated_buffer(kSamples);
    ASSERT_GE(filled.capacity(), kSamples);
    ASSERT_GE(estimated.capacity(), kSamples);
    EXPECT_TRUE(filled.empty());
    EXPECT_TRUE(estimated.empty());

    const Mapping filled_map = mapping_of(aligned_inside(filled.data()));
    const Mapping estimated_map = mapping_of(aligned_inside(estimated.data()));
    if (!filled_map.found || !estimated_map.found) GTEST_SKIP() << "no /proc/self/smaps";
    if (huge_pages_offered()) {
        EXPECT_NE(filled_map.flags.find(" hg"), std::string::npos) << filled_map.flags;
        EXPECT_NE(estimated_map.flags.find(" hg"), std::string::npos) << estimated_map.flags;
    }
    // Nothing of an estimate is resident before it is written.
    EXPECT_LT(estimated_map.rss_kib, 8 * 1024);

    // Written whole, the buffer holds exactly what was appended.
    for (std::size_t i = 0; i < 1000; ++i) estimated.push_back(static_cast<float>(i));
    EXPECT_EQ(estimated.size(), 1000u);
    EXPECT_EQ(estimated[999], 999.0f);
}

}  // namespace
}  // namespace dz
