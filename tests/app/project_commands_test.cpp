/*
 * Runs the window's project commands (save, save as, open) against a temporary folder with
 * scripted file panels, then checks the window's state, the status text, the returned outcome and
 * the files on disk. An outcome is quiet when the command needs no card; otherwise it holds a
 * question with the action that answers it, or a message. Tests either call the command functions
 * directly or go through dispatch, which turns the same outcomes into a pending dialog. Helpers at
 * the front write a second window's project; others simulate saves interrupted at a chosen step.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/project_commands.h"
#include "app/takes_list.h"
#include "base/replace_file.h"
#include "io/wav_writer.h"
#include "project/project_file.h"
#include "support/kill_while_saving.h"
#include "support/test_app.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

// Reads in binary so that WAV data and the project file's text both come back byte for byte. A
// file that cannot be opened gives an empty string, which makes the title searches below fail
// rather than pass.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own window state from TestApp and its own temporary folder, so project paths
// such as "S/S.dezoruv" can be reused between tests without meeting each other's files.
class ProjectCommandsTest : public TestApp {
protected:
    // The members below are initialized before this body runs, so dir is already set here. The
    // config path goes inside the temporary folder to keep what a test stores there apart from
    // other tests.
    ProjectCommandsTest() { fakes.paths.config = dir + "/config"; }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The returned pointer is the same take that the window holds, so a test can watch its dirty
    // flag change after a command. The take numbers of the window are left alone; a test that
    // depends on them sets current_take_no and next_take_no itself.
    std::shared_ptr<Take> add_take(std::uint32_t number, DocPtr doc, bool dirty = false) {
        auto take = std::make_shared<Take>();
        take->doc = std::move(doc);
        take->number = number;
        take->dirty = dirty;
        app.takes.push_back(take);
        return take;
    }

    // Another project at `file`, written by a second window (the folder its folder lies in made first).
    void other_project(const std::string& file) {
        // For "X/Y/Y.dezoruv" this makes X but not Y: the inner project folder is left for
        // write_project_files to create.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path().parent_path());
        Doc doc;
        doc.title = "Other";
        ProjectWrite w;
        w.path = file;
        // The write holds a plain pointer to the local doc, which stays alive until the call below
        // has returned.
        w.takes = {{1, &doc}};
        ASSERT_TRUE(write_project_files(w));
    }

    // Must stay declared before dir, whose initializer reads the folder's path.
    test::TempFolder folder{"dz-projcmd"};
    std::string dir = folder.path().string();
};

// Covers how the name chosen in the panel maps to a project file: a chosen "X/Y.dezoruv" becomes
// "X/Y/Y.dezoruv", except when the chosen file already sits in a project folder of its own name.
// The cases run on one window, so each starts from the project path the last one left.
TEST_F(ProjectCommandsTest, SaveAsTargetTable) {
    set_doc(make_doc(2, 100));
    app.doc->title = "Song";

    // A folder named S that holds S.dezoruv is written in place without asking.
    other_project(path("S/S.dezoruv"));
    fakes.file_panels.answer(path("S/S.dezoruv"));
    EXPECT_TRUE(save_project_as(app, false).quiet());
    EXPECT_EQ(app.project_path, path("S/S.dezoruv"));
    EXPECT_EQ(app.status.text, "Saved project S.dezoruv");
    EXPECT_TRUE(std::filesystem::exists(path("S/Audio Files/Take 1.wav")));

    // A folder S holding no S.dezoruv, chosen with the name S: a new folder S inside it.
    std::filesystem::create_directories(path("T"));
    fakes.file_panels.answer(path("T/T.dezoruv"));
    EXPECT_TRUE(save_project_as(app, false).quiet());
    // The folder T exists but holds no T.dezoruv, so unlike S above it is treated as an ordinary
    // folder and the project gets a T of its own inside it.
    EXPECT_EQ(app.project_path, path("T/T/T.dezoruv"));

    // Another project in the way asks before it is replaced.
    other_project(path("X/Y/Y.dezoruv"));
    fakes.file_panels.answer(path("X/Y.dezoruv"));
    const auto asked = save_project_as(app, true);
    ASSERT_TRUE(asked.confirm);
    EXPECT_EQ(asked.confirm->text, "A project called \"Y\" is already here. Replace it?");
    // The question's action carries the project file it saw there.
    EXPECT_EQ(asked.confirm->action,
              Action::save_project_to(path("X/Y/Y.dezoruv"), true, project_save_target(path("X/Y/Y.dezoruv"))->place));
    // Asking has saved nothing yet, so the window still belongs to the project of the previous
    // case.
    EXPECT_EQ(app.project_path, path("T/T/T.dezoruv"));

    // ... unless it is the window's own project file.
    app.project_path = path("X/Y/Y.dezoruv");
    // The doubled slash makes the spelling differ from project_path while naming the same place,
    // so recognizing the window's own file cannot rest on comparing the two strings.
    fakes.file_panels.answer(path("X//Y.dezoruv"));
    EXPECT_TRUE(save_project_as(app, false).quiet());
    // other_project wrote the title "Other" here, so finding "Song" shows that the file really was
    // replaced.
    EXPECT_NE(read_text(path("X/Y/Y.dezoruv")).find("\"title\": \"Song\""), std::string::npos);

    // Cancelled, or a name without a stem: nothing.
    app.set_status("unchanged");
    // Two answers are queued, one for each of the two calls below: first the cancel, then the name
    // without a stem.
    fakes.file_panels.cancel().answer(path(".."));
    EXPECT_TRUE(save_project_as(app, false).quiet());
    EXPECT_TRUE(save_project_as(app, false).quiet());
    // A successful save is quiet too, so the untouched status text is what shows that neither call
    // saved.
    EXPECT_EQ(app.status.text, "unchanged");
}

TEST_F(ProjectCommandsTest, SaveAsPanelSuggestionsAndRecordingRefusal) {
    app.doc->title = "";
    fakes.file_panels.cancel();
    EXPECT_TRUE(save_project_as(app, false).quiet());
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    const FilePanel& first = fakes.file_panels.calls()[0].panel;
    EXPECT_EQ(fakes.file_panels.calls()[0].kind, PanelKind::SaveFile);
    EXPECT_EQ(first.title, "Package project");
    EXPECT_EQ(first.file_name, "Untitled.dezoruv");
    ASSERT_EQ(first.filters.size(), 1u);
    EXPECT_EQ(first.filters[0].label, "Dezoruv project (*.dezoruv)");
    EXPECT_EQ(first.filters[0].extensions, std::vector<std::string>{"dezoruv"});
    EXPECT_FALSE(first.directory);

    // The suggested folder is the one above the project's own folder. Accepting "/music" with
    // "Album.dezoruv" therefore leads back to "/music/Album/Album.dezoruv" instead of nesting
    // another Album inside it.
    app.project_path = "/music/Album/Album.dezoruv";
    EXPECT_TRUE(save_project_as(app, false).quiet());
    const FilePanel& second = fakes.file_panels.calls()[1].panel;
    EXPECT_EQ(second.file_name, "Album.dezoruv");
    EXPECT_EQ(second.directory, std::filesystem::path("/music"));

    app.recording = true;
    EXPECT_TRUE(save_project_as(app, false).quiet());
    EXPECT_EQ(app.status.text, "Stop recording before saving the project");
    // Still two calls: the refusal comes before a panel is shown, so the user is not asked for a
    // name in vain.
    EXPECT_EQ(fakes.file_panels.calls().size(), 2u);
    app.recording = false;

    // Playing does not prevent saving.
    app.engine.shared->playing.store(true);
    fakes.file_panels.answer(path("P.dezoruv"));
    EXPECT_TRUE(save_project_as(app, false).quiet());
    EXPECT_EQ(app.project_path, path("P/P.dezoruv"));
}

// Saves a window with three takes and reads the project back in a second window, so both the files
// and the numbering have to survive the round trip.
TEST_F(ProjectCommandsTest, SaveWithTakesReportsTheCountAndClearsEveryUnsavedFlag) {
    set_doc(make_doc(2, 100));
    app.dirty = true;
    auto one = add_take(1, make_doc(1, 50), true);
    auto two = add_take(2, make_doc(1, 60), true);
    // The current document is itself take 3 and is not in app.takes, which is why two added takes
    // lead to a count of three and to three WAV files.
    app.current_take_no = 3;
    app.next_take_no = 3;
    app.project_path = path("S/S.dezoruv");
    // Recording does not stop a save to the known project file.
    app.recording = true;
    EXPECT_TRUE(save_project(app, false).quiet());
    app.recording = false;
    EXPECT_TRUE(fakes.file_panels.calls().empty());
    EXPECT_EQ(app.status.text, "Saved project S.dezoruv with 3 takes");
    EXPECT_FALSE(app.dirty);
    EXPECT_FALSE(one->dirty);
    EXPECT_FALSE(two->dirty);
    EXPECT_FALSE(app.quit_requested);
    ASSERT_FALSE(app.recent.empty());
    EXPECT_EQ(app.recent.front(), path("S/S.dezoruv"));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(
            std::filesystem::exists(path("S/Audio Files/Take " + std::to_string(n) + ".wav")));
    }

    // The window's takes come back in a second window.
    TestServices other_fakes;
    AppState other(other_fakes.services());
    EXPECT_TRUE(open_project(other, path("S/S.dezoruv")).quiet());
    EXPECT_EQ(other.status.text, "Loaded project S.dezoruv");
    EXPECT_EQ(other.current_take_no, 3u);
    EXPECT_EQ(other.next_take_no, 3u);
    EXPECT_EQ(other.doc->length(), 100u);
    ASSERT_EQ(other.takes.size(), 2u);
    EXPECT_EQ(other.takes[0]->number, 1u);
    EXPECT_EQ(other.takes[0]->doc->length(), 50u);
    // The overview is rebuilt on opening and has 1024 entries even for a take of only 50 frames.
    EXPECT_EQ(other.takes[0]->overview.size(), 1024u);
    EXPECT_FALSE(other.takes[0]->dirty);
    EXPECT_EQ(other.takes[1]->number, 2u);
    EXPECT_TRUE(other.show_takes);
    EXPECT_EQ(other.project_path, path("S/S.dezoruv"));
}

// A copy of the project folder taken while a save ran (its first take replaced, the project file not
// yet): the open settles it back to the save before, sets the new files aside, and a card says
// where; a save to it says so too, and replaces nothing: the window stays unsaved.
TEST_F(ProjectCommandsTest, ASettleThatSetsFilesAsideSaysWhere) {
    // Both rounds build the same half-finished copy; only the command that meets it differs, so
    // the wording and the window's state can be compared between opening and saving.
    for (const bool by_a_save : {false, true}) {
        SCOPED_TRACE(by_a_save ? "saved" : "opened");
        // Hides the fixture's member of the same name; path() works from dir and is not affected.
        const std::string folder = path(by_a_save ? "Saved" : "Opened");
        std::filesystem::create_directories(folder);
        set_doc(make_doc(1, 100));
        ASSERT_TRUE(write_project(app, folder + "/S/S.dezoruv", false).quiet());
        set_doc(make_doc(1, 200));
        // 1-2 the files flushed, 3-6 the records, 7 take 1 kept aside, 8 take 1 in place.
        int steps = 0;
        // Installed after the first save so that counting starts with the second one. The copy is
        // taken inside step 8, when the new take 1 is in place but the project file is still the
        // old one.
        set_durable_step_observer([&](DurableStep, const std::filesystem::path&) {
            if (++steps == 8) {
                std::filesystem::copy(folder + "/S", folder + "/Copy", std::filesystem::copy_options::recursive);
            }
        });
        ASSERT_TRUE(write_project(app, folder + "/S/S.dezoruv", false).quiet());
        // The observer refers to locals of this round, so it has to be removed before they go out
        // of scope.
        set_durable_step_observer({});
        const std::string copy = folder + "/Copy/S.dezoruv";
        // The record beside the copied project file proves that the copy was caught in the middle
        // of a save. If the order of steps changes, this is likely to fail before the checks on
        // the outcome do.
        ASSERT_TRUE(std::filesystem::exists(copy + ".kept"));
        app.set_status("before");
        app.dirty = true;
        // The window is marked unsaved just above, so the open passes true to skip the discard
        // question.
        const FileCommandOutcome outcome = by_a_save ? write_project(app, copy, false) : open_project(app, copy, true);
        if (!by_a_save) {
            // 100 frames is the length from the first save; 200 would mean that the interrupted
            // save had been taken as finished.
            EXPECT_EQ(app.doc->length(), 100u);
        }
        const std::filesystem::path aside = folder + "/Copy/Recovered after a crash";
        ASSERT_TRUE(std::filesystem::is_directory(aside));
        const std::filesystem::path settled = std::filesystem::directory_iterator(aside)->path();
        if (by_a_save) {
            EXPECT_EQ(app.status.text, "before");
            EXPECT_TRUE(app.dirty);
            EXPECT_EQ(outcome.message, "Could not save the project: " + std::string(kSettledFirst) +
                                           ". Files of that save that were in the way were moved into \"" +
                                           settled.string() + "\"");
        } else {
            const std::string done = "Loaded project S.dezoruv";
            EXPECT_EQ(app.status.text, done);
            EXPECT_EQ(outcome.message, done + ": a save of it that a crash cut off was settled, and the files of that "
                                              "save that were in the way were moved into \"" + settled.string() +
                                              "\", where no save removes them");
        }
        // A file set aside keeps its place relative to the project folder, so the new take 1 is
        // found under "Audio Files" again.
        EXPECT_TRUE(std::filesystem::exists(settled / "Audio Files/Take 1.wav"));
    }
}

// Every file below `folder` that holds anything, by its bytes, the records of saves aside.
std::multiset<std::string> bytes_below(const std::filesystem::path& folder) {
    // Contents are compared without names because settling may move or rename a file without
    // losing it. A multiset keeps count when two files hold the same bytes.
    std::multiset<std::string> held;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.path().string().ends_with(".kept") && entry.file_size() != 0) {
            held.insert(read_text(entry.path().string()));
        }
    }
    return held;
}

// Another window's first save of project Y, cut off at every step, leaves takes that may be the only
// copy of a recording, under Y's own names or the save's. "Package project as…" choosing Y in the
// same place finds a project already there and asks; a yes replaces nothing of it: a save whose
// settle brought Y's save into place stops and says so, and what no record names is set aside.
// Either way every file's bytes are still in the project folder, and a second save asked for replaces
// Y as any save replaces a project.
TEST_F(ProjectCommandsTest, PackagingOverASaveACrashCutOffAsksAndLosesNothing) {
    const auto first_save_of_y = [&](const std::string& file) {
        // The takes differ in length, 300 and 200 frames, so their files differ as well and the
        // loss of one cannot be hidden by the other.
        const DocPtr one = make_doc(1, 300);
        const DocPtr two = make_doc(1, 200);
        ProjectWrite w;
        w.path = file;
        w.takes = {{1, one.get()}, {2, two.get()}};
        w.take_counter = 2;
        return write_project_files(w).ok();
    };
    // Has no fixed upper bound: each round cuts the save off one step later, in a folder of its
    // own. The loop ends when a save completes before reaching the step, so steps added to a save
    // are covered without a change here.
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const std::string folder = path("P" + std::to_string(step));
        const std::string y = folder + "/Y/Y.dezoruv";
        std::filesystem::create_directories(folder + "/Y");
        if (!test::kill_at_step([&](int) { return first_save_of_y(y); }, 1, step)) break;
        const auto before = bytes_below(folder);

        set_doc(make_doc(2, 100));
        app.doc->title = "Mine";
        // Earlier rounds leave a project path behind. Clearing it lets the check after the stopped
        // save show that the failure did not set one.
        app.project_path.reset();
        app.dirty = true;
        fakes.file_panels.answer(folder + "/Y.dezoruv");
        const auto asked = save_project_as(app, false);
        ASSERT_TRUE(asked.confirm);
        EXPECT_EQ(asked.confirm->text, "A project called \"Y\" is already here. Replace it?");
        // Merely asking must not settle or move anything, as the user may still answer no.
        EXPECT_EQ(bytes_below(folder), before);

        // Looked up before the save, which settles what the records describe. Whether a record
        // exists decides which of the two outcomes is expected below.
        const bool recorded = std::filesystem::exists(folder + "/Y/Y.dezoruv.kept");
        const FileCommandOutcome yes = write_project(app, y, false);
        // Checked before the second save further down, because that one is a normal replacement
        // and may discard Y's bytes.
        for (const std::string& bytes : before) {
            EXPECT_TRUE(bytes_below(folder).contains(bytes)) << "a file of Y's save is lost";
        }
        if (recorded) {
            ASSERT_TRUE(yes.message);
            // Only the start is compared, since the message may go on to say where files were set
            // aside.
            EXPECT_TRUE(yes.message->starts_with("Could not save the project: " + std::string(kSettledFirst)))
                << *yes.message;
            EXPECT_TRUE(app.dirty);
            EXPECT_FALSE(app.project_path);
            // Asked again, and saved: it replaces what is there now.
            fakes.file_panels.answer(folder + "/Y.dezoruv");
            ASSERT_TRUE(save_project_as(app, false).confirm);
            const FileCommandOutcome again = write_project(app, y, false);
            EXPECT_TRUE(again.quiet()) << again.message.value_or("");
        }
        // Both ways end here: without a record the first yes has already saved, with one the
        // repeated save has.
        EXPECT_EQ(app.status.text, "Saved project Y.dezoruv");
        EXPECT_EQ(app.project_path, y);
        EXPECT_NE(read_text(y).find("\"title\": \"Mine\""), std::string::npos);
    }
}

TEST_F(ProjectCommandsTest, FailedSaveOnCloseLeavesTheWindowOpenAndUnsaved) {
    set_doc(make_doc(2, 100));
    app.dirty = true;
    std::filesystem::create_directories(path("S"));
    // A plain file with the name of the folder the save needs makes creating that folder fail. The
    // temporary stream closes at the end of the statement, so the file is on disk before the save
    // starts.
    std::ofstream(path("S/Audio Files")) << "in the way";
    const auto failed = write_project(app, path("S/S.dezoruv"), true);
    ASSERT_TRUE(failed.message);
    // rfind with position 0 tests for a prefix; the reason that follows comes from the system and
    // is left open.
    EXPECT_EQ(failed.message->rfind("Could not save the project: Could not create the project "
                                    "folder: ",
                                    0),
              0u)
        << *failed.message;
    // The third argument asks to close after saving, but a failed save must not close the window,
    // or the unsaved work would go with it.
    EXPECT_FALSE(app.quit_requested);
    EXPECT_TRUE(app.dirty);
    EXPECT_FALSE(app.project_path);

    // The same window and the same request in an unobstructed folder: success is what sets
    // quit_requested and clears the unsaved flag.
    EXPECT_TRUE(write_project(app, path("T/T.dezoruv"), true).quiet());
    EXPECT_TRUE(app.quit_requested);
    EXPECT_FALSE(app.dirty);
}

TEST_F(ProjectCommandsTest, SharedMarkersAreTakenFromTheCurrentTake) {
    set_doc(make_doc(2, 1000, 48000));
    add_take(1, make_doc(2, 500, 48000));
    app.current_take_no = 2;
    app.next_take_no = 2;
    // The shared list and markers_seen both still hold the marker at 5, while the document gets
    // different markers below. The save has to take up that change first, or it would store the
    // outdated marker.
    app.shared_markers = {make_marker(5)};
    app.shared_markers_rate = 48000;
    app.markers_seen = {make_marker(5)};
    // The user moved the shared marker and added a region in the current take.
    app.doc->markers = {make_marker(300, std::nullopt, "moved"), make_marker(400, 600, "R")};
    EXPECT_TRUE(write_project(app, path("M/M.dezoruv"), false).quiet());
    // Parses the written file directly instead of opening it, so what is checked is what was
    // stored and not what an open would fill in.
    auto parsed = parse_project_v2(read_text(path("M/M.dezoruv")));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(parsed->shared_markers);
    EXPECT_EQ(parsed->shared_markers->rate, 48000u);
    // The region from 400 to 600 is absent: only point markers are shared between takes.
    EXPECT_EQ(parsed->shared_markers->markers,
              (std::vector<Marker>{make_marker(300, std::nullopt, "moved")}));

    // Without further takes nothing is shared.
    app.takes.clear();
    EXPECT_TRUE(write_project(app, path("N/N.dezoruv"), false).quiet());
    auto alone = parse_project_v2(read_text(path("N/N.dezoruv")));
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->shared_markers);
}

// A project file whose settings the test bends.
std::string project_text(const Settings& settings, std::size_t frames, bool with_take,
                         bool with_shared, const std::string& folder) {
    // These documents are passed on as plain pointers and must live until write_project_files
    // returns.
    const DocPtr current = make_doc(1, frames);
    // One point marker and one region, so a test can tell whether only the points were shared.
    current->markers = {make_marker(3, std::nullopt, "p"), make_marker(4, 8, "r")};
    const DocPtr other = make_doc(1, frames);
    ProjectWrite w;
    w.path = folder + "/P.dezoruv";
    w.takes = {{1, current.get()}};
    if (with_take) w.takes.emplace_back(2, other.get());
    // The rate of 8000 and the marker at 1 both differ from the current take's, which lets a test
    // tell stored shared markers from ones derived on opening.
    if (with_shared) w.shared_markers = SharedMarkers{8000, {make_marker(1)}};
    w.settings = settings;
    w.take_counter = with_take ? 2 : 1;
    EXPECT_TRUE(write_project_files(w));
    // Returns the path of the file just written, not its text.
    return w.path;
}

TEST_F(ProjectCommandsTest, OpenAppliesTheSettingsWithinBounds) {
    set_doc(make_doc(2, 100));
    // Undo and redo steps, varispeed and the selected marker belong to the old document; they are
    // filled here so that the checks below can see the open reset them.
    app.undo_stack.push_back(UndoStep{"a", make_doc(1, 1), std::nullopt});
    app.redo_stack.push_back(UndoStep{"b", make_doc(1, 1), std::nullopt});
    app.varispeed = 1.5f;
    app.selected_marker = 4;
    Settings s;
    s.bpm = 5.0f;
    s.beats_per_bar = 40;
    s.display = DisplayMode::Dual;
    s.rec_mode = RecMode::OnInput;
    s.show_regions = false;
    s.selection = FrameSpan{50, 900};
    s.view_start = 1e9;
    s.view_len = 3.0;
    s.playhead = 42.5;
    const std::string file = project_text(s, 100000, false, false, path("A"));
    EXPECT_TRUE(open_project(app, file).quiet());
    // 40 beats per bar is cut to the upper bound of 32; the second project below covers the lower
    // bound, where 0 becomes 1.
    EXPECT_EQ(app.beats_per_bar, 32u);
    EXPECT_EQ(app.bpm, 20.0f);  // tempo clamped where it enters
    EXPECT_EQ(app.display, DisplayMode::Dual);
    EXPECT_EQ(app.rec_mode, RecMode::OnInput);
    EXPECT_EQ(app.selection, (Selection{50, 900}));
    EXPECT_EQ(app.view_len, 16.0);
    // The length is bounded first and the start then follows from it: a length of 3 is raised to
    // 16, so the latest start in 100000 frames is 99984, and 1e9 is pulled back to that.
    EXPECT_EQ(app.view_start, 100000.0 - 16.0);
    EXPECT_EQ(app.engine.shared->play_pos.load(), 42.5);
    EXPECT_EQ(app.varispeed, 1.0f);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_FALSE(app.selected_marker);
    EXPECT_FALSE(app.dirty);
    EXPECT_TRUE(app.had_markers);
    EXPECT_FALSE(app.show_regions);
    EXPECT_TRUE(app.takes.empty());
    EXPECT_TRUE(app.shared_markers.empty());

    s.beats_per_bar = 0;
    s.selection = FrameSpan{900, 2000};
    s.view_len = 1e9;
    const std::string small = project_text(s, 1000, false, false, path("B"));
    EXPECT_TRUE(open_project(app, small).quiet());
    EXPECT_EQ(app.beats_per_bar, 1u);
    // The stored selection runs to 2000, but the audio has 1000 frames, so only its end is cut.
    EXPECT_EQ(app.selection, (Selection{900, 1000}));
    EXPECT_EQ(app.view_len, 1000.0);
    // A view of 1e9 frames shrinks to the whole 1000, which leaves 0 as the only possible start.
    EXPECT_EQ(app.view_start, 0.0);
}

TEST_F(ProjectCommandsTest, OpenSharesTheCurrentTakesPointMarkersWhenNoneAreStored) {
    const std::string file = project_text(Settings{}, 100, true, false, path("A"));
    EXPECT_TRUE(open_project(app, file).quiet());
    ASSERT_EQ(app.takes.size(), 1u);
    EXPECT_TRUE(app.show_takes);
    // The project stores no shared markers, so they come from the current take: the point at 3 is
    // taken and the region from 4 to 8 is not.
    EXPECT_EQ(app.shared_markers, (std::vector<Marker>{make_marker(3, std::nullopt, "p")}));
    EXPECT_EQ(app.shared_markers_rate, 44100u);
    // markers_seen holds the region too, matching the document exactly, so that the open itself
    // does not look like an edit of the markers.
    EXPECT_EQ(app.markers_seen, app.doc->markers);

    const std::string stored = project_text(Settings{}, 100, true, true, path("B"));
    EXPECT_TRUE(open_project(app, stored).quiet());
    // Stored shared markers win over the current take's own: the marker at 1 is used, not the one
    // at 3.
    EXPECT_EQ(app.shared_markers, (std::vector<Marker>{make_marker(1)}));
    EXPECT_EQ(app.shared_markers_rate, 8000u);
}

// Builds an old project by hand, as one file made of the magic, the header's length, a JSON header
// and the bytes of a WAV file.
TEST_F(ProjectCommandsTest, OpenOlderFormLeavesNoProjectPath) {
    const DocPtr audio = make_doc(1, 64, 16000);
    ASSERT_TRUE(write_wav(path("a.wav"), 16000, std::span<const Channel>(audio->channels),
                          WavFormat::float32()));
    json::JsonWriter w;
    w.begin_object();
    w.key("version").write_u64(1);
    w.key("title").write_string("Old");
    w.key("comments").write_string("");
    w.key("filename").write_string("");
    w.key("rate").write_u64(16000);
    w.key("depth").write_string("Float32");
    w.key("tempo").write_f32(100.0f);
    w.key("beats").write_f32(0.0f);
    w.key("tempo_synced").write_bool(false);
    w.key("frozen").write_bool(false);
    w.key("markers").begin_array().end_array();
    write_settings_json(w, Settings{});
    w.end_object();
    const std::string header = w.take();
    std::string bytes(kLegacyProjectMagic);
    // Writes the length as eight bytes, lowest first: a header of 300 bytes gives 44, then 1, then
    // six zeros.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(header.size() >> (8 * i)));
    bytes += header + read_text(path("a.wav"));
    std::ofstream(path("old.divu"), std::ios::binary) << bytes;

    // Take 7, the project path and the counter of 9 stand for an earlier project; none of them may
    // survive the open. The take is not marked unsaved, so no question comes up.
    add_take(7, make_doc(1, 10));
    app.project_path = "/elsewhere/E.dezoruv";
    app.next_take_no = 9;
    EXPECT_TRUE(open_project(app, path("old.divu")).quiet());
    // The old single file is not a place to save a project to, so the path stays empty and a later
    // save has to go through the panel.
    EXPECT_FALSE(app.project_path);
    EXPECT_EQ(app.current_take_no, 1u);
    EXPECT_EQ(app.next_take_no, 1u);
    EXPECT_TRUE(app.takes.empty());
    EXPECT_EQ(app.doc->title, "Old");
    EXPECT_EQ(app.doc->length(), 64u);
    EXPECT_EQ(app.status.text, "Loaded project old.divu");
}

TEST_F(ProjectCommandsTest, OpenRefusalsConfirmationAndFailures) {
    set_doc(make_doc(2, 100));
    // Holds the document itself, so comparing pointers shows whether an open replaced it, even by
    // one of equal content.
    const DocPtr before = app.doc;
    const std::string file = project_text(Settings{}, 100, false, false, path("A"));

    app.capturing = true;
    EXPECT_TRUE(open_project(app, file).quiet());
    EXPECT_EQ(app.status.text, "Stop recording first");
    app.capturing = false;
    EXPECT_EQ(app.doc, before);

    // Unsaved audio asks first, with New's question.
    app.dirty = true;
    auto asked = open_project(app, file);
    ASSERT_TRUE(asked.confirm);
    EXPECT_EQ(asked.confirm->text, "Discard the current sample?");
    EXPECT_EQ(asked.confirm->action, Action::load_path_confirmed(file));
    app.dirty = false;
    // Here the current document is saved and only a take is not: that alone is enough to ask, and
    // the question then mentions the takes.
    add_take(2, make_doc(1, 10), true);
    asked = open_project(app, file);
    ASSERT_TRUE(asked.confirm);
    EXPECT_EQ(asked.confirm->text, "Discard the current sample and its takes?");
    EXPECT_EQ(app.doc, before);
    EXPECT_TRUE(open_project(app, file, true).quiet());
    EXPECT_NE(app.doc, before);

    const auto missing = open_project(app, path("none.dezoruv"));
    ASSERT_TRUE(missing.message);
    EXPECT_EQ(*missing.message,
              "Could not open " + path("none.dezoruv") + ": No such file or directory");
    // A link whose project file moved away names where it ends.
    std::filesystem::create_symlink(path("moved/away.dezoruv"), path("left.dezoruv"));
    const auto dangling = open_project(app, path("left.dezoruv"));
    ASSERT_TRUE(dangling.message);
    EXPECT_EQ(*dangling.message, "Could not open " + path("left.dezoruv") + ": It is a link to " +
                                     std::filesystem::weakly_canonical(path("moved/away.dezoruv")).string() +
                                     ", which is not there");
    std::ofstream(path("bad.dezoruv")) << "{\"format\": \"dezoruv-project\", \"version\": 9}";
    const auto newer = open_project(app, path("bad.dezoruv"));
    ASSERT_TRUE(newer.message);
    EXPECT_NE(newer.message->find(": The project file is damaged: "), std::string::npos)
        << *newer.message;
}

// Runs the same commands as a user would, through dispatch, where an outcome shows up as
// app.pending_dialog and the confirmed action is dispatched in turn.
TEST_F(ProjectCommandsTest, ConfirmationsThroughTheDispatcher) {
    set_doc(make_doc(2, 100));
    app.doc->title = "Y";
    app.dirty = true;
    other_project(path("X/Y/Y.dezoruv"));
    fakes.file_panels.answer(path("X/Y.dezoruv"));
    dispatch(app, Action::SaveProjectAs);
    ASSERT_TRUE(app.pending_dialog);
    const auto* replace = app.pending_dialog->get<PendingDialog::Confirm>();
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->message, "A project called \"Y\" is already here. Replace it?");
    // Copied out because replace points into the pending dialog, which dispatching may change
    // while the action is still in use.
    const Action confirmed = replace->action;
    dispatch(app, confirmed);
    EXPECT_EQ(app.status.text, "Saved project Y.dezoruv");
    EXPECT_EQ(app.project_path, path("X/Y/Y.dezoruv"));
    EXPECT_FALSE(app.quit_requested);

    // Opening over unsaved work asks, and the confirmed action opens without asking again.
    app.pending_dialog.reset();
    app.dirty = true;
    dispatch(app, Action::load_path(path("X/Y/Y.dezoruv")));
    ASSERT_TRUE(app.pending_dialog);
    const auto* discard = app.pending_dialog->get<PendingDialog::Confirm>();
    ASSERT_TRUE(discard);
    EXPECT_EQ(discard->message, "Discard the current sample?");
    const Action open = discard->action;
    dispatch(app, open);
    EXPECT_EQ(app.status.text, "Loaded project Y.dezoruv");
    EXPECT_FALSE(app.dirty);

    // A failure becomes the message card.
    app.pending_dialog.reset();
    dispatch(app, Action::load_path(path("nothing.wav")));
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text.rfind("Could not open " + path("nothing.wav") + ": ", 0), 0u);
}

}  // namespace
}  // namespace dz
