// Recordings in a process whose address space is limited as `ulimit -v` limits it, each run by
// the real frame in a fresh process of this test: the cap the recording takes at its start
// stops it before the system refuses its storage; with the cap out of the way, the storage the
// system refuses stops it all the same; either way every frame written stays, the channels end
// at one length, the status line says why and the take can be saved. An append whose copy of
// the sample does not fit ends with its message, the sample as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_update.h"
#include "app/project_commands.h"
#include "app/recording.h"
#include "app/save_sample.h"
#include "recording_test_util.h"
#include "project/project_file.h"
#include "support/address_space_limit.h"
#include "support/sanitizer_build.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// The child's scenario ("cap", "no cap", "punch", "punch, no cap", "punch at 2x, no cap",
// "append") and the folder it saves into.
constexpr const char* kChildScenario = "DZ_RECORD_LIMIT_SCENARIO";
constexpr const char* kChildFolder = "DZ_RECORD_LIMIT_FOLDER";
// The room above what the child maps when it sets its limit.
constexpr std::uint64_t kRoom = std::uint64_t{64} << 20;
constexpr std::size_t kBlock = 4800;  // 0.1 s at 48 kHz
constexpr const char* kProject = "Punch/Punch.dezoruv";

// What the child saw, as its exit status.
enum ChildEnd : int {
    Kept = 0,            // stopped by itself with the expected text, every frame kept, saved
    WrongText = 1,       // stopped, but the status line or the message says something else
    FramesLost = 2,      // channels of different lengths, or a frame missing or changed
    NotSaved = 3,        // the take could not be saved
    NoLimit = 4,         // the limit could not be set
    Escaped = 5,         // an exception left the frame: the program would have ended
    StillRecording = 6,  // it never stopped
    NotStarted = 7,
    SampleChanged = 8,   // an append that could not copy changed the sample or left its step
    Stuck = 9,           // a later frame, Stop or Cancel did not work, or a new recording did not
};

class RecordingMemoryLimit : public RecorderTest {
protected:
    void frame() {
        FrameInput input;
        update_frame(app, input, ui_);
    }

    // Every frame of the take holds what pump_counting sent, in every channel, from `first`.
    bool holds_every_frame(std::uint64_t first, std::uint64_t frames) const {
        for (const Channel& c : app.doc->channels)
            if (c.size() != first + frames) return false;
        return holds_counted(*app.doc, first, frames);
    }

    ChildEnd saved(const fs::path& folder) {
        const SaveSampleOutcome outcome = save_sample_to(app, (folder / "take.wav").string(), false, false);
        return outcome.wav_written && fs::file_size(folder / "take.wav") > 0 ? Kept : NotSaved;
    }

    // An Indefinite recording of blocks of input, a frame after each, until it stops by itself.
    ChildEnd record_until_stopped(bool lift_cap, const fs::path& folder) {
        frame();
        if (!test::limit_address_space(kRoom)) return NoLimit;
        start_recording(app);
        if (!app.recording) return NotStarted;
        if (lift_cap) recorder_state(app).memory_cap = std::numeric_limits<std::uint64_t>::max();
        for (int block = 0; block < 100000 && app.recording; ++block) {
            pump_counting(kBlock);
            frame();
        }
        if (app.recording) return StillRecording;
        const char* why = lift_cap ? kRecordingStoppedOutOfMemory : kRecordingStoppedForMemory;
        if (!app.status.text.starts_with(why)) return WrongText;
        // The cap keeps every block that arrived; the refused storage at most loses the block
        // it could not hold.
        const std::uint64_t length = app.doc->length();
        if (length + (lift_cap ? kBlock : 0) < counted_ || !holds_every_frame(0, length)) return FramesLost;
        return saved(folder);
    }

    // Shift+R on a sample longer than the room: its copy cannot be made.
    ChildEnd append_without_room() {
        set_doc(make_doc(2, kRoom / sizeof(float) * 5 / 8, 48000));  // 80 MiB of audio
        const DocPtr old = app.doc;
        frame();
        if (!test::limit_address_space(kRoom)) return NoLimit;
        record_append(app);
        if (!app.recording) return NotStarted;
        // The cap leaves the take no room beside the copy: it stops at once, and ends when the
        // workers give up.
        for (int block = 0; block < 2000 && app.recording; ++block) {
            if (fakes.audio_host.input_stream()) pump_counting(kBlock);
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (app.recording) return StillRecording;
        if (messages() != std::vector<std::string>{kAppendNoMemoryForCopy}) return WrongText;
        if (!app.undo_stack.empty() || app.doc->channels.size() != 2 ||
            !app.doc->channels[0].shares_buffer_with(old->channels[0]) ||
            !app.doc->channels[1].shares_buffer_with(old->channels[1]))
            return SampleChanged;
        stop_recording(app);
        cancel_recording(app);
        frame();
        if (app.recording || recorder_state(app).copier.running()) return Stuck;
        // A recording of its own still works (the sample's copy is what did not fit).
        app.rec_append = false;
        counted_ = 0;
        start_recording(app);
        pump_counting(kBlock);
        frame();
        stop_recording(app);
        return !app.recording && holds_every_frame(0, kBlock) ? Kept : Stuck;
    }

    // A count-in punch-in that carries on past the end of a second of audio, heard as soon as
    // captured, until it stops by itself. One at another speed is saved as a project, whose
    // speed change at the stop needs memory of its own.
    ChildEnd punch_until_stopped(bool lift_cap, const fs::path& folder, std::optional<double> speed = std::nullopt) {
        script_device(44100);
        set_doc(make_doc(2, 44100, 44100));
        app.record_speed = speed;
        frame();
        if (!test::limit_address_space(kRoom)) return NoLimit;
        start_punch_in(app);
        if (!punch_running(app) || !app.punch_append) return NotStarted;
        if (lift_cap) recorder_state(app).memory_cap = std::numeric_limits<std::uint64_t>::max();
        for (int block = 0; block < 100000 && punch_running(app); ++block) {
            pump(4410, [](std::size_t, std::size_t c) { return c ? -0.25f : 0.25f; });
            frame();
            if (block == 0) {
                app.engine.shared->out_start_wall = 1000.0;
                app.engine.shared->generation.fetch_add(1);
            }
        }
        if (punch_running(app)) return StillRecording;
        const char* why = lift_cap ? kPunchStoppedOutOfMemory : kPunchStoppedForMemory;
        if (!app.status.text.starts_with(why)) return WrongText;
        const std::uint64_t written = app.punch_written_to;
        if (written < 44100 * 10 || app.doc->channels[0].size() != app.doc->channels[1].size() ||
            app.doc->length() < written || app.doc->channels[0][written - 1] != 0.25f ||
            app.doc->channels[1][written - 1] != -0.25f)
            return FramesLost;
        if (!speed) return saved(folder);
        return write_project(app, (folder / kProject).string(), false).quiet() ? Kept : NotSaved;
    }

    // In the child: the scenario it was started for, its end as the exit status.
    void run_child_when_asked() {
        const char* scenario = std::getenv(kChildScenario);
        const char* folder = std::getenv(kChildFolder);
        if (!scenario || !folder) return;
        ChildEnd end = Escaped;
        try {
            const std::string name = scenario;
            if (name == "append")
                end = append_without_room();
            else if (name == "punch at 2x, no cap")
                end = punch_until_stopped(true, folder, 2.0);
            else if (name.starts_with("punch"))
                end = punch_until_stopped(name == "punch, no cap", folder);
            else
                end = record_until_stopped(name == "no cap", folder);
        } catch (...) {
            end = Escaped;
        }
        ::_exit(end);
    }

    int run_in_child(const char* test_name, const char* scenario) {
        return test::run_test_in_child(std::string("RecordingMemoryLimit.") + test_name,
                                       {{kChildScenario, scenario}, {kChildFolder, folder_.path().string()}});
    }

    FrameUi ui_;
    test::TempFolder folder_;
};

TEST_F(RecordingMemoryLimit, TheCapStopsTheRecordingBeforeTheSystemRefusesItsStorage) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    EXPECT_EQ(run_in_child("TheCapStopsTheRecordingBeforeTheSystemRefusesItsStorage", "cap"), Kept);
}

TEST_F(RecordingMemoryLimit, StorageTheSystemRefusesEndsTheRecordingWithItsTake) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    EXPECT_EQ(run_in_child("StorageTheSystemRefusesEndsTheRecordingWithItsTake", "no cap"), Kept);
}

TEST_F(RecordingMemoryLimit, APunchInPastTheEndStopsWithWhatItWrote) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    for (const char* scenario : {"punch", "punch, no cap"}) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(run_in_child("APunchInPastTheEndStopsWithWhatItWrote", scenario), Kept);
    }
}

// The speed change at the stop of a punch-in that ran the system out of memory ends inside the
// frame: at the new speed when the memory for it is back, else as punched, and the project
// saved afterwards reads back whole.
TEST_F(RecordingMemoryLimit, APunchInAtDoubleSpeedThatRanOutOfMemoryIsSavedAsAProject) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    ASSERT_EQ(run_in_child("APunchInAtDoubleSpeedThatRanOutOfMemoryIsSavedAsAProject", "punch at 2x, no cap"), Kept);
    const std::string path = (folder_.path() / kProject).string();
    const Result<std::string> bytes = read_regular_file(path);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const Result<LoadedProject> project = read_project(path, *bytes);
    ASSERT_TRUE(project.ok()) << project.error();
    const Doc& take = project->doc;
    ASSERT_EQ(take.channels.size(), 2u);
    EXPECT_EQ(take.channels[0].size(), take.channels[1].size());
    EXPECT_GT(take.length(), 44100u * 10);
    EXPECT_EQ(take.channels[0][take.length() - 1], 0.25f);
}

TEST_F(RecordingMemoryLimit, AnAppendWhoseCopyDoesNotFitEndsWithItsMessage) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    EXPECT_EQ(run_in_child("AnAppendWhoseCopyDoesNotFitEndsWithItsMessage", "append"), Kept);
}

}  // namespace
}  // namespace dz
