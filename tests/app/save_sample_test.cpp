/*
 * Saves a small stereo document through two entry points and checks the files on disk together
 * with the window's state. save_sample goes through the file panel and reports a failure in a
 * dialog, while save_sample_to takes a path and returns an outcome. In both, the first flag asks
 * for 24-bit audio and the second asks to quit once the save has fully succeeded. The WAV is put
 * in place before its .plx sidecar, so the tests tell apart a save that wrote nothing from one
 * that wrote only the audio. Failures are provoked with real folders standing where a file has to
 * go.
 */
#include "app/save_sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../prefs/temp_folder.h"
#include "app/dispatch_dialog.h"
#include "prefs/sidecar.h"
#include "support/test_app.h"

namespace dz {
namespace {

// Every name below `folder`.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Relative names in a sorted set make two snapshots comparable whatever order the iterator
        // visits the entries in.
        names.insert(entry.path().lexically_relative(folder).string());
    }
    return names;
}

class SaveSample : public TestApp {
protected:
    SaveSample() {
        // The folder member is built after the TestApp base but before this body runs, so its path
        // can first be used here.
        fakes.paths.config = folder / "cfg";
        auto d = make_doc(2, 4);
        d->title = "Kick 01";
        d->depth = Depth::Float32;
        set_doc(d);
        // Starts dirty so that a test can see whether a save cleared the flag or left it alone.
        app.dirty = true;
    }
    TempFolder folder;
};

TEST_F(SaveSample, PanelOffersTheTitleAndTheLastFolder) {
    app.save_sample(false, false);  // cancelled: nothing changes
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    const FilePanel& panel = fakes.file_panels.calls()[0].panel;
    EXPECT_EQ(fakes.file_panels.calls()[0].kind, PanelKind::SaveFile);
    EXPECT_EQ(panel.file_name, "Kick 01.wav");
    EXPECT_EQ(panel.title, "Save sample");
    ASSERT_EQ(panel.filters.size(), 1u);
    EXPECT_EQ(panel.filters[0], (FileFilter{"Microsoft wave file (*.wav)", {"wav"}}));
    EXPECT_FALSE(panel.directory);
    EXPECT_TRUE(app.dirty);
    EXPECT_TRUE(app.recent.empty());

    // Without a title the proposed name falls back to sample.wav, not to the current file's name
    // "take". The directory does come from the current path, even though "old" was not created on
    // disk.
    app.doc->title.clear();
    app.sample_path = folder / "old/take.wav";
    app.save_sample(false, false);
    EXPECT_EQ(fakes.file_panels.calls()[1].panel.file_name, "sample.wav");
    EXPECT_EQ(fakes.file_panels.calls()[1].panel.directory, folder / "old");

    app.save_sample(true, false);
    EXPECT_EQ(fakes.file_panels.calls()[2].panel.title, "Save sample as 24Bit .wav file");
}

TEST_F(SaveSample, WritesWavThenSidecar) {
    // An extension of .wave is accepted as it stands, and the sidecar's name replaces it:
    // loop.wave gives loop.plx.
    fakes.file_panels.answer(folder / "loop.wave");
    app.bpm = 98.5f;
    app.beats_per_bar = 3;
    app.save_sample(false, true);
    EXPECT_TRUE(std::filesystem::exists(folder / "loop.wave"));
    EXPECT_FALSE(std::filesystem::exists(folder / "loop.plx.tmp"));
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.sample_path, folder / "loop.wave");
    EXPECT_EQ(app.recent, (std::vector<std::string>{folder / "loop.wave"}));
    EXPECT_EQ(app.status.text, "Saved loop.wave and loop.plx");
    EXPECT_TRUE(app.quit_requested);
    // The whole text is compared, so key order, indentation and number format are all pinned. The
    // length counts frames: 2 channels of 4 frames give 4, not 8. The window's bpm and
    // beats_per_bar go to the top level, while the tempo under meta stays at 120.0 despite the
    // 98.5 set above.
    EXPECT_EQ(TempFolder::read(folder / "loop.plx"), R"({
  "format": "dezoruv-sample",
  "version": 1,
  "len": 4,
  "rate": 44100,
  "bpm": 98.5,
  "beats_per_bar": 3,
  "meta": {
    "title": "Kick 01",
    "comments": "",
    "filename": "",
    "rate": 44100,
    "depth": "Float32",
    "tempo": 120.0,
    "beats": 0.0,
    "tempo_synced": false,
    "downbeat": null,
    "loops": [],
    "frozen": false,
    "markers": []
  }
})");
    // The sidecar belongs to the audio just written.
    Doc reread = *app.doc;
    EXPECT_EQ(read_sidecar(folder / "loop.wave", reread).kind, SidecarResult::Kind::Applied);
}

TEST_F(SaveSample, TwentyFourBitKeepsTheDocumentDepth) {
    auto outcome = save_sample_to(app, folder / "deep.wav", true, false);
    ASSERT_TRUE(outcome.sidecar_written) << outcome.message.value_or("");
    const std::string wav = TempFolder::read(folder / "deep.wav");
    // The bits-per-sample field is two bytes, 34 and 35: 12 bytes of RIFF header, 8 of chunk
    // header, then 14 into the format data. It is little-endian, so the low byte at 34 holds the
    // 24.
    ASSERT_GT(wav.size(), 36u);
    EXPECT_EQ(static_cast<unsigned char>(wav[34]), 24);  // bits per sample
    // The 24-bit choice applies to the written audio alone; the document and the depth recorded in
    // its sidecar remain Float32.
    EXPECT_EQ(app.doc->depth, Depth::Float32);
    EXPECT_NE(TempFolder::read(folder / "deep.plx").find("\"depth\": \"Float32\""),
              std::string::npos);
}

TEST_F(SaveSample, NameAlwaysEndsInWav) {
    // The extension is matched without regard to case, and any other one is kept with .wav added
    // after it, so take.plx becomes take.plx.wav.
    EXPECT_EQ(wav_path_for_save("/a/take"), "/a/take.wav");
    EXPECT_EQ(wav_path_for_save("/a/take.WAV"), "/a/take.WAV");
    EXPECT_EQ(wav_path_for_save("/a/loop.wave"), "/a/loop.wave");
    EXPECT_EQ(wav_path_for_save("/a/take.plx"), "/a/take.plx.wav");
    // A name that would make the sidecar replace the audio gets its own WAV name.
    auto outcome = save_sample_to(app, folder / "take.plx", false, false);
    EXPECT_TRUE(outcome.sidecar_written);
    EXPECT_EQ(outcome.wav_path, folder / "take.plx.wav");
    // Only the last extension is swapped for the sidecar, so take.plx.wav pairs with take.plx.plx
    // and the two names stay distinct.
    EXPECT_TRUE(std::filesystem::exists(folder / "take.plx.plx"));
    EXPECT_EQ(TempFolder::read(folder / "take.plx.wav").substr(0, 4), "RIFF");
}

TEST_F(SaveSample, FailureOpensTheMessageDialog) {
    std::filesystem::create_directory(folder / "x.plx");
    fakes.file_panels.answer(folder / "x.wav");
    app.save_sample(false, true);
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Saved x.wav, but could not save its .plx file: Is a directory");
    // Quitting was requested, but a half-finished save withholds it so the message can be seen.
    EXPECT_FALSE(app.quit_requested);
}

TEST_F(SaveSample, WavFailureChangesNothing) {
    // No folder there; a folder under the WAV's name, which its rename cannot replace.
    std::filesystem::create_directories(folder / "taken.wav/inside");
    for (const char* name : {"missing/x.wav", "taken.wav"}) {
        SCOPED_TRACE(name);
        // Taken afresh for each case and recursively, so a leftover temporary file or a newly made
        // folder would show up as a difference.
        const auto before = names_in(folder.path());
        auto outcome = save_sample_to(app, folder / name, false, true);
        EXPECT_FALSE(outcome.wav_written);
        ASSERT_TRUE(outcome.message);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the rest of the text is left open.
        EXPECT_EQ(outcome.message->rfind("Save failed: ", 0), 0u) << *outcome.message;
        EXPECT_EQ(names_in(folder.path()), before);
        EXPECT_TRUE(app.dirty);
        EXPECT_FALSE(app.sample_path);
        EXPECT_TRUE(app.recent.empty());
        EXPECT_FALSE(app.quit_requested);
    }
}

// Markers and settings past what a sidecar may hold (what the load reads) refuse the save
// before anything is written: the WAV would load without them.
TEST_F(SaveSample, MarkersPastWhatASidecarHoldsRefuseTheSaveAndWriteNothing) {
    // 1 << 20 is 1048576 bytes, the 1 MiB named in the message. The comments alone fill it, so the
    // JSON around them is what takes the sidecar past the bound.
    constexpr std::size_t kBound = 1 << 20;
    app.doc->comments.assign(kBound, 'x');
    auto outcome = save_sample_to(app, folder / "x.wav", false, true, kBound);
    EXPECT_FALSE(outcome.wav_written);
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(*outcome.message, "Save failed: the markers and settings are more than a .plx file may hold (1 MiB)");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_TRUE(app.dirty);
    EXPECT_FALSE(app.sample_path);
    EXPECT_TRUE(app.recent.empty());
    EXPECT_FALSE(app.quit_requested);
}

TEST_F(SaveSample, SidecarFailureStillCountsAsSaved) {
    std::filesystem::create_directory(folder / "x.plx");  // the rename cannot replace a folder
    auto outcome = save_sample_to(app, folder / "x.wav", false, true);
    EXPECT_TRUE(outcome.wav_written);
    // A message does not by itself mean that nothing was saved: here it comes with wav_written
    // true, so callers need both flags.
    EXPECT_FALSE(outcome.sidecar_written);
    EXPECT_EQ(outcome.message, "Saved x.wav, but could not save its .plx file: Is a directory");
    EXPECT_FALSE(std::filesystem::exists(folder / "x.plx.tmp"));  // a save that fails leaves nothing it made
    // The new audio is already in place, so the path, the recent list and the dirty flag change as
    // after a full save.
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.sample_path, folder / "x.wav");
    EXPECT_EQ(app.recent.front(), folder / "x.wav");
    EXPECT_FALSE(app.quit_requested);  // a save asked for on closing does not close
}

}  // namespace
}  // namespace dz
