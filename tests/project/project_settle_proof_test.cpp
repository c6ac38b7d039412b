// What an open after a crash never does, whatever the folder holds: take a file for a version's by
// its size (a take of the save before, of the same length, is no version's), let a duplicate of the
// project file decide the record of the original, wipe a first save cut off before its switch, or
// lose what it takes out of the way (it sets that aside and says where). And what a save reads to
// name the takes it keeps aside by their content: only a take this program has not written or read
// whole as it stands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "project_test_util.h"
#include "support/file_identity.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

using project_test::bytes_read;

std::string bytes_of(const fs::path& path) { return project_test::read_text(path.string()); }
void write_bytes(const fs::path& path, const std::string& bytes) { project_test::write_text(path.string(), bytes); }

// The version every take of `loaded` holds, or -1 for a mix (its title and levels).
int version_of(const LoadedProject& loaded) {
    const int version = loaded.doc.title.size() > 1 ? std::atoi(loaded.doc.title.c_str() + 1) : -1;
    for (std::size_t t = 0; t <= loaded.takes.size(); ++t) {
        const Doc& doc = t == 0 ? loaded.doc : loaded.takes[t - 1].second;
        if (doc.channels.empty() || doc.channels[0].samples().empty() ||
            doc.channels[0][0] != level(version, static_cast<int>(t) + 1)) {
            return -1;
        }
    }
    return version;
}

// Every file below `folder` by its bytes, whatever its name, the records of saves aside (they go
// once their save is settled): what a settle must not lose.
std::multiset<std::string> bytes_below(const fs::path& folder) {
    std::multiset<std::string> held;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.path().string().ends_with(".kept")) held.insert(bytes_of(entry.path()));
    }
    return held;
}

// Whether every file of `before` is still held, by its bytes, below `folder`.
bool nothing_lost(const std::multiset<std::string>& before, const fs::path& folder) {
    const std::multiset<std::string> after = bytes_below(folder);
    for (const std::string& bytes : before) {
        if (!after.contains(bytes)) return false;
    }
    return true;
}

// Two takes saved three times over, the last save killed after durable step `step` (8 take 1 kept
// aside, 9 take 1 replaced, 10 take 2 kept aside, 13 the project file renamed). Gives the project's
// path, the save's token, and the takes as the first save wrote them.
struct ThreeSaves {
    std::string path;
    std::string token;
    std::string first_takes[2];
};

ThreeSaves three_saves(const fs::path& root, int step) {
    make_layout(root, kLayouts[0]);
    ThreeSaves saves{(root / "S/S.dezoruv").string(), {}, {}};
    if (!save_two_takes(saves.path, 0)) return {};
    saves.first_takes[0] = bytes_of(root / "S/Audio Files/Take 1.wav");
    saves.first_takes[1] = bytes_of(root / "S/Audio Files/Take 2.wav");
    if (!save_two_takes(saves.path, 1) ||
        !test::kill_at_step([&](int version) { return save_two_takes(saves.path, version); }, 2, step)) {
        return {};
    }
    const std::string record = bytes_of(root / "S/S.dezoruv.kept");
    saves.token = record.substr(record.find('\n') + 1, 16);
    return saves;
}

// Edits the file at `path` in place as another tool may: the same size, other samples at the end,
// and (`keep_date`) its modification time set back to what it was, as "touch -r" does.
void edit_in_place(const fs::path& path, bool keep_date) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = bytes_of(path);
    const float edited = 0.875f;
    for (std::size_t at = bytes.size() - 400; at + sizeof edited <= bytes.size(); at += sizeof edited) {
        std::memcpy(bytes.data() + at, &edited, sizeof edited);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (keep_date) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
}

// A save of the same takes again (only the project file changes) is cut off at each step that
// leaves its record; then take 1 is edited in place by another tool, its size and (or not) its
// date kept. The record says take 1's old and new bytes are the same, and identities may say the
// edited file is the one the save wrote or kept aside: still, no file is removed as a copy of
// another unless both were read and hold the same bytes, so the take's bytes as both versions had
// them, and the user's edit, are both below the project folder afterwards, whatever the open did.
TEST(ProjectSettleProof, NoFileIsRemovedAsACopyWithoutComparingItsBytes) {
    // The same takes every time; the take counter changes the project file.
    const auto save_the_same_takes = [](const std::string& path, int counter) {
        return save_two_takes(path, 1, 300, static_cast<std::uint32_t>(counter));
    };
    for (int step = 1; step <= 16; ++step) {
        for (const bool keep_date : {true, false}) {
            SCOPED_TRACE("killed after step " + std::to_string(step) + (keep_date ? ", date kept" : ""));
            test::TempFolder root;
            make_layout(root.path(), kLayouts[0]);
            const std::string path = (root / "S/S.dezoruv").string();
            ASSERT_TRUE(save_the_same_takes(path, 2));
            if (!test::kill_at_step([&](int counter) { return save_the_same_takes(path, counter); }, 3, step)) break;
            if (!fs::exists(root / "S/S.dezoruv.kept")) continue;
            const fs::path take = root / "S/Audio Files/Take 1.wav";
            if (!fs::exists(take)) continue;
            edit_in_place(take, keep_date);
            const auto before = bytes_below(root / "S");
            auto opened = open_as_the_command_does(path);
            EXPECT_TRUE(nothing_lost(before, root / "S")) << (opened ? "opened" : opened.error());
        }
    }
}

// A take as it stood before the save before, of the same length, put where the cut-off save's old
// take lies (under its own name, or kept aside under the token): it is no file of either version,
// so the open never counts it as the old take, never renames it into place and never removes it.
// It refuses, changing nothing, and names it.
TEST(ProjectSettleProof, ATakeOfTheSaveBeforeIsNoVersionsFile) {
    const struct {
        const char* name;
        int step;
        const char* replaced;  // below "S/Audio Files", "{token}" for the save's
    } cases[] = {
        {"the old take in place, the save's records written", 7, "Take 1.wav"},
        {"the old take kept aside", 8, "Take 1.wav.{token}.old"},
        {"the old take kept aside, the new one in place", 9, "Take 1.wav.{token}.old"},
        {"the other old take in place, take 1 switched", 9, "Take 2.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        const ThreeSaves saves = three_saves(root.path(), c.step);
        ASSERT_FALSE(saves.path.empty());
        std::string replaced = c.replaced;
        if (const std::size_t at = replaced.find("{token}"); at != std::string::npos) replaced.replace(at, 7, saves.token);
        const fs::path file = root / "S/Audio Files" / replaced;
        ASSERT_TRUE(fs::exists(file));
        write_bytes(file, saves.first_takes[replaced.starts_with("Take 1") ? 0 : 1]);

        const auto before = test::folder_contents(root / "S");
        auto opened = open_as_the_command_does(saves.path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(file.string()), std::string::npos) << opened.error();
        EXPECT_EQ(test::changed_names(before, test::folder_contents(root / "S")), std::set<std::string>{});
    }
}

// "A copy.dezoruv", a file manager's duplicate of the project file, shares "Audio Files". A save of
// the original is cut off after its switch, its old takes still kept aside; the duplicate, opened,
// holds the old project file's bytes. The record is decided by its own project file, which says the
// save switched: the open finishes it (the old takes set aside), and the original opens whole and
// new.
TEST(ProjectSettleProof, ADuplicateOfTheProjectFileNeverDecidesTheOriginalsRecord) {
    for (const int step : {13, 14}) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        test::TempFolder root;
        make_layout(root.path(), kLayouts[0]);
        const std::string path = (root / "S/S.dezoruv").string();
        const std::string duplicate = (root / "S/A copy.dezoruv").string();
        ASSERT_TRUE(save_two_takes(path, 1));
        fs::copy_file(path, duplicate);
        ASSERT_TRUE(test::kill_at_step([&](int version) { return save_two_takes(path, version); }, 2, step));
        const auto before = bytes_below(root / "S");

        auto through_duplicate = open_as_the_command_does(duplicate);
        ASSERT_TRUE(through_duplicate) << through_duplicate.error();
        // The save finished: nothing of it is left, the old takes it kept aside are set aside, and
        // nothing is lost.
        for (const auto& entry : fs::recursive_directory_iterator(root / "S")) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".kept") || name.ends_with(".old")) << name;
        }
        EXPECT_EQ(through_duplicate->set_aside_in.size(), 1u);
        EXPECT_TRUE(nothing_lost(before, root / "S"));
        auto original = open_as_the_command_does(path);
        ASSERT_TRUE(original) << original.error();
        EXPECT_EQ(version_of(*original), 2);
    }
}

// The first save of a project, cut off before its project file took its place: every take is
// whole, and the project file lies under its temporary name, beside the project's path or, where
// that path is a link into another folder, beside the file it leads to. Opening the project's path
// (from the command line, a file handed over) brings the save into place, as it would have; so does
// a save to that path first. Where a take of it is missing, nothing is changed and the message says
// where the takes it wrote are, and that renaming its project file into place opens the project with
// the takes that are there.
TEST(ProjectSettleProof, AFirstSaveCutOffBeforeItsSwitchIsNeverWiped) {
    for (const Layout& layout : {kLayouts[0], kLayouts[1]}) {
        SCOPED_TRACE(layout.name);
        // 1-3 the takes and the project file flushed; 4-7 the records; 8 take 1, 9 take 2 in place.
        for (const int step : {4, 7, 8, 9}) {
            SCOPED_TRACE("killed after step " + std::to_string(step));
            for (const bool saved_over : {false, true}) {
                SCOPED_TRACE(saved_over ? "saved to its path" : "opened");
                test::TempFolder root;
                make_layout(root.path(), layout);
                fs::remove(root / layout.file);
                const std::string path = (root / "S/S.dezoruv").string();
                ASSERT_TRUE(test::kill_at_step([&](int version) { return save_two_takes(path, version); }, 1, step));
                ASSERT_FALSE(fs::exists(path));
                const auto before = bytes_below(root.path());
                if (saved_over) {
                    // Brought into place first, and not replaced: the save says so, and replaces it
                    // when saved again.
                    ProjectWrite w;
                    w.path = path;
                    const Status saved = write_project_files(w);
                    ASSERT_FALSE(saved);
                    EXPECT_EQ(saved.error(), kSettledFirst);
                    EXPECT_FALSE(fs::exists(root / "S" / kSetAside));
                    auto brought = open_as_the_command_does(path);
                    ASSERT_TRUE(brought) << brought.error();
                    EXPECT_EQ(version_of(*brought), 1);
                    EXPECT_TRUE(nothing_lost(before, root.path()));
                    ASSERT_TRUE(save_two_takes(path, 5));
                    auto opened = open_as_the_command_does(path);
                    ASSERT_TRUE(opened) << opened.error();
                    EXPECT_EQ(version_of(*opened), 5);
                    continue;
                }
                auto opened = open_as_the_command_does(path);
                ASSERT_TRUE(opened) << opened.error();
                EXPECT_EQ(version_of(*opened), 1);
                EXPECT_TRUE(nothing_lost(before, root.path()));
            }
        }
        // A take of it missing: nothing changed, and the message says where the others are and how to
        // open the project with them.
        test::TempFolder root;
        make_layout(root.path(), layout);
        fs::remove(root / layout.file);
        const std::string path = (root / "S/S.dezoruv").string();
        ASSERT_TRUE(test::kill_at_step([&](int version) { return save_two_takes(path, version); }, 1, 8));
        fs::remove(root / "S/Audio Files/Take 1.wav");
        const auto before = test::folder_contents(root.path());
        auto opened = open_as_the_command_does(path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("found no project file in place (a first save)"), std::string::npos)
            << opened.error();
        EXPECT_NE(opened.error().find("The takes that save wrote are in " + (root / "S/Audio Files").string()),
                  std::string::npos)
            << opened.error();
        EXPECT_EQ(test::changed_names(before, test::folder_contents(root.path())), std::set<std::string>{});
        const fs::path file = root / layout.file;
        std::string temporary;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(file.filename().string()) && !token_of_temporary(name).empty()) temporary = name;
        }
        ASSERT_FALSE(temporary.empty());
        const std::string rename = "rename \"" + (file.parent_path() / temporary).string() + "\" to \"" +
                                   file.filename().string() + "\"";
        EXPECT_NE(opened.error().find(rename), std::string::npos) << opened.error();
        // Followed: the project opens as its files stand, the missing take named.
        follow_the_way_out(root / "S", {token_of_temporary(temporary)}, root / "S" / kSetAside);
        fs::rename(file.parent_path() / temporary, file);
        auto followed = open_as_the_command_does(path);
        ASSERT_FALSE(followed);
        EXPECT_NE(followed.error().find("Take 1 is missing its audio file"), std::string::npos) << followed.error();
    }
}

// A save cut off before its switch is undone: the takes and the project file it wrote go into a
// folder of their own below "Recovered after a crash", under their own names, and the open says
// where. A save that settles it first says so too, and replaces nothing.
TEST(ProjectSettleProof, WhatASettleTakesOutOfTheWayIsSetAsideAndNamed) {
    for (const bool by_a_save : {false, true}) {
        SCOPED_TRACE(by_a_save ? "settled by a save" : "settled by an open");
        test::TempFolder root;
        const ThreeSaves saves = three_saves(root.path(), 9);
        ASSERT_FALSE(saves.path.empty());
        const std::string new_take = bytes_of(root / "S/Audio Files/Take 1.wav");
        const std::string new_project = bytes_of(root / ("S/S.dezoruv." + saves.token + ".tmp"));
        std::vector<fs::path> set_aside_in;
        if (by_a_save) {
            SettleReport report;
            ProjectWrite w;
            w.path = saves.path;
            const Status saved = write_project_files(w, &report);
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().starts_with(std::string(kSettledFirst) +
                                                  ". Files of that save that were in the way were moved into \""))
                << saved.error();
            set_aside_in = report.set_aside_in;
            ASSERT_EQ(set_aside_in.size(), 1u);
            EXPECT_NE(saved.error().find(set_aside_in.front().string()), std::string::npos);
        } else {
            auto opened = open_as_the_command_does(saves.path);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(version_of(*opened), 1);
            set_aside_in = opened->set_aside_in;
        }
        ASSERT_EQ(set_aside_in.size(), 1u);
        const fs::path folder = set_aside_in.front();
        EXPECT_EQ(folder.parent_path(), root / "S" / kSetAside);
        EXPECT_TRUE(folder.filename().string().starts_with("S 20")) << folder;
        EXPECT_EQ(bytes_of(folder / "Audio Files/Take 1.wav"), new_take);
        EXPECT_EQ(bytes_of(folder / "S.dezoruv"), new_project);
        // Take 2's new file, still under its temporary name, went there too.
        EXPECT_TRUE(fs::exists(folder / "Audio Files/Take 2.wav"));
    }
}

// A record of the earlier form gives an old take by its kind and size alone: copied (every
// identity new), nothing proves the bytes of the old take in place, so the open never counts it:
// the new version, whole, comes, and the old take it replaces is set aside, not removed.
TEST(ProjectSettleProof, AnEarlierFormsOldTakeIsNeverCountedByItsSize) {
    test::TempFolder root;
    const ThreeSaves saves = three_saves(root.path(), 7);
    ASSERT_FALSE(saves.path.empty());
    // The record as the earlier form writes it: no checksum of a kept take.
    for (const fs::path& record : {root / "S/S.dezoruv.kept", root / "S/Audio Files/S.dezoruv.kept"}) {
        std::string text = bytes_of(record);
        text.replace(0, text.find('\n'), "dezoruv switch record 5");
        for (std::size_t at = 0; (at = text.find("\ntake file ", at)) != std::string::npos; ++at) {
            const std::size_t checksum = text.find(' ', at + 11) + 1;
            text.erase(checksum, 33);
        }
        write_bytes(record, text);
    }
    ASSERT_EQ(std::system(("cp -r '" + (root / "S").string() + "' '" + (root / "Copy").string() + "'").c_str()), 0);
    const auto before = bytes_below(root / "Copy");
    auto opened = open_as_the_command_does((root / "Copy/S.dezoruv").string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(version_of(*opened), 2);
    EXPECT_TRUE(nothing_lost(before, root / "Copy"));
    ASSERT_EQ(opened->set_aside_in.size(), 1u);
    EXPECT_TRUE(fs::exists(opened->set_aside_in.front() / "Audio Files/Take 1.wav"));
}

// Where the folder of what is set aside is no folder of the project's own (a link to elsewhere, a
// file), nothing is set aside through it: the open refuses, changing nothing, and says so; no text
// asks to put files into it: each way out starts by moving that entry away, and then opens.
TEST(ProjectSettleProof, NothingIsSetAsideThroughALink) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        test::TempFolder root;
        const ThreeSaves saves = three_saves(root.path(), 9);
        ASSERT_FALSE(saves.path.empty());
        fs::create_directories(root / "Elsewhere");
        const fs::path aside = root / "S" / kSetAside;
        if (link) {
            fs::create_directory_symlink(root / "Elsewhere", aside);
        } else {
            write_bytes(aside, "my notes");
        }
        const std::string kind = link ? "a link" : "a file";
        const auto before = test::folder_contents(root / "S");
        auto opened = open_as_the_command_does(saves.path);
        ASSERT_FALSE(opened);
        const std::string& error = opened.error();
        EXPECT_NE(error.find("which is " + kind + ", not a folder"), std::string::npos) << error;
        EXPECT_NE(error.find("The project opens once " + kind + " \"" + aside.string() +
                             "\" is moved out of the project folder, or once"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("(made anew once " + kind + " now under that name is moved out of the project folder)"),
                  std::string::npos)
            << error;
        EXPECT_EQ(test::changed_names(before, test::folder_contents(root / "S")), std::set<std::string>{});
        EXPECT_TRUE(fs::is_empty(root / "Elsewhere"));
        // Moved away as the message says, the project opens.
        fs::rename(aside, root / "Moved away");
        auto again = open_as_the_command_does(saves.path);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(version_of(*again), 1);
    }
}

// A received folder whose crafted record names 200,000 takes that are not there: the open refuses,
// and its message names the first few and how many more, whatever the record holds; its way out
// then opens the project.
TEST(ProjectSettleProof, ARefusalStaysReadableWhateverARecordNames) {
    test::TempFolder root;
    make_layout(root.path(), kLayouts[0]);
    const std::string path = (root / "S/S.dezoruv").string();
    ASSERT_TRUE(save_two_takes(path, 1));
    const std::string token = "0123456789abcdef";
    std::string record = "dezoruv switch record 6\n" + token + "\ndeciding 5 " + std::string(32, '0') +
                         " 0 0 0 0 S.dezoruv." + token + ".tmp\ninto S.dezoruv\nwas " +
                         test::file_text(root / "S/S.dezoruv") + "\n";
    for (int t = 0; t < 200000; ++t) {
        record += "take file 5 none 0 0 0 0 5 " + std::string(32, '0') + " 0 0 0 0 x/" + std::to_string(t) + "\n";
    }
    record += "end\n";
    write_bytes(root / "S/S.dezoruv.kept", record);
    const auto before = test::folder_contents(root / "S");
    auto opened = open_as_the_command_does(path);
    ASSERT_FALSE(opened);
    EXPECT_LT(opened.error().size(), std::size_t{64} << 10);
    EXPECT_NE(opened.error().find(" and 199996 more"), std::string::npos) << opened.error().substr(0, 2000);
    EXPECT_EQ(test::changed_names(before, test::folder_contents(root / "S")), std::set<std::string>{});
    follow_the_way_out(root / "S", {token}, root / "S" / kSetAside);
    auto followed = open_as_the_command_does(path);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(version_of(*followed), 1);
}

// A save names every take it keeps aside by its content. The takes it keeps aside are those this
// program wrote (or read whole when it opened the project): it knows their content without reading
// them again. A take changed by another program since is read once, and named by what it holds now.
TEST(ProjectSettleProof, ASaveReadsOnlyTheTakesItDoesNotKnow) {
    constexpr std::size_t kFrames = 1 << 20;  // 4 MiB a take
    test::TempFolder root;
    make_layout(root.path(), kLayouts[0]);
    const std::string path = (root / "S/S.dezoruv").string();
    ASSERT_TRUE(save_two_takes(path, 1, kFrames));
    const std::uint64_t take_bytes = fs::file_size(root / "S/Audio Files/Take 1.wav");
    std::uint64_t before = bytes_read();
    ASSERT_TRUE(save_two_takes(path, 2, kFrames));
    EXPECT_LT(bytes_read() - before, take_bytes / 4);

    // A copy (every take new to this program), opened, then saved: what the open read is known.
    ASSERT_EQ(std::system(("cp -r '" + (root / "S").string() + "' '" + (root / "Copy").string() + "'").c_str()), 0);
    const std::string copy = (root / "Copy/S.dezoruv").string();
    auto opened = open_as_the_command_does(copy);
    ASSERT_TRUE(opened) << opened.error();
    before = bytes_read();
    ASSERT_TRUE(save_two_takes(copy, 3, kFrames));
    EXPECT_LT(bytes_read() - before, take_bytes / 4);
    // Not opened: its takes are read to name them.
    ASSERT_EQ(std::system(("cp -r '" + (root / "S").string() + "' '" + (root / "Unread").string() + "'").c_str()), 0);
    before = bytes_read();
    ASSERT_TRUE(save_two_takes((root / "Unread/S.dezoruv").string(), 3, kFrames));
    EXPECT_GE(bytes_read() - before, 2 * take_bytes);

    // Take 1 rewritten by another program, the same length: read once, and named by its bytes.
    const std::string other = bytes_of(root / "S/Audio Files/Take 2.wav");
    write_bytes(root / "S/Audio Files/Take 1.wav", other);
    before = bytes_read();
    ASSERT_TRUE(test::kill_at_step([&](int version) { return save_two_takes(path, version); }, 4, 4));
    const std::string record = bytes_of(root / "S/S.dezoruv.kept");
    const std::string take_two_line = record.substr(record.find("\ntake ", record.find("\ntake ") + 1));
    const std::string take_one_line = record.substr(record.find("\ntake "), record.find('\n', record.find("\ntake ") + 1) -
                                                                                 record.find("\ntake "));
    // Both old takes hold the same bytes now: the record gives them the same checksum.
    const auto checksum = [](const std::string& line) { return line.substr(line.find(' ', 11) + 1, 32); };
    EXPECT_EQ(checksum(take_one_line), checksum(take_two_line.substr(0, take_two_line.find('\n', 1))));
    EXPECT_NE(checksum(take_one_line), "none");
}

}  // namespace
}  // namespace dz
