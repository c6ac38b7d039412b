// The dialog windows over scripted frames: the host's Enter and Escape rules, and each window's
// controls driving its effect.
#include <gtest/gtest.h>

#include "app/dialog_texts.h"
#include "dialog_frames.h"
#include "prefs/doc_meta.h"

namespace dz {
namespace {

class DialogWindowsTest : public DialogFrames {
protected:
    // Types `text` over the field's text and presses Escape while the field still has the
    // focus: in the frame after the typing, or in the same frame (quick typing).
    void type_then_escape(const std::string& field, const std::string& text, bool same_frame) {
        type_into(field, same_frame ? std::string() : text);
        std::vector<InputEventData> events;
        if (same_frame && !text.empty()) events.push_back(TextEvent{text});
        events.push_back(KeyEvent{Key::Escape, Key::Escape, true, false, {}});
        events.push_back(KeyEvent{Key::Escape, Key::Escape, false, false, {}});
        frame(std::move(events));
        settle();
    }
};

// --- The host ------------------------------------------------------------------------------

TEST_F(DialogWindowsTest, EscapeClosesUnlessADropDownListIsOpen) {
    set_pending_dialog(app, PendingDialog::InsertSilence{});
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Insert silence"});
    click("silence_unit");
    frame();
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    key(Key::Escape);  // the list takes the first Escape
    EXPECT_TRUE(dialog<PendingDialog::InsertSilence>());
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(DialogWindowsTest, EnterCountsWithModifiersAndANewDialogReplacesTheOpenOne) {
    set_doc(make_doc(2, 100));
    set_pending_dialog(app, PendingDialog::Amp{0.5f, 1.0f, 1.0f});
    show();
    // A command replaces the waiting dialog; its unapplied gains are lost.
    set_pending_dialog(app, PendingDialog::Amp{2.0f, 1.0f, 1.0f});
    show();
    Modifiers shift_ctrl;
    shift_ctrl.shift = shift_ctrl.ctrl = shift_ctrl.command = true;
    key(Key::Enter, shift_ctrl);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Amp"});
    EXPECT_EQ(app.doc->channels[0][50], make_doc(2, 100)->channels[0][50] * 2.0f);
}

TEST_F(DialogWindowsTest, EditFlagClearsOnceNoDialogIsPending) {
    app.dialog_edit_open = true;
    set_pending_dialog(app, PendingDialog::About{});
    frame();
    EXPECT_TRUE(app.dialog_edit_open);
    key(Key::Enter);  // Enter closes the about window
    EXPECT_FALSE(app.pending_dialog);
    frame();
    EXPECT_FALSE(app.dialog_edit_open);
}

TEST_F(DialogWindowsTest, ANewWindowAsksForFramesUntilItHasSettled) {
    set_pending_dialog(app, PendingDialog::About{});
    // A window that sleeps until input must still get the frames in which the new window
    // measures itself and shows.
    int asked = 0;
    for (int i = 0; i < 6; ++i) {
        const int before = fakes.repaint.now_count.load();
        frame();
        asked += fakes.repaint.now_count.load() > before;
    }
    EXPECT_GE(asked, 2);
    const int settled = fakes.repaint.now_count.load();
    frame();
    EXPECT_EQ(fakes.repaint.now_count.load(), settled);
}

TEST_F(DialogWindowsTest, ASingleButtonRowIsCentred) {
    set_pending_dialog(app, PendingDialog::Preferences{});
    show();
    const ImGuiWindow* window = ImGui::FindWindowByName("Preferences###dlg_preferences");
    ASSERT_TRUE(window);
    const float centre_x = (window->ContentRegionRect.Min.x + window->ContentRegionRect.Max.x) / 2.0f;
    EXPECT_NEAR(centre("Done").x, centre_x, 1.0f);
}

// --- Sample properties -------------------------------------------------------------------

TEST_F(DialogWindowsTest, PropertiesEnterInTitleAppliesEnterInCommentsBreaksTheLine) {
    set_doc(make_doc(2, 44100));
    dispatch(Action::EditProperties);
    show();
    type_into("Comments", "first");
    key(Key::Enter);  // a line break, not OK
    type("second");
    ASSERT_TRUE(dialog<PendingDialog::SampleProperties>());
    EXPECT_EQ(dialog<PendingDialog::SampleProperties>()->comments, "first\nsecond");
    EXPECT_EQ(app.doc->comments, "");

    type_into("Title", "Snare 02");
    key(Key::Enter);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->title, "Snare 02");
    EXPECT_EQ(app.doc->comments, "first\nsecond");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Properties"});
}

TEST_F(DialogWindowsTest, PropertiesLimitRoundAndCancel) {
    set_doc(make_doc(1, 44100 * 4));
    app.bpm = 45.0f;
    dispatch(Action::EditProperties);
    show();
    click("Limit");
    EXPECT_EQ(dialog<PendingDialog::SampleProperties>()->tempo, 90.0f);
    // Set tempo from 8 beats over the 4-second sample.
    dialog<PendingDialog::SampleProperties>()->beats = 8.0f;
    click("Set tempo");
    EXPECT_EQ(dialog<PendingDialog::SampleProperties>()->tempo, 120.0f);
    click("Cancel");
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.bpm, 45.0f);  // nothing reaches the state without OK
    EXPECT_TRUE(app.undo_stack.empty());

    dispatch(Action::EditProperties);
    show();
    dialog<PendingDialog::SampleProperties>()->tempo = 123.4567f;
    click("OK");
    EXPECT_EQ(app.bpm, 123.457f);
    EXPECT_EQ(app.doc->tempo, 123.4567f);
}

// --- Amp and insert silence ------------------------------------------------------------------

TEST_F(DialogWindowsTest, AmpFadersDragAndDoubleClickBackToUnity) {
    set_doc(make_doc(2, 100));
    dispatch(Action::AmpDialog);
    show();
    drag("Left", {0.0f, -60.0f});  // up: louder
    const float raised = dialog<PendingDialog::Amp>()->left;
    EXPECT_GT(raised, 1.0f);
    const Point at = centre("Left");
    frame({PointerMovedEvent{at}, button(at, true)});
    frame({button(at, false)});
    frame({button(at, true, 2)});
    frame({button(at, false, 2)});
    EXPECT_EQ(dialog<PendingDialog::Amp>()->left, 1.0f);
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(DialogWindowsTest, InsertSilenceInSecondsFromTheUnitList) {
    set_doc(make_doc(1, 1000, 48000));
    dispatch(Action::InsertSilenceDialog);
    show();
    click("silence_unit");
    frame();
    click("silence_unit/Seconds");
    EXPECT_EQ(dialog<PendingDialog::InsertSilence>()->unit, 2);
    dialog<PendingDialog::InsertSilence>()->length = 1.5;
    click("Insert");
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->length(), 1000u + 72000u);
}

// --- Marker editor -------------------------------------------------------------------------

TEST_F(DialogWindowsTest, MarkerEditorEditsLiveInOneUndoStep) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "Kick")};
    app.dirty = false;
    dispatch(Action::with_index(Action::EditMarker, 0));
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Edit marker"});
    EXPECT_TRUE(dialog_item_rect("BPM"));
    // Opening without input records nothing.
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);

    type_into("Name", "Kick 2");
    frame();
    EXPECT_EQ(app.doc->markers[0].name, "Kick 2");  // live
    click("marker_purpose");
    frame();
    click("marker_purpose/CD track");
    EXPECT_EQ(app.doc->markers[0].purpose, Purpose::CdTrack);
    // The editor's names are its own: a sidecar or a project still names the purpose as its files do.
    EXPECT_EQ(name_of(Purpose::CdTrack), "CdTrack");
    EXPECT_EQ(purpose_from_name("SingleCycle"), Purpose::SingleCycle);
    click("Has trigger note");
    EXPECT_EQ(app.doc->markers[0].trigger_note, 60);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick 2");  // closing keeps every change
    dispatch(Action::Undo);
    EXPECT_EQ(app.doc->markers[0], make_marker(100, std::nullopt, "Kick"));
}

// The toolkit puts a focused field's old text back on Escape; the editor closes on Escape
// keeping what was typed, in the opening's one undo step, and a field left as it was records
// nothing.
TEST_F(DialogWindowsTest, MarkerEditorEscapeRightAfterTypingKeepsTheText) {
    struct Case {
        const char* field;
        const char* text;  // empty: the field only takes the focus
        bool same_frame;
    };
    const Case cases[] = {{"Name", "Kick 2", false}, {"Name", "Kick 2", true}, {"Info", "soft hit", false},
                          {"Info", "soft hit", true}, {"Name", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.text + (c.same_frame ? "\" in the Escape frame" : "\""));
        set_doc(make_doc(1, 44100));
        make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "Kick")};
        app.undo_stack.clear();
        app.dirty = false;
        dispatch(Action::with_index(Action::EditMarker, 0));
        show();
        type_then_escape(c.field, c.text, c.same_frame);
        EXPECT_FALSE(app.pending_dialog);
        const Marker& m = app.doc->markers[0];
        if (*c.text == 0) {
            EXPECT_EQ(m, make_marker(100, std::nullopt, "Kick"));
            EXPECT_TRUE(app.undo_stack.empty());
            EXPECT_FALSE(app.dirty);
            continue;
        }
        EXPECT_EQ(std::string(c.field) == "Name" ? m.name : m.info, c.text);
        EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit marker"});
        EXPECT_TRUE(app.dirty);
        dispatch(Action::Undo);
        EXPECT_EQ(app.doc->markers[0], make_marker(100, std::nullopt, "Kick"));
    }
}

TEST_F(DialogWindowsTest, MarkerEditorClosesWhenItsItemIsGone) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100, 200, "a"), make_marker(300, std::nullopt, "b")};
    dispatch(Action::with_index(Action::EditMarker, 0));
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Edit region"});
    EXPECT_FALSE(dialog_item_rect("BPM"));  // a region has no tempo rows
    // Item 0 is deleted: "b" now sits at index 0, and the editor closes rather than edit it.
    app.edit_delete_marker("Delete region", 0);
    frame();
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "b");
}

// --- Batch rename and trigger notes ------------------------------------------------------

TEST_F(DialogWindowsTest, QuickRenameNamesAndMovesOn) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(300, std::nullopt, "x"), make_marker(100, std::nullopt, "y"),
                                        make_marker(200, 250, "z")};
    dispatch(Action::QuickRenameAll);
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Rename 1 of 3"});
    EXPECT_EQ(app.selection, (Selection{100, 200}));  // the first item in position order
    EXPECT_EQ(app.selected_marker, 1u);
    click("Snare");
    EXPECT_EQ(app.doc->markers[1].name, "Snare");
    EXPECT_EQ(app.marker_name_edit, "z");
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Rename 2 of 3"});
    type_into("Name", "Tom");
    key(Key::Enter);
    EXPECT_EQ(app.doc->markers[2].name, "Tom");
    click("Skip");  // the last item: closes, renames nothing
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "x");
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Rename", "Rename"}));
}

// The stepper keeps the keyboard: its name field has the focus from the window's first frame
// and again right after each Enter, so a name typed next never reaches the window's shortcuts
// (which the shell lets through only while the toolkit wants no text input), and it replaces
// the name shown.
TEST_F(DialogWindowsTest, RenameStepperKeepsTheKeyboardAcrossEnter) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "a"), make_marker(200, std::nullopt, "b"),
                                        make_marker(300, std::nullopt, "c")};
    const ImGuiIO& io = ImGui::GetIO();
    dispatch(Action::RenameAll);
    frame();
    frame();
    EXPECT_TRUE(io.WantTextInput) << "the name field takes the focus as the window opens";
    type("Kick");
    EXPECT_EQ(app.marker_name_edit, "Kick");
    for (const char* next : {"Snare", "Hat"}) {
        SCOPED_TRACE(next);
        frame({KeyEvent{Key::Enter, Key::Enter, true, false, {}}, KeyEvent{Key::Enter, Key::Enter, false, false, {}}});
        EXPECT_TRUE(io.WantTextInput);
        type(next);  // in the very next frame, in which the field takes the focus again
        EXPECT_TRUE(io.WantTextInput);
        frame();
        EXPECT_EQ(app.marker_name_edit, next);
    }
    frame({KeyEvent{Key::Enter, Key::Enter, true, false, {}}, KeyEvent{Key::Enter, Key::Enter, false, false, {}}});
    settle();
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick");
    EXPECT_EQ(app.doc->markers[1].name, "Snare");
    EXPECT_EQ(app.doc->markers[2].name, "Hat");
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Rename", "Rename", "Rename"}));
}

// Escape in quick rename renames nothing, and the typed name stays in the name being typed.
TEST_F(DialogWindowsTest, QuickRenameEscapeKeepsTheTypedName) {
    for (const bool same_frame : {false, true}) {
        SCOPED_TRACE(same_frame ? "typed in the Escape frame" : "typed before");
        set_doc(make_doc(1, 44100));
        make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "Kick"),
                                            make_marker(300, std::nullopt, "Snare")};
        app.undo_stack.clear();
        app.dirty = false;
        dispatch(Action::QuickRenameAll);
        show();
        EXPECT_EQ(app.marker_name_edit, "Kick");
        type_then_escape("Name", "Tom", same_frame);
        EXPECT_FALSE(app.pending_dialog);
        EXPECT_EQ(app.marker_name_edit, "Tom");
        EXPECT_EQ(app.doc->markers[0].name, "Kick");
        EXPECT_TRUE(app.undo_stack.empty());
        EXPECT_FALSE(app.dirty);
    }
}

TEST_F(DialogWindowsTest, AddTextRenamesAllInOneStep) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "Kick"), make_marker(300, std::nullopt, "Snare")};
    dispatch(Action::RenameAll);
    show();
    click("rename_mode");
    frame();
    click("rename_mode/Add text");
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Rename 2 regions"});
    type_into("Text", "-01");
    click("rename_position");
    frame();
    click("rename_position/after name");
    key(Key::Enter);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick-01");
    EXPECT_EQ(app.doc->markers[1].name, "Snare-01");
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Rename all"});
}

TEST_F(DialogWindowsTest, RenamingWhileCapturingChangesNothingButStepsOnAndCloses) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100, std::nullopt, "Kick"), make_marker(300, std::nullopt, "Snare")};
    app.capturing = true;
    dispatch(Action::QuickRenameAll);
    show();
    click("Hat");  // refused, and the window moves on
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Rename 2 of 2"});
    EXPECT_EQ(app.marker_name_edit, "Snare");

    dispatch(Action::RenameAll);
    show();
    click("rename_mode");
    frame();
    click("rename_mode/Add text");
    type_into("Text", "Kit ");
    key(Key::Enter);  // refused, and the window closes
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[0].name, "Kick");
    EXPECT_EQ(app.doc->markers[1].name, "Snare");
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);
}

TEST_F(DialogWindowsTest, TriggerNotesStepWithEnterAndDragsHoldUntilNext) {
    set_doc(make_doc(1, 44100));
    make_doc_unique(app.doc).markers = {make_marker(100), make_marker(200), make_marker(300)};
    dispatch(Action::TriggerNotesDialog);
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Trigger note 1 of 3"});
    drag("Note", {40.0f, 0.0f});
    const auto dragged = dialog<PendingDialog::TriggerNotes>()->note;
    ASSERT_TRUE(dragged);
    EXPECT_GT(*dragged, 60);
    frame();
    frame();
    EXPECT_EQ(dialog<PendingDialog::TriggerNotes>()->note, dragged);  // kept across frames
    key(Key::Enter);
    EXPECT_EQ(app.doc->markers[0].trigger_note, dragged);
    key(Key::Enter);
    key(Key::Enter);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.doc->markers[1].trigger_note, 61);
    EXPECT_EQ(app.doc->markers[2].trigger_note, 62);
    EXPECT_EQ(app.undo_stack.size(), 3u);
}

TEST_F(DialogWindowsTest, AboutClosesWithItsButton) {
    app.engine.output_label = "None";
    dispatch(Action::ShowAbout);
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"About Dezoruv"});
    click("Close");
    EXPECT_FALSE(app.pending_dialog);
}

}  // namespace
}  // namespace dz
