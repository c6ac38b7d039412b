#include "file_switch/file_switch.h"
#include "file_switch/switch_lock.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "support/file_identity.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/lock_texts.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using test::names_in;
using test::identity_text;
using test::read_text;
using test::StepLog;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

// The token of the switches these tests run (a save draws its own at random).
constexpr std::string_view kToken = "00112233aabbccdd";

std::string tokened(std::string_view name) { return switch_temporary_path(std::string(name), kToken).string(); }
std::string kept_name(std::string_view name) { return kept_path(std::string(name), kToken).string(); }

// A switch of one take and a project file "S" (record "S.kept"), both replacing an old version.
// The project file lies in `project_folder` (where a link would end), the take and the record in
// `folder`.
bool switch_take_and_project(const fs::path& folder, const fs::path& project_folder) {
    const std::string suffix = switch_temporary_suffix(kToken);
    ReplaceFile take;
    ReplaceFile project;
    if (!take.open_with_suffix(folder / "take.wav", suffix) || !take.write(std::string("new"))) return false;
    if (!project.open_with_suffix(project_folder / "S", suffix) || !project.write(std::string("new project")))
        return false;
    ReplaceFile* order[] = {&take, &project};
    auto held = hold_folder(folder);
    return held && commit_as_switch(order, *held, "S.kept", kToken).ok();
}

bool switch_take_and_project(const fs::path& folder) { return switch_take_and_project(folder, folder); }

// Where a settle of that switch looks: the project file "S" beside the record, or where a link
// "S" beside it leads (`name` in `project_folder`).
SwitchPlace place_in(const fs::path& folder) {
    return {folder / "S.kept", folder / "S", false, folder / "S.tmp", folder / "S", ".kept", {}};
}
SwitchPlace place_through_link(const fs::path& folder, const fs::path& project_folder, const char* name = "S") {
    const fs::path project = fs::weakly_canonical(project_folder) / name;
    return {folder / (std::string(name) + ".kept"), project, true, project.string() + ".tmp", folder / "S", ".kept", {}};
}

// A new file under the name of `file`, which is moved into `aside` (so that its inode number is
// not given to the new one).
void replace_with_another_file(const fs::path& file, const fs::path& aside) {
    fs::rename(file, aside / file.filename());
    write_text(file, "another file");
}

// What always brings a project back: its record deleted, and every entry it kept aside moved into
// the folder no save touches, beside the record (`records` names the record with its copies, and
// the verb).
std::string way_out(const fs::path& record, const std::string& records = {}) {
    return (records.empty() ? record.string() + " is" : records) + " deleted and every file whose name ends in \"." +
           std::string(kToken) + ".old\" is moved into the folder \"" +
           (record.parent_path() / "Recovered after a crash").string() +
           "\" (made where it is missing), where no save removes them; it then opens as its files stand, whichever "
           "save each take is from (the "
           "files ending in \".old\" hold the takes that save replaced; the takes it wrote stay under names ending in "
           "\"." + std::string(kToken) + ".tmp\" until the next save moves them into that folder: rename one to its "
           "take's name to open the project with it)";
}

std::string in_doubt_text(const fs::path& file, const fs::path& record) {
    return "A save cut off by a crash can be neither finished nor undone: " + file.string() +
           " is no longer the file it wrote. Nothing was changed. The project opens once that file is back, or once " +
           way_out(record);
}

// A record refused for `why`, nothing changed until `until` or the way out.
std::string refusal_text(const fs::path& record, const std::string& why, const std::string& until) {
    return "A save cut off by a crash can be neither finished nor undone: its record " + record.string() + " " + why +
           ". Nothing was changed. The project opens once " + until + ", or once " + way_out(record);
}

TEST(FileSwitch, KeepsTheOldTakeUnderItsTokenAndListsItFirst) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    write_text(folder / "take.wav.old", "the user's");
    StepLog log;
    ASSERT_TRUE(switch_take_and_project(folder.path()));
    const std::vector<std::pair<DurableStep, std::string>> expected = {
        {DurableStep::SyncFile, tokened((folder / "take.wav").string())},
        {DurableStep::SyncFile, tokened((folder / "S").string())},
        {DurableStep::SyncFile, (folder / "S.kept").string()},
        {DurableStep::SyncFolder, folder.path().string()},
        {DurableStep::KeepOld, kept_name((folder / "take.wav").string())},
        {DurableStep::Rename, (folder / "take.wav").string()},
        {DurableStep::SyncFolder, folder.path().string()},
        {DurableStep::Rename, (folder / "S").string()},
        {DurableStep::SyncFolder, folder.path().string()},
    };
    EXPECT_EQ(log.steps, expected);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav", "take.wav.old"}));
    EXPECT_EQ(read_text(folder / "take.wav.old"), "the user's");
}

// The record flushed before anything is kept aside names the deciding file by its temporary
// name, its target, its content and identity and those of the old file it replaces, and each
// kept target with the kind, size and identity of its old entry and the content and identity of
// its new file: relative to the record's folder when they lie below it, else absolute.
TEST(FileSwitch, TheRecordNamesTheDecidingFileAndTheKeptTargetsByContent) {
    for (const char* project_folder : {"A", "B"}) {
        SCOPED_TRACE(std::string("the project file in ") + project_folder);
        TempFolder root;
        for (const char* name : {"A", "B"}) fs::create_directory(root / name);
        const fs::path folder = root / "A";
        const fs::path project = root / project_folder;
        write_text(folder / "take.wav", "old");
        write_text(project / "S", "old project");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder, project); }, 0, 3));

        const std::string named = project == folder ? "" : fs::weakly_canonical(project).string() + "/";
        EXPECT_EQ(read_text(folder / "S.kept"),
                  "dezoruv switch record 6\n" + std::string(kToken) + "\ndeciding " +
                      test::file_text(tokened((project / "S").string())) + " " + tokened(named + "S") + "\ninto " +
                      named + "S\nwas " + test::file_text(project / "S") + "\ntake " +
                      test::entry_text(folder / "take.wav") + " " +
                      test::file_text(tokened((folder / "take.wav").string())) + " take.wav\nend\n");
    }
}

// What a switch cut off leaves is settled from its record and the deciding temporary file:
// still there, the kept old file goes back and the switch's new files are set aside, in a folder of
// their own under their names; gone, the kept file is set aside too (nothing a settle takes out of
// the way is removed); either way the record goes, and a file of the user's that looks like a kept
// one stays.
TEST(FileSwitch, ACutOffSwitchIsUndoneOrFinishedFromItsRecord) {
    const struct {
        const char* name;
        // Killed after this durable step: 3 the record flushed, 6 the take renamed, 8 the
        // project renamed.
        int step;
        std::vector<std::pair<std::string, std::string>> set_aside;  // from, as
        std::vector<std::pair<std::string, std::string>> renamed;
        std::vector<std::string> removed;
        const char* take;
    } cases[] = {
        {"cut off before anything was kept aside", 3, {{tokened("take.wav"), "take.wav"}, {tokened("S"), "S"}}, {}, {},
         "old"},
        {"cut off before the switch", 6, {{"take.wav", "take.wav"}, {tokened("S"), "S"}},
         {{kept_name("take.wav"), "take.wav"}}, {}, "old"},
        {"cut off after the switch", 8, {{kept_name("take.wav"), "take.wav"}}, {}, {}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        write_text(folder / "take.wav.old", "the user's");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, c.step));
        auto found = read_cut_off_switch(place_in(folder.path()));
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        const CutOffSwitch& cut_off = found->front();
        EXPECT_EQ(cut_off.record, folder / "S.kept");
        EXPECT_EQ(cut_off.stand, c.step == 8 ? SwitchStand::After : SwitchStand::Before);
        std::vector<std::pair<fs::path, fs::path>> set_aside;
        for (const auto& [from, as] : c.set_aside) set_aside.emplace_back(folder / from, as);
        EXPECT_EQ(cut_off.set_aside, set_aside);
        std::vector<std::pair<fs::path, fs::path>> renamed;
        for (const auto& [from, to] : c.renamed) renamed.emplace_back(folder / from, folder / to);
        EXPECT_EQ(cut_off.renamed, renamed);
        std::vector<fs::path> removed;
        for (const std::string& name : c.removed) removed.push_back(folder / name);
        EXPECT_EQ(cut_off.removed, removed);

        SettleReport report;
        ASSERT_TRUE(settle_switch(place_in(folder.path()), &report));
        std::vector<std::string> names = {"S", "take.wav", "take.wav.old"};
        if (!c.set_aside.empty()) names.insert(names.begin(), "Recovered after a crash");
        EXPECT_EQ(names_in(folder.path()), names);
        EXPECT_EQ(read_text(folder / "take.wav"), c.take);
        EXPECT_EQ(read_text(folder / "take.wav.old"), "the user's");
        // The new files the settle took out of the way, in one folder named after the project file.
        ASSERT_EQ(report.set_aside_in.size(), c.set_aside.empty() ? 0u : 1u);
        if (!c.set_aside.empty()) {
            const fs::path aside = report.set_aside_in.front();
            EXPECT_EQ(aside.parent_path(), folder / "Recovered after a crash");
            EXPECT_TRUE(aside.filename().string().starts_with("S 20")) << aside;
            if (c.step == 8) {
                EXPECT_EQ(names_in(aside), std::vector<std::string>{"take.wav"});
                EXPECT_EQ(read_text(aside / "take.wav"), "old");
            } else {
                EXPECT_EQ(names_in(aside), (std::vector<std::string>{"S", "take.wav"}));
                EXPECT_EQ(read_text(aside / "take.wav"), "new");
                EXPECT_EQ(read_text(aside / "S"), "new project");
            }
        }
        auto again = read_cut_off_switch(place_in(folder.path()));
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->empty());
    }
}

// A folder copied after the crash (every file of it gets another identity) settles as the
// original: the record finds its files by their names, token and content. The copy and the
// original each settle on their own.
TEST(FileSwitch, ACopiedFolderSettlesAsTheOriginal) {
    const struct {
        int step;  // killed after it: 3 the record flushed, 6 the take renamed, 8 the project renamed
        const char* take;
        const char* project;
    } cases[] = {{3, "old", "old project"}, {6, "old", "old project"}, {8, "new", "new project"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        TempFolder root;
        const fs::path folder = root / "A";
        fs::create_directory(folder);
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder); }, 0, c.step));
        fs::copy(folder, root / "Copy", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const fs::path& at : {root / "Copy", folder}) {
            SCOPED_TRACE(at.filename().string());
            SettleReport report;
            const Status settled = settle_switch(place_in(at), &report);
            ASSERT_TRUE(settled) << settled.error();
            // The other version's take is set aside.
            EXPECT_EQ(names_in(at), (std::vector<std::string>{"Recovered after a crash", "S", "take.wav"}));
            EXPECT_EQ(read_text(at / "take.wav"), c.take);
            EXPECT_EQ(read_text(at / "S"), c.project);
            ASSERT_EQ(report.set_aside_in.size(), 1u);
            EXPECT_EQ(read_text(report.set_aside_in.front() / "take.wav"), c.step == 8 ? "old" : "new");
        }
    }
}

// A save that leaves the project file word for word as it was: the file alone cannot tell the old
// project from the new, and (its temporary file left behind when the takes and the project file
// were moved) the takes tell it. Both versions whole, the new one comes: every file of the save was
// written whole before it began. The new one not whole (a take's new file lost), the old one comes.
TEST(FileSwitch, AProjectFileThatDidNotChangeLeavesTheStandToTheTakes) {
    const struct {
        int step;  // killed after it: 8 take 2 kept aside, not yet replaced; 9 take 2 replaced
        bool lost;  // take 2's new file lost, where it still lies under its temporary name
        const char* takes;
    } cases[] = {{8, false, "new"}, {8, true, "old"}, {9, false, "new"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step) + (c.lost ? ", take 2's new file lost" : ""));
        TempFolder folder;
        for (const char* name : {"one.wav", "two.wav"}) write_text(folder / name, "old");
        write_text(folder / "S", "project");
        const auto save = [&](int) {
            const std::string suffix = switch_temporary_suffix(kToken);
            ReplaceFile one;
            ReplaceFile two;
            ReplaceFile project;
            if (!one.open_with_suffix(folder / "one.wav", suffix) || !one.write(std::string("new")) ||
                !two.open_with_suffix(folder / "two.wav", suffix) || !two.write(std::string("new")) ||
                !project.open_with_suffix(folder / "S", suffix) || !project.write(std::string("project"))) {
                return false;
            }
            ReplaceFile* order[] = {&one, &two, &project};
            auto held = hold_folder(folder.path());
            return held && commit_as_switch(order, *held, "S.kept", kToken).ok();
        };
        ASSERT_TRUE(test::kill_at_step(save, 0, c.step));
        fs::remove(tokened((folder / "S").string()));
        if (c.lost) fs::remove(tokened((folder / "two.wav").string()));
        SettleReport report;
        ASSERT_TRUE(settle_switch(place_in(folder.path()), &report));
        // The takes of the other version are set aside (the project file in place holds both).
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Recovered after a crash", "S", "one.wav", "two.wav"}));
        EXPECT_EQ(read_text(folder / "one.wav"), c.takes);
        EXPECT_EQ(read_text(folder / "two.wav"), c.takes);
        ASSERT_EQ(report.set_aside_in.size(), 1u);
        const fs::path aside = report.set_aside_in.front();
        const std::string other = c.lost ? "new" : "old";
        EXPECT_EQ(read_text(aside / "one.wav"), other);
        // Take 2's old file, kept aside, went with it; where its new one was lost, it came back.
        const std::vector<std::string> set_aside =
            c.lost ? std::vector<std::string>{"one.wav"} : std::vector<std::string>{"one.wav", "two.wav"};
        EXPECT_EQ(names_in(aside), set_aside);
    }
}

// The copies of a record are one record: when they differ, nothing proves which to follow, and
// nothing is changed.
TEST(FileSwitch, CopiesOfARecordThatDifferAreRefused) {
    TempFolder root;
    const fs::path folder = root / "A";
    fs::create_directories(folder / "audio");
    write_text(folder / "audio/take.wav", "old");
    write_text(folder / "S", "old project");
    const auto save = [&](int) {
        const std::string suffix = switch_temporary_suffix(kToken);
        ReplaceFile take;
        ReplaceFile project;
        if (!take.open_with_suffix(folder / "audio/take.wav", suffix) || !take.write(std::string("new")) ||
            !project.open_with_suffix(folder / "S", suffix) || !project.write(std::string("new project"))) {
            return false;
        }
        ReplaceFile* order[] = {&take, &project};
        auto held = hold_folder(folder);
        return held && commit_as_switch(order, *held, "S.kept", kToken).ok();
    };
    // 1-2 the files flushed, 3-4 the record and its folder, 5-6 its copy in "audio" and that folder,
    // 7 the take kept aside.
    ASSERT_TRUE(test::kill_at_step(save, 0, 7));
    EXPECT_EQ(read_text(folder / "audio/S.kept"), read_text(folder / "S.kept"));
    std::string other = read_text(folder / "S.kept");
    other.replace(other.find(" audio/take.wav\n"), 16, " audio/else.wav\n");
    write_text(folder / "audio/S.kept", other);
    SwitchPlace place = place_in(folder);
    place.target_folders = {"audio"};
    const auto before = test::folder_contents(folder);
    const Status settled = settle_switch(place);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), "A save cut off by a crash can be neither finished nor undone: its record " +
                                   (folder / "S.kept").string() + " and " + (folder / "audio/S.kept").string() +
                                   " differ. Nothing was changed. The project opens once " +
                                   way_out(folder / "S.kept", (folder / "S.kept").string() + " and its copy " +
                                                                  (folder / "audio/S.kept").string() + " are"));
    EXPECT_EQ(test::folder_contents(folder), before);

    // The copy as it was written: the two are one record, and settle as one.
    write_text(folder / "audio/S.kept", read_text(folder / "S.kept"));
    ASSERT_TRUE(settle_switch(place));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Recovered after a crash", "S", "audio"}));
    EXPECT_EQ(names_in(folder / "audio"), std::vector<std::string>{"take.wav"});
    EXPECT_EQ(read_text(folder / "audio/take.wav"), "old");
}

// A file under a temporary name that was written after the record, or that a running save
// holds, is not the cut-off switch's to remove.
TEST(FileSwitch, ASettleRemovesOnlyTheTemporaryFilesOfTheSwitchItUndoes) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, 3));
    const fs::path project_temporary = tokened((folder / "S").string());
    write_text(project_temporary, "written later");
    fs::last_write_time(project_temporary, fs::last_write_time(folder / "S.kept") + std::chrono::seconds(1));
    // A save of the take that runs now took the name over (the cut-off one removed as stale);
    // its file is dated back to before the record, so only its lock tells it apart.
    ReplaceFile running;
    ASSERT_TRUE(running.open_with_suffix(folder / "take.wav", switch_temporary_suffix(kToken)));
    fs::last_write_time(running.temporary(), fs::last_write_time(folder / "S.kept") - std::chrono::seconds(1));

    ASSERT_TRUE(settle_switch(place_in(folder.path())));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", tokened("S"), "take.wav", tokened("take.wav")}));
    EXPECT_EQ(read_text(project_temporary), "written later");
    EXPECT_EQ(read_text(folder / "take.wav"), "old");
}

// The take and the record in "A", the project file in "B" (where a link ended when the switch
// ran), and in "C" a project file of the same name with another save's temporary file under
// the same token. The record alone decides, from the files it names where the caller's path
// leads and from the file it leads to: the files in "C" are never taken for the switch's. A
// deciding file renamed since, with the caller's path led to it, still tells the stand; so does
// the old one in its place when the new one is gone. When nothing proves the stand, when the
// caller's path leads to another file now, or when a target holds a file the switch did not
// write, nothing is changed and the error names the file to look at and what brings the
// project back; once it is back, the switch settles.
TEST(FileSwitch, ASettleDecidesFromTheDecidingFileItsRecordNames) {
    using Change = void (*)(const fs::path& root);
    const Change nothing = [](const fs::path&) {};
    const Change rename_s_to_t = [](const fs::path& root) { fs::rename(root / "B/S", root / "B/T"); };
    const std::string another = "refused is for {B}/S, which is not this project's file {C}/S|{A}/S leads to {B}/S again";
    const struct {
        const char* name;
        int step;  // killed after it: 6 the take renamed, 8 the project renamed
        Change change;
        const char* led_to;  // the folder the caller's path leads to, and the file there
        const char* file;
        std::string error;  // "{B}", "{C}", "{A}" for the folders; empty: the switch settles
        Change put_back;
        const char* take;  // once settled (after a refusal, with the caller's path leading to "B/S")
        std::vector<std::string> left_in_b;
    } cases[] = {
        {"cut off before the switch", 6, nothing, "B", "S", "", nothing, "old", {"S", tokened("S")}},
        {"cut off after the switch", 8, nothing, "B", "S", "", nothing, "new", {"S"}},
        {"the deciding file renamed before the switch", 6, rename_s_to_t, "B", "T", "", nothing, "old",
         {tokened("S"), "T"}},
        {"the deciding file renamed after the switch", 8, rename_s_to_t, "B", "T", "", nothing, "new", {"T"}},
        {"the deciding temporary replaced, the old file in place", 6,
         [](const fs::path& root) { replace_with_another_file(tokened((root / "B/S").string()), root / "D"); }, "B",
         "S", "", nothing, "old", {"S", tokened("S")}},
        {"the deciding temporary and the old file replaced", 6,
         [](const fs::path& root) {
             replace_with_another_file(tokened((root / "B/S").string()), root / "D");
             replace_with_another_file(root / "B/S", root / "D");
         },
         "B", "S", "in doubt {B}/S", nothing, nullptr, {}},
        {"the deciding file moved away", 8, [](const fs::path& root) { fs::rename(root / "B/S", root / "D/S"); }, "B",
         "S",
         "refused finds neither version whole. The project file {B}/S is missing; it cannot find the new version's "
         "project file, nor the old version's project file|those files are back",
         [](const fs::path& root) { fs::rename(root / "D/S", root / "B/S"); }, "new", {"S"}},
        {"the deciding file replaced", 8,
         [](const fs::path& root) { replace_with_another_file(root / "B/S", root / "D"); }, "B", "S", "in doubt {B}/S",
         nothing, nullptr, {}},
        {"a take replaced before the switch", 6,
         [](const fs::path& root) { replace_with_another_file(root / "A/take.wav", root / "D"); }, "B", "S",
         "in doubt {A}/take.wav", nothing, nullptr, {}},
        {"the path leading to another project file, before the switch", 6, nothing, "C", "S", another, nothing, "old",
         {"S", tokened("S")}},
        {"the path leading to another project file, after the switch", 8, nothing, "C", "S", another, nothing, "new",
         {"S"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        for (const char* name : {"A", "B", "C", "D"}) fs::create_directory(root / name);
        write_text(root / "A/take.wav", "old");
        write_text(root / "B/S", "old project");
        write_text(root / "C/S", "another project");
        write_text(tokened((root / "C/S").string()), "another save's");
        const auto cut_off_switch = [&](int) { return switch_take_and_project(root / "A", root / "B"); };
        ASSERT_TRUE(test::kill_at_step(cut_off_switch, 0, c.step));
        c.change(root.path());
        const auto others = test::folder_contents(root / "C");

        // The record keeps the name it was written under: the caller's path led to "S" then.
        SwitchPlace place = place_through_link(root / "A", root / c.led_to, c.file);
        place.record = root / "A/S.kept";
        if (!c.error.empty()) {
            std::string error = c.error;
            for (const char* folder : {"A", "B", "C"}) {
                const std::string word = std::string("{") + folder + "}";
                const std::string path = fs::weakly_canonical(root / folder).string();
                for (std::size_t at; (at = error.find(word)) != std::string::npos;) error.replace(at, word.size(), path);
            }
            if (error.starts_with("in doubt ")) {
                error = in_doubt_text(error.substr(9), root / "A/S.kept");
            } else {
                const std::size_t until = error.find('|');
                error = refusal_text(root / "A/S.kept", error.substr(8, until - 8), error.substr(until + 1));
            }
            const auto before = test::folder_contents(root.path());
            const Status refused = settle_switch(place);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), error);
            EXPECT_EQ(test::folder_contents(root.path()), before);
            c.put_back(root.path());
            place = place_through_link(root / "A", root / "B");
        }
        if (!c.take) continue;
        const Status settled = settle_switch(place);
        ASSERT_TRUE(settled) << settled.error();
        EXPECT_EQ(read_text(root / "A/take.wav"), c.take);
        // The other version's take is set aside; a project file outside stays where it is.
        EXPECT_EQ(names_in(root / "A"), (std::vector<std::string>{"Recovered after a crash", "take.wav"}));
        EXPECT_EQ(names_in(root / "B"), c.left_in_b);
        EXPECT_EQ(test::folder_contents(root / "C"), others);
    }
}

// Two records under two tokens whose plans would change one file (a folder that holds a second
// save's files beside the first's), or where one would change a file the other's version needs as it
// stands: neither is followed, nothing is changed, and the message names the file and both records.
// A record that would change one file twice is not followed either.
TEST(FileSwitch, RecordsWhosePlansMeetAreRefused) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, 6));
    const std::string other = "ffeeddccbbaa9988";
    for (const std::string& name : names_in(folder.path())) {
        if (const std::size_t at = name.find(kToken); at != std::string::npos) {
            fs::copy_file(folder / name, folder / (name.substr(0, at) + other + name.substr(at + kToken.size())));
        }
    }
    std::string record = read_text(folder / "S.kept");
    for (std::size_t at; (at = record.find(kToken)) != std::string::npos;) record.replace(at, kToken.size(), other);
    write_text(folder / "T.kept", record);
    const auto before = test::folder_contents(folder.path());

    const Status settled = settle_switch(place_in(folder.path()));
    ASSERT_FALSE(settled);
    EXPECT_NE(settled.error().find("its record " + (folder / "T.kept").string() + " cannot be followed safely: it and "
                                   "the record " + (folder / "S.kept").string() + " would both change " +
                                   (folder / "take.wav").string() + ", or need it as it stands"),
              std::string::npos)
        << settled.error();
    EXPECT_EQ(test::folder_contents(folder.path()), before);

    // A second save whose new project file is the first's old one and whose new take is the first's:
    // the first would put its old take back over the file the second needs in place (and both need
    // the project file as it stands).
    fs::remove(folder / "T.kept");
    for (const std::string& name : names_in(folder.path())) {
        if (name.find(other) != std::string::npos) fs::remove(folder / name);
    }
    fs::copy_file(kept_name((folder / "take.wav").string()), folder / ("take.wav." + other + ".old"));
    write_text(folder / "T.kept", "dezoruv switch record 6\n" + other + "\ndeciding " + test::file_text(folder / "S") +
                                      " S." + other + ".tmp\ninto S\nwas none\ntake " +
                                      test::entry_text(folder / ("take.wav." + other + ".old")) + " " +
                                      test::file_text(folder / "take.wav") + " take.wav\nend\n");
    const auto meeting = test::folder_contents(folder.path());
    const Status needed = settle_switch(place_in(folder.path()));
    ASSERT_FALSE(needed);
    EXPECT_NE(needed.error().find("its record " + (folder / "T.kept").string() + " cannot be followed safely: it and "
                                  "the record " + (folder / "S.kept").string() + " would both change "),
              std::string::npos)
        << needed.error();
    EXPECT_EQ(test::folder_contents(folder.path()), meeting);

    // A record of the first form that names its take twice.
    TempFolder twice;
    write_text(twice / "take.wav", "new");
    write_text(kept_name((twice / "take.wav").string()), "old");
    write_text(twice / "S.tmp", "new project");
    write_text(twice / "S", "old project");
    write_text(twice / "S.kept", "dezoruv switch record 1\n" + std::string(kToken) + "\ntake.wav\ntake.wav\nend\n");
    const auto named_twice = test::folder_contents(twice.path());
    const Status refused = settle_switch(place_in(twice.path()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be followed safely: it would change " +
                                   kept_name((twice / "take.wav").string()) + " twice"),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(test::folder_contents(twice.path()), named_twice);
}

TEST(FileSwitch, ASwitchThatIsRunningIsLeftAlone) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    const auto wait = switch_lock_wait();
    set_switch_lock_wait(std::chrono::milliseconds(20));
    Status settled_meanwhile = Ok{};
    set_durable_step_observer([&](DurableStep step, const fs::path&) {
        if (step == DurableStep::KeepOld) settled_meanwhile = settle_switch(place_in(folder.path()));
    });
    const bool switched = switch_take_and_project(folder.path());
    set_durable_step_observer({});
    set_switch_lock_wait(wait);
    ASSERT_TRUE(switched);
    // The switch holds the folder's lock: a settle meanwhile waits for it, then changes nothing.
    ASSERT_FALSE(settled_meanwhile);
    EXPECT_EQ(settled_meanwhile.error(), test::kSaveRunningOpen);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav"}));
    EXPECT_EQ(read_text(folder / "take.wav"), "new");
    EXPECT_EQ(read_text(folder / "S"), "new project");
}

// A save that finds its fresh record gone once it can lock it (a settle in another window took
// it, still empty, for one a crash cut off while it was written) keeps nothing aside.
TEST(FileSwitch, ASaveWhoseRecordWasTakenMeanwhileKeepsNothingAside) {
    TempFolder folder;
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    set_durable_step_observer([&](DurableStep step, const fs::path& path) {
        if (step == DurableStep::SyncFile && path == folder / "S.kept") fs::remove(path);
    });
    const bool switched = switch_take_and_project(folder.path());
    set_durable_step_observer({});
    EXPECT_FALSE(switched);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav"}));
    EXPECT_EQ(read_text(folder / "take.wav"), "old");
    EXPECT_EQ(read_text(folder / "S"), "old project");
}

// An exception at any step of a switch, before the deciding file is renamed, undoes it on the
// way out as a returned error does: the old files are back, and the record and the temporary
// files are gone, in that order. Where an old file cannot go back, the record and the deciding
// temporary file stay, and the next settle finishes the undo.
TEST(FileSwitch, AnExceptionAtAnyStepUndoesTheSwitch) {
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE("an exception at step " + std::to_string(failing));
        TempFolder folder;
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        int seen = 0;
        set_durable_step_observer([&](DurableStep, const fs::path&) {
            if (++seen == failing) throw std::bad_alloc();
        });
        bool threw = false;
        try {
            (void)switch_take_and_project(folder.path());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        set_durable_step_observer({});
        if (!threw) break;  // past the last step
        if (read_text(folder / "S") == "old project") {
            EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S", "take.wav"}));
            EXPECT_EQ(read_text(folder / "take.wav"), "old");
        } else {
            // Once switched, it stays switched, and the next settle finishes it, the old take set aside.
            ASSERT_TRUE(settle_switch(place_in(folder.path())));
            EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Recovered after a crash", "S", "take.wav"}));
            EXPECT_EQ(read_text(folder / "take.wav"), "new");
        }
    }

    // The kept take cannot go back (it was moved away meanwhile): the record and its proof stay. The
    // old version is not whole then, and the next settle brings the new one; with the kept take put
    // back, the old one, which the project file in place names.
    TempFolder folder;
    fs::create_directory(folder / "D");
    write_text(folder / "take.wav", "old");
    write_text(folder / "S", "old project");
    set_durable_step_observer([&](DurableStep step, const fs::path& path) {
        if (step != DurableStep::Rename || path != folder / "take.wav") return;
        fs::rename(kept_name((folder / "take.wav").string()), folder / "D/take.wav");
        throw std::bad_alloc();
    });
    EXPECT_THROW((void)switch_take_and_project(folder.path()), std::bad_alloc);
    set_durable_step_observer({});
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"D", "S", tokened("S"), "S.kept", "take.wav"}));
    auto found = read_cut_off_switch(place_in(folder.path()));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().stand, SwitchStand::After);
    EXPECT_EQ(read_text(folder / "S"), "old project");
    fs::rename(folder / "D/take.wav", kept_name((folder / "take.wav").string()));
    found = read_cut_off_switch(place_in(folder.path()));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().stand, SwitchStand::Before);
}

// Records a save did not write whole, that name files outside their folder or behind a link in
// it, a deciding file that is no temporary file of theirs or not the caller's, or files no file
// there is, settle nothing but themselves, or are refused and change nothing at all. With an
// entry under their token that looks kept aside beside the take, those that would go alone are
// refused too, changing nothing: the record does not prove the entry (or is no record, so the
// entry's record is missing), and the message says what brings the project back. "{outer}"
// stands for the folder above the record's, "{victim}" and "{victim.tmp}" for the identities of
// the files there, "{victim file}" for the first as a file a save wrote, "{kept entry}" and
// "{take file}" for the entry that looks kept and the take, "{token}" for the token.
TEST(FileSwitch, ARecordProvesOnlyTheFilesItNamesBelowItsFolder) {
    const std::string token(kToken);
    const std::string second = "dezoruv switch record 2\n" + token + "\n";
    const std::string third = "dezoruv switch record 3\n" + token + "\n";
    const std::string fourth = "dezoruv switch record 4\n" + token + "\n";
    const std::string today = "dezoruv switch record 6\n" + token + "\n";
    // What the record does with the entry that looks kept aside under its token, when it is there:
    // no record bears its token; the record does not prove it; or the record is refused either way
    // (it proves a file of its save is there, and cannot bring either version into place).
    enum class Kept : std::uint8_t { NoRecord, Unproven, Refused };
    const std::string refused_elsewhere = "is for {outer}/victim, which is not this project's file {folder}/S|"
                                          "the project is opened as {outer}/victim again";
    const std::string behind_the_link = "names {folder}/outside/victim.txt, which lies behind the link {folder}/outside|"
                                        "{folder}/outside is a folder again";
    const struct {
        const char* name;
        std::string record;
        Kept kept;
        std::string refusal;  // empty: the record goes alone
    } cases[] = {
        {"cut off while written", "dezoruv switch record 1\n" + token + "\ntake.wav\n", Kept::NoRecord, ""},
        {"a target outside its folder", "dezoruv switch record 1\n" + token + "\n../victim.txt\nend\n", Kept::NoRecord, ""},
        {"an absolute target", "dezoruv switch record 1\n" + token + "\n/victim.txt\nend\n", Kept::NoRecord, ""},
        {"a malformed token", "dezoruv switch record 1\n0123\ntake.wav\nend\n", Kept::NoRecord, ""},
        {"cut off inside its last line", second + "deciding 1 2 3 4 S.tmp\ninto S\nen", Kept::NoRecord, ""},
        {"a deciding file that is no temporary file",
         second + "deciding {victim} {outer}/victim.txt\ninto {outer}/victim\nend\n", Kept::NoRecord, ""},
        {"a deciding temporary outside its target's folder",
         second + "deciding {victim.tmp} {outer}/victim.tmp\ninto S\nend\n", Kept::NoRecord, ""},
        {"an earlier deciding file elsewhere",
         second + "deciding {victim.tmp} {outer}/victim.tmp\ninto {outer}/victim\nend\n", Kept::Unproven, ""},
        {"a take outside its folder",
         second + "deciding 1 2 3 4 S.tmp\ninto S\ntake {victim} {victim} ../victim.txt\nend\n", Kept::NoRecord, ""},
        {"a negative inode", second + "deciding 1 -2 3 4 S.tmp\ninto S\nend\n", Kept::NoRecord, ""},
        {"a device past 64 bits", second + "deciding 18446744073709551616 2 3 4 S.tmp\ninto S\nend\n", Kept::NoRecord,
         ""},
        {"a second past its end", second + "deciding 1 2 3 1000000000 S.tmp\ninto S\nend\n", Kept::NoRecord, ""},
        {"a missing identity", second + "deciding S.tmp\ninto S\nend\n", Kept::NoRecord, ""},
        {"identities no file has", second + "deciding 1 2 3 4 S.tmp\ninto S\ntake 1 2 3 4 5 6 7 8 take.wav\nend\n",
         Kept::Unproven, ""},
        {"a temporary file without the token",
         fourth + "deciding {victim.tmp} {outer}/victim.tmp\ninto {outer}/victim\nwas none\nend\n", Kept::NoRecord, ""},
        {"a deciding file elsewhere, nothing kept aside",
         fourth + "deciding {victim.tmp} {outer}/victim.{token}.tmp\ninto {outer}/victim\nwas none\nend\n",
         Kept::Refused, refused_elsewhere},
        {"a deciding file elsewhere",
         fourth + "deciding {victim.tmp} {outer}/victim.{token}.tmp\ninto {outer}/victim\nwas {victim}\ntake "
                  "{kept take} {take} take.wav\nend\n",
         Kept::Refused, refused_elsewhere},
        {"today's form: a deciding file elsewhere",
         today + "deciding {victim file} {outer}/victim.{token}.tmp\ninto {outer}/victim\nwas {victim file}\ntake "
                 "{kept entry} {take file} take.wav\nend\n",
         Kept::Refused, refused_elsewhere},
        {"today's form: a kept entry of another size",
         today + "deciding 1 00000000000000000000000000000000 1 2 3 4 S.{token}.tmp\ninto S\nwas none\ntake file 1 "
                 "none 1 2 3 4 {take file} take.wav\nend\n",
         Kept::Refused,
         "is of a save that found no project file in place (a first save), and it cannot find the new version's "
         "project file. The takes that save wrote are in {folder}/take.wav|those files are back"},
        {"today's form: a checksum that is no checksum",
         today + "deciding 1 0000 1 2 3 4 S.{token}.tmp\ninto S\nwas none\nend\n", Kept::NoRecord, ""},
        {"today's form: a kind that is no kind",
         today + "deciding 1 00000000000000000000000000000000 1 2 3 4 S.{token}.tmp\ninto S\nwas none\ntake folder "
                 "1 none 1 2 3 4 {take file} take.wav\nend\n",
         Kept::NoRecord, ""},
        {"a take behind a link in its folder",
         fourth + "deciding 1 2 3 4 S.{token}.tmp\ninto S\nwas none\ntake {victim} {victim} outside/victim.txt\nend\n",
         Kept::Refused, behind_the_link},
        {"a third-form take behind a link in its folder",
         third + "deciding 1 2 3 4 S.{token}.tmp\ninto S\ntake {victim} {victim} outside/victim.txt\nend\n",
         Kept::Refused, behind_the_link},
        {"a new file made behind a link in its folder",
         fourth + "deciding 1 2 3 4 S.{token}.tmp\ninto S\nwas none\nmade {victim} outside/victim.txt\nend\n",
         Kept::Refused, behind_the_link},
        {"a new file in a third-form record",
         third + "deciding 1 2 3 4 S.{token}.tmp\ninto S\nmade {victim} take.wav\nend\n", Kept::NoRecord, ""},
        {"a fourth-form record without its was line", fourth + "deciding 1 2 3 4 S.{token}.tmp\ninto S\nend\n",
         Kept::NoRecord, ""},
    };
    for (const auto& c : cases) {
        for (const bool looks_kept : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (looks_kept ? ", an entry under its token beside the take" : ""));
            TempFolder outer;
            const fs::path folder = outer / "S";
            fs::create_directory(folder);
            fs::create_directory_symlink(outer.path(), folder / "outside");
            write_text(folder / "take.wav", "take");
            if (looks_kept) write_text(kept_name((folder / "take.wav").string()), "looks kept");
            write_text(outer / "victim.txt", "keep me");
            write_text(outer / "victim.tmp", "keep me too");
            write_text(tokened((outer / "victim").string()), "keep me as well");
            write_text(kept_name((outer / "victim.txt").string()), "not a take");
            write_text(folder / "S.tmp", "stale");
            std::string text = c.record;
            std::string refusal = c.refusal;
            for (std::string* words : {&text, &refusal}) {
                for (const auto& [word, meaning] :
                     {std::pair<std::string, std::string>{"{outer}", outer.path().string()},
                      {"{folder}", folder.string()},
                      {"{victim file}", test::file_text(outer / "victim.txt")},
                      {"{victim}", identity_text(outer / "victim.txt")},
                      {"{victim.tmp}", identity_text(outer / "victim.tmp")},
                      {"{kept take}", identity_text(kept_name((folder / "take.wav").string()))},
                      {"{kept entry}", test::entry_text(kept_name((folder / "take.wav").string()))},
                      {"{take file}", test::file_text(folder / "take.wav")},
                      {"{take}", identity_text(folder / "take.wav")},
                      {"{token}", token}}) {
                    for (std::size_t at; (at = words->find(word)) != std::string::npos;)
                        words->replace(at, word.size(), meaning);
                }
            }
            write_text(folder / "S.kept", text);
            const auto outside = test::folder_contents(outer.path());
            const Status settled = settle_switch(place_in(folder));
            const fs::path looks = folder / kept_name("take.wav");
            std::string error;
            if (!refusal.empty() && (looks_kept || c.kept == Kept::Refused)) {
                const std::size_t until = refusal.find('|');
                error = refusal_text(folder / "S.kept", refusal.substr(0, until), refusal.substr(until + 1));
            } else if (looks_kept && c.kept == Kept::NoRecord) {
                error = "A save cut off by a crash kept files aside in this project, and its record is not in the "
                        "project's folders: " +
                        looks.string() + ". Nothing was changed. Put the record back beside " + (folder / "S").string() +
                        " under the name it had (the name ends in \".kept\", and the text holds " + token +
                        "): the project then opens whole, as the old save or the new one. Or, where the record is "
                        "lost, move every file whose name ends in \"." +
                        token +
                        ".old\" into the folder \"" + (folder / "Recovered after a crash").string() +
                        "\" (made where it is missing), where no save removes them; the project then opens as its "
                        "files stand, whichever save each take is from (those files hold the takes that save replaced)";
            } else if (looks_kept) {
                error = "A save cut off by a crash can be neither finished nor undone: " + looks.string() +
                        " bears the token of its record " + (folder / "S.kept").string() +
                        ", but does not hold the take that save kept aside (it was changed, cut short, or comes from "
                        "another save). Nothing was changed. The project "
                        "opens once " +
                        way_out(folder / "S.kept");
            }
            if (error.empty()) {
                ASSERT_TRUE(settled) << settled.error();
                EXPECT_EQ(names_in(folder), (std::vector<std::string>{"S.tmp", "outside", "take.wav"}));
            } else {
                ASSERT_FALSE(settled);
                EXPECT_EQ(settled.error(), error);
                EXPECT_EQ(read_text(folder / "S.kept"), text);
            }
            auto after = test::folder_contents(outer.path());
            after.erase("S/S.kept");
            auto before = outside;
            before.erase("S/S.kept");
            EXPECT_EQ(after, before);
        }
    }
    // Without a record nothing is settled, whatever lies beside the targets.
    TempFolder folder;
    write_text(folder / "take.wav", "take");
    write_text(folder / "take.wav.old", "the user's");
    write_text(folder / "S.tmp", "stale");
    ASSERT_TRUE(settle_switch(place_in(folder.path())));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"S.tmp", "take.wav", "take.wav.old"}));
}

// Records of earlier versions prove less: the first names no identity, the second names
// temporary files without the token. Found in a plain folder (the caller's path followed no
// link, and every file they name lies in the folder without one), they settle as those
// versions did (but that nothing they take out of the way is removed: the other version's files
// are set aside), the first decided by the fixed temporary name of the deciding file and leaving
// its temporary files for the next save; otherwise nothing proves the entry they kept aside, and
// nothing is changed.
TEST(FileSwitch, EarlierRecordsSettleOnlyInAPlainFolder) {
    const struct {
        const char* form;
        int step;  // killed after it: 6 the take renamed, 8 the project renamed
        bool through_link;
        std::vector<std::string> names;  // once settled; empty: refused
        const char* take;
    } cases[] = {
        {"1", 6, false, {"Recovered after a crash", "S", "S.tmp", "take.wav"}, "old"},
        {"1", 8, false, {"Recovered after a crash", "S", "take.wav"}, "new"},
        {"1", 6, true, {}, "new"},
        {"1", 8, true, {}, "new"},
        {"2", 6, false, {"Recovered after a crash", "S", "take.wav"}, "old"},
        {"2", 8, false, {"Recovered after a crash", "S", "take.wav"}, "new"},
        {"2", 6, true, {}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("form ") + c.form + ", killed after step " + std::to_string(c.step) +
                     (c.through_link ? ", through a link" : ""));
        TempFolder folder;
        write_text(folder / "take.wav", "old");
        write_text(folder / "S", "old project");
        ASSERT_TRUE(test::kill_at_step([&](int) { return switch_take_and_project(folder.path()); }, 0, c.step));
        // As that version left it: its temporary files under fixed names, its files by identity.
        if (fs::exists(tokened((folder / "S").string()))) fs::rename(tokened((folder / "S").string()), folder / "S.tmp");
        if (c.form == std::string("1")) {
            write_text(folder / "S.kept", "dezoruv switch record 1\n" + std::string(kToken) + "\ntake.wav\nend\n");
        } else {
            const fs::path deciding = fs::exists(folder / "S.tmp") ? folder / "S.tmp" : folder / "S";
            write_text(folder / "S.kept", "dezoruv switch record 2\n" + std::string(kToken) + "\ndeciding " +
                                              identity_text(deciding) + " S.tmp\ninto S\ntake " +
                                              identity_text(kept_name((folder / "take.wav").string())) + " " +
                                              identity_text(folder / "take.wav") + " take.wav\nend\n");
        }
        SwitchPlace place = place_in(folder.path());
        place.through_link = c.through_link;
        const auto before = test::folder_contents(folder.path());

        const Status settled = settle_switch(place);
        if (c.names.empty()) {
            ASSERT_FALSE(settled);
            EXPECT_TRUE(settled.error().ends_with(", but does not hold the take that save kept aside (it was changed, "
                                                  "cut short, or comes from another save). Nothing was changed. The "
                                                  "project opens once " +
                                                  way_out(folder / "S.kept")))
                << settled.error();
            EXPECT_EQ(test::folder_contents(folder.path()), before);
            continue;
        }
        ASSERT_TRUE(settled) << settled.error();
        EXPECT_EQ(names_in(folder.path()), c.names);
        EXPECT_EQ(read_text(folder / "take.wav"), c.take);
        // The other version's take, set aside.
        const fs::path aside = fs::directory_iterator(folder / "Recovered after a crash")->path();
        EXPECT_EQ(read_text(aside / "take.wav"), c.take == std::string_view("old") ? "new" : "old");
    }
}

// What saves cut off before their record leave beside a target is found by its name alone: the
// target's name with a token and ".tmp", or with the fixed ".tmp" of earlier versions, while no
// record and no kept entry bears its token (and, for the fixed name, while no record is there). An
// empty one goes; a whole one may be the only copy of a file and is moved, under its target's name,
// into a folder of its own for its save below "Recovered after a crash". Files of other names, links
// and a file a running save holds stay. Where "Recovered after a crash" is no folder, nothing changes
// and the error says to move it away.
TEST(FileSwitch, WhatSavesCutOffBeforeTheirRecordLeftIsSetAside) {
    TempFolder folder;
    const fs::path target = folder / "Take 1.wav";
    write_text(target, "take");
    write_text(folder / "victim.wav", "keep me");
    const std::vector<std::pair<std::string, std::string>> whole = {{"Take 1.wav.tmp", "earlier version's"},
                                                                    {"Take 1.wav.ffffffffffffffff.tmp", "cut off"}};
    for (const auto& [name, bytes] : whole) write_text(folder / name, bytes);
    write_text(folder / "Take 1.wav.eeeeeeeeeeeeeeee.tmp", "");
    // A kept entry under the token: the save that kept it aside needs its temporary file as proof.
    const std::vector<std::string> kept = {"Take 1.wav.old", kept_name("Take 1.wav"), tokened("Take 1.wav"),
                                           "Take 1.wav.0123.tmp", "Take 1.wav.0123456789ABCDEF.tmp",
                                           "Take 10.wav.tmp", "Take 1.wav.x.tmp", "Take 1.wav.0123456789abcdef.tmp.old"};
    for (const std::string& name : kept) write_text(folder / name, "the user's");
    fs::create_symlink(folder / "victim.wav", folder / "Take 1.wav.aaaaaaaaaaaaaaaa.tmp");
    ReplaceFile running;
    ASSERT_TRUE(running.open_with_suffix(target, ".bbbbbbbbbbbbbbbb.tmp"));

    auto held = hold_folder(folder.path());
    ASSERT_TRUE(held);
    const HeldFolder* folders[] = {&*held};
    const auto is_take = [](std::string_view name) { return name == "Take 1.wav"; };
    const auto sweep = [&] {
        SwitchLeftovers leftovers(*held, std::string(kSetAsideFolder), "S");
        Status swept = leftovers.sweep(*held, {}, is_take, live_switch_tokens(folders, "S.kept", ".kept"));
        return std::make_pair(swept, leftovers.set_aside_in());
    };
    const fs::path recovered = folder / "Recovered after a crash";

    // "Recovered after a crash" a link: nothing changes.
    fs::create_directories(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", recovered);
    std::vector<std::string> all = names_in(folder.path());
    auto [refused, nowhere] = sweep();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is a link, not a folder"), std::string::npos) << refused.error();
    EXPECT_EQ(names_in(folder.path()), all);
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
    fs::remove(recovered);

    auto [swept, set_aside_in] = sweep();
    ASSERT_TRUE(swept) << swept.error();
    std::vector<std::string> left = kept;
    left.insert(left.end(), {"Recovered after a crash", "Take 1.wav", "Take 1.wav.aaaaaaaaaaaaaaaa.tmp",
                             "Take 1.wav.bbbbbbbbbbbbbbbb.tmp", "elsewhere", "victim.wav"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(folder.path()), left);
    EXPECT_EQ(read_text(folder / "victim.wav"), "keep me");
    // Each whole one in a folder of its own, under its target's name.
    ASSERT_EQ(set_aside_in.size(), 2u);
    std::multiset<std::string> moved;
    for (const fs::path& in : set_aside_in) {
        EXPECT_EQ(in.parent_path(), recovered);
        EXPECT_TRUE(in.filename().string().starts_with("S 20")) << in;
        EXPECT_EQ(names_in(in), std::vector<std::string>{"Take 1.wav"});
        moved.insert(read_text(in / "Take 1.wav"));
    }
    EXPECT_EQ(moved, (std::multiset<std::string>{"earlier version's", "cut off"}));

    // A record bears its token, and keeps the fixed names while it is there.
    const std::vector<std::string> recorded = {"Take 1.wav.tmp", "Take 1.wav.cccccccccccccccc.tmp"};
    for (const std::string& name : recorded) write_text(folder / name, "recorded");
    write_text(folder / "S.kept", "dezoruv switch record 5\ncccccccccccccccc\n");
    EXPECT_TRUE(sweep().first);
    for (const std::string& name : recorded) EXPECT_TRUE(fs::exists(folder / name)) << name;
    fs::remove(folder / "S.kept");
    EXPECT_TRUE(sweep().first);
    for (const std::string& name : recorded) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

}  // namespace
}  // namespace dz
