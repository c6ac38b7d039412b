// A save names the old takes it keeps aside by their content, and a later settle proves a kept
// take by it. The content of a take this program wrote or read is remembered, but on a file
// system of coarse times a tool that edits the take in place within the same tick, and sets its
// modification time back, leaves every time as it was: the save must read such a take, and name
// it by the bytes it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/content_digest.h"
#include "base/unique_fd.h"
#include "cut_off_save.h"
#include "project/project_file.h"
#include "project_test_util.h"
#include "support/edited_in_place.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

// The save of version `version` made by another process, as an earlier session of the program
// made it: nothing this process remembers comes of it.
bool save_in_another_process(const std::string& path, int version, std::size_t frames = 300) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(save_two_takes(path, version, frames) ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The checksum of the bytes of the file at `path`, as a record writes it.
std::string checksum_of(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto content = sum_file(fd.get());
    return content ? content->digest.text() : std::string("unreadable");
}

// The checksum a record's text gives for the old file of `target` it keeps aside: its line
// "take <kind> <size> <checksum> <identity: 4 words> <new file: 6 words> <target>".
std::string old_checksum_in_record(const std::string& record, std::string_view target) {
    std::size_t at = 0;
    while ((at = record.find("\ntake ", at)) != std::string::npos) {
        ++at;
        const std::string line = record.substr(at, record.find('\n', at) - at);
        std::vector<std::string> words;
        std::size_t from = 0;
        while (words.size() < 14) {
            const std::size_t space = line.find(' ', from);
            if (space == std::string::npos) break;
            words.push_back(line.substr(from, space - from));
            from = space + 1;
        }
        if (words.size() == 14 && line.substr(from) == target) return words[3];
    }
    return "not named";
}

// How the takes became known to this process before the edit: it saved them, or another process
// did and this one opened the project.
enum class Known { Saved, Opened };

const char* name_of(Known known) {
    return known == Known::Saved ? "saved by this process" : "saved by another, opened by this one";
}

// Take 1 of a project "S/S.dezoruv" below `root` made known as `known`, then edited in place with
// its modification time set back, both within one tick of times `granularity` apart; then a save
// cut off right after its record was written. The record's old checksum of take 1 and the checksum
// of what take 1 holds, the same for a save that named it by what it holds; or what failed.
struct KeptTake {
    std::string failed;
    bool within_one_tick = false;
    std::string in_record;
    std::string held;
};

KeptTake edit_then_save(const fs::path& root, Known known, std::chrono::seconds granularity) {
    make_layout(root, kLayouts[0]);
    const std::string path = (root / "S/S.dezoruv").string();
    const fs::path take = root / "S/Audio Files/Take 1.wav";
    KeptTake kept;
    test::wait_for_a_new_tick(granularity);
    if (known == Known::Saved ? !save_two_takes(path, 1)
                              : !save_in_another_process(path, 1) || !open_as_the_command_does(path)) {
        kept.failed = "the project could not be saved or opened";
        return kept;
    }
    const struct stat before = test::stat_of(take);
    // Of the same size, with other bytes: those of take 2.
    if (!test::edit_in_place(take, project_test::read_text((root / "S/Audio Files/Take 2.wav").string()))) {
        kept.failed = "take 1 could not be edited";
        return kept;
    }
    kept.within_one_tick = test::look_the_same(before, test::stat_of(take), granularity);
    if (!kept.within_one_tick) return kept;
    // 1-3 the takes and the project file flushed, 4 the record beside the project file.
    if (!test::kill_at_step([&](int version) { return save_two_takes(path, version); }, 2, 4)) {
        kept.failed = "the save was not cut off after its record";
        return kept;
    }
    kept.in_record = old_checksum_in_record(project_test::read_text((root / "S/S.dezoruv.kept").string()),
                                            "Audio Files/Take 1.wav");
    kept.held = checksum_of(take);
    return kept;
}

// Runs edit_then_save in folders `make_root` makes, until the edit fell within the tick (what it
// does takes milliseconds; a tick that ends all the same is tried again), and checks the record.
template <typename MakeRoot>
void expect_the_record_names_what_take_1_holds(MakeRoot make_root, std::chrono::seconds granularity) {
    for (const Known known : {Known::Saved, Known::Opened}) {
        SCOPED_TRACE(name_of(known));
        KeptTake kept;
        for (int attempt = 0; attempt < 5 && !kept.within_one_tick; ++attempt) {
            const auto root = make_root();
            ASSERT_FALSE(root->path().empty());
            kept = edit_then_save(root->path(), known, granularity);
            ASSERT_EQ(kept.failed, "");
        }
        ASSERT_TRUE(kept.within_one_tick) << "take 1 was never made known and edited within one tick";
        EXPECT_EQ(kept.in_record, kept.held);
    }
}

// Through the times of a file system that keeps whole seconds, on any file system.
TEST(ProjectEditedTake, ATakeEditedInTheTickItWasSavedOrOpenedInIsNamedByWhatItHolds) {
    const test::CoarseTimes coarse(std::chrono::seconds(1));
    expect_the_record_names_what_take_1_holds(
        [] { return std::make_unique<test::TempFolder>("dz-project", test::TempFolder::On::Tmpfs); },
        std::chrono::seconds(1));
}

// On a real file system of one-second times, with times as the kernel keeps them there.
TEST(ProjectEditedTake, OnExt2WithSmallInodesATakeEditedInTheSecondItWasSavedOrOpenedInIsNamedByWhatItHolds) {
    if (const test::Ext2Folder probe; probe.path().empty()) GTEST_SKIP() << "No ext2 folder: " << probe.refusal();
    expect_the_record_names_what_take_1_holds(
        [] {
            auto folder = std::make_unique<test::Ext2Folder>();
            EXPECT_FALSE(folder->path().empty()) << folder->refusal();
            return folder;
        },
        std::chrono::seconds(1));
}

// A take last changed a tick before the open that read it is still named without reading it
// again: coarse times cost a read only where the tick of the open holds a change.
TEST(ProjectEditedTake, ATakeOpenedATickAfterItsLastChangeIsNotReadAgain) {
    const test::CoarseTimes coarse(std::chrono::seconds(1));
    constexpr std::size_t kFrames = 1 << 18;  // 1 MiB a take
    test::TempFolder root("dz-project", test::TempFolder::On::Tmpfs);
    make_layout(root.path(), kLayouts[0]);
    const std::string path = (root / "S/S.dezoruv").string();
    ASSERT_TRUE(save_in_another_process(path, 1, kFrames));
    test::wait_past_tick_of(test::stat_of(root / "S/Audio Files/Take 1.wav").st_ctim, std::chrono::seconds(1));
    ASSERT_TRUE(open_as_the_command_does(path));
    const std::uint64_t take_bytes = fs::file_size(root / "S/Audio Files/Take 1.wav");
    const std::uint64_t before = project_test::bytes_read();
    ASSERT_TRUE(save_two_takes(path, 2, kFrames));
    EXPECT_LT(project_test::bytes_read() - before, take_bytes / 4);
}

}  // namespace
}  // namespace dz
