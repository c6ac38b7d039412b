/*
 * Checks that a result holds either a value or an error text: 8 gives 4, 3 gives "odd".
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace dz {
namespace {

Result<int> half(int x) {
    if (x % 2 != 0) return fail("odd");
    return x / 2;
}

TEST(Result, CarriesValueOrError) {
    auto good = half(8);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "odd");
}

}  // namespace
}  // namespace dz
