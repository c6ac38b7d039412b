#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace dz {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The durable steps of the writes made while it lives.
class StepLog {
public:
    StepLog() {
        set_durable_step_observer(
            [this](DurableStep step, const fs::path& path) { steps.emplace_back(step, path.string()); });
    }
    ~StepLog() { set_durable_step_observer({}); }
    std::vector<std::pair<DurableStep, std::string>> steps;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, FileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    TempFolder folder;
    const fs::path target = folder / "take.wav";
    write_text(target, "old");
    StepLog log;
    ASSERT_TRUE(replace_file_contents(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"take.wav"});
    const std::vector<std::pair<DurableStep, std::string>> expected = {
        {DurableStep::SyncFile, (folder / "take.wav.tmp").string()},
        {DurableStep::Rename, target.string()},
        {DurableStep::SyncFolder, folder.path().string()},
    };
    EXPECT_EQ(log.steps, expected);
}

TEST(ReplaceFile, FilesCommittedTogetherAreAllFlushedBeforeTheFirstRename) {
    TempFolder folder;
    fs::create_directory(folder / "audio");
    StepLog log;
    ReplaceFile take;
    ReplaceFile project;
    ASSERT_TRUE(take.open(folder / "audio/take.wav"));
    ASSERT_TRUE(take.write(std::string(200'000, 'a')));
    ASSERT_TRUE(project.open(folder / "S.dezoruv", "S.dezoruv.tmp"));
    ASSERT_TRUE(project.write(std::string("{}")));
    ReplaceFile* order[] = {&take, &project};
    ASSERT_TRUE(commit_in_order(order));
    const std::vector<std::pair<DurableStep, std::string>> expected = {
        {DurableStep::SyncFile, (folder / "audio/take.wav.tmp").string()},
        {DurableStep::SyncFile, (folder / "S.dezoruv.tmp").string()},
        {DurableStep::Rename, (folder / "audio/take.wav").string()},
        {DurableStep::Rename, (folder / "S.dezoruv").string()},
        {DurableStep::SyncFolder, (folder / "audio").string()},
        {DurableStep::SyncFolder, folder.path().string()},
    };
    EXPECT_EQ(log.steps, expected);
    EXPECT_EQ(read_text(folder / "audio/take.wav").size(), 200'000u);
    EXPECT_EQ(read_text(folder / "S.dezoruv"), "{}");
}

// What an earlier crash or a planted file may leave under the temporary name.
TEST(ReplaceFile, WhatIsLeftUnderTheTemporaryNameIsRemovedNeverFollowed) {
    struct Case {
        const char* what;
        void (*plant)(const fs::path& temp, const fs::path& victim);
        bool saves;
    };
    const Case cases[] = {
        {"a stale file", [](const fs::path& temp, const fs::path&) { write_text(temp, "half"); }, true},
        {"a link to another file", [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); },
         true},
        {"a dangling link", [](const fs::path& temp, const fs::path&) { fs::create_symlink("/nonexistent/x", temp); },
         true},
        {"a FIFO", [](const fs::path& temp, const fs::path&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }, true},
        {"a folder", [](const fs::path& temp, const fs::path&) { fs::create_directories(temp / "inside"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path target = folder / "take.plx";
        const fs::path victim = folder / "victim.txt";
        write_text(target, "old");
        write_text(victim, "keep me");
        c.plant(folder / "take.plx.tmp", victim);
        const Status saved = replace_file_contents(target, "new");
        EXPECT_EQ(saved.ok(), c.saves) << (saved.ok() ? "" : saved.error());
        EXPECT_EQ(read_text(victim), "keep me");
        EXPECT_EQ(read_text(target), c.saves ? "new" : "old");
        if (c.saves) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "take.plx.tmp")));
        } else {
            EXPECT_EQ(saved.error(), system_error_text(EISDIR));
        }
    }
}

TEST(ReplaceFile, ASecondSaveOfTheSameFileWhileTheFirstRunsIsRefused) {
    TempFolder folder;
    const fs::path target = folder / "settings.json";
    ReplaceFile first;
    ASSERT_TRUE(first.open(target));
    ASSERT_TRUE(first.write(std::string("first")));

    const Status second = replace_file_contents(target, "second");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another save of this file is still running");

    ASSERT_TRUE(first.commit());
    EXPECT_EQ(read_text(target), "first");
    ASSERT_TRUE(replace_file_contents(target, "second"));
    EXPECT_EQ(read_text(target), "second");
}

TEST(ReplaceFile, AnUnfinishedWriteLeavesTheTargetAndNoTemporaryFile) {
    TempFolder folder;
    const fs::path target = folder / "take.wav";
    write_text(target, "old");
    {
        ReplaceFile file;
        ASSERT_TRUE(file.open(target));
        ASSERT_TRUE(file.write(std::string(100'000, 'x')));
        ASSERT_TRUE(file.finish());  // flushed, but never renamed
    }
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"take.wav"});
}

TEST(ReplaceFile, AFailedRenameLeavesTheTemporaryFileUntilTheNextSave) {
    TempFolder folder;
    const fs::path target = folder / "T.dezoruv";
    fs::create_directories(target / "inside");
    ASSERT_FALSE(replace_file_contents(target, "text"));
    EXPECT_EQ(read_text(folder / "T.dezoruv.tmp"), "text");

    fs::remove_all(target);
    ASSERT_TRUE(replace_file_contents(target, "again"));
    EXPECT_EQ(read_text(target), "again");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"T.dezoruv"});
}

// What a switch cut off leaves is settled from the deciding temporary file: still there, the
// kept old file goes back; gone, the kept file is removed; held by a running save, all stays.
TEST(ReplaceFile, ACutOffSwitchIsUndoneOrFinishedFromWhatIsOnDisk) {
    const struct {
        const char* name;
        bool deciding_there;
        bool deciding_locked;
        std::vector<std::string> names;
        const char* take;
    } cases[] = {
        {"cut off before the switch", true, false, {"S.tmp", "take.wav"}, "old"},
        {"cut off after the switch", false, false, {"take.wav"}, "new"},
        {"a save is switching now", true, true, {"S.tmp", "take.wav", "take.wav.old"}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder / "take.wav", "new");
        write_text(kept_path(folder / "take.wav"), "old");
        ReplaceFile running;
        if (c.deciding_locked) {
            ASSERT_TRUE(running.open(folder / "S", folder / "S.tmp"));
        } else if (c.deciding_there) {
            write_text(folder / "S.tmp", "project");
        }
        const fs::path targets[] = {folder / "take.wav"};
        ASSERT_TRUE(settle_switch(folder / "S.tmp", targets));
        EXPECT_EQ(names_in(folder.path()), c.names);
        EXPECT_EQ(read_text(folder / "take.wav"), c.take);
    }
}

TEST(ReplaceFile, KeepsTheTargetsPermissionsAndReplacesWhatALinkPointsTo) {
    TempFolder folder;
    const fs::path real = folder / "real.json";
    write_text(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, folder / "link.json");
    ASSERT_TRUE(replace_file_contents(folder / "link.json", "new"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
    EXPECT_EQ(read_text(real), "new");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace dz
