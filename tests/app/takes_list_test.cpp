#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/recording.h"
#include "app/takes_list.h"
#include "base/replace_file.h"
#include "io/audio_file.h"
#include "recording_test_util.h"
#include "support/child_run.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

class TakesTest : public RecorderTest {
protected:
    std::vector<std::uint32_t> numbers() const {
        std::vector<std::uint32_t> out;
        for (const auto& t : app.takes) out.push_back(t->number);
        return out;
    }
    // Gives the current document audio, as a load would.
    void fill(std::size_t frames = 1000, std::uint32_t rate = 44100) {
        auto d = make_doc(2, frames, rate);
        d->title = app.doc->title;
        set_doc(d);
        app.dirty = true;
    }
};

TEST_F(TakesTest, NumbersOnlyGrow) {
    new_take(app);
    EXPECT_EQ(app.status.text, "Record or load something first, then start a new take");
    for (int i = 0; i < 3; ++i) {
        fill();
        new_take(app);
    }
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(app.current_take_no, 4u);
    EXPECT_EQ(app.doc->title, "Recording 04");
    EXPECT_FALSE(app.doc->has_audio());
    EXPECT_TRUE(app.show_takes);
    EXPECT_EQ(app.status.text,
              "Take 4: the earlier takes are in the panel on the right. Double-click one to load it");
    ASSERT_EQ(app.takes[0]->overview.size(), 1024u);

    delete_take(app, 1);
    EXPECT_EQ(app.status.text, "Deleted take 2");
    delete_take(app, 9);  // a stale index does nothing
    fill();
    new_take(app);
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(app.current_take_no, 5u);
}

TEST_F(TakesTest, LoadSwapsAndKeepsHistories) {
    for (int i = 0; i < 3; ++i) {
        fill(1000 + i);
        app.push_undo(fmt::format("Edit {}", i + 1));
        new_take(app);
    }
    fill(5000);
    app.selected_takes = {2, 3};
    load_take(app, 1);  // take 2
    EXPECT_EQ(app.status.text, "Loaded take 2");
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(app.current_take_no, 2u);
    EXPECT_EQ(app.doc->length(), 1001u);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack[0].label, "Edit 2");
    EXPECT_EQ(app.selected_takes, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    EXPECT_TRUE(has_unsaved_takes(app));
    load_take(app, 7);  // stale
    EXPECT_EQ(app.current_take_no, 2u);
}

TEST_F(TakesTest, LoadAcrossRatesKeepsTheSameSecondsInView) {
    fill(44100 * 20, 44100);
    new_take(app);
    fill(48000 * 20, 48000);
    new_take(app);  // takes 1 (44.1 kHz) and 2 (48 kHz)
    load_take(app, 0);
    app.view_start = 10.0 * 44100;
    app.view_len = 2.0 * 44100;
    set_playhead(11.0 * 44100);
    load_take(app, 0);  // take 2 (the list is 2, 3 now)
    EXPECT_EQ(app.current_take_no, 2u);
    EXPECT_DOUBLE_EQ(app.view_start, 10.0 * 48000);
    EXPECT_DOUBLE_EQ(app.view_len, 2.0 * 48000);
    EXPECT_DOUBLE_EQ(app.engine.shared->play_pos.load(), 11.0 * 48000);
}

TEST_F(TakesTest, PointMarkersAreShared) {
    fill(44100, 44100);
    make_doc_unique(app.doc).markers.push_back(make_marker(1000, std::nullopt, "Hit"));
    new_take(app);  // take 1 keeps the marker; the shared list starts with it
    fill(48000, 48000);
    make_doc_unique(app.doc).markers.push_back(make_marker(10, 20, "Own region"));
    new_take(app);  // take 2 (48 kHz) with its own region
    load_take(app, 0);  // take 1 current
    sync_shared_markers(app);
    make_doc_unique(app.doc).markers[0].pos = 2205;  // the user moves the marker
    sync_shared_markers(app);
    EXPECT_EQ(app.shared_markers[0].pos, 2205u);
    load_take(app, 0);  // take 2 (the list is 2, 3 now)
    ASSERT_EQ(app.current_take_no, 2u);
    bool moved = false, own = false;
    for (const Marker& m : app.doc->markers) {
        moved |= m.is_point() && m.pos == 2400;  // rescaled to 48 kHz
        own |= m.is_region() && m.name == "Own region";
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(own);
}

TEST_F(TakesTest, ExportNamesAndCollisions) {
    export_takes(app);
    EXPECT_EQ(app.status.text, "There are no takes to export yet");
    fill(100);
    make_doc_unique(app.doc).title = " Kick / 1 ";
    new_take(app);
    new_take(app);  // nothing recorded: refused
    fill(200);
    new_take(app);  // take 2 kept; take 3 current and empty
    fill(300);
    make_doc_unique(app.doc).title = "Kick / 1";
    make_doc_unique(app.doc).depth = Depth::Int16;

    const auto dir = std::filesystem::temp_directory_path() / ("dz_takes_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Kick _ 1 - Take 3.wav") << "already here";
    fakes.file_panels.answer(dir);
    export_takes(app);
    EXPECT_EQ(app.status.text, "Exported 3 takes");
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    EXPECT_EQ(fakes.file_panels.calls()[0].kind, PanelKind::PickFolder);
    EXPECT_TRUE(std::filesystem::exists(dir / "Kick _ 1 - Take 1.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Recording 02 - Take 2.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Kick _ 1 - Take 3 (2).wav"));
    auto loaded = load_audio_file(dir / "Kick _ 1 - Take 3 (2).wav");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->length(), 300u);

    // A failure stops the export with a message.
    fakes.file_panels.answer(dir / "missing" / "folder");
    export_takes(app);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back().rfind("Could not export take 1: ", 0), 0u);
    fakes.file_panels.cancel();
    app.set_status("same");
    export_takes(app);
    EXPECT_EQ(app.status.text, "same");
    std::filesystem::remove_all(dir);
}

// Export takes where the search for a free name meets something other than "not found" or
// "exists". Each case runs in a child process, as nobody where the folder is another user's (root
// searches every folder; another user runs it as themselves, in a folder of their own they may not
// search): a search that never ends is counted there as a case still running, never hung on here.
namespace export_places {

namespace fs = std::filesystem;

// A title of 250 bytes: " - Take 1.wav" passes 255 bytes; a cut at a byte count would split the
// letter "語".
const std::string kLongTitle = std::string(237, 'a') + "語語語éé";

enum class Place : std::uint8_t { Folder, NotSearchable, LoopOfLinks, File };

struct Case {
    const char* text;
    Place place;
    std::string title;
    int exports;                    // how often Export takes runs into the same folder
    std::string said;               // the window's message card, else its status line
    std::set<std::string> written;  // the folder's files after the case
};

// Long enough for any export of one take; a search that never ends is still running then.
constexpr std::chrono::seconds kPatience{20};

std::string could_not(int error) { return "Could not export take 1: " + system_error_text(error); }

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a title of 250 bytes", Place::Folder, kLongTitle, 1, "Exported 1 take",
         {std::string(237, 'a') + "語 - Take 1.wav"}},
        {"a title of 250 bytes, twice", Place::Folder, kLongTitle, 2, "Exported 1 take",
         {std::string(237, 'a') + "語 - Take 1.wav", std::string(237, 'a') + " - Take 1 (2).wav"}},
        {"a folder the user may not search", Place::NotSearchable, "Kick", 1, could_not(EACCES), {}},
        {"a loop of links", Place::LoopOfLinks, "Kick", 1, could_not(ELOOP), {}},
        {"a file where the folder should be", Place::File, "Kick", 1, could_not(ENOTDIR), {}},
    };
    return all;
}

// Lays the place of `c` in `scratch` and returns the folder the panel answers.
fs::path lay_place(const Case& c, const fs::path& scratch) {
    const fs::path folder = scratch / "Takes";
    switch (c.place) {
        case Place::Folder:
            fs::create_directory(folder);
            break;
        case Place::NotSearchable:
            // The user may reach the scratch folder, but not search the folder below it: root's, or
            // one closed to its owner too.
            fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            fs::create_directory(folder);
            fs::permissions(folder, ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
            break;
        case Place::LoopOfLinks:
            fs::create_directory_symlink("Loop", folder);
            fs::create_directory_symlink("Takes", scratch / "Loop");
            break;
        case Place::File:
            std::ofstream(folder) << "notes";
            break;
    }
    return folder;
}

// What the window said after the case's exports in a child process, or how the child ended.
std::string export_in_child(AppState& app, FakeFilePanels& panels, const Case& c, const fs::path& folder) {
    const test::ChildRun run = test::run_in_child(
        [&](int out) {
            // The user of the case where the folder is another user's.
            if (c.place == Place::NotSearchable && ::geteuid() == 0 && !test::become_user(test::kNobody)) ::_exit(3);
            for (int k = 0; k < c.exports; ++k) {
                panels.answer(folder);
                export_takes(app);
            }
            const std::vector<std::string> card = waiting_message(app);
            const std::string said = card.empty() ? app.status.text : card.back();
            (void)!::write(out, said.data(), said.size());
        },
        kPatience);
    return run.ending.empty() ? run.said : run.ending;
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace export_places

TEST_F(TakesTest, ExportAtPlacesWhoseSearchAnswersOtherwiseSaysWhyOrFitsTheName) {
    using namespace export_places;
    fill(100);
    new_take(app);  // take 1 holds the audio; take 2, current, is empty
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        test::TempFolder scratch("dz-export-takes");
        ASSERT_FALSE(scratch.path().empty());
        const fs::path folder = lay_place(c, scratch.path());
        make_doc_unique(app.takes[0]->doc).title = c.title;
        EXPECT_EQ(export_in_child(app, fakes.file_panels, c, folder), c.said);
        std::error_code ec;
        if (c.place == Place::NotSearchable) fs::permissions(folder, fs::perms::owner_all, ec);
        const std::set<std::string> written = files_in(folder);
        EXPECT_EQ(written, c.written);
        for (const std::string& name : written) EXPECT_LE(name.size(), 255u) << name;
    }
}

TEST_F(TakesTest, NewTakeWhileRecordingRecordsOnIntoAFreshTake) {
    start_recording(app);
    pump_counting(480);
    drain_input(app);
    new_take(app);
    EXPECT_TRUE(app.recording);
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(app.takes[0]->doc->length(), 480u);
    EXPECT_EQ(app.doc->title, "Recording 02");
    pump_counting(100);
    stop_recording(app);
    EXPECT_EQ(app.doc->length(), 100u);

    // Loading refuses while a recording runs.
    start_recording(app);
    load_take(app, 0);
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    stop_recording(app);
}

TEST_F(TakesTest, PlayAlongIsPublishedOnlyWhenItChanges) {
    fill();
    new_take(app);
    fill();
    new_take(app);
    app.selected_takes = {2};
    publish_play_along(app);
    auto voices = [&] {
        std::lock_guard lock(app.engine.shared->voices.mutex);
        return app.engine.shared->voices.value;
    };
    const auto first = voices();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0], app.takes[1]->doc);
    publish_play_along(app);
    EXPECT_EQ(voices(), first);  // same list: the engine's lock is not touched
    EXPECT_FALSE(app.engine.shared->play_along_recording.load());
    start_recording(app);
    EXPECT_TRUE(app.engine.shared->play_along_recording.load());
    stop_recording(app);
    delete_take(app, 1);
    publish_play_along(app);
    EXPECT_TRUE(voices()->empty());
}

TEST_F(TakesTest, UnsavedAudioAnywhere) {
    EXPECT_FALSE(has_unsaved_takes(app));
    app.dirty = true;  // no audio: nothing to lose
    EXPECT_FALSE(has_unsaved_takes(app));
    fill();
    new_take(app);
    EXPECT_TRUE(has_unsaved_takes(app));
    app.takes[0]->dirty = false;
    EXPECT_FALSE(has_unsaved_takes(app));
}

}  // namespace
}  // namespace dz
