// What setting files aside asks of the system, counted through this test program's own fsync and
// mkdirat, which stand in front of the C library's and pass every call on: a save's sweep and a
// settle flush each folder they touched once, whatever number of files they moved into it (never
// once for each file), and make each folder once (never trying again the names taken before it, so
// that a thousand saves' folders in one second cost a thousand, not half a million), holding a
// bounded number of those folders open at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"
#include "support/folder_calls.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using test::fsync_calls;
using test::mkdirat_calls;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

constexpr int kFiles = 1500;

struct Calls {
    std::uint64_t fsync = 0;
    std::uint64_t mkdirat = 0;
};

Calls calls_of(const std::function<void()>& work) {
    const std::uint64_t flushes = fsync_calls.load();
    const std::uint64_t made = mkdirat_calls.load();
    work();
    return {fsync_calls.load() - flushes, mkdirat_calls.load() - made};
}

std::size_t files_below(const fs::path& folder) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    return files;
}

bool is_take(std::string_view name) { return name.starts_with("Take ") && name.ends_with(".wav"); }

// A save's sweep of `kFiles` whole temporary files of takes in "Audio Files", left by one cut-off save
// or each by a save of its own: every file moved into a folder for its save, each folder made once and
// flushed once, with the folder they left.
TEST(SetAsideScale, ASweepFlushesAndMakesEachFolderOnce) {
    for (const bool one_save : {true, false}) {
        SCOPED_TRACE(one_save ? "of one save" : "each of a save of its own");
        TempFolder root("dz-set-aside-scale", TempFolder::On::Tmpfs);
        fs::create_directory(root / "Audio Files");
        for (int n = 0; n < kFiles; ++n) {
            const std::string token = fmt::format("{:016x}", one_save ? 1 : n + 1);
            write_text(root / "Audio Files" / fmt::format("Take {}.wav.{}.tmp", n + 1, token), "a take");
        }
        auto project = hold_folder(root.path());
        ASSERT_TRUE(project);
        auto audio = hold_subfolder(*project, "Audio Files");
        ASSERT_TRUE(audio);
        SwitchLeftovers leftovers(*project, std::string(kSetAsideFolder), "S");
        const Calls calls = calls_of([&] {
            const Status swept = leftovers.sweep(*audio, "Audio Files", is_take, LiveSwitchTokens{});
            EXPECT_TRUE(swept) << swept.error();
        });
        if (calls.fsync == 0) GTEST_SKIP() << "this C library's fsync is not the one the program calls";
        const std::size_t saves = one_save ? 1 : kFiles;
        ASSERT_EQ(leftovers.set_aside_in().size(), saves);
        EXPECT_EQ(std::set<fs::path>(leftovers.set_aside_in().begin(), leftovers.set_aside_in().end()).size(), saves);
        EXPECT_EQ(files_below(root / std::string(kSetAsideFolder)), static_cast<std::size_t>(kFiles));
        EXPECT_TRUE(fs::is_empty(root / "Audio Files"));
        // A folder for each save with "Audio Files" in it, the folder of what is set aside, and a few
        // more where the clock passed a second meanwhile.
        constexpr std::uint64_t kSlack = 8;
        EXPECT_LE(calls.mkdirat, 2 * saves + 1 + kSlack);
        // Each of those, the project's folder (that folder is new there) and the folder they left.
        EXPECT_LE(calls.fsync, 2 * saves + 3 + kSlack);
    }
}

// A switch of `kFiles` takes in one folder and a project file "S" there, each replacing an old one,
// cut off right after the project file took its place: the old takes stay kept aside, for a settle to
// set aside. The settle flushes each folder it touched once a round, whatever number of takes.
TEST(SetAsideScale, ASettleFlushesEachFolderOnceARound) {
    TempFolder root("dz-set-aside-scale", TempFolder::On::Tmpfs);
    constexpr std::string_view kToken = "00112233aabbccdd";
    const std::string suffix = switch_temporary_suffix(kToken);
    std::vector<ReplaceFile> files(kFiles + 1);
    std::vector<ReplaceFile*> order;
    for (int n = 0; n < kFiles; ++n) {
        const fs::path take = root / fmt::format("Take {}.wav", n + 1);
        write_text(take, "old");
        ReplaceFile& file = files[static_cast<std::size_t>(n)];
        ASSERT_TRUE(file.open_with_suffix(take, suffix));
        ASSERT_TRUE(file.write(std::string("new")));
        order.push_back(&file);
    }
    write_text(root / "S", "old project");
    ASSERT_TRUE(files.back().open_with_suffix(root / "S", suffix));
    ASSERT_TRUE(files.back().write(std::string("new project")));
    order.push_back(&files.back());
    auto held = hold_folder(root.path());
    ASSERT_TRUE(held);
    set_durable_step_observer([&](DurableStep step, const fs::path& path) {
        if (step == DurableStep::Rename && path == root / "S") throw std::bad_alloc();
    });
    EXPECT_THROW((void)commit_as_switch(order, *held, "S.kept", kToken), std::bad_alloc);
    set_durable_step_observer({});

    const SwitchPlace place{root / "S.kept", root / "S", false, root / "S.tmp", root / "S", ".kept", {}};
    SettleReport report;
    const Calls calls = calls_of([&] {
        const Status settled = settle_switch(place, &report);
        EXPECT_TRUE(settled) << settled.error();
    });
    if (calls.fsync == 0) GTEST_SKIP() << "this C library's fsync is not the one the program calls";
    ASSERT_EQ(report.set_aside_in.size(), 1u);
    EXPECT_EQ(files_below(report.set_aside_in.front()), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(test::read_text(root / "S"), "new project");
    // The folder of what is set aside, the settle's folder in it: the rounds' flushes and the
    // record's removal, a handful whatever number of takes.
    EXPECT_LE(calls.mkdirat, 4u);
    EXPECT_LE(calls.fsync, 16u);
}

// The descriptors this process holds open now.
std::size_t open_descriptors() {
    std::size_t open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) open += entry.path().empty() ? 0 : 1;
    return open;
}

// A round that makes a folder for each of `kFiles` saves, with "Audio Files" in each and a file
// moved there, holds a bounded number of them open: past a few hundred, a batch is flushed and let
// go of. Each folder is still made once and flushed once, and one let go of is reached again by its
// name, as a settle reaches its record's folder again to remove a copy of what it set aside there.
TEST(SetAsideScale, FoldersMadeForThousandsOfSavesAreHeldABoundedNumberAtATime) {
    TempFolder root("dz-set-aside-scale", TempFolder::On::Tmpfs);
    for (int n = 0; n < kFiles; ++n) write_text(root / fmt::format("left {}", n), fmt::format("what save {} left", n));
    auto project = hold_folder(root.path());
    ASSERT_TRUE(project);
    auto again = hold_again(*project);
    ASSERT_TRUE(again);
    file_switch_internal::AsideFolders aside(std::move(*again), std::string(kSetAsideFolder));
    file_switch_internal::FolderFlushes flushes;
    std::vector<std::size_t> made;
    const std::size_t before = open_descriptors();
    std::size_t held = 0;
    const Calls calls = calls_of([&] {
        for (int n = 0; n < kFiles; ++n) {
            auto folder = aside.make("S", flushes);
            ASSERT_TRUE(folder) << folder.error();
            made.push_back(*folder);
            auto moved = aside.move(project->fd.get(), fmt::format("left {}", n), *folder,
                                    fmt::format("Audio Files/Take {}.wav", n), flushes);
            ASSERT_TRUE(moved && *moved);
            flushes.add(project->fd.get(), project->path);
        }
        held = open_descriptors() - before;
        const Status flushed = flushes.flush();
        EXPECT_TRUE(flushed) << flushed.error();
    });
    ASSERT_EQ(made.size(), static_cast<std::size_t>(kFiles));
    EXPECT_LE(held, 300u);
    if (calls.fsync == 0) GTEST_SKIP() << "this C library's fsync is not the one the program calls";
    // Each save's folder and its "Audio Files", the folder of what is set aside and the project's
    // folder (where that folder is new), and the folder the files left.
    EXPECT_EQ(calls.mkdirat, 2u * kFiles + 1);
    EXPECT_EQ(calls.fsync, 2u * kFiles + 3);
    for (const int n : {0, kFiles / 2, kFiles - 1}) {
        auto folder = aside.hold_made(made[static_cast<std::size_t>(n)], flushes);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ((*folder)->path, aside.made_path(made[static_cast<std::size_t>(n)]));
        const UniqueFd take(::openat((*folder)->fd.get(), fmt::format("Audio Files/Take {}.wav", n).c_str(),
                                     O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(take);
        EXPECT_EQ(test::read_text((*folder)->path / fmt::format("Audio Files/Take {}.wav", n)),
                  fmt::format("what save {} left", n));
    }
}

}  // namespace
}  // namespace dz
