// A switch and its settle ask the system about each folder they meet a bounded number of times,
// whatever number of folders a record names: folders are told apart by a key taken once, never
// by asking for both of every pair. Counted here through the test program's own fstat, which
// stands in front of the C library's and passes every call on: twice the folders may cost twice
// the calls, never four times. And what the settle now reads once for every record that asks of it
// (the records beside the project file a link leads to) still tells each record what it told.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "file_switch/file_switch.h"
#include "support/temp_folder.h"

namespace {

std::atomic<std::uint64_t> fstat_calls{0};

}  // namespace

// Every fstat of this program (ours, and the libraries' that look it up), counted, then made as
// the C library makes it.
extern "C" int fstat(int fd, struct stat* info) noexcept {
    fstat_calls.fetch_add(1, std::memory_order_relaxed);
    return ::fstatat(fd, "", info, AT_EMPTY_PATH);
}

namespace dz {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

constexpr std::string_view kToken = "00112233aabbccdd";

// The fstat calls `work` makes.
std::uint64_t fstat_calls_of(const std::function<void()>& work) {
    const std::uint64_t before = fstat_calls.load();
    work();
    return fstat_calls.load() - before;
}

// Runs the switch of the files `order` (its record "S.kept" in `folder`), cut off right after its
// last file took its place at `deciding`: the old takes stay kept aside, and the records stay.
bool switch_cut_off_after_deciding(std::span<ReplaceFile* const> order, const fs::path& folder,
                                   const fs::path& deciding) {
    auto held = hold_folder(folder);
    if (!held) return false;
    set_durable_step_observer([&](DurableStep step, const fs::path& path) {
        if (step == DurableStep::Rename && path == deciding) throw std::bad_alloc();
    });
    bool cut_off = false;
    try {
        (void)commit_as_switch(order, *held, "S.kept", kToken);
    } catch (const std::bad_alloc&) {
        cut_off = true;
    }
    set_durable_step_observer({});
    return cut_off;
}

// A switch of a project file "S" and one take in each of `folders` folders below `root`
// ("0/take.wav", "1/take.wav", ...), each replacing an old one, cut off right after the project
// file took its place: the old takes stay kept aside, and the records stay, for a settle.
bool cut_off_switch_in_folders(const fs::path& root, int folders) {
    std::vector<ReplaceFile> files(static_cast<std::size_t>(folders) + 1);
    std::vector<ReplaceFile*> order;
    const std::string suffix = switch_temporary_suffix(kToken);
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / std::to_string(f);
        fs::create_directory(folder);
        write_text(folder / "take.wav", "old");
        ReplaceFile& take = files[static_cast<std::size_t>(f)];
        if (!take.open_with_suffix(folder / "take.wav", suffix) || !take.write(std::string("new"))) return false;
        order.push_back(&take);
    }
    write_text(root / "S", "old project");
    ReplaceFile& project = files.back();
    if (!project.open_with_suffix(root / "S", suffix) || !project.write(std::string("new project"))) return false;
    order.push_back(&project);
    return switch_cut_off_after_deciding(order, root, root / "S");
}

SwitchPlace place_in(const fs::path& folder) {
    return {folder / "S.kept", folder / "S", false, folder / "S.tmp", folder / "S", ".kept", {}};
}

TEST(SettleScale, FolderLookupsGrowWithTheFolders) {
    constexpr int kFolders = 40;
    struct Calls {
        std::uint64_t commit = 0;
        std::uint64_t survey = 0;
        std::uint64_t settle = 0;
    };
    // The calls of a cut-off switch of a take in each of `folders` folders, of the survey that
    // reads it, and of the settle that finishes it.
    const auto calls_with = [](int folders) {
        TempFolder temp("dz-settle-scale", TempFolder::On::Tmpfs);
        Calls calls;
        bool cut_off = false;
        calls.commit = fstat_calls_of([&] { cut_off = cut_off_switch_in_folders(temp.path(), folders); });
        EXPECT_TRUE(cut_off);
        calls.survey = fstat_calls_of([&] {
            auto found = read_cut_off_switch(place_in(temp.path()));
            ASSERT_TRUE(found) << found.error();
            ASSERT_EQ(found->size(), 1u);
            EXPECT_EQ(found->front().stand, SwitchStand::After);
            EXPECT_EQ(found->front().set_aside.size(), static_cast<std::size_t>(folders));  // the kept takes
        });
        calls.settle = fstat_calls_of([&] { EXPECT_TRUE(settle_switch(place_in(temp.path()))); });
        EXPECT_EQ(read_text(temp / "S"), "new project");
        for (int f = 0; f < folders; ++f) {
            EXPECT_EQ(read_text(temp.path() / std::to_string(f) / "take.wav"), "new") << f;
        }
        return calls;
    };
    const Calls some = calls_with(kFolders);
    const Calls twice = calls_with(2 * kFolders);
    if (some.commit == 0) GTEST_SKIP() << "this C library's fstat is not the one the program calls";
    // A few calls more or less, whatever the number of folders, are no growth.
    constexpr std::uint64_t kSlack = 16;
    EXPECT_LE(twice.commit, 2 * some.commit + kSlack) << some.commit;
    EXPECT_LE(twice.survey, 2 * some.survey + kSlack) << some.survey;
    EXPECT_LE(twice.settle, 2 * some.settle + kSlack) << some.settle;
}

// A switch of "A/take.wav" and of the project file "B/S" that a link "A/S" leads to, its record in
// "A", cut off right after the project file took its place.
bool cut_off_switch_through_link(const fs::path& root) {
    fs::create_directory(root / "A");
    fs::create_directory(root / "B");
    write_text(root / "A/take.wav", "old");
    write_text(root / "B/S", "old project");
    const std::string suffix = switch_temporary_suffix(kToken);
    ReplaceFile take;
    ReplaceFile project;
    if (!take.open_with_suffix(root / "A/take.wav", suffix) || !take.write(std::string("new"))) return false;
    if (!project.open_with_suffix(root / "B/S", suffix) || !project.write(std::string("new project"))) return false;
    ReplaceFile* order[] = {&take, &project};
    return switch_cut_off_after_deciding(order, root / "A", root / "B/S");
}

// The records beside the project file a link leads to are read once for every record that asks of
// them: one that bears the record's token refuses it, the record itself (a hard link) does not.
TEST(SettleScale, RecordsBesideTheLinkedProjectFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> beside;
        bool refused;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"a copy under the fixed name", [](const fs::path& root) { fs::copy_file(root / "A/S.kept", root / "B/S.kept"); },
         true},
        {"a copy under another name", [](const fs::path& root) { fs::copy_file(root / "A/S.kept", root / "B/T.kept"); },
         true},
        {"the record itself", [](const fs::path& root) { fs::create_hard_link(root / "A/S.kept", root / "B/S.kept"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        ASSERT_TRUE(cut_off_switch_through_link(root.path()));
        c.beside(root.path());
        const fs::path project = fs::weakly_canonical(root / "B") / "S";
        const SwitchPlace place{root / "A/S.kept", project, true, project.string() + ".tmp", root / "A/S", ".kept", {}};
        const Status settled = settle_switch(place);
        if (c.refused) {
            ASSERT_FALSE(settled);
            EXPECT_NE(settled.error().find("bears the token of another save's record beside " + project.string()),
                      std::string::npos)
                << settled.error();
            EXPECT_TRUE(fs::exists(root / "A/S.kept"));
        } else {
            ASSERT_TRUE(settled) << settled.error();
            EXPECT_EQ(read_text(root / "A/take.wav"), "new");
            EXPECT_FALSE(fs::exists(root / "A/S.kept"));
        }
        EXPECT_EQ(read_text(root / "B/S"), "new project");
    }
}

}  // namespace
}  // namespace dz
