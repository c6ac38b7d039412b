// The application creator with fakes: no window, no device unless a test scripts one.
#include "app/creator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch_dialog.h"
#include "io/wav_writer.h"
#include "openfile/open_files.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// Runs create_app against fake services and checks the AppState it returns: document, status text,
// device lists, preferences and any startup dialog. A test first writes the files it needs into a
// temporary folder and scripts audio devices if it wants them, and only then creates the app,
// because those inputs are read during creation. SetUp points the config path of the fakes into
// that folder, and TearDown checks the invariants of whatever app the test left in the fixture.
class CreatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder.path();
        fs::create_directories(dir / "config");
        fakes.paths.config = (dir / "config").string();
    }
    void TearDown() override {
        // The pointer is still null if a test stops before create_app, so the invariants are
        // checked only when there is an app.
        if (app) {
            EXPECT_TRUE(check_invariants(*app));
        }
        app.reset();
    }
    // Writes a stereo 16-bit WAV at 48 kHz with every sample at 0.25 and returns its path in the
    // form a command-line word takes. A failed write marks the test as failed but still returns
    // the path.
    std::string write_sample(const std::string& name, std::size_t frames) {
        const std::vector<std::vector<float>> channels(2, std::vector<float>(frames, 0.25f));
        const fs::path path = dir / name;
        EXPECT_TRUE(write_wav(path, 48000, channels, WavFormat::int16()).ok());
        return path.string();
    }

    // Members are destroyed in reverse order of declaration, so app must stay below the fakes it
    // is built from, and the folder goes last.
    test::TempFolder folder{"dz-creator"};
    fs::path dir;
    TestServices fakes;
    std::unique_ptr<AppState> app;
};

TEST_F(CreatorTest, WithoutOutputDeviceTheEngineReasonReplacesTheLoadMessage) {
    const std::string path = write_sample("Kick.wav", 4800);
    // The first word stands for the program name, the second is the path to load, and the third
    // must have no effect.
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv", path, "ignored-word"}, std::nullopt, true, nullptr});

    EXPECT_EQ(app->doc->title, "Kick");
    EXPECT_EQ(app->doc->length(), 4800u);
    EXPECT_EQ(app->doc->sample_rate, 48000u);
    // No device is scripted, so the engine's reason is what remains in the status line, although
    // the file did load.
    EXPECT_EQ(app->status.text, "No audio output device found");
    EXPECT_EQ(app->status.set_at, fakes.clock.monotonic);
    EXPECT_FALSE(app->engine.has_output());
    // The loaded sample is the one the engine plays.
    EXPECT_EQ(app->engine.shared->published_doc(), app->doc);
    EXPECT_FALSE(app->placed_beside_peer);
    EXPECT_TRUE(app->dark_theme);
}

TEST_F(CreatorTest, WithAnOutputDeviceTheLoadReportsAndDevicesAreListed) {
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Card"));
    fakes.audio_host.default_output = "Card";
    fakes.audio_host.default_input = "Card";
    const std::string path = write_sample("Loop 95 BPM.wav", 1000);
    // The pair is a window position; giving one is what makes placed_beside_peer true below, where
    // the test above passes nullopt and expects false.
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv", path}, std::pair(10.0f, 20.0f), false, nullptr});

    EXPECT_TRUE(app->engine.has_output());
    EXPECT_EQ(app->input_devices, std::vector<std::string>{"Card"});
    EXPECT_TRUE(app->output_devices.empty());  // listed only when Preferences open
    EXPECT_EQ(app->doc->title, "Loop 95 BPM");
    // Only one word of the message is required, so the rest of its wording may change freely.
    EXPECT_NE(app->status.text.find("Loaded"), std::string::npos) << app->status.text;
    EXPECT_TRUE(app->placed_beside_peer);
    EXPECT_FALSE(app->dark_theme);
}

TEST_F(CreatorTest, WithoutArgumentsTheFreshStateStands) {
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv"}, std::nullopt, true, nullptr});
    const AppState& a = *app;
    EXPECT_EQ(a.doc->title, "Recording 01");
    EXPECT_EQ(a.doc->channels.size(), 2u);
    EXPECT_EQ(a.doc->length(), 0u);
    EXPECT_EQ(a.doc->sample_rate, 44100u);
    EXPECT_EQ(a.doc->revision, 0u);
    EXPECT_EQ(a.view_start, 0.0);
    // Five seconds at the fresh document's rate: 5 × 44100 = 220500 samples, although the document
    // itself is empty.
    EXPECT_EQ(a.view_len, 220500.0);
    EXPECT_EQ(a.bpm, 120.0f);
    EXPECT_EQ(a.beats_per_bar, 4u);
    EXPECT_TRUE(a.undo_large);
    EXPECT_TRUE(a.smooth);
    EXPECT_TRUE(a.auto_scroll);
    EXPECT_TRUE(a.show_loop);
    EXPECT_FALSE(a.show_regions);
    EXPECT_FALSE(a.dirty);
    EXPECT_EQ(a.time_fmt, TimeFormat::Bars);
    EXPECT_EQ(a.display, DisplayMode::Waveform);
    EXPECT_EQ(a.spec.bands, 1024u);
    EXPECT_EQ(a.rec_append_restore, 2);
    EXPECT_EQ(a.rec_threshold, 0.05f);
    EXPECT_EQ(a.preroll_value, 1.0);
    EXPECT_EQ(a.preroll_unit, TimeUnit::Bars);
    EXPECT_TRUE(a.postroll_same);
    EXPECT_TRUE(a.tape_effect);
    EXPECT_TRUE(a.check_updates);
    EXPECT_EQ(a.current_take_no, 1u);
    EXPECT_EQ(a.next_take_no, 1u);
    EXPECT_EQ(a.shared_markers_rate, 44100u);
    EXPECT_EQ(a.applied_theme, 2);
    EXPECT_EQ(a.peer_scan_at, fakes.clock.monotonic - 10.0);
    EXPECT_FALSE(a.pending_dialog);
    EXPECT_TRUE(a.status.text.size() > 0);  // no output device in the fake
    const EngineShared& e = *a.engine.shared;
    EXPECT_EQ(e.input_gain.load(), 1.0f);
    EXPECT_EQ(e.monitor_target.load(), 160u);
    EXPECT_EQ(e.speed.load(), 1.0f);
    EXPECT_EQ(e.click_bpm.load(), 120.0f);
    EXPECT_EQ(e.click_beats_per_bar.load(), 4u);
    EXPECT_TRUE(e.tape.load());
    EXPECT_EQ(a.engine.buffer_frames, 128u);
}

TEST_F(CreatorTest, PreferencesAndRecentListAreRead) {
    {
        // Both streams close at the end of this block, which flushes them to disk before
        // create_app reads the files.
        std::ofstream prefs(dir / "config" / "settings.json");
        prefs << "{\n  \"preroll_value\": 2.0,\n  \"preroll_unit\": \"Bars\",\n  \"tape_effect\": false\n}\n";
        std::ofstream recent(dir / "config" / "recent.txt");
        recent << (dir / "a.wav").string() << "\n" << (dir / "gone.wav").string() << "\n"
               << (dir / "b.wav").string() << "\n";
    }
    // Only a.wav and b.wav are created. gone.wav is listed between them but never written, so the
    // expected list also shows that the order of the survivors is kept.
    write_sample("a.wav", 10);
    write_sample("b.wav", 10);
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv"}, std::nullopt, true, nullptr});
    EXPECT_EQ(app->preroll_value, 2.0);
    EXPECT_EQ(app->preroll_unit, TimeUnit::Bars);
    EXPECT_FALSE(app->tape_effect);
    // Paths that are gone are left out.
    EXPECT_EQ(app->recent, (std::vector<std::string>{(dir / "a.wav").string(), (dir / "b.wav").string()}));
}

TEST_F(CreatorTest, AnUnreadableArgumentOpensTheMessageCard) {
    // With an output device present, the unreadable file is the only thing that goes wrong in this
    // start.
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Card"));
    fakes.audio_host.default_output = "Card";
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv", (dir / "missing.wav").string()}, std::nullopt, true, nullptr});
    EXPECT_EQ(app->doc->title, "Recording 01");
    ASSERT_TRUE(app->pending_dialog);
    // The typed get yields a null pointer for another kind of dialog, so the pointer is asserted
    // before its text is read.
    const auto* message = app->pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check; the file name and reason after it are left open.
    EXPECT_EQ(message->text.rfind("Could not open ", 0), 0u) << message->text;
}

TEST_F(CreatorTest, HandedOverPathsWakeTheWindowOnceTheCreatorRan) {
    // The queue keeps the first handle it is given for the whole process.
    auto repaint = std::make_shared<FakeRepaint>();
    app = create_app(fakes.services(), CreatorOptions{{"dezoruv"}, std::nullopt, true, repaint});
    pending_open_files().hand_over(std::string("/nowhere/a.wav"));
    // If an earlier creation in the same process had supplied a handle, that one would be woken
    // instead and this count would stay 0. The other tests here pass nullptr for that reason to
    // hold.
    EXPECT_EQ(repaint->now_count.load(), 1);
    EXPECT_EQ(pending_open_files().take_all(), std::vector<std::string>{"/nowhere/a.wav"});
}

}  // namespace
}  // namespace dz
