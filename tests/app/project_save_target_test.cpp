// "Package project as…" into a folder a stranger filled: what lies under the project file's name
// decides whether the save asks, what it asks, and what it refuses. A Cancel changes no file, and
// a confirmed save writes exactly where the question said, without asking again; where the place
// changed while the question was up, the answer asks again about what is there now, or refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/project_commands.h"
#include "app/project_wait.h"
#include "base/replace_file.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/image_folder.h"
#include "support/special_files.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name below `top` (links not followed) with what it holds: a file's bytes, where a link
// leads, or its kind. Nothing but a regular file is opened: a FIFO would block a read.
test::FolderContents everything_below(const fs::path& top) {
    test::FolderContents held;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).generic_string();
        switch (entry.symlink_status().type()) {
        case fs::file_type::regular: held[name] = read_text(entry.path()); break;
        case fs::file_type::symlink: held[name] = "(link to " + fs::read_symlink(entry.path()).string() + ")"; break;
        case fs::file_type::directory: held[name] = "(folder)"; break;
        default: held[name] = "(special)"; break;
        }
    }
    return held;
}

// Whether `path` holds a project file of the window's document, titled "Mine".
bool holds_the_windows_project(const fs::path& path) {
    const std::string text = read_text(path);
    return parse_project_v2(text) && text.find("\"title\": \"Mine\"") != std::string::npos;
}

struct AnswerCase;
struct WriterCase;

// A place of its own for each run: "home" holds the user's files (notes, a thesis, another project
// of theirs with its take, a FIFO, a device), "recv" the folder S a stranger sent, where
// "S/S.dezoruv" (`sent_file`) is what a case lays there.
class SaveTargetTest : public TestApp {
protected:
    SaveTargetTest() { fakes.paths.config = (folder.path() / "config").string(); }

    fs::path new_run() { return new_run(folder.path()); }

    // A run in `under` (a folder on another file system).
    fs::path new_run(const fs::path& under) {
        const fs::path run = under / ("run " + std::to_string(++runs));
        fs::create_directories(run / "home");
        fs::create_directories(run / "recv" / "S");
        std::ofstream(run / "home" / "notes.txt") << "my notes\n";
        std::ofstream(run / "home" / "thesis.txt") << "my thesis\n";
        const DocPtr other = make_doc(1, 40);
        other->title = "Other";
        ProjectWrite project;
        project.path = (run / "home" / "Other" / "Other.dezoruv").string();
        project.takes = {{1, other.get()}};
        EXPECT_TRUE(write_project_files(project));
        EXPECT_EQ(::mkfifo((run / "home" / "pipe").c_str(), 0600), 0);
        // A device of its own (a null device, where the system lets this user make one), never
        // one of the system's: a save that went wrong would replace it.
        devices = ::mknod((run / "home" / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        return run;
    }

    static fs::path sent_file(const fs::path& run) { return run / "recv" / "S" / "S.dezoruv"; }

    void new_window() {
        set_doc(make_doc(2, 100));
        app.doc->title = "Mine";
        app.dirty = true;
        app.project_path.reset();
        app.pending_dialog.reset();
    }

    // The question about what a case lays in a run in `under`, then what its turn does while the
    // question is up, then the answer (AnAnswerWritesOnlyThePlaceItsQuestionSaw).
    void answer_after_turn(const AnswerCase& c, const fs::path& under);
    // A save given the place the question saw, after what the case's turn does, straight to the
    // writer (TheWriterRefusesAPlaceThatChangedSinceTheQuestion).
    void write_after_turn(const WriterCase& c, const fs::path& under);

    test::TempFolder folder{"dz-save-target"};
    int runs = 0;
    bool devices = false;  // whether the last run holds "home/device"
};

// What a case lays under "recv/S/S.dezoruv" in the run's folder.
using Lay = std::function<void(AppState& window, const fs::path& run, const fs::path& project_file)>;

// A link to `end`: relative to the link's folder where it starts with "..", else to the run's
// folder, spelled in full.
Lay link_to(std::string end) {
    return [end](AppState&, const fs::path& run, const fs::path& project_file) {
        fs::create_symlink(end.starts_with("..") ? fs::path(end) : run / end, project_file);
    };
}

Lay file_holding(std::string bytes) {
    return [bytes](AppState&, const fs::path&, const fs::path& project_file) {
        std::ofstream(project_file, std::ios::binary) << bytes;
    };
}

// `text` with "{run}" spelled as the run's folder.
std::string spelled(std::string text, const fs::path& run) {
    for (std::size_t at; (at = text.find("{run}")) != std::string::npos;) text.replace(at, 5, run.string());
    return text;
}

// The older single-file form's magic, then a header length that claims more than any disk holds.
std::string older_form_opening() {
    std::string bytes(kLegacyProjectMagic);
    bytes += std::string(7, '\xff') + '\x7f';
    return bytes + "{\"version\": 1}";
}

TEST_F(SaveTargetTest, WhatASaveIntoAStrangersFolderAsksRefusesAndWrites) {
    struct Case {
        const char* what;
        Lay lay;
        // The question ("{run}" stands for the run's folder), empty where the save goes on at once.
        std::string question;
        // The refusal, where the save writes nothing.
        std::string refusal;
        // The one name below the run's folder that a confirmed save changes besides the takes it
        // writes into "recv/S/Audio Files": the file that then holds its project file.
        std::set<std::string> written;
        bool asks_in_place = true;  // false: a pick of "S.dezoruv" inside S goes on at once
        bool needs_device = false;  // checked only where the run could make "home/device"
    };
    const Case cases[] = {
        {"a link to the user's notes", link_to("home/notes.txt"),
         "\"S.dezoruv\" is a link to \"{run}/home/notes.txt\", which is not a project. Replace it?", "",
         {"home/notes.txt"}},
        {"a link whose end is gone", link_to("home/gone.txt"),
         "\"S.dezoruv\" is a link to \"{run}/home/gone.txt\", which is not there. Save the project file there?", "",
         {"home/gone.txt"}},
        {"a link to another project of the user's", link_to("home/Other/Other.dezoruv"),
         "\"S.dezoruv\" is a link to \"{run}/home/Other/Other.dezoruv\", which is another project's file. Replace it?",
         "", {"home/Other/Other.dezoruv"}},
        {"a relative link out of the folder", link_to("../../home/notes.txt"),
         "\"S.dezoruv\" is a link to \"{run}/home/notes.txt\", which is not a project. Replace it?", "",
         {"home/notes.txt"}},
        {"a plain file that is no project", file_holding("my notes\n"),
         "\"S.dezoruv\" is already here, and it is not a project. Replace it?", "", {"recv/S/S.dezoruv"}},
        {"an empty file", file_holding(""), "\"S.dezoruv\" is already here, and it is not a project. Replace it?", "",
         {"recv/S/S.dezoruv"}},
        {"JSON of another format", file_holding("{\"format\": \"dezoruv-projects\", \"version\": 2}"),
         "\"S.dezoruv\" is already here, and it is not a project. Replace it?", "", {"recv/S/S.dezoruv"}},
        {"the older form, claiming a huge header", file_holding(older_form_opening()),
         "A project called \"S\" is already here. Replace it?", "", {"recv/S/S.dezoruv"}, false},
        {"a FIFO", [](AppState&, const fs::path&, const fs::path& file) { ::mkfifo(file.c_str(), 0600); }, "",
         "Could not save the project: \"S.dezoruv\" is a FIFO, not a file", {}},
        {"a folder", [](AppState&, const fs::path&, const fs::path& file) { fs::create_directory(file); }, "",
         "Could not save the project: \"S.dezoruv\" is a folder, not a file", {}},
        {"a link to the user's FIFO", link_to("home/pipe"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/pipe\", which is a FIFO, not a file", {}},
        {"a link to a folder", link_to("home/Other"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/Other\", which is a folder, not a file", {}},
        {"a link to a device", link_to("home/device"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/device\", which is a device, not a file",
         {}, true, true},
        {"a socket",
         [](AppState&, const fs::path&, const fs::path& file) { EXPECT_TRUE(test::make_socket(file)); }, "",
         "Could not save the project: \"S.dezoruv\" is a socket, not a file", {}},
        {"the window's own project, through the link it was saved by",
         [](AppState& window, const fs::path& run, const fs::path& file) {
             fs::create_symlink(run / "home" / "Own.dezoruv", file);
             window.doc->title = "Before";
             EXPECT_TRUE(write_project(window, file.string(), false).quiet());
             window.doc->title = "Mine";
         },
         "", "", {"home/Own.dezoruv"}},
        {"a real project of another window",
         [](AppState&, const fs::path&, const fs::path& file) {
             const DocPtr doc = make_doc(1, 30);
             ProjectWrite project;
             project.path = file.string();
             project.takes = {{1, doc.get()}};
             EXPECT_TRUE(write_project_files(project));
         },
         "A project called \"S\" is already here. Replace it?", "", {"recv/S/S.dezoruv"}, false},
    };
    // One run: the case laid in a fresh folder, "S" picked beside S or inside it.
    const auto save_into = [&](const Case& c, const bool in_place) {
        SCOPED_TRACE(std::string(c.what) + (in_place ? ", picked inside S" : ", picked beside S"));
        new_window();
        const fs::path run = new_run();
        if (c.needs_device && !devices) return;
        const fs::path project_file = sent_file(run);
        c.lay(app, run, project_file);
        app.set_status("before");
        app.dirty = true;
        const test::FolderContents before = everything_below(run);
        const std::string question = in_place && !c.asks_in_place ? "" : spelled(c.question, run);

        fakes.file_panels.answer(in_place ? project_file : run / "recv" / "S.dezoruv");
        dispatch(app, Action::SaveProjectAs);
        if (!c.refusal.empty() || !question.empty()) {
            ASSERT_TRUE(app.pending_dialog);
            EXPECT_EQ(everything_below(run), before);
            EXPECT_EQ(app.status.text, "before");
            EXPECT_TRUE(app.dirty);
        }
        if (!c.refusal.empty()) {
            const auto* refused = app.pending_dialog->get<PendingDialog::Message>();
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->text, spelled(c.refusal, run));
            return;
        }
        if (!question.empty()) {
            const auto* asked = app.pending_dialog->get<PendingDialog::Confirm>();
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->message, question);
            // The action carries what the question saw there, to write only that.
            EXPECT_EQ(asked->action, Action::save_project_to(project_file.string(), false,
                                                             project_save_target(project_file.string())->place));
            // Cancel drops the card: nothing was written.
            const Action confirmed = asked->action;
            app.pending_dialog.reset();
            EXPECT_EQ(everything_below(run), before);
            dispatch(app, confirmed);
        }
        EXPECT_FALSE(app.pending_dialog) << "asked again, or refused";
        EXPECT_EQ(app.status.text, "Saved project S.dezoruv");
        EXPECT_EQ(app.project_path, project_file.string());
        std::set<std::string> changed = test::changed_names(before, everything_below(run));
        std::erase_if(changed, [](const std::string& name) { return name.starts_with("recv/S/Audio Files"); });
        EXPECT_EQ(changed, c.written);
        ASSERT_EQ(c.written.size(), 1u);
        EXPECT_TRUE(holds_the_windows_project(run / *c.written.begin()));
        EXPECT_TRUE(fs::exists(run / "recv/S/Audio Files/Take 1.wav"));
        // A link stays a link: the file it leads to was replaced.
        EXPECT_EQ(fs::is_symlink(project_file), before.at("recv/S/S.dezoruv").starts_with("(link to"));
    };
    for (const Case& c : cases) {
        save_into(c, false);
        save_into(c, true);
    }
}

// What a case does to the run's folder while the question is up: the link or the file its question
// named is turned, replaced or taken away by someone else.
using Turn = std::function<void(const fs::path& run, const fs::path& project_file)>;

// The name `project_file` made a link to `end` (in the run's folder) in place of what it was.
Turn turn_link_to(std::string end) {
    return [end](const fs::path& run, const fs::path& project_file) {
        fs::remove(project_file);
        fs::create_symlink(run / end, project_file);
    };
}

// `make` puts its entry in the name's place, the link or file there taken away first.
Turn put_in_place(std::function<void(const fs::path&)> make) {
    return [make](const fs::path&, const fs::path& project_file) {
        fs::remove(project_file);
        make(project_file);
    };
}

// Another file renamed over `file` (in the run's folder, or the project file itself when empty):
// the same name, another inode.
Turn rename_over(std::string file) {
    return [file](const fs::path& run, const fs::path& project_file) {
        const fs::path target = file.empty() ? project_file : run / file;
        std::ofstream(target.string() + ".new", std::ios::binary) << "someone's new text\n";
        fs::rename(target.string() + ".new", target);
    };
}

// `file` (in the run's folder) removed and another file written under its name, which may be given
// the inode number the removed one freed.
Turn write_anew(std::string file) {
    return [file](const fs::path& run, const fs::path&) {
        fs::remove(run / file);
        std::ofstream(run / file) << "someone's new text\n";
    };
}

// A line written at the end of `file` (in the run's folder): the same file.
Turn write_into(std::string file) {
    return [file](const fs::path& run, const fs::path&) { std::ofstream(run / file, std::ios::app) << "a line more\n"; };
}

struct AnswerCase {
    const char* what;
    Lay lay;
    std::string first;   // the question the turn happens under ("{run}": the run's folder)
    Turn turn;
    std::string second;  // the question the answer brings now; empty: the answer writes
    std::string refusal;  // or the refusal it brings, nothing written
    // The one name below the run's folder that the last answer changes besides the takes.
    std::string written;
    bool needs_device = false;
};

const std::string kNotesQuestion =
    "\"S.dezoruv\" is a link to \"{run}/home/notes.txt\", which is not a project. Replace it?";

void SaveTargetTest::answer_after_turn(const AnswerCase& c, const fs::path& under) {
    SCOPED_TRACE(c.what);
    new_window();
    const fs::path run = new_run(under);
    if (c.needs_device && !devices) return;
    const fs::path project_file = sent_file(run);
    c.lay(app, run, project_file);
    app.set_status("before");
    fakes.file_panels.answer(run / "recv" / "S.dezoruv");
    dispatch(app, Action::SaveProjectAs);
    ASSERT_TRUE(app.pending_dialog);
    const auto* first = app.pending_dialog->get<PendingDialog::Confirm>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, spelled(c.first, run));
    Action answer = first->action;
    app.pending_dialog.reset();

    c.turn(run, project_file);
    if (!c.second.empty() || !c.refusal.empty()) {
        const test::FolderContents turned = everything_below(run);
        dispatch(app, answer);
        EXPECT_EQ(everything_below(run), turned) << "written without a question about what is there now";
        EXPECT_EQ(app.status.text, "before");
        EXPECT_TRUE(app.dirty);
        ASSERT_TRUE(app.pending_dialog) << "written without a question about what is there now";
        if (!c.refusal.empty()) {
            const auto* refused = app.pending_dialog->get<PendingDialog::Message>();
            ASSERT_TRUE(refused) << "asked where it refuses";
            EXPECT_EQ(refused->text, spelled(c.refusal, run));
            return;
        }
        const auto* again = app.pending_dialog->get<PendingDialog::Confirm>();
        ASSERT_TRUE(again) << "refused where it asks";
        EXPECT_EQ(again->message, spelled(c.second, run));
        answer = again->action;
        app.pending_dialog.reset();
    }
    const test::FolderContents before = everything_below(run);
    dispatch(app, answer);
    EXPECT_FALSE(app.pending_dialog) << "asked again, or refused, about an unchanged place";
    EXPECT_EQ(app.status.text, "Saved project S.dezoruv");
    std::set<std::string> changed = test::changed_names(before, everything_below(run));
    std::erase_if(changed, [](const std::string& name) { return name.starts_with("recv/S/Audio Files"); });
    EXPECT_EQ(changed, std::set<std::string>{c.written});
    EXPECT_TRUE(holds_the_windows_project(run / c.written));
}

TEST_F(SaveTargetTest, AnAnswerWritesOnlyThePlaceItsQuestionSaw) {
    const std::string plain_question = "\"S.dezoruv\" is already here, and it is not a project. Replace it?";
    const std::string gone_question =
        "\"S.dezoruv\" is a link to \"{run}/home/gone.txt\", which is not there. Save the project file there?";
    const AnswerCase cases[] = {
        {"the link turned to another file", link_to("home/notes.txt"), kNotesQuestion,
         turn_link_to("home/thesis.txt"),
         "\"S.dezoruv\" is a link to \"{run}/home/thesis.txt\", which is not a project. Replace it?", "",
         "home/thesis.txt"},
        {"the link turned to another project of the user's", link_to("home/notes.txt"), kNotesQuestion,
         turn_link_to("home/Other/Other.dezoruv"),
         "\"S.dezoruv\" is a link to \"{run}/home/Other/Other.dezoruv\", which is another project's file. Replace it?",
         "", "home/Other/Other.dezoruv"},
        {"a plain file put in the link's place", link_to("home/notes.txt"), kNotesQuestion,
         put_in_place([](const fs::path& file) { std::ofstream(file) << "their notes\n"; }), plain_question, "",
         "recv/S/S.dezoruv"},
        {"the link turned to a FIFO", link_to("home/notes.txt"), kNotesQuestion, turn_link_to("home/pipe"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/pipe\", which is a FIFO, not a file", ""},
        {"a FIFO put in the link's place", link_to("home/notes.txt"), kNotesQuestion,
         put_in_place([](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }), "",
         "Could not save the project: \"S.dezoruv\" is a FIFO, not a file", ""},
        {"the link turned to a folder", link_to("home/notes.txt"), kNotesQuestion, turn_link_to("home/Other"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/Other\", which is a folder, not a file", ""},
        {"a folder put in the link's place", link_to("home/notes.txt"), kNotesQuestion,
         put_in_place([](const fs::path& file) { fs::create_directory(file); }), "",
         "Could not save the project: \"S.dezoruv\" is a folder, not a file", ""},
        {"the link turned to a device", link_to("home/notes.txt"), kNotesQuestion, turn_link_to("home/device"), "",
         "Could not save the project: \"S.dezoruv\" is a link to \"{run}/home/device\", which is a device, not a file",
         "", true},
        {"the link turned to where nothing is", link_to("home/notes.txt"), kNotesQuestion,
         turn_link_to("home/gone.txt"), gone_question, "", "home/gone.txt"},
        // Nothing lies at either end: only where the link ends tells the two places apart.
        {"the link turned from where nothing is to another place where nothing is", link_to("home/gone.txt"),
         gone_question, turn_link_to("home/elsewhere.txt"),
         "\"S.dezoruv\" is a link to \"{run}/home/elsewhere.txt\", which is not there. Save the project file there?", "",
         "home/elsewhere.txt"},
        {"the link removed", link_to("home/notes.txt"), kNotesQuestion, put_in_place([](const fs::path&) {}),
         "\"S.dezoruv\" is not there any more. Save the project file there?", "", "recv/S/S.dezoruv"},
        {"the file at the link's end removed", link_to("home/notes.txt"), kNotesQuestion,
         [](const fs::path& run, const fs::path&) { fs::remove(run / "home/notes.txt"); },
         "\"S.dezoruv\" is a link to \"{run}/home/notes.txt\", which is not there. Save the project file there?", "",
         "home/notes.txt"},
        {"the file at the link's end replaced by another file", link_to("home/notes.txt"), kNotesQuestion,
         rename_over("home/notes.txt"), kNotesQuestion, "", "home/notes.txt"},
        // A new file under the name may be given the inode number the removed one freed: its birth
        // time tells it apart (WhereNoBirthTimeIsKeptTheGenerationTellsAFileWrittenAnewApart).
        {"the file at the link's end removed and another made under its name", link_to("home/notes.txt"),
         kNotesQuestion, write_anew("home/notes.txt"), kNotesQuestion, "", "home/notes.txt"},
        {"the plain file replaced by another file", file_holding("their notes\n"), plain_question, rename_over(""),
         plain_question, "", "recv/S/S.dezoruv"},
        // The same file, written into: the question was about which file is replaced.
        {"the file at the link's end written in place", link_to("home/notes.txt"), kNotesQuestion,
         write_into("home/notes.txt"), "", "", "home/notes.txt"},
    };
    for (const AnswerCase& c : cases) answer_after_turn(c, folder.path());
}

// A confirmed save that waits for another window runs again on what the user confirmed: the place
// its question saw goes with it, and a place that changed during the wait is asked about anew.
TEST_F(SaveTargetTest, AConfirmedSaveThatWaitsRunsAgainOnThePlaceItsQuestionSaw) {
    new_window();
    const fs::path run = new_run();
    const fs::path project_file = sent_file(run);
    link_to("home/notes.txt")(app, run, project_file);
    fakes.file_panels.answer(run / "recv" / "S.dezoruv");
    dispatch(app, Action::SaveProjectAs);
    ASSERT_TRUE(app.pending_dialog);
    const auto* asked = app.pending_dialog->get<PendingDialog::Confirm>();
    ASSERT_TRUE(asked);
    const Action answer = asked->action;
    app.pending_dialog.reset();

    // Another window reads the folder: the answer waits, keeping the place it confirmed.
    auto held = hold_folder(project_file.parent_path());
    ASSERT_TRUE(held);
    auto other = SwitchLock::of(*held, LockPurpose::Save);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->acquire(LockMode::Shared));
    dispatch(app, answer);
    ASSERT_TRUE(app.project_wait);
    EXPECT_EQ(app.project_wait->again, answer);

    turn_link_to("home/thesis.txt")(run, project_file);
    const test::FolderContents turned = everything_below(run);
    other->release();
    fakes.clock.advance(kProjectWaitLook);
    std::vector<Action> actions;
    phase_project_wait(app, actions);
    for (const Action& action : actions) dispatch(app, action);
    EXPECT_EQ(everything_below(run), turned);
    ASSERT_TRUE(app.pending_dialog);
    const auto* again = app.pending_dialog->get<PendingDialog::Confirm>();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message,
              "\"S.dezoruv\" is a link to \"" + (run / "home/thesis.txt").string() + "\", which is not a project. Replace it?");
    // The wait is over: the next frame runs nothing again.
    EXPECT_FALSE(app.project_wait);
    actions.clear();
    fakes.clock.advance(kProjectWaitLook);
    phase_project_wait(app, actions);
    EXPECT_TRUE(actions.empty());
}

struct WriterCase {
    const char* what;
    Lay lay;
    Turn turn;  // none: the place is unchanged
    bool refused = true;  // false: the save writes, into "home/notes.txt"
};

void SaveTargetTest::write_after_turn(const WriterCase& c, const fs::path& under) {
    SCOPED_TRACE(c.what);
    new_window();
    const fs::path run = new_run(under);
    const fs::path project_file = sent_file(run);
    c.lay(app, run, project_file);
    auto seen = project_save_target(project_file.string());
    ASSERT_TRUE(seen);
    if (c.turn) c.turn(run, project_file);
    const test::FolderContents before = everything_below(run);
    ProjectWrite input;
    input.path = project_file.string();
    input.takes = {{1, app.doc.get()}};
    input.expected = seen->place;
    const Status written = write_project_files(input);
    if (!c.refused) {
        EXPECT_TRUE(written) << written.error();
        EXPECT_TRUE(holds_the_windows_project(run / "home/notes.txt"));
        return;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kPlaceChangedSinceAsked);
    EXPECT_EQ(everything_below(run), before);
}

// The writer itself writes only the place a confirmed save saw: where the link ends now, or the
// entry there, differs, and nothing is made or changed (not even the project's folders), with a
// text that says the place changed since the question.
TEST_F(SaveTargetTest, TheWriterRefusesAPlaceThatChangedSinceTheQuestion) {
    const WriterCase cases[] = {
        {"the link turned", link_to("home/notes.txt"), turn_link_to("home/thesis.txt")},
        {"the link turned from where nothing is to another place where nothing is", link_to("home/gone.txt"),
         turn_link_to("home/elsewhere.txt")},
        {"the file at the link's end replaced", link_to("home/notes.txt"), rename_over("home/notes.txt")},
        {"the file at the link's end removed and written anew", link_to("home/notes.txt"), write_anew("home/notes.txt")},
        {"a file put where nothing was", link_to("home/gone.txt"),
         [](const fs::path& run, const fs::path&) { std::ofstream(run / "home/gone.txt") << "theirs\n"; }},
        {"the file removed", file_holding("their notes\n"), put_in_place([](const fs::path&) {})},
        {"the link made a file", link_to("home/notes.txt"),
         put_in_place([](const fs::path& file) { std::ofstream(file) << "their notes\n"; })},
        {"the file at the link's end written in place", link_to("home/notes.txt"), write_into("home/notes.txt"), false},
        {"nothing changed", link_to("home/notes.txt"), nullptr, false},
    };
    for (const WriterCase& c : cases) write_after_turn(c, folder.path());
}

// Where the file system keeps no birth time (ext2, and ext4 made with 128-byte inodes), a file removed
// and written anew at the link's end while the question is up is given the inode number the removed
// one freed: the inode's generation number tells the two apart, and the answer asks again (the writer,
// given the place the question saw, refuses); a write into the file changes none of them, and the
// answer replaces it. Each case on a new image, whose inode numbers no earlier run freed.
TEST_F(SaveTargetTest, WhereNoBirthTimeIsKeptTheGenerationTellsAFileWrittenAnewApart) {
    const struct {
        const char* name;
        test::FileSystemMaker maker;
    } systems[] = {{"ext2 of 128-byte inodes", test::kExt2Of128ByteInodes},
                   {"ext4 of 128-byte inodes", test::kExt4Of128ByteInodes}};
    const struct {
        const char* what;
        Turn turn;
        bool anew;  // another file under the name, which the answer does not replace
    } turns[] = {
        {"the file at the link's end removed and written anew", write_anew("home/notes.txt"), true},
        {"the file at the link's end written in place", write_into("home/notes.txt"), false},
    };
    for (const auto& system : systems) {
        for (const auto& t : turns) {
            for (const bool through_the_window : {true, false}) {
                SCOPED_TRACE(std::string(system.name) + (through_the_window ? ", the window's answer" : ", the writer"));
                const test::ImageFolder image(system.maker, std::uint64_t{4} << 20);
                if (image.path().empty()) GTEST_SKIP() << "No " << system.name << " folder: " << image.refusal();
                // What the file system does that the case is about: the new file is given the removed
                // one's inode number, and no birth time is kept.
                const Turn turn = [&t](const fs::path& run, const fs::path& project_file) {
                    const fs::path notes = run / "home/notes.txt";
                    struct statx before {}, after {};
                    ASSERT_EQ(::statx(AT_FDCWD, notes.c_str(), 0, STATX_INO | STATX_BTIME, &before), 0);
                    t.turn(run, project_file);
                    ASSERT_EQ(::statx(AT_FDCWD, notes.c_str(), 0, STATX_INO | STATX_BTIME, &after), 0);
                    EXPECT_EQ(after.stx_ino, before.stx_ino);
                    EXPECT_FALSE(after.stx_mask & STATX_BTIME);
                };
                if (through_the_window) {
                    answer_after_turn({t.what, link_to("home/notes.txt"), kNotesQuestion, turn,
                                       t.anew ? kNotesQuestion : "", "", "home/notes.txt"},
                                      image.path());
                } else {
                    write_after_turn({t.what, link_to("home/notes.txt"), turn, t.anew}, image.path());
                }
            }
        }
    }
}

// And where the place changes while the save writes its takes, after the writer looked: the switch
// renames over the file the question named, whatever the link says by then, and looks once more
// under its lock at what lies there: a file put in its place is not replaced, and the save's files go.
TEST_F(SaveTargetTest, TheSwitchWritesOnlyWhatTheQuestionSawWhateverChangedWhileTheTakesWereWritten) {
    const auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const struct {
        const char* what;
        Turn turn;
        bool saved;  // into the file the question named
    } cases[] = {
        {"the link turned", turn_link_to("home/thesis.txt"), true},
        {"the file at the link's end replaced", rename_over("home/notes.txt"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        new_window();
        const fs::path run = new_run();
        const fs::path project_file = sent_file(run);
        link_to("home/notes.txt")(app, run, project_file);
        auto seen = project_save_target(project_file.string());
        ASSERT_TRUE(seen);
        set_durable_step_observer([&](DurableStep step, const fs::path& path) {
            if (step == DurableStep::SyncFile && path.filename().string().starts_with("notes.txt.")) {
                c.turn(run, project_file);
            }
        });
        ProjectWrite input;
        input.path = project_file.string();
        input.takes = {{1, app.doc.get()}};
        input.expected = seen->place;
        const Status written = write_project_files(input);
        set_durable_step_observer({});
        EXPECT_EQ(read(run / "home/thesis.txt"), "my thesis\n");
        if (c.saved) {
            EXPECT_TRUE(written) << written.error();
            EXPECT_TRUE(holds_the_windows_project(run / "home/notes.txt"));
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), kPlaceChangedSinceAsked);
            EXPECT_EQ(read(run / "home/notes.txt"), "someone's new text\n");
        }
        for (const auto& [name, bytes] : everything_below(run)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

// A file longer than what is read whole is told by its opening, never read to its end: the writer's
// opening makes it a project, anything else not; a short text that opens so but parses as no
// project is none.
TEST_F(SaveTargetTest, AFileIsAProjectByItsTextReadWithinBounds) {
    const std::string opening = "{\n  \"format\": \"dezoruv-project\",\n  \"version\": 2,";
    const struct {
        const char* what;
        std::string bytes;
        std::uintmax_t length;
        bool project;
    } cases[] = {
        {"a long project file", opening, std::uintmax_t{65} << 20, true},
        {"a long file of another opening", "{\"format\": \"dezoruv-projects\"", std::uintmax_t{65} << 20, false},
        {"a long file of holes", "", std::uintmax_t{65} << 20, false},
        {"a short file that opens as a project", opening, opening.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        new_window();
        const fs::path run = new_run();
        const fs::path project_file = sent_file(run);
        std::ofstream(project_file, std::ios::binary) << c.bytes;
        fs::resize_file(project_file, c.length);
        fakes.file_panels.answer(run / "recv" / "S.dezoruv");
        const FileCommandOutcome asked = save_project_as(app, false);
        ASSERT_TRUE(asked.confirm);
        EXPECT_EQ(asked.confirm->text, c.project ? "A project called \"S\" is already here. Replace it?"
                                                 : "\"S.dezoruv\" is already here, and it is not a project. Replace it?");
        EXPECT_EQ(fs::file_size(project_file), c.length);
    }
}

}  // namespace
}  // namespace dz
