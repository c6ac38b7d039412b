#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/recording.h"
#include "app/takes_list.h"
#include "io/audio_file.h"
#include "recording_test_util.h"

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
