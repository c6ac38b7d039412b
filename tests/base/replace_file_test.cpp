#include "base/file_switch.h"
#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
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

// A switch of one take and a project file "S" (deciding temporary "S.tmp", record "S.kept"),
// both replacing an old version. The project file lies in `project_folder` (where a link would
// end), the take and the record in `folder`.
bool switch_take_and_project(const fs::path& folder, const fs::path& project_folder) {
    ReplaceFile take;
    ReplaceFile project;
    if (!take.open(folder / "take.wav") || !take.write(std::string("new"))) return false;
    if (!project.open(project_folder / "S", "S.tmp") || !project.write(std::string("new project"))) return false;
    ReplaceFile* order[] = {&take, &project};
    return commit_as_switch(order, folder / "S.kept").ok();
}

bool switch_take_and_project(const fs::path& folder) { return switch_take_and_project(folder, folder); }

// "<device> <inode> <seconds> <nanoseconds>" of what `path` names: its identity as a record
// writes it.
std::string identity_text(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "none";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) +
           " " + std::to_string(info.st_mtim.tv_nsec);
}

// A new file under the name of `file`, which is moved into `aside` (so that its inode number is
// not given to the new one).
void replace_with_another_file(const fs::path& file, const fs::path& aside) {
    fs::rename(file, aside / file.filename());
    write_text(file, "another file");
}

std::string in_doubt_text(const fs::path& file) {
    return "A save cut off by a crash can be neither finished nor undone: " + file.string() +
           " is no longer the file it wrote. The old files it kept aside stay as they are until that file is back";
}

TEST(ReplaceFile, ASwitchKeepsTheOldTakeUnderItsOwnTokenAndListsItFirst) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    write_text(folder / "take.wav.old", "the user's");
    StepLog log;
    ASSERT_TRUE(switch_take_and_project(folder.path()));
    ASSERT_EQ(log.steps.size(), 9u);
    const std::vector<std::pair<DurableStep, std::string>> record_first = {
        {DurableStep::SyncFile, (folder / "take.wav.tmp").string()},
        {DurableStep::SyncFile, (folder / "S.tmp").string()},
        {DurableStep::SyncFile, (folder / "S.kept").string()},
        {DurableStep::SyncFolder, folder.path().string()},
    };
    EXPECT_EQ(std::vector(log.steps.begin(), log.steps.begin() + 4), record_first);
    const std::string kept = fs::path(log.steps[4].second).filename().string();
    EXPECT_EQ(log.steps[4].first, DurableStep::KeepOld);
    EXPECT_TRUE(kept.starts_with("take.wav.") && kept.ends_with(".old") && kept.size() == 29) << kept;
    EXPECT_EQ(log.steps[8], std::make_pair(DurableStep::SyncFolder, folder.path().string()));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav", "take.wav.old"}));
    EXPECT_EQ(read_text(folder / "take.wav.old"), "the user's");
}

// The record flushed before anything is kept aside names the deciding file by its temporary
// name, its target and its identity, and each kept target with the identities of its old file
// and of its new one: relative to the record's folder when they lie below it, else absolute.
TEST(ReplaceFile, TheRecordNamesTheDecidingFileAndTheKeptTargetsByIdentity) {
    for (const char* project_folder : {"A", "B"}) {
        SCOPED_TRACE(std::string("the project file in ") + project_folder);
        TempFolder root;
        for (const char* name : {"A", "B"}) fs::create_directory(root / name);
        const fs::path folder = root / "A";
        const fs::path project = root / project_folder;
        write_text(folder / "take.wav", "old");
        write_text(project / "S", "old project");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder, project); }, 0, 3));

        const std::string record = read_text(folder / "S.kept");
        const std::string token = record.substr(record.find('\n') + 1, 16);
        const std::string named = project == folder ? "" : fs::weakly_canonical(project).string() + "/";
        EXPECT_EQ(record, "dezoruv switch record 2\n" + token + "\ndeciding " + identity_text(project / "S.tmp") + " " +
                              named + "S.tmp\ninto " + named + "S\ntake " + identity_text(folder / "take.wav") + " " +
                              identity_text(folder / "take.wav.tmp") + " take.wav\nend\n");
    }
}

// What a switch cut off leaves is settled from its record and the deciding temporary file:
// still there, the kept old file goes back and the switch's temporary files go; gone, the kept
// file is removed; either way the record goes, and a file of the user's that looks like a kept
// one stays.
TEST(ReplaceFile, ACutOffSwitchIsUndoneOrFinishedFromItsRecord) {
    const struct {
        const char* name;
        // Killed after this durable step: 3 the record flushed, 6 the take renamed, 8 the
        // project renamed.
        int step;
        bool kept;
        std::vector<std::string> temporaries;
        const char* take;
    } cases[] = {
        {"cut off before anything was kept aside", 3, false, {"take.wav.tmp", "S.tmp"}, "old"},
        {"cut off before the switch", 6, true, {"S.tmp"}, "old"},
        {"cut off after the switch", 8, true, {}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        write_text(folder / "take.wav.old", "the user's");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, c.step));
        auto found = read_cut_off_switch(folder / "S.tmp", folder / "S.kept");
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->stand, c.step == 8 ? SwitchStand::After : SwitchStand::Before);
        std::vector<fs::path> temporaries;
        for (const std::string& name : c.temporaries) temporaries.push_back(folder / name);
        EXPECT_EQ((*found)->temporaries, temporaries);
        ASSERT_EQ((*found)->kept.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ((*found)->kept[0].first, folder / "take.wav");
            EXPECT_EQ(read_text((*found)->kept[0].second), "old");
        }

        ASSERT_TRUE(settle_switch(folder / "S.tmp", folder / "S.kept"));
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav", "take.wav.old"}));
        EXPECT_EQ(read_text(folder / "take.wav"), c.take);
        EXPECT_EQ(read_text(folder / "take.wav.old"), "the user's");
        auto again = read_cut_off_switch(folder / "S.tmp", folder / "S.kept");
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
}

// A file under a temporary name that was written after the record, or that a running save
// holds, is not the cut-off switch's to remove.
TEST(ReplaceFile, ASettleRemovesOnlyTheTemporaryFilesOfTheSwitchItUndoes) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, 3));
    write_text(folder / "S.tmp", "written later");
    fs::last_write_time(folder / "S.tmp", fs::last_write_time(folder / "S.kept") + std::chrono::seconds(1));
    // A save of the take that runs now took the name over (the cut-off one removed as stale);
    // its file is dated back to before the record, so only its lock tells it apart.
    ReplaceFile running;
    ASSERT_TRUE(running.open(folder / "take.wav"));
    fs::last_write_time(folder / "take.wav.tmp", fs::last_write_time(folder / "S.kept") - std::chrono::seconds(1));

    ASSERT_TRUE(settle_switch(folder / "S.tmp", folder / "S.kept"));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "S.tmp", "take.wav", "take.wav.tmp"}));
    EXPECT_EQ(read_text(folder / "S.tmp"), "written later");
    EXPECT_EQ(read_text(folder / "take.wav"), "old");
}

// The take and the record in "A", the project file in "B" (where a link ended when the switch
// ran), and in "C" the deciding temporary of another save (where the link points by the time
// the switch is settled). The record alone decides: the file in "C" is never taken for the
// switch's. When the deciding file is not where, or not what, the record names, or a target
// holds a file the switch did not write, nothing is changed and the error names that file;
// once it is back, the switch settles.
TEST(ReplaceFile, ASettleDecidesFromTheDecidingFileItsRecordNames) {
    using Change = void (*)(const fs::path& root);
    const Change nothing = [](const fs::path&) {};
    const struct {
        const char* name;
        int step;  // killed after it: 6 the take renamed, 8 the project renamed
        Change change;
        const char* in_doubt;  // below the root; none: the switch settles
        Change put_back;
        const char* take;  // once settled
    } cases[] = {
        {"cut off before the switch", 6, nothing, nullptr, nothing, "old"},
        {"cut off after the switch", 8, nothing, nullptr, nothing, "new"},
        {"the deciding temporary replaced", 6,
         [](const fs::path& root) { replace_with_another_file(root / "B/S.tmp", root / "D"); }, "B/S", nothing,
         nullptr},
        {"the deciding file moved away", 8, [](const fs::path& root) { fs::rename(root / "B/S", root / "D/S"); }, "B/S",
         [](const fs::path& root) { fs::rename(root / "D/S", root / "B/S"); }, "new"},
        {"the deciding file replaced", 8,
         [](const fs::path& root) { replace_with_another_file(root / "B/S", root / "D"); }, "B/S", nothing, nullptr},
        {"a take replaced before the switch", 6,
         [](const fs::path& root) { replace_with_another_file(root / "A/take.wav", root / "D"); }, "A/take.wav",
         nothing, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        for (const char* name : {"A", "B", "C", "D"}) fs::create_directory(root / name);
        write_text(root / "A/take.wav", "old");
        write_text(root / "B/S", "old project");
        write_text(root / "C/S.tmp", "another save's");
        const auto cut_off_switch = [&](int) { return switch_take_and_project(root / "A", root / "B"); };
        ASSERT_TRUE(test::kill_at_step(cut_off_switch, 0, c.step));
        c.change(root.path());
        const auto others = test::folder_contents(root / "C");

        const auto settle = [&] { return settle_switch(root / "C/S.tmp", root / "A/S.kept"); };
        if (c.in_doubt) {
            const auto before = test::folder_contents(root.path());
            const Status refused = settle();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), in_doubt_text(fs::weakly_canonical(root / c.in_doubt)));
            EXPECT_EQ(test::folder_contents(root.path()), before);
            c.put_back(root.path());
        }
        if (!c.take) continue;
        ASSERT_TRUE(settle());
        EXPECT_EQ(read_text(root / "A/take.wav"), c.take);
        EXPECT_EQ(names_in(root / "A"), std::vector<std::string>{"take.wav"});
        EXPECT_EQ(names_in(root / "B"), std::vector<std::string>{"S"});
        EXPECT_EQ(test::folder_contents(root / "C"), others);
    }
}

TEST(ReplaceFile, ASwitchThatIsRunningIsLeftAlone) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    bool settled_meanwhile = false;
    set_durable_step_observer([&](DurableStep step, const fs::path&) {
        if (step == DurableStep::KeepOld) settled_meanwhile = settle_switch(folder / "S.tmp", folder / "S.kept").ok();
    });
    const bool switched = switch_take_and_project(folder.path());
    set_durable_step_observer({});
    ASSERT_TRUE(switched);
    EXPECT_TRUE(settled_meanwhile);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav"}));
    EXPECT_EQ(read_text(folder / "take.wav"), "new");
    EXPECT_EQ(read_text(folder / "S"), "new project");
}

// Records a save did not write whole, that name files outside their folder, a deciding file
// that is no temporary file, or identities no file there has (a record planted in a project
// folder cannot know them), settle nothing but themselves. "{outer}" stands for the folder
// above the record's, "{victim}" and "{victim.tmp}" for the identities of the files there.
TEST(ReplaceFile, ARecordProvesOnlyTheFilesItNamesBelowItsFolder) {
    const std::string token = "0123456789abcdef";
    const std::string record = "dezoruv switch record 2\n" + token + "\n";
    const struct {
        const char* name;
        std::string record;
    } cases[] = {
        {"cut off while written", "dezoruv switch record 1\n" + token + "\ntake.wav\n"},
        {"a target outside its folder", "dezoruv switch record 1\n" + token + "\n../victim.txt\nend\n"},
        {"an absolute target", "dezoruv switch record 1\n" + token + "\n/victim.txt\nend\n"},
        {"a malformed token", "dezoruv switch record 1\n0123\ntake.wav\nend\n"},
        {"cut off inside its last line", record + "deciding 1 2 3 4 S.tmp\ninto S\nen"},
        {"a deciding file that is no temporary file",
         record + "deciding {victim} {outer}/victim.txt\ninto {outer}/victim\nend\n"},
        {"a deciding temporary outside its target's folder",
         record + "deciding {victim.tmp} {outer}/victim.tmp\ninto S\nend\n"},
        {"a take outside its folder",
         record + "deciding 1 2 3 4 S.tmp\ninto S\ntake {victim} {victim} ../victim.txt\nend\n"},
        {"a negative inode", record + "deciding 1 -2 3 4 S.tmp\ninto S\nend\n"},
        {"a device past 64 bits", record + "deciding 18446744073709551616 2 3 4 S.tmp\ninto S\nend\n"},
        {"a second past its end", record + "deciding 1 2 3 1000000000 S.tmp\ninto S\nend\n"},
        {"a missing identity", record + "deciding S.tmp\ninto S\nend\n"},
        {"identities no file has", record + "deciding 1 2 3 4 S.tmp\ninto S\ntake 1 2 3 4 5 6 7 8 take.wav\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder outer;
        const fs::path folder = outer / "S";
        fs::create_directory(folder);
        write_text(folder / "take.wav", "take");
        write_text(kept_path(folder / "take.wav", token), "looks kept");
        write_text(outer / "victim.txt", "keep me");
        write_text(outer / "victim.tmp", "keep me too");
        write_text(kept_path(outer / "victim.txt", token), "not a take");
        write_text(folder / "S.tmp", "stale");
        std::string text = c.record;
        for (const auto& [word, meaning] : {std::pair<std::string, std::string>{"{outer}", outer.path().string()},
                                            {"{victim}", identity_text(outer / "victim.txt")},
                                            {"{victim.tmp}", identity_text(outer / "victim.tmp")}}) {
            for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), meaning);
        }
        write_text(folder / "S.kept", text);
        ASSERT_TRUE(settle_switch(folder / "S.tmp", folder / "S.kept"));
        EXPECT_EQ(read_text(folder / "take.wav"), "take");
        EXPECT_EQ(read_text(outer / "victim.txt"), "keep me");
        EXPECT_EQ(read_text(outer / "victim.tmp"), "keep me too");
        EXPECT_EQ(read_text(kept_path(outer / "victim.txt", token)), "not a take");
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"S.tmp", "take.wav", "take.wav." + token + ".old"}));
    }
    // Without a record nothing is settled, whatever lies beside the targets.
    TempFolder folder;
    write_text(folder / "take.wav", "take");
    write_text(folder / "take.wav.old", "the user's");
    write_text(folder / "S.tmp", "stale");
    ASSERT_TRUE(settle_switch(folder / "S.tmp", folder / "S.kept"));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S.tmp", "take.wav", "take.wav.old"}));
}

// A record of the earlier form names neither the deciding file nor any identity. Where the
// caller's deciding name is the one its switch used, it settles as that version did (its
// temporary files left for the next save); elsewhere it proves nothing, and goes alone.
TEST(ReplaceFile, AnEarlierRecordIsSettledOnlyByTheNameItsSwitchUsed) {
    const struct {
        int step;  // killed after it: 6 the take renamed, 8 the project renamed
        EarlierRecord earlier;
        std::vector<std::string> names;  // once settled, "{token}" for the switch's token
        const char* take;
    } cases[] = {
        {6, EarlierRecord::DecidedByTheTemporary, {"S", "S.tmp", "take.wav"}, "old"},
        {8, EarlierRecord::DecidedByTheTemporary, {"S", "take.wav"}, "new"},
        {6, EarlierRecord::ProvesNothing, {"S", "S.tmp", "take.wav", "take.wav.{token}.old"}, "new"},
        {8, EarlierRecord::ProvesNothing, {"S", "take.wav", "take.wav.{token}.old"}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step) +
                     (c.earlier == EarlierRecord::ProvesNothing ? ", proving nothing" : ""));
        TempFolder folder;
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, c.step));
        const std::string record = read_text(folder / "S.kept");
        const std::string token = record.substr(record.find('\n') + 1, 16);
        write_text(folder / "S.kept", "dezoruv switch record 1\n" + token + "\ntake.wav\nend\n");

        ASSERT_TRUE(settle_switch(folder / "S.tmp", folder / "S.kept", c.earlier));
        std::vector<std::string> names = c.names;
        for (std::string& name : names) {
            if (const std::size_t at = name.find("{token}"); at != std::string::npos) name.replace(at, 7, token);
        }
        EXPECT_EQ(names_in(folder.path()), names);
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
