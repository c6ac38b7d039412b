#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "file_test_util.h"
#include "support/flock_world.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

using test::names_in;
using test::read_text;
using test::StepLog;
using test::write_text;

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
    ASSERT_TRUE(project.open(folder / "S.dezoruv"));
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

// A target whose name leaves no room for ".tmp" (up to 255 bytes) is written under a temporary name
// that fits, its own even where two names share their start, found again by the next save when a
// crash left it; a name longer than a file system takes is refused before anything is made.
TEST(ReplaceFile, ANameThatLeavesNoRoomForItsTemporaryNameIsSavedAndALongerOneRefused) {
    TempFolder folder;
    const std::string shared(240, 'a');
    const fs::path first = folder / (shared + std::string(11, 'b') + ".wav");  // 255 bytes
    const fs::path second = folder / (shared + std::string(11, 'c') + ".wav");
    {
        ReplaceFile one, two;
        ASSERT_TRUE(one.open(first).ok());
        ASSERT_TRUE(two.open(second).ok());
        EXPECT_NE(one.temporary_name(), two.temporary_name());
        for (const ReplaceFile* file : {&one, &two}) {
            EXPECT_LE(file->temporary_name().size(), 255u);
            EXPECT_TRUE(file->temporary_name().ends_with(".tmp"));
            EXPECT_TRUE(file->temporary_name().starts_with(shared.substr(0, 200)));
        }
        EXPECT_EQ(names_in(folder.path()).size(), 2u);
    }
    EXPECT_TRUE(names_in(folder.path()).empty());

    // A crash leaves the first one's temporary file: the next save finds it under the same name.
    {
        ReplaceFile cut_off;
        ASSERT_TRUE(cut_off.open(first).ok());
        ASSERT_TRUE(cut_off.write(std::string_view("half")).ok());
        cut_off.keep_temporary();
    }
    ASSERT_EQ(names_in(folder.path()).size(), 1u);
    ASSERT_TRUE(replace_file_contents(first, "whole").ok());
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{first.filename().string()});
    EXPECT_EQ(read_text(first), "whole");

    const Status longer = replace_file_contents(folder / (std::string(252, 'a') + ".wav"), "x");
    ASSERT_FALSE(longer.ok());
    EXPECT_EQ(longer.error(), system_error_text(ENAMETOOLONG));
    EXPECT_EQ(names_in(folder.path()).size(), 1u);

    // A name of two-byte letters whose cut falls inside one: the temporary name splits no letter.
    std::string letters = "x";
    while (letters.size() < 249) letters += "\xc3\xa4";
    ReplaceFile lettered;
    ASSERT_TRUE(lettered.open(folder / (letters + ".wav")).ok());
    EXPECT_TRUE(is_valid_utf8(lettered.temporary_name()));
    EXPECT_LE(lettered.temporary_name().size(), 255u);
}

// What a save says where a file is in the way of its temporary file and the file system keeps no
// locks that tell whether another save is writing it.
std::string in_the_way(const std::string& name) {
    return "\"" + name +
           "\" is in the way of this save, and this file system keeps no locks that tell whether another window is "
           "still writing it: if none is, remove it, then save again";
}

// What a save said: its error, or that it saved.
std::string said(const Status& saved) { return saved ? std::string("saved") : saved.error(); }

// A second save of a file meets the first one's temporary file, in each way a file system may take
// locks (support/flock_world.h): it is refused and the first one's file stays, so the first save ends
// whole; where locks are refused, the second cannot tell a running save's file from a crash's and
// says so.
TEST(ReplaceFile, ASecondSaveOfTheSameFileWhileTheFirstRunsIsRefused) {
    test::in_every_locking_world([](const test::LockingWorld& world) {
        TempFolder folder;
        const fs::path target = folder / "settings.json";
        ReplaceFile first;
        ASSERT_TRUE(first.open(target));
        ASSERT_TRUE(first.write(std::string("first")));

        const Status second = replace_file_contents(target, "second");
        EXPECT_EQ(said(second), world.locks ? "Another save of this file is still running"
                                            : in_the_way("settings.json.tmp"));

        ASSERT_TRUE(first.commit());
        EXPECT_EQ(read_text(target), "first");
        ASSERT_TRUE(replace_file_contents(target, "second"));
        EXPECT_EQ(read_text(target), "second");
    });
}

// What a save that no longer runs left under the temporary name is removed where the locks tell
// that none holds it; where they are refused, it stays as it is, and the save says what to do.
TEST(ReplaceFile, AStaleTemporaryFileGoesOnlyWhereLocksTellThatNoSaveHoldsIt) {
    test::in_every_locking_world([](const test::LockingWorld& world) {
        TempFolder folder;
        const fs::path target = folder / "take.wav";
        write_text(target, "old");
        write_text(folder / "take.wav.tmp", "what a crash left");
        const Status saved = replace_file_contents(target, "new");
        EXPECT_EQ(said(saved), world.locks ? "saved" : in_the_way("take.wav.tmp"));
        EXPECT_EQ(read_text(target), world.locks ? "new" : "old");
        EXPECT_EQ(fs::exists(folder / "take.wav.tmp"), !world.locks);
        if (!world.locks) {
            EXPECT_EQ(read_text(folder / "take.wav.tmp"), "what a crash left");
        }
    });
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

TEST(ReplaceFile, AFailedRenameLeavesNothingItMade) {
    TempFolder folder;
    const fs::path target = folder / "T.dezoruv";
    fs::create_directories(target / "inside");
    const Status saved = replace_file_contents(target, "text");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), system_error_text(EISDIR));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"T.dezoruv"});

    fs::remove_all(target);
    ASSERT_TRUE(replace_file_contents(target, "again"));
    EXPECT_EQ(read_text(target), "again");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"T.dezoruv"});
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

// A save through a symbolic link replaces, or first creates, the file where the link ends; the
// links stay, and the temporary file lies beside that file.
TEST(ReplaceFile, ASaveThroughLinksWritesWhereTheyEnd) {
    const struct {
        const char* name;
        // Made in order: (the link, what it names); a name that starts with "/" is measured from
        // the test's folder and written as an absolute path.
        std::vector<std::pair<std::string, std::string>> links;
        std::string ends_at;
        bool there;  // the file is there before the save
    } cases[] = {
        {"a link into another folder", {{"a/link.json", "/b/real.json"}}, "b/real.json", true},
        {"a relative link", {{"a/link.json", "../b/real.json"}}, "b/real.json", true},
        {"a chain of links",
         {{"a/link.json", "../c/middle.json"}, {"c/middle.json", "/b/real.json"}},
         "b/real.json",
         true},
        {"a link in its file's folder", {{"a/link.json", "real.json"}}, "a/real.json", true},
        {"a link to a file not there yet", {{"a/link.json", "../b/real.json"}}, "b/real.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        for (const char* name : {"a", "b", "c"}) fs::create_directory(folder / name);
        if (c.there) write_text(folder / c.ends_at, "old");
        for (const auto& [link, names] : c.links)
            fs::create_symlink(names.starts_with('/') ? folder / names.substr(1) : fs::path(names), folder / link);
        auto destination = link_destination(folder / "a/link.json");
        ASSERT_TRUE(destination) << destination.error();
        EXPECT_EQ(*destination, fs::weakly_canonical(folder / c.ends_at));

        StepLog log;
        ASSERT_TRUE(replace_file_contents(folder / "a/link.json", "new"));
        EXPECT_EQ(read_text(folder / c.ends_at), "new");
        for (const auto& [link, names] : c.links) EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
        ASSERT_FALSE(log.steps.empty());
        EXPECT_EQ(log.steps.front(), std::make_pair(DurableStep::SyncFile, destination->string() + ".tmp"));
        for (const char* name : {"a", "b", "c"}) {
            for (const std::string& left : names_in(folder / name)) EXPECT_FALSE(left.ends_with(".tmp")) << left;
        }
    }

    // A path that is no link comes back as it is; a loop of links is refused.
    TempFolder folder;
    EXPECT_EQ(link_destination(folder / "x/../plain.json").value(), folder / "x/../plain.json");
    fs::create_symlink("two.json", folder / "one.json");
    fs::create_symlink("one.json", folder / "two.json");
    auto loop = link_destination(folder / "one.json");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), system_error_text(ELOOP));
    EXPECT_EQ(replace_file_contents(folder / "one.json", "new").error(), system_error_text(ELOOP));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"one.json", "two.json"}));
}

}  // namespace
}  // namespace dz
