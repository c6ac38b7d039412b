// The modal cards: what the confirmation, close and message cards do with clicks, Enter and
// Escape, and how a card is painted (frame, icon colours, buttons flush right).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialog_texts.h"
#include "app/takes_list.h"
#include "dialog_frames.h"
#include "support/temp_folder.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// Scripted input for the modal cards: a test posts a PendingDialog, runs a frame so the card's
// controls exist, then presses keys or clicks controls by name. Results are read from the action
// queue, the app state and the fakes for the window, paths and file panels.
class CardsTest : public DialogFrames {
protected:
    // Appends a dirty one-channel take beside the open document. current_take_no stays as it was,
    // so a test that needs the open document to have a different number sets that itself.
    void add_take(std::uint32_t number) {
        auto take = std::make_shared<Take>();
        take->number = number;
        take->doc = make_doc(1, 4410);
        take->dirty = true;
        app.takes.push_back(take);
    }
};

// Confirming does not always queue the action the card was given: Action::New comes out as
// NewConfirmed, while DeleteTake comes out unchanged with its index.
TEST_F(CardsTest, ConfirmationQueuesItsActionOnEnterOrClick) {
    set_pending_dialog(app, PendingDialog::Confirm{"Discard the current sample?", Action(Action::New)});
    frame();
    EXPECT_TRUE(dialog_item_rect("Discard"));
    EXPECT_TRUE(dialog_item_rect("Cancel"));
    key(Key::Enter);
    EXPECT_FALSE(app.pending_dialog);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind(), Action::NewConfirmed);

    // The fixture keeps appended actions across frames, so the list is emptied before the Escape
    // case can show that nothing was queued.
    actions.clear();
    set_pending_dialog(app, PendingDialog::Confirm{"Delete this take? It cannot be brought back.",
                                                   Action::with_index(Action::DeleteTake, 1)});
    frame();
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_TRUE(actions.empty());

    set_pending_dialog(app, PendingDialog::Confirm{"Delete this take? It cannot be brought back.",
                                                   Action::with_index(Action::DeleteTake, 1)});
    frame();
    click("Delete take");
    // A count of one also shows that the earlier Escape left nothing behind, since the list was
    // not cleared in between.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], Action::with_index(Action::DeleteTake, 1));
}

TEST_F(CardsTest, ClicksOutsideTheCardReachNothing) {
    set_pending_dialog(app, PendingDialog::Message{"Display exported"});
    frame();
    // Press and release go in separate frames, the same sequence click() uses, but at a fixed
    // point near the corner of the 1200 by 800 display instead of on a named control.
    frame({PointerMovedEvent{{20.0f, 20.0f}}, button({20.0f, 20.0f}, true)});
    frame({button({20.0f, 20.0f}, false)});
    EXPECT_TRUE(app.pending_dialog);
    // The same card must still answer its own button, so the outside click neither closed nor
    // disabled it.
    click("OK");
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(CardsTest, CloseCardButtonsAndTheirEffects) {
    // With a dirty document but no takes and no project path, the card offers to save a sample
    // rather than package a project.
    set_doc(make_doc(1, 4410));
    app.dirty = true;
    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    EXPECT_TRUE(dialog_item_rect(std::string(kSaveSampleEllipsis)));
    EXPECT_FALSE(dialog_item_rect(std::string(kPackageProject)));
    // The quiet "Don’t Save" sits at the left, the others end flush right.
    EXPECT_LT(centre(std::string(kDontSave)).x, centre("Cancel").x);
    EXPECT_LT(centre("Cancel").x, centre(std::string(kSaveSampleEllipsis)).x);
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    // Escape abandons the close itself, not just the card, so the closing flag must stay false.
    EXPECT_FALSE(app.closing);

    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    click(std::string(kDontSave));
    EXPECT_TRUE(app.closing);
    EXPECT_TRUE(fakes.window.closed);
}

TEST_F(CardsTest, CloseCardWithTakesPackagesTheProjectAndCloses) {
    test::TempFolder folder{"dz-closecard"};
    // Points the configuration path into the temporary folder, so that anything the save writes
    // there stays inside the test's own files.
    fakes.paths.config = (folder / "config").string();
    set_doc(make_doc(1, 4410));
    app.doc->title = "Jam";
    app.dirty = true;
    add_take(1);
    // The open document becomes take 2 next to the stored take 1, which is why two WAV files are
    // expected after packaging.
    app.current_take_no = 2;
    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    ASSERT_TRUE(dialog_item_rect(std::string(kPackageProject)));
    EXPECT_FALSE(dialog_item_rect(std::string(kSaveSampleEllipsis)));

    // A cancelled panel leaves the window open.
    fakes.file_panels.cancel();
    // The panel's reply is set before the key, because the save runs during the frames that key()
    // drives. The cancelled panel still uses up the card, so it is posted again below.
    key(Key::Enter);
    EXPECT_FALSE(app.quit_requested);
    EXPECT_FALSE(app.pending_dialog);

    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    fakes.file_panels.answer(folder / "Jam.dezoruv");
    key(Key::Enter);  // Enter chooses the save button
    EXPECT_TRUE(app.quit_requested);
    ASSERT_TRUE(app.project_path);
    // The audio folder is derived from the project path the save recorded, not from the path given
    // to the panel, so the check does not depend on the two having the same parent folder.
    const std::filesystem::path audio = std::filesystem::path(*app.project_path).parent_path() / "Audio Files";
    EXPECT_TRUE(std::filesystem::exists(audio / "Take 1.wav"));
    EXPECT_TRUE(std::filesystem::exists(audio / "Take 2.wav"));
    EXPECT_FALSE(has_unsaved_takes(app));
}

// A known project path is enough to get the package button here, even though no take was added.
TEST_F(CardsTest, CloseCardWithAKnownProjectWritesItInPlace) {
    test::TempFolder folder{"dz-closecard"};
    fakes.paths.config = (folder / "config").string();
    set_doc(make_doc(1, 4410));
    app.dirty = true;
    const std::string project = (folder / "Song" / "Song.dezoruv").string();
    app.project_path = project;
    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    click(std::string(kPackageProject));
    EXPECT_TRUE(fakes.file_panels.calls().empty());  // no panel: the known file
    EXPECT_TRUE(app.quit_requested);
    EXPECT_TRUE(std::filesystem::exists(project));
}

TEST_F(CardsTest, CloseCardSavesASampleWhenThereIsNoProject) {
    test::TempFolder folder{"dz-closecard"};
    fakes.paths.config = (folder / "config").string();
    set_doc(make_doc(1, 4410));
    app.dirty = true;
    set_pending_dialog(app, PendingDialog::ConfirmClose{});
    frame();
    fakes.file_panels.answer(folder / "take.wav");
    click(std::string(kSaveSampleEllipsis));
    EXPECT_TRUE(app.quit_requested);
    EXPECT_TRUE(std::filesystem::exists(folder / "take.wav"));
    EXPECT_TRUE(std::filesystem::exists(folder / "take.plx"));
}

// --- Painting ------------------------------------------------------------------------------

class CardPaintTest : public DialogFrames {
protected:
    // Paints one card inside a complete toolkit frame and returns the recorded shapes. NewFrame
    // with Render and Begin with End must stay paired, because the theme loop calls this again on
    // the same context.
    RecordingPainter paint(const DialogPalette& palette, const CardContent& content,
                           std::span<const CardButton> buttons) {
        RecordingPainter p;
        ImGui::NewFrame();
        ImGui::Begin("card test");
        paint_dialog_card(p, ViewRect{0.0f, 0.0f, 1200.0f, 800.0f}, palette, content, buttons);
        ImGui::End();
        ImGui::Render();
        return p;
    }
};

TEST_F(CardPaintTest, FrameIconAndButtons) {
    const std::array<CardButton, 3> buttons = {CardButton{"Don\u2019t Save", CardButtonKind::Quiet},
                                               CardButton{"Cancel", CardButtonKind::Secondary},
                                               CardButton{"Save sample\u2026", CardButtonKind::Primary}};
    for (bool dark : {false, true}) {
        const DialogPalette palette = DialogPalette::for_theme(dark);
        const RecordingPainter p =
            paint(palette, CardContent{CardIcon::Info, "Title", "Body", std::string("/tmp/x: os error 2")}, buttons);
        // Backdrop, shadow, card.
        ASSERT_GE(p.shapes.size(), 4u);
        // Shapes are recorded in paint order, so the first three indices are fixed from back to
        // front. Painting anything earlier would shift these checks.
        EXPECT_EQ(p.shapes[0].color, (Color32{0, 0, 0, 150}));
        EXPECT_EQ(p.shapes[1].kind, Kind::Shadow);
        EXPECT_EQ(p.shapes[1].color, (Color32{0, 0, 0, 120}));
        EXPECT_EQ(p.shapes[2].color, palette.card_fill);
        EXPECT_EQ(p.shapes[2].rounding, 16.0f);
        const float card_left = p.shapes[2].points[0].x, card_right = p.shapes[2].points[1].x;
        EXPECT_EQ(card_right - card_left, 400.0f);
        EXPECT_EQ(p.shapes[1].points[0].y, p.shapes[2].points[0].y + 12.0f);
        // The info symbol keeps its blue in both themes; its square is that × 0.16.
        EXPECT_EQ(card_symbol_color(palette, CardIcon::Info), (Color32{143, 176, 255, 255}));
        // Scaling alpha along with the colour gives 143 × 0.16 = 22.88, 176 × 0.16 = 28.16 and 255
        // × 0.16 = 40.8, which round to 23, 28, 41 and 41.
        EXPECT_EQ(card_icon_fill(palette, CardIcon::Info), (Color32{23, 28, 41, 41}));
        EXPECT_EQ(p.of(Kind::Ring)[0].color, (Color32{143, 176, 255, 255}));
        // Texts: title semibold, body, detail in monospace; buttons.
        ASSERT_TRUE(p.find_text("Title"));
        EXPECT_EQ(p.find_text("Title")->family, FontFamily::SemiBold);
        EXPECT_EQ(p.find_text("Title")->color, palette.strong_text);
        EXPECT_EQ(p.find_text("Body")->color, palette.muted_text);
        EXPECT_EQ(p.find_text("/tmp/x: os error 2")->family, FontFamily::Monospace);
        // The primary button ends flush with the content's right edge (22 in from the card's).
        std::optional<PaintedShape> save;
        // The button is recognised by its accent fill. If several rectangles had that colour, the
        // last one painted would be kept.
        for (const PaintedShape& s : p.of(Kind::RectFilled))
            if (s.color == palette.accent) save = s;
        ASSERT_TRUE(save);
        EXPECT_FLOAT_EQ(save->points[1].x, card_right - 22.0f);
        EXPECT_EQ(p.find_text("Save sample\u2026")->color, (Color32{26, 15, 8, 255}));
        // The quiet button has no fill until hovered and starts at the content's left edge.
        EXPECT_FLOAT_EQ(p.find_text("Don\u2019t Save")->points[0].x,
                        card_left + 22.0f + 16.0f);  // (text width + 32 − text width) / 2
    }
    EXPECT_EQ(card_symbol_color(DialogPalette::for_theme(false), CardIcon::Error), (Color32{198, 40, 40, 255}));
    EXPECT_EQ(card_symbol_color(DialogPalette::for_theme(true), CardIcon::Warning), (Color32{255, 138, 76, 255}));
}

TEST_F(CardPaintTest, LongBodiesWrapInsideTheTextColumn) {
    const std::array<CardButton, 1> ok = {CardButton{"OK", CardButtonKind::Primary}};
    const std::string body =
        "this project has changes that have not been saved. They will be lost if you don\u2019t save them.";
    const RecordingPainter p = paint(DialogPalette::for_theme(true), CardContent{CardIcon::Warning, "Save?", body, {}}, ok);
    float widest = 0.0f;
    int lines = 0;
    // Body lines are picked out by the muted colour, which leaves out the title in its strong
    // colour.
    for (const PaintedShape& s : p.of(Kind::Text)) {
        if (s.color != DialogPalette::for_theme(true).muted_text) continue;
        // Estimates a line's width as 6.5 per byte, so 40 bytes count as 260. The curly apostrophe
        // takes three bytes in UTF-8 and is therefore overcounted, which makes the limit slightly
        // stricter.
        widest = std::max(widest, 0.5f * 13.0f * static_cast<float>(s.text.size()));
        ++lines;
    }
    // More than one line proves the wrap, and also keeps the width check from passing on zero when
    // no text matched the colour.
    EXPECT_GT(lines, 1);
    EXPECT_LE(widest, kCardTextWidth);
}

}  // namespace
}  // namespace dz
