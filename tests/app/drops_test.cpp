/*
 * Checks what dropping audio files on the window does under the different modifier keys. The tests
 * write small WAV files into a temporary folder, hand them to the drop handler as one frame's
 * input, and then look at the document, its markers, the undo history and the status line. Shift
 * appends to the sample, Alt overwrites from the selection or the playhead, and a plain drop opens
 * the files. Recording and the mini window block drops.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch_dialog.h"
#include "app/drops.h"
#include "io/audio_file.h"
#include "io/wav_writer.h"
#include "support/test_app.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kShift{.shift = true};

class DropsTest : public TestApp {
protected:
    // The configuration path is moved into the temporary folder, so that whatever a test stores
    // there stays out of the user's own settings.
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        fakes.paths.config = dir + "/config";
    }
    // A mono WAV of `frames` frames of 0.5 at `rate`.
    std::string wav(const std::string& name, std::size_t frames, std::uint32_t rate) {
        const std::string path = dir + "/" + name;
        std::vector<std::vector<float>> channels{std::vector<float>(frames, 0.5f)};
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(write_wav(path, rate, channels, WavFormat::float32()).ok());
        return path;
    }
    // Calls the handler directly with a single frame's input; the other input fields keep their
    // defaults.
    void drop(std::vector<std::string> paths, Modifiers held) {
        FrameInput input;
        input.dropped_files = std::move(paths);
        input.modifiers = held;
        handle_dropped_files(app, input);
    }
    // A stereo sample of `frames` zeros at 8000 Hz, clean, with a marker at 10.
    void zeros(std::size_t frames) {
        auto d = std::make_shared<Doc>();
        d->sample_rate = 8000;
        d->channels = {Channel(std::vector<float>(frames)), Channel(std::vector<float>(frames))};
        d->markers = {make_marker(10, std::nullopt, "Start")};
        set_doc(d);
    }
    // Returns the first match or null. The pointer belongs to the current document, so look the
    // marker up again after another drop.
    const Marker* marker_named(const std::string& name) const {
        for (const Marker& m : app.doc->markers)
            if (m.name == name) return &m;
        return nullptr;
    }
    test::TempFolder folder{"dz-drops"};
    // Must stay below folder: members are initialised in the order they are declared, and this one
    // reads the folder's path.
    std::string dir = folder.path().string();
};

TEST_F(DropsTest, ShiftAppendsAtTheEndWithAMarkerAndOneUndoStep) {
    zeros(1000);
    const DocPtr before = app.doc;
    drop({wav("Kick.wav", 100, 8000)}, kShift);
    ASSERT_EQ(app.doc->length(), 1100u);
    EXPECT_EQ(app.doc->channels[1].size(), 1100u);  // the mono file fills both channels
    EXPECT_EQ(app.doc->channels[0][999], 0.0f);
    EXPECT_EQ(app.doc->channels[0][1000], 0.5f);
    EXPECT_EQ(app.doc->channels[1][1099], 0.5f);
    const Marker* m = marker_named("Kick");
    ASSERT_NE(m, nullptr);
    // The marker takes the file name without its extension and sits where the old audio ended.
    EXPECT_EQ(m->pos, 1000u);
    EXPECT_TRUE(m->is_point());
    EXPECT_EQ(m->purpose, Purpose::Basic);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Drop sample");
    // The step holds the earlier document itself, not a copy of it.
    EXPECT_EQ(app.undo_stack.back().doc, before);
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    EXPECT_EQ(app.doc->title, before->title);  // the sample stays the sample
}

TEST_F(DropsTest, AltOverwritesFromTheSelectionOrThePlayheadAfterResampling) {
    zeros(10000);
    const std::string clip = wav("Snare.wav", 100, 4000);  // 200 frames at 8000 Hz
    // The expected samples come from the same loader and rate conversion, so the test does not
    // depend on how the resampler computes its values.
    Result<Doc> expected = load_audio_file(clip);
    ASSERT_TRUE(expected.ok());
    expected->set_sample_rate(8000);
    const std::uint64_t n = expected->length();

    // Just the start of the selection counts. It spans 500 frames, yet no more than the clip's n
    // frames are replaced, which the zero at 2000 + n confirms.
    app.selection = Selection{2000, 2500};
    drop({clip}, kAlt);
    EXPECT_EQ(app.doc->length(), 10000u);  // overwritten, not inserted
    EXPECT_EQ(app.doc->channels[0][1999], 0.0f);
    for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(app.doc->channels[0][2000 + i], expected->channels[0][i]) << i;
    EXPECT_EQ(app.doc->channels[0][2000 + n], 0.0f);
    ASSERT_NE(marker_named("Snare"), nullptr);
    EXPECT_EQ(marker_named("Snare")->pos, 2000u);

    app.selection.reset();
    set_playhead(5000.0);
    drop({clip}, kAlt);
    EXPECT_EQ(app.doc->length(), 10000u);
    EXPECT_EQ(app.doc->channels[0][5000], expected->channels[0][0]);
    EXPECT_EQ(app.undo_stack.size(), 2u);
}

TEST_F(DropsTest, AltNearTheEndRemovesOnlyFramesThatExist) {
    zeros(1000);
    // From 950 there are 50 frames left, and the clip has 200: 1000 - 50 + 200 = 1150.
    set_playhead(950.0);
    drop({wav("Tail.wav", 200, 8000)}, kAlt);
    EXPECT_EQ(app.doc->length(), 1150u);  // 50 frames overwritten, 150 appended
    EXPECT_EQ(app.doc->channels[0][949], 0.0f);
    EXPECT_EQ(app.doc->channels[0][1149], 0.5f);
    EXPECT_EQ(marker_named("Start")->pos, 10u);

    set_playhead(5000.0);  // a playhead past the end splices at the end
    drop({wav("Past.wav", 10, 8000)}, kAlt);
    EXPECT_EQ(app.doc->length(), 1160u);
    EXPECT_EQ(marker_named("Past")->pos, 1150u);
}

TEST_F(DropsTest, ModifiedDropOnAnEmptySampleOpensTheFile) {
    // With nothing to append to, Shift acts like a plain drop: title and sample rate come from the
    // file, and neither a marker nor a drop step is made.
    drop({wav("Loop 1.wav", 300, 8000)}, kShift);
    EXPECT_EQ(app.doc->length(), 300u);
    EXPECT_EQ(app.doc->title, "Loop 1");
    EXPECT_EQ(app.doc->sample_rate, 8000u);
    EXPECT_TRUE(app.undo_stack.empty() || app.undo_stack.back().label != "Drop sample");
    EXPECT_EQ(marker_named("Loop 1"), nullptr);
}

TEST_F(DropsTest, PlainDropOpensEveryFileInOrder) {
    zeros(1000);
    drop({wav("A.wav", 10, 8000), wav("B.wav", 20, 8000)}, Modifiers{});
    // Both files are opened in turn, so the last one remains.
    EXPECT_EQ(app.doc->title, "B");
    EXPECT_EQ(app.doc->length(), 20u);
}

TEST_F(DropsTest, AnUnreadableFileShowsTheReadersTextAndTheNextOneFollows) {
    zeros(1000);
    const std::string broken = dir + "/Broken.wav";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // drop reads it.
    std::ofstream(broken) << "RIFF not really";
    drop({broken, wav("Good.wav", 10, 8000)}, kShift);
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, load_audio_file(broken).error());
    // The failure does not stop the rest: the good file still adds its 10 frames.
    EXPECT_EQ(app.doc->length(), 1010u);
    EXPECT_NE(marker_named("Good"), nullptr);
}

TEST_F(DropsTest, WhileRecordingAModifiedDropChangesNothingAndSaysWhy) {
    zeros(1000);
    const DocPtr before = app.doc;
    app.capturing = true;
    drop({wav("Kick.wav", 100, 8000)}, kShift);
    EXPECT_EQ(app.doc, before);
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    EXPECT_TRUE(app.undo_stack.empty());
    // Cleared so that the next check cannot pass on the earlier message.
    app.status.text.clear();
    drop({wav("Kick.wav", 100, 8000)}, Modifiers{});  // a plain drop says so as well
    EXPECT_EQ(app.doc, before);
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    app.capturing = false;
    // An engaged but empty punch buffer already counts as recording, even with capturing off.
    app.punch_audio.emplace();
    app.status.text.clear();
    drop({wav("Kick.wav", 100, 8000)}, kAlt);
    EXPECT_EQ(app.doc, before);
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    app.punch_audio.reset();
}

TEST_F(DropsTest, TheMiniWindowIgnoresDrops) {
    zeros(1000);
    const DocPtr before = app.doc;
    app.mini_mode = true;
    drop({wav("Kick.wav", 100, 8000)}, Modifiers{});
    drop({wav("Kick.wav", 100, 8000)}, kShift);
    EXPECT_EQ(app.doc, before);
}

TEST_F(DropsTest, ALargeSampleWithUndoForLargeSamplesOffClearsTheHistory) {
    zeros(2'200'000);  // 2 channels × 2.2 M frames × 4 bytes > 16 MiB
    app.undo_large = false;
    app.push_undo("Old");
    drop({wav("Kick.wav", 100, 8000)}, kShift);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.status.text, kUndoOffForLarge);
    // The drop itself still takes effect; what is lost is the way back.
    EXPECT_EQ(app.doc->length(), 2'200'100u);
}

}  // namespace
}  // namespace dz
