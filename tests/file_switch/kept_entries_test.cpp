// What a finished switch does with the old entries it kept aside: it removes every one of them,
// however many (several at a time), and forgets what this process remembered of their contents,
// so that a save that replaces the same takes over and over keeps one remembered content for each
// and never has to read a take again because the memory filled up and was cleared.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/content_digest.h"
#include "base/file_test_util.h"
#include "file_switch/file_switch.h"
#include "support/edited_in_place.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

constexpr std::string_view kToken = "00112233aabbccdd";

std::string take_name(int take) { return "Take " + std::to_string(take) + ".wav"; }

TEST(KeptEntries, ASwitchRemovesEveryEntryItKeptAsideAndForgetsTheirContents) {
    // Nanosecond times: what the durable writer puts in place is remembered at once.
    test::TempFolder folder("dz-test", test::TempFolder::On::Tmpfs);
    constexpr int kTakes = 100;
    std::vector<struct stat> old;
    for (int take = 0; take < kTakes; ++take) {
        ASSERT_TRUE(replace_file_contents(folder / take_name(take), "old " + std::to_string(take)));
        old.push_back(test::stat_of(folder / take_name(take)));
        ASSERT_TRUE(remembered_content(old.back())) << take_name(take) << " was not remembered as it was written";
    }
    test::write_text(folder / "S", "old project");

    const std::string suffix = switch_temporary_suffix(kToken);
    std::vector<std::unique_ptr<ReplaceFile>> files;
    std::vector<ReplaceFile*> order;
    for (int take = 0; take <= kTakes; ++take) {
        const bool project = take == kTakes;
        files.push_back(std::make_unique<ReplaceFile>());
        ASSERT_TRUE(files.back()->open_with_suffix(folder / (project ? "S" : take_name(take)), suffix));
        ASSERT_TRUE(files.back()->write(project ? std::string("new project") : "new " + std::to_string(take)));
        order.push_back(files.back().get());
    }
    auto held = hold_folder(folder.path());
    ASSERT_TRUE(held);
    ASSERT_TRUE(commit_as_switch(order, *held, "S.kept", kToken));

    std::vector<std::string> expected = {"S"};
    for (int take = 0; take < kTakes; ++take) expected.push_back(take_name(take));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::names_in(folder.path()), expected);
    for (int take = 0; take < kTakes; ++take) {
        SCOPED_TRACE(take_name(take));
        EXPECT_EQ(test::read_text(folder / take_name(take)), "new " + std::to_string(take));
        EXPECT_EQ(remembered_content(old[static_cast<std::size_t>(take)]), std::nullopt);
    }
}

}  // namespace
}  // namespace dz
