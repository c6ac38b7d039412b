// The texts of the dialog cards and labels, worked out from their payloads.
#include "app/dialog_texts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_app.h"
#include "app/takes_list.h"

namespace dz {
namespace {

// Checks the functions that work out the wording of confirmation, message and close cards, and of
// window titles and labels. Most tests walk a table of inputs and expected texts, and stream the
// input into each failure so that the broken row can be found. Apart from the close card, whose
// name and save choice depend on the project path, takes and title held in an app, the functions
// are called with plain values and need no fixture.
TEST(ConfirmCardTest, TitleBodyAndButtonByAction) {
    struct Case {
        std::string message;
        Action action;
        std::string title, body, confirm;
    };
    // The title runs to the last "?" and the trimmed remainder becomes the body, with "cannot"
    // shortened to "can’t". Without a "?" the whole message is the title. When nothing remains,
    // New falls back to "This can’t be undone." while DeleteTake leaves the body empty. For
    // project saves the message wording matters too: three rows carry the same action for
    // /r/S/S.dezoruv, yet expect three different bodies and either "Replace" or "Save" on the
    // button.
    const Case cases[] = {
        {"Delete this take? It cannot be brought back.", Action::with_index(Action::DeleteTake, 2),
         "Delete this take?", "It can\u2019t be brought back.", "Delete take"},
        {"Discard the current sample?", Action(Action::New), "Discard the current sample?",
         "This can\u2019t be undone.", "Discard"},
        {"Discard the current sample and its takes?", Action(Action::New),
         "Discard the current sample and its takes?", "This can\u2019t be undone.", "Discard"},
        {"A project called \"Loops\" is already here. Replace it?", Action::save_project_to("/p/Loops", false),
         "A project called \"Loops\" is already here. Replace it?",
         "The project that is already there will be replaced.", "Replace"},
        // A name holding "?" stays whole: the title runs to the last "?".
        {"A project called \"Why?\" is already here. Replace it?", Action::save_project_to("/p/Why?", true),
         "A project called \"Why?\" is already here. Replace it?",
         "The project that is already there will be replaced.", "Replace"},
        // A save over a file that is no project, or through a link to where nothing is yet.
        {"\"S.dezoruv\" is a link to \"/home/u/notes.txt\", which is not a project. Replace it?",
         Action::save_project_to("/r/S/S.dezoruv", false),
         "\"S.dezoruv\" is a link to \"/home/u/notes.txt\", which is not a project. Replace it?",
         "The file there will be replaced by the project file, and what it holds now will be lost.", "Replace"},
        {"\"S.dezoruv\" is a link to \"/home/u/why?\", which is not there. Save the project file there?",
         Action::save_project_to("/r/S/S.dezoruv", false),
         "\"S.dezoruv\" is a link to \"/home/u/why?\", which is not there. Save the project file there?",
         "The link stays, and the project file is created where it leads.", "Save"},
        // Asked again where nothing is under the name any more.
        {"\"S.dezoruv\" is not there any more. Save the project file there?",
         Action::save_project_to("/r/S/S.dezoruv", false), "\"S.dezoruv\" is not there any more. Save the project file there?",
         "Nothing lies under that name now: the project file is created there.", "Save"},
        {"Delete this take?   \n", Action::with_index(Action::DeleteTake, 0), "Delete this take?", "", "Delete take"},
        {"No question at all", Action(Action::New), "No question at all", "This can\u2019t be undone.", "Discard"},
        {"Sure?  You cannot undo this; it cannot come back. ", Action(Action::New), "Sure?",
         "You can\u2019t undo this; it can\u2019t come back.", "Discard"},
    };
    for (const Case& c : cases) {
        const ConfirmCard card = confirm_card(c.message, c.action);
        EXPECT_EQ(card.title, c.title) << c.message;
        EXPECT_EQ(card.body, c.body) << c.message;
        EXPECT_EQ(card.confirm_label, c.confirm) << c.message;
    }
}

// Only the kind of New changes on confirmation. The other two actions must come through with their
// data intact: the take index, or the path together with the flag to quit after saving, since
// losing either would act on the wrong take or leave the app open.
TEST(ConfirmCardTest, ConfirmingNewQueuesNewConfirmed) {
    EXPECT_EQ(confirmed_action(Action(Action::New)).kind(), Action::NewConfirmed);
    const Action take = Action::with_index(Action::DeleteTake, 3);
    EXPECT_EQ(confirmed_action(take).kind(), Action::DeleteTake);
    EXPECT_EQ(confirmed_action(take).index(), 3u);
    const Action save = Action::save_project_to("/a/b", true);
    EXPECT_EQ(confirmed_action(save).path(), "/a/b");
    EXPECT_TRUE(confirmed_action(save).quit_after_saving());
}

// Covers how one message string is divided into title, body and detail, and which icon its wording
// selects.
TEST(MessageCardTest, HeadDetailAndIcon) {
    struct Case {
        std::string text;
        std::string title, body;
        // Empty optional means no detail at all, which is different from an empty string; in the
        // rows below, text after the split fills either the body or the detail, not both.
        std::optional<std::string> detail;
        CardIcon icon;
    };
    const std::string long_text = "The sample was trimmed to the loop end.";  // 39 bytes, no ": "
    const std::string short_text = "Display exported";
    // The text is split at ": ", so the colon in "C:\x" does not count. A remainder holding a file
    // path or an os error goes to the detail, and a plain reason goes to the body. Failure wording
    // gives the Error icon in either letter case, but "Saved ..., but could not" is a Warning
    // because part of the work succeeded. The row with FAILED has no ": " and is 35 bytes long, so
    // it still fits as a title.
    const Case cases[] = {
        {"Could not open song.wav: No such file or directory (os error 2)", "Could not open song.wav", "",
         "No such file or directory (os error 2)", CardIcon::Error},
        {"Save failed: the disk is full", "Save failed", "the disk is full", std::nullopt, CardIcon::Error},
        {"Export failed: /home/u/out.wav is read-only", "Export failed", "", "/home/u/out.wav is read-only",
         CardIcon::Error},
        {"Cannot monitor the input: the device is busy", "Cannot monitor the input", "the device is busy",
         std::nullopt, CardIcon::Error},
        {"Saved take.wav, but could not save its .plx file: C:\\x denied", "Saved take.wav, but could not save its .plx file",
         "", "C:\\x denied", CardIcon::Warning},
        {"Restart needed: the new version is installed", "Restart needed", "the new version is installed",
         std::nullopt, CardIcon::Info},
        {long_text, "Dezoruv", long_text, std::nullopt, CardIcon::Info},
        {short_text, short_text, "", std::nullopt, CardIcon::Info},
        {"The export FAILED without a reason.", "The export FAILED without a reason.", "", std::nullopt,
         CardIcon::Error},
    };
    for (const Case& c : cases) {
        const MessageCard card = message_card(c.text);
        EXPECT_EQ(card.title, c.title) << c.text;
        EXPECT_EQ(card.body, c.body) << c.text;
        EXPECT_EQ(card.detail, c.detail) << c.text;
        EXPECT_EQ(card.icon, c.icon) << c.text;
    }
    // 36 bytes stay the title; 37 go under "Dezoruv".
    EXPECT_EQ(message_card(std::string(36, 'x')).title, std::string(36, 'x'));
    // The limit applies to texts without a ": " split; the saved-take row above keeps a title
    // longer than 36 bytes.
    EXPECT_EQ(message_card(std::string(37, 'x')).title, "Dezoruv");
}

class CloseCardTest : public TestApp {};

TEST_F(CloseCardTest, NameAndSaveChoice) {
    // A new app has neither a project path nor takes, so closing it does not offer to save a
    // project.
    EXPECT_FALSE(close_saves_project(app));
    app.doc->title = "Kick 01";
    EXPECT_EQ(close_card_name(app), "\"Kick 01\"");
    // With no project and no title, the name falls back to "this project" without quotes, which is
    // why the body then starts in lower case.
    app.doc->title.clear();
    EXPECT_EQ(close_card_body(app),
              "this project has changes that have not been saved. They will be lost if you don\u2019t save them.");

    struct Case {
        std::string path, name;
    };
    // The name is the last path component without its last extension: "take.final.dezoruv" gives
    // "take.final". The dot in the folder "v1.2" plays no part, and a leading dot, as in
    // ".hidden", does not begin an extension.
    const Case projects[] = {
        {"/music/My Song/My Song.dezoruv", "\"My Song\""},
        {"/music/v1.2/take.final.dezoruv", "\"take.final\""},
        {"/music/.hidden", "\".hidden\""},
        {"/music/noext", "\"noext\""},
        {"/music/", "this project"},  // no file name: the title is not used for a project
    };
    // This title would show up in the results if the project path did not take precedence over it.
    app.doc->title = "Ignored";
    for (const Case& c : projects) {
        app.project_path = c.path;
        EXPECT_EQ(close_card_name(app), c.name) << c.path;
        EXPECT_TRUE(close_saves_project(app));
    }
    // With the path gone, a single take is enough to make closing save a project, and the name
    // comes from the title again.
    app.project_path.reset();
    app.takes.push_back(std::make_shared<Take>());
    EXPECT_TRUE(close_saves_project(app));
    EXPECT_EQ(close_card_name(app), "\"Ignored\"");
}

TEST(DialogLabelsTest, NotesPercentagesAndTitles) {
    // The octave is the note divided by 12, rounded down, minus 1. Note 60 gives 5 - 1 = 4, so C4;
    // note 127 gives 10 - 1 = 9 with 7 left over, so G9; notes below 12 fall in octave -1.
    const std::pair<int, const char*> notes[] = {{60, "60 (C4)"},   {0, "0 (C-1)"},    {61, "61 (C#4)"},
                                                 {127, "127 (G9)"}, {11, "11 (B-1)"}, {36, "36 (C2)"}};
    for (auto [note, text] : notes) EXPECT_EQ(note_number_label(note), text);

    // Gains are shown as whole percentages, so 0.333 becomes 33%.
    const std::pair<float, const char*> gains[] = {{0.333f, "33%"}, {4.0f, "400%"}, {1.0f, "100%"}, {0.0f, "0%"}};
    for (auto [gain, text] : gains) EXPECT_EQ(percent_label(gain), text);

    // Mode 0 goes item by item and turns the zero-based index into a position, so index 1 of 5
    // reads "2 of 5". Modes 1 and 2 ignore the index and show the count, with the singular for 1.
    EXPECT_EQ(rename_window_title(0, 1, 5), "Rename 2 of 5");
    EXPECT_EQ(rename_window_title(1, 1, 5), "Rename 5 regions");
    EXPECT_EQ(rename_window_title(2, 0, 3), "Rename 3 regions");
    EXPECT_EQ(rename_window_title(2, 0, 1), "Rename 1 region");
    EXPECT_EQ(rename_window_title(0, 0, 1), "Rename 1 of 1");
    EXPECT_EQ(trigger_window_title(0, 3), "Trigger note 1 of 3");
    EXPECT_EQ(about_output_line("None"), "Output device: None");
    EXPECT_EQ(beats_per_bar_label(7), "7/4");
}

// Mode 1 replaces text, mode 2 adds text in front of or behind the name depending on the flag, and
// mode 0 returns the name as it is, even when the find text occurs in it.
TEST(JoinLabelPartsTest, Modes) {
    struct Case {
        std::uint8_t mode;
        std::string find, replace, text;
        bool before;
        std::string name, result;
    };
    // Replacement moves left to right past what it has already handled: "aaaa" holds two separate
    // matches of "aa", giving "aa", where scanning the result again would shrink it to "a". An
    // empty replacement deletes the matches and keeps what lies between them, so "Snare Snare"
    // leaves one space.
    const Case cases[] = {
        {1, "", "x", "", true, "Kick", "Kick"},  // an empty Find renames nothing
        {1, "a", "o", "", true, "Banana", "Bonono"},
        {1, "Snare", "", "", true, "Snare Snare", " "},
        {1, "aa", "a", "", true, "aaaa", "aa"},  // no re-scan of replaced text
        {2, "", "", "Kit ", true, "Kick", "Kit Kick"},
        {2, "", "", "Kit ", true, "Snare", "Kit Snare"},
        {2, "", "", "-01", false, "Kick", "Kick-01"},
        {2, "", "", "-01", false, "Snare", "Snare-01"},
        {0, "K", "S", "x", true, "Kick", "Kick"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_label_parts(c.mode, c.find, c.replace, c.text, c.before, c.name), c.result) << c.name;
}

}  // namespace
}  // namespace dz
