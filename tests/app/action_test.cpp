// The action vocabulary: its numbering is fixed (menus, tests and confirmations refer to it),
// every kind carries the payload it is documented with, and actions copy as plain values.
#include "app/action.h"

#include <gtest/gtest.h>

#include <set>

namespace dz {
namespace {

// One row of the expected vocabulary. The number and name are written out by hand rather than
// derived from the enum, so moving or renaming a kind shows up as a mismatch.
struct Numbered {
    Action::Kind kind;
    int number;
    const char* name;
};

// The rows run from 0 to 130 without a gap, 131 in all. The payload test below walks the same
// table and picks its expectations by number, so a changed number here must be carried into its
// sets as well.
const Numbered kVocabulary[] = {
    {Action::New, 0, "New"},
    {Action::NewConfirmed, 1, "NewConfirmed"},
    {Action::OpenDialog, 2, "OpenDialog"},
    {Action::LoadPath, 3, "LoadPath"},
    {Action::SaveSample, 4, "SaveSample"},
    {Action::SaveSample24, 5, "SaveSample24"},
    {Action::SaveProject, 6, "SaveProject"},
    {Action::SaveProjectAs, 7, "SaveProjectAs"},
    {Action::NewTake, 8, "NewTake"},
    {Action::SaveProjectTo, 9, "SaveProjectTo"},
    {Action::LoadTake, 10, "LoadTake"},
    {Action::AskDeleteTake, 11, "AskDeleteTake"},
    {Action::DeleteTake, 12, "DeleteTake"},
    {Action::ExportRegions, 13, "ExportRegions"},
    {Action::ExportDisplay, 14, "ExportDisplay"},
    {Action::ExportTakes, 15, "ExportTakes"},
    {Action::EditProperties, 16, "EditProperties"},
    {Action::SetPrecision, 17, "SetPrecision"},
    {Action::ConvertToMono, 18, "ConvertToMono"},
    {Action::ConvertToStereo, 19, "ConvertToStereo"},
    {Action::Undo, 20, "Undo"},
    {Action::Redo, 21, "Redo"},
    {Action::UndoTo, 22, "UndoTo"},
    {Action::ToggleUndoLarge, 23, "ToggleUndoLarge"},
    {Action::Cut, 24, "Cut"},
    {Action::Copy, 25, "Copy"},
    {Action::PasteInsert, 26, "PasteInsert"},
    {Action::PasteReplace, 27, "PasteReplace"},
    {Action::PasteMix, 28, "PasteMix"},
    {Action::Clear, 29, "Clear"},
    {Action::Delete, 30, "Delete"},
    {Action::Trim, 31, "Trim"},
    {Action::DeleteAfterLoop, 32, "DeleteAfterLoop"},
    {Action::InsertSilenceHere, 33, "InsertSilenceHere"},
    {Action::InsertSilenceDialog, 34, "InsertSilenceDialog"},
    {Action::ToggleSmoothEditing, 35, "ToggleSmoothEditing"},
    {Action::AmpDialog, 36, "AmpDialog"},
    {Action::ReversePolarity, 37, "ReversePolarity"},
    {Action::Normalize, 38, "Normalize"},
    {Action::LossyNormalize, 39, "LossyNormalize"},
    {Action::FadeIn, 40, "FadeIn"},
    {Action::FadeOut, 41, "FadeOut"},
    {Action::DeclickIn, 42, "DeclickIn"},
    {Action::DeclickOut, 43, "DeclickOut"},
    {Action::Center, 44, "Center"},
    {Action::Reverse, 45, "Reverse"},
    {Action::SwapChannels, 46, "SwapChannels"},
    {Action::LeftToMono, 47, "LeftToMono"},
    {Action::RightToMono, 48, "RightToMono"},
    {Action::MonoFormat, 49, "MonoFormat"},
    {Action::NormalizeRegions, 50, "NormalizeRegions"},
    {Action::DeclickRegionsIn, 51, "DeclickRegionsIn"},
    {Action::DeclickRegionsOut, 52, "DeclickRegionsOut"},
    {Action::PerfectRegions, 53, "PerfectRegions"},
    {Action::AddRegion, 54, "AddRegion"},
    {Action::SplitRegion, 55, "SplitRegion"},
    {Action::SnapRegionsToGrid, 56, "SnapRegionsToGrid"},
    {Action::AddMarker, 57, "AddMarker"},
    {Action::MarkersToRegions, 58, "MarkersToRegions"},
    {Action::AddLoop, 59, "AddLoop"},
    {Action::SetFirstDownbeat, 60, "SetFirstDownbeat"},
    {Action::DeleteAtCursor, 61, "DeleteAtCursor"},
    {Action::EditMarker, 62, "EditMarker"},
    {Action::QuickRename, 63, "QuickRename"},
    {Action::EditMarkerInfo, 64, "EditMarkerInfo"},
    {Action::SetPurpose, 65, "SetPurpose"},
    {Action::CloneAsRegion, 66, "CloneAsRegion"},
    {Action::TurnIntoMarker, 67, "TurnIntoMarker"},
    {Action::DeleteMarkerAt, 68, "DeleteMarkerAt"},
    {Action::RenameAll, 69, "RenameAll"},
    {Action::QuickRenameAll, 70, "QuickRenameAll"},
    {Action::AutoRenameAll, 71, "AutoRenameAll"},
    {Action::TriggerNotesDialog, 72, "TriggerNotesDialog"},
    {Action::AssignTriggerNotes, 73, "AssignTriggerNotes"},
    {Action::AutoSlice, 74, "AutoSlice"},
    {Action::GridSlice, 75, "GridSlice"},
    {Action::DetectBeats, 76, "DetectBeats"},
    {Action::DetectBpm, 77, "DetectBpm"},
    {Action::BakeVarispeed, 78, "BakeVarispeed"},
    {Action::DetectPitchRegions, 79, "DetectPitchRegions"},
    {Action::ZeroCrossCheck, 80, "ZeroCrossCheck"},
    {Action::FreezeRegions, 81, "FreezeRegions"},
    {Action::Deselect, 82, "Deselect"},
    {Action::SelectBefore, 83, "SelectBefore"},
    {Action::SelectAfter, 84, "SelectAfter"},
    {Action::SelectZoomed, 85, "SelectZoomed"},
    {Action::SelectPrevRegion, 86, "SelectPrevRegion"},
    {Action::SelectNextRegion, 87, "SelectNextRegion"},
    {Action::GotoPrevRegion, 88, "GotoPrevRegion"},
    {Action::GotoNextRegion, 89, "GotoNextRegion"},
    {Action::ZoomIn, 90, "ZoomIn"},
    {Action::ZoomOut, 91, "ZoomOut"},
    {Action::ZoomFull, 92, "ZoomFull"},
    {Action::ZoomSelection, 93, "ZoomSelection"},
    {Action::ZoomSelectionLeft, 94, "ZoomSelectionLeft"},
    {Action::ZoomSelectionRight, 95, "ZoomSelectionRight"},
    {Action::PlayPause, 96, "PlayPause"},
    {Action::PunchIn, 97, "PunchIn"},
    {Action::PlayLooped, 98, "PlayLooped"},
    {Action::PlayHalfSpeed, 99, "PlayHalfSpeed"},
    {Action::ToStart, 100, "ToStart"},
    {Action::Stop, 101, "Stop"},
    {Action::RecordToggle, 102, "RecordToggle"},
    {Action::CancelRecording, 103, "CancelRecording"},
    {Action::RecordAppend, 104, "RecordAppend"},
    {Action::ExportRegionWav, 105, "ExportRegionWav"},
    {Action::ToggleLoop, 106, "ToggleLoop"},
    {Action::NextLoop, 107, "NextLoop"},
    {Action::PrevLoop, 108, "PrevLoop"},
    {Action::SelectLoop, 109, "SelectLoop"},
    {Action::ToggleAutoScroll, 110, "ToggleAutoScroll"},
    {Action::ToggleSnap, 111, "ToggleSnap"},
    {Action::SnapOff, 112, "SnapOff"},
    {Action::SetDisplay, 113, "SetDisplay"},
    {Action::SetWaveformChannels, 114, "SetWaveformChannels"},
    {Action::SetSpectrumBands, 115, "SetSpectrumBands"},
    {Action::ToggleSpectrumOption, 116, "ToggleSpectrumOption"},
    {Action::SetSpectrumGradient, 117, "SetSpectrumGradient"},
    {Action::ToggleShowRegions, 118, "ToggleShowRegions"},
    {Action::ToggleShowLoop, 119, "ToggleShowLoop"},
    {Action::SetTimeFormat, 120, "SetTimeFormat"},
    {Action::ToggleScrollerAbove, 121, "ToggleScrollerAbove"},
    {Action::ToggleBackgroundGradient, 122, "ToggleBackgroundGradient"},
    {Action::ToggleInvertGrid, 123, "ToggleInvertGrid"},
    {Action::ToggleTheme, 124, "ToggleTheme"},
    {Action::ToggleAlwaysOnTop, 125, "ToggleAlwaysOnTop"},
    {Action::ToggleMiniWindow, 126, "ToggleMiniWindow"},
    {Action::ShowAbout, 127, "ShowAbout"},
    {Action::CheckForUpdates, 128, "CheckForUpdates"},
    {Action::CloseWindow, 129, "CloseWindow"},
    {Action::OpenPreferences, 130, "OpenPreferences"},
};

// Checks the table against the enum in both directions: the size check catches a kind without a
// row, and the loop catches a row whose number or name differs from the code.
TEST(ActionTest, EveryKindHasItsNumberAndName) {
    // Fatal on purpose of order: the later checks of the range prove completeness only when the
    // table has as many rows as there are kinds.
    ASSERT_EQ(std::size(kVocabulary), Action::kCount);
    std::set<int> seen;
    for (const Numbered& entry : kVocabulary) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(static_cast<int>(entry.kind), entry.number);
        EXPECT_EQ(action_name(entry.kind), entry.name);
        // The insertion reports false for a number already seen, so a row pasted twice fails under
        // its own name.
        EXPECT_TRUE(seen.insert(entry.number).second);
    }
    // Distinct whole numbers with 0 as the lowest and 130 as the highest, 131 of them, leave no
    // room for a gap. Reading the first and last element needs a set that is not empty, which the
    // fatal size check secures as long as there are kinds.
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 130);
    // 131 is the first value past the last kind; the name lookup must answer it with a placeholder
    // instead of failing.
    EXPECT_EQ(action_name(static_cast<Action::Kind>(131)), "?");
}

// Compares the payload reported for each kind with a second list kept here by number. Four kinds
// have a payload form of their own, eleven take an index and eleven a code; the remaining 105 must
// report none.
TEST(ActionTest, PayloadKindsFollowTheCatalogue) {
    // Among these are 10 to 12 (LoadTake, AskDeleteTake, DeleteTake), 22 (UndoTo) and 109
    // (SelectLoop). No number stands in both this set and the next, so the order in which they are
    // searched does not matter.
    const std::set<int> index_kinds = {10, 11, 12, 22, 62, 64, 66, 67, 68, 109, 115};
    const std::set<int> code_kinds = {13, 17, 73, 74, 75, 111, 113, 114, 116, 117, 120};
    for (const Numbered& entry : kVocabulary) {
        SCOPED_TRACE(entry.name);
        // None is the starting expectation, so a kind that gains a payload fails here until its
        // number is listed.
        ActionPayload expected = ActionPayload::None;
        if (entry.number == 3) expected = ActionPayload::Path;
        else if (entry.number == 9) expected = ActionPayload::PathAndQuit;
        else if (entry.number == 63) expected = ActionPayload::IndexAndName;
        else if (entry.number == 65) expected = ActionPayload::IndexAndPurpose;
        else if (index_kinds.count(entry.number)) expected = ActionPayload::Index;
        else if (code_kinds.count(entry.number)) expected = ActionPayload::Code;
        // Number 22, for example, matches none of the four single cases, is found in the index set
        // and so expects Index; number 20 is found nowhere and keeps None.
        EXPECT_EQ(action_payload(entry.kind), expected);
    }
}

// Builds an action through each factory and reads its payload back through the accessors,
// including those that should have stayed at zero.
TEST(ActionTest, PayloadsTravelWithTheAction) {
    // The space in the path must come back unchanged, neither split nor escaped.
    const Action load = Action::load_path("/tmp/a b.wav");
    EXPECT_EQ(load.kind(), Action::LoadPath);
    EXPECT_EQ(load.path(), "/tmp/a b.wav");

    const Action save = Action::save_project_to("/tmp/P", true);
    EXPECT_EQ(save.kind(), Action::SaveProjectTo);
    EXPECT_EQ(save.path(), "/tmp/P");
    EXPECT_TRUE(save.quit_after_saving());
    // Leaving out the third argument means that no question was asked, which reads as false here.
    EXPECT_FALSE(save.asked_about());
    // A confirmed save carries the place its question saw, and is another action than one that
    // saw another place.
    SavePlace seen;
    seen.link_end = "/home/u/notes.txt";
    seen.kind = EntryKind::File;
    seen.inode = 12;
    // The place is handed over while its inode is 12; the later change to the local must not reach
    // this action.
    const Action confirmed = Action::save_project_to("/tmp/P", true, seen);
    EXPECT_EQ(confirmed.asked_about(), seen);
    // Path and quit flag are the same in both, so only the place that was asked about can make
    // them differ.
    EXPECT_NE(confirmed, save);
    seen.inode = 13;
    // Only the inode differs, 12 against 13. If the action merely referred to the local, both
    // sides would hold 13 and compare equal, so this also shows that the place was copied.
    EXPECT_NE(confirmed, Action::save_project_to("/tmp/P", true, seen));

    // This index has 48 bits set, 281474976710655; storage of 32 bits would cut it to 4294967295
    // and fail the next check.
    const Action take = Action::with_index(Action::DeleteTake, 0xFFFF'FFFF'FFFFull);
    EXPECT_EQ(take.index(), 0xFFFF'FFFF'FFFFull);

    const Action snap = Action::with_code(Action::ToggleSnap, 2);
    EXPECT_EQ(snap.code(), 2u);
    // The code and the index are separate to a reader: setting the code to 2 leaves the index at
    // 0.
    EXPECT_EQ(snap.index(), 0u);

    // Two payloads travel together here, and neither may displace the other.
    const Action rename = Action::quick_rename(4, "Kick");
    EXPECT_EQ(rename.index(), 4u);
    EXPECT_EQ(rename.name(), "Kick");

    const Action purpose = Action::set_purpose(7, Purpose::SingleCycle);
    EXPECT_EQ(purpose.index(), 7u);
    EXPECT_EQ(purpose.purpose(), Purpose::SingleCycle);

    // A plain action answers every accessor with the zero value.
    const Action undo = Action::Undo;
    EXPECT_EQ(undo.path(), "");
    EXPECT_FALSE(undo.quit_after_saving());
    EXPECT_EQ(undo.index(), 0u);
    EXPECT_EQ(undo.code(), 0u);
    EXPECT_EQ(undo.purpose(), Purpose::Basic);
}

// Checks that equality takes in both the kind and its payload, and that a copy owns what it
// carries.
TEST(ActionTest, CopiesAreEqualAndIndependent) {
    // A confirmation keeps a copy of its follow-up; the original may be dropped meanwhile.
    Action follow_up = Action::quick_rename(1, "Snare");
    const Action kept = follow_up;
    // Overwriting the original with a kind that has no payload would disturb the copy if the two
    // shared their name or index.
    follow_up = Action::New;
    EXPECT_EQ(kept, Action::quick_rename(1, "Snare"));
    // Same kind and name, so the index alone must tell them apart; the next check holds the index
    // at 1 and varies the kind.
    EXPECT_NE(kept, Action::quick_rename(2, "Snare"));
    EXPECT_NE(Action::with_index(Action::LoadTake, 1), Action::with_index(Action::DeleteTake, 1));
    // A missing index and an index of 0 are the same value, so equality cannot tell whether one
    // was given.
    EXPECT_EQ(Action(Action::LoadTake), Action::with_index(Action::LoadTake, 0));
}

}  // namespace
}  // namespace dz
