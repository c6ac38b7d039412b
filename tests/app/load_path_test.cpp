/*
 * Drives load_path and open_with_panel against real files in a temporary folder, then compares the
 * window state with what a load should leave behind. Helpers write the WAV files and the sidecars
 * with their markers; the load under test reads them back from disk. A load reports in two ways: a
 * quiet outcome, usually with a status text, or an outcome carrying an error message or a
 * question. The tests check both, since a failed load has to leave the status and the document as
 * they were. The name-to-tempo rule has a table of its own and needs no files.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/load_path.h"
#include "io/wav_writer.h"
#include "prefs/sidecar.h"
#include "support/test_app.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

// Gives each test its own folder, with the config path inside it. Files from one test therefore
// can't turn up in another.
class LoadPathTest : public TestApp {
protected:
    LoadPathTest() { fakes.paths.config = dir + "/config"; }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Writes a WAV of `frames` frames (two channels, 22050 Hz) and returns its path.
    std::string wav(const std::string& name, std::size_t frames = 500) const {
        const DocPtr doc = make_doc(2, frames, 22050);
        const std::string p = path(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
        // function that returns a string.
        EXPECT_TRUE(
            write_wav(p, 22050, std::span<const Channel>(doc->channels), WavFormat::float32()));
        return p;
    }

    // Writes a sidecar for the audio at `audio` (500 frames at 22050 Hz) with two markers.
    void sidecar(const std::string& audio, float bpm, std::uint32_t beats_per_bar,
                 std::size_t frames = 500) const {
        // A changed copy of the document supplies the markers. Passing a `frames` count other than
        // the audio's own produces a sidecar that no longer matches it. A failing ASSERT here
        // leaves only this helper, and the test goes on.
        Doc doc = *make_doc(2, frames, 22050);
        doc.markers = {make_marker(10, std::nullopt, "A"), make_marker(50, 90, "B")};
        ASSERT_TRUE(write_sidecar(audio, SampleFile::for_doc(doc, bpm, beats_per_bar)));
    }

    test::TempFolder folder{"dz-load"};
    // Must stay below `folder`: members are initialised in the order of declaration, and this one
    // reads the folder's path.
    std::string dir = folder.path().string();
};

// A tempo is a whole number from 20 to 999 directly before "bpm" in any case, with spaces allowed
// between them. Digits are taken as one run, so "1200bpm" is not read as 200, and "120.5bpm" gives
// neither 120 nor 5. A number out of range doesn't end the search: "15bpm 140bpm" gives 140.
TEST(TempoFromName, Table) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> tempo;
    };
    for (const Case& c : {
             Case{"Drums 120bpm", 120},
             Case{"Drums 95 BPM", 95},
             Case{"Bass_128_bpm", std::nullopt},
             Case{"1200bpm", std::nullopt},
             Case{"take 15bpm", std::nullopt},
             Case{"15bpm 140bpm", 140},
             Case{"Loop 120.5bpm", std::nullopt},
             Case{"bpm120", std::nullopt},
             Case{"Pad 90   Bpm", 90},
             Case{"Über 100bpM", 100},
             Case{"99 bp", std::nullopt},
             Case{"", std::nullopt},
             Case{"20bpm", 20},
             Case{"999bpm", 999},
         }) {
        EXPECT_EQ(tempo_from_name(c.name), c.tempo) << c.name;
    }
}

TEST_F(LoadPathTest, IntoAFreshWindowKeepsNoUndoStepAndTakesTheNameTempo) {
    // Playhead, playback and selection are set first so that the load has something to reset.
    set_playhead(77.0);
    app.engine.shared->playing.store(true);
    app.selection = Selection{0, 0};
    const std::string p = wav("Drums 120bpm.wav", 500);
    const auto outcome = load_path(app, p);
    EXPECT_TRUE(outcome.quiet());
    EXPECT_EQ(app.status.text, "Loaded Drums 120bpm.wav (tempo set to 120 BPM from the file name)");
    EXPECT_EQ(app.bpm, 120.0f);
    EXPECT_EQ(app.doc->tempo, 120.0f);
    EXPECT_EQ(app.doc->length(), 500u);
    EXPECT_EQ(app.doc->title, "Drums 120bpm");
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_FALSE(app.selection);
    EXPECT_FALSE(app.dirty);
    EXPECT_FALSE(app.engine.shared->playing.load());
    EXPECT_EQ(app.engine.shared->play_pos.load(), 0.0);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 500.0);
    EXPECT_EQ(app.sample_path, p);
    // An ASSERT, since front() on an empty list is undefined.
    ASSERT_FALSE(app.recent.empty());
    EXPECT_EQ(app.recent.front(), p);

    // Loading again from the window's own sample path (the text the load replaces).
    EXPECT_TRUE(load_path(app, *app.sample_path).quiet());
    EXPECT_EQ(app.sample_path, p);
    EXPECT_EQ(app.recent.front(), p);
    // Loading the same path twice leaves one entry, not two.
    EXPECT_EQ(app.recent.size(), 1u);
}

TEST_F(LoadPathTest, OverALoadedSampleRecordsTheUndoStepAndKeepsTheTempo) {
    set_doc(make_doc(1, 1000));
    const DocPtr before = app.doc;
    app.bpm = 133.0f;
    app.beats_per_bar = 3;
    // A redo step is planted so that the test can see the load clear it.
    app.redo_stack.push_back(UndoStep{"x", before, std::nullopt});
    app.project_path = "/somewhere/P.dezoruv";
    const std::string p = wav("plain.wav", 10);
    EXPECT_TRUE(load_path(app, p).quiet());
    EXPECT_EQ(app.status.text, "Loaded plain.wav");
    // "plain" holds no tempo and there is no sidecar, so both values set above survive.
    EXPECT_EQ(app.bpm, 133.0f);
    EXPECT_EQ(app.beats_per_bar, 3u);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Load sample");
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_EQ(app.view_len, 16.0);  // a sample shorter than 16 frames
    EXPECT_EQ(app.project_path, "/somewhere/P.dezoruv");
    app.undo();
    // One channel and 1000 frames can only be the earlier document; the loaded one has two
    // channels and 10 frames.
    EXPECT_EQ(app.doc->channel_count(), 1u);
    EXPECT_EQ(app.doc->length(), 1000u);
}

TEST_F(LoadPathTest, SidecarNextToTheAudioAndOnItsOwn) {
    const std::string p = wav("Loop 90bpm.wav");
    sidecar(p, 140.0f, 48);
    EXPECT_TRUE(load_path(app, p).quiet());
    EXPECT_EQ(app.status.text, "Loaded Loop 90bpm.wav with its markers and settings");
    EXPECT_EQ(app.bpm, 140.0f);  // the sidecar wins over the name
    // Beats per bar end up within 1 to 32: the 48 written above comes back as 32, and the 0
    // written below comes back as 1.
    EXPECT_EQ(app.beats_per_bar, 32u);
    EXPECT_TRUE(app.had_markers);
    EXPECT_TRUE(app.show_regions);
    EXPECT_EQ(app.doc->markers.size(), 2u);

    // The sidecar opened on its own loads the audio beside it, and reads the sidecar again.
    const std::string q = wav("song.WAV");
    sidecar(q, 100.0f, 0);
    app.show_regions = false;
    // Neither extension has to be lower case: "song.PLX" leads to "song.WAV".
    EXPECT_TRUE(load_path(app, path("song.PLX")).quiet());
    EXPECT_EQ(app.status.text, "Loaded song.WAV with its markers and settings");
    EXPECT_EQ(app.sample_path, q);
    EXPECT_EQ(app.beats_per_bar, 1u);

    // A sidecar that does not match the audio: a warning, and the name's tempo still applies.
    const std::string r = wav("Beat 128 bpm.wav");
    // Written for 499 frames while the audio has 500, which is enough for the sidecar to be
    // refused.
    sidecar(r, 100.0f, 4, 499);
    EXPECT_TRUE(load_path(app, r).quiet());
    EXPECT_EQ(app.status.text,
              "Loaded Beat 128 bpm.wav. Beat 128 bpm.plx does not match this audio any more (it "
              "was changed outside Dezoruv), so its markers and settings were left out");
    // 128 comes from the name; the refused sidecar and the load before it both had 100.
    EXPECT_EQ(app.bpm, 128.0f);
    EXPECT_TRUE(app.doc->markers.empty());
}

TEST_F(LoadPathTest, SidecarWithoutAudioAndFoldersInTheWay) {
    // A folder with the audio's name doesn't count as the audio, so the sidecar is reported as
    // having none.
    std::filesystem::create_directories(path("a.wav"));
    std::ofstream(path("a.plx")) << "{}";
    const auto missing = load_path(app, path("a.plx"));
    ASSERT_TRUE(missing.message);
    EXPECT_EQ(*missing.message, "Could not find a.wav next to " + path("a.plx"));
    EXPECT_EQ(app.status.text, "");

    // A folder named .wave qualifies, then fails to decode.
    std::filesystem::create_directories(path("a.wave"));
    const auto folder = load_path(app, path("a.plx"));
    ASSERT_TRUE(folder.message);
    // rfind with position 0 tests for a prefix; the reason after it comes from the decoder and is
    // left open.
    EXPECT_EQ(folder.message->rfind("Could not open " + path("a.wave") + ": ", 0), 0u)
        << *folder.message;
}

TEST_F(LoadPathTest, UndecodableFileChangesNothing) {
    set_doc(make_doc(2, 100));
    const DocPtr before = app.doc;
    app.set_status("before");
    std::ofstream(path("bad.wav")) << "RIFF\x10\0\0\0WAVEjunk";
    const auto outcome = load_path(app, path("bad.wav"));
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->rfind("Could not open " + path("bad.wav") + ": ", 0), 0u);
    EXPECT_GT(outcome.message->size(), ("Could not open " + path("bad.wav") + ": ").size());
    EXPECT_EQ(app.doc, before);
    EXPECT_EQ(app.status.text, "before");
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.recent.empty());

    const auto absent = load_path(app, path("absent.flac"));
    ASSERT_TRUE(absent.message);
    EXPECT_EQ(absent.message->rfind("Could not open " + path("absent.flac") + ": ", 0), 0u);
}

TEST_F(LoadPathTest, RefusedWhileCapturingOrPunchingIn) {
    set_doc(make_doc(2, 100));
    const DocPtr before = app.doc;
    const std::string p = wav("x.wav");
    app.capturing = true;
    EXPECT_TRUE(load_path(app, p).quiet());
    EXPECT_EQ(app.status.text, "Stop recording first");
    EXPECT_EQ(app.doc, before);
    app.capturing = false;
    app.punch_audio.emplace();
    // No such project was ever written, so getting this status and no open error shows that the
    // refusal comes before the file is touched.
    EXPECT_TRUE(load_path(app, path("P.dezoruv")).quiet());
    EXPECT_EQ(app.status.text, "Stop recording first");
    EXPECT_EQ(app.doc, before);
    app.punch_audio.reset();
}

TEST_F(LoadPathTest, UnsavedLargeSampleWithoutUndoAsksFirst) {
    // At four bytes a sample this is 16,800,000 bytes, just over the 16,777,216 of 16 MiB. The
    // question needs this size together with unsaved changes and `undo_large` off.
    set_doc(make_doc(1, 4'200'000));  // above 16 MiB of audio
    app.dirty = true;
    app.undo_large = false;
    app.undo_stack.push_back(UndoStep{"old", make_doc(1, 10), std::nullopt});
    const DocPtr before = app.doc;
    const std::string p = wav("x.wav");
    const auto asked = load_path(app, p);
    ASSERT_TRUE(asked.confirm);
    EXPECT_EQ(asked.confirm->text, "Discard the current sample?");
    // The action carries the path, so confirming can repeat the same load without asking for the
    // file again.
    EXPECT_EQ(asked.confirm->action, Action::load_path_confirmed(p));
    EXPECT_TRUE(asked.confirm->action.load_confirmed());
    EXPECT_EQ(app.doc, before);

    EXPECT_TRUE(load_path(app, p, true).quiet());
    EXPECT_EQ(app.doc->length(), 500u);
    // The older step goes as well: undoing to it would skip the sample that was lost.
    EXPECT_TRUE(app.undo_stack.empty());  // the large sample's step could not be kept

    // A saved large sample, or one whose undo step is kept, loads without asking.
    set_doc(make_doc(1, 4'200'000));
    app.dirty = true;
    app.undo_large = true;
    EXPECT_TRUE(load_path(app, p).quiet());
    // Still unsaved, but the large sample can be brought back by undo, so there is nothing to ask.
    EXPECT_EQ(app.undo_stack.size(), 1u);
}

TEST_F(LoadPathTest, OpenPanelHandsTheChoiceOn) {
    const std::string p = wav("panel.wav");
    // Two scripted answers, used in order: the first panel is cancelled and changes nothing, the
    // second returns the file.
    fakes.file_panels.cancel().answer(p);
    EXPECT_TRUE(open_with_panel(app).quiet());
    EXPECT_EQ(app.status.text, "");
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    const auto& call = fakes.file_panels.calls()[0];
    EXPECT_EQ(call.kind, PanelKind::OpenFile);
    EXPECT_EQ(call.panel.title, "Load sample");
    ASSERT_EQ(call.panel.filters.size(), 1u);
    EXPECT_EQ(call.panel.filters[0].label, "Audio and projects");
    EXPECT_EQ(call.panel.filters[0].extensions,
              (std::vector<std::string>{"wav", "mp3", "ogg", "flac", "dezoruv", "divu", "plx"}));
    EXPECT_TRUE(open_with_panel(app).quiet());
    EXPECT_EQ(app.status.text, "Loaded panel.wav");
}

// The files hold plain text, so the project error shows that the extension alone sent them to the
// project reader and not to the audio decoder.
TEST_F(LoadPathTest, ProjectExtensionsInAnyCaseOpenAsProjects) {
    for (const char* name : {"song.DEZORUV", "song.Divu"}) {
        std::ofstream(path(name)) << "not a project";
        const auto outcome = load_path(app, path(name));
        ASSERT_TRUE(outcome.message) << name;
        EXPECT_EQ(*outcome.message,
                  "Could not open " + path(name) + ": This is not a Dezoruv project file");
    }
}

}  // namespace
}  // namespace dz
