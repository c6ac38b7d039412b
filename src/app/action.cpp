// Action construction, payload access and the names of the vocabulary.
#include "app/action.h"

#include <array>
#include <cassert>

namespace dz {
namespace {

// Indexed by the number of the kind, so the order here must match the enum in action.h: LoadPath =
// 3 is the fourth entry, OpenPreferences = 130 the last of 131. The array's size is fixed by
// kCount, so one entry too many does not compile, but a missing one compiles: it shifts the names
// after it down by one and leaves an empty name at the end.
constexpr std::array<std::string_view, Action::kCount> kNames = {
    "New",
    "NewConfirmed",
    "OpenDialog",
    "LoadPath",
    "SaveSample",
    "SaveSample24",
    "SaveProject",
    "SaveProjectAs",
    "NewTake",
    "SaveProjectTo",
    "LoadTake",
    "AskDeleteTake",
    "DeleteTake",
    "ExportRegions",
    "ExportDisplay",
    "ExportTakes",
    "EditProperties",
    "SetPrecision",
    "ConvertToMono",
    "ConvertToStereo",
    "Undo",
    "Redo",
    "UndoTo",
    "ToggleUndoLarge",
    "Cut",
    "Copy",
    "PasteInsert",
    "PasteReplace",
    "PasteMix",
    "Clear",
    "Delete",
    "Trim",
    "DeleteAfterLoop",
    "InsertSilenceHere",
    "InsertSilenceDialog",
    "ToggleSmoothEditing",
    "AmpDialog",
    "ReversePolarity",
    "Normalize",
    "LossyNormalize",
    "FadeIn",
    "FadeOut",
    "DeclickIn",
    "DeclickOut",
    "Center",
    "Reverse",
    "SwapChannels",
    "LeftToMono",
    "RightToMono",
    "MonoFormat",
    "NormalizeRegions",
    "DeclickRegionsIn",
    "DeclickRegionsOut",
    "PerfectRegions",
    "AddRegion",
    "SplitRegion",
    "SnapRegionsToGrid",
    "AddMarker",
    "MarkersToRegions",
    "AddLoop",
    "SetFirstDownbeat",
    "DeleteAtCursor",
    "EditMarker",
    "QuickRename",
    "EditMarkerInfo",
    "SetPurpose",
    "CloneAsRegion",
    "TurnIntoMarker",
    "DeleteMarkerAt",
    "RenameAll",
    "QuickRenameAll",
    "AutoRenameAll",
    "TriggerNotesDialog",
    "AssignTriggerNotes",
    "AutoSlice",
    "GridSlice",
    "DetectBeats",
    "DetectBpm",
    "BakeVarispeed",
    "DetectPitchRegions",
    "ZeroCrossCheck",
    "FreezeRegions",
    "Deselect",
    "SelectBefore",
    "SelectAfter",
    "SelectZoomed",
    "SelectPrevRegion",
    "SelectNextRegion",
    "GotoPrevRegion",
    "GotoNextRegion",
    "ZoomIn",
    "ZoomOut",
    "ZoomFull",
    "ZoomSelection",
    "ZoomSelectionLeft",
    "ZoomSelectionRight",
    "PlayPause",
    "PunchIn",
    "PlayLooped",
    "PlayHalfSpeed",
    "ToStart",
    "Stop",
    "RecordToggle",
    "CancelRecording",
    "RecordAppend",
    "ExportRegionWav",
    "ToggleLoop",
    "NextLoop",
    "PrevLoop",
    "SelectLoop",
    "ToggleAutoScroll",
    "ToggleSnap",
    "SnapOff",
    "SetDisplay",
    "SetWaveformChannels",
    "SetSpectrumBands",
    "ToggleSpectrumOption",
    "SetSpectrumGradient",
    "ToggleShowRegions",
    "ToggleShowLoop",
    "SetTimeFormat",
    "ToggleScrollerAbove",
    "ToggleBackgroundGradient",
    "ToggleInvertGrid",
    "ToggleTheme",
    "ToggleAlwaysOnTop",
    "ToggleMiniWindow",
    "ShowAbout",
    "CheckForUpdates",
    "CloseWindow",
    "OpenPreferences",
};

// The accessors return references, so their fallback needs a string that outlives the call. Every
// action without a text shares this one.
const std::string& empty_text() {
    static const std::string empty;
    return empty;
}

}  // namespace

// The constructor picks the zero payload by this table, and with_index and with_code check their
// kind against it. A new kind that carries something needs a case here, or it falls to the default
// and counts as having no payload.
ActionPayload action_payload(Action::Kind kind) {
    switch (kind) {
    case Action::LoadPath:
        return ActionPayload::Path;
    case Action::SaveProjectTo:
        return ActionPayload::PathAndQuit;
    case Action::LoadTake:
    case Action::AskDeleteTake:
    case Action::DeleteTake:
    case Action::UndoTo:
    case Action::EditMarker:
    case Action::EditMarkerInfo:
    case Action::CloneAsRegion:
    case Action::TurnIntoMarker:
    case Action::DeleteMarkerAt:
    case Action::SelectLoop:
    case Action::SetSpectrumBands:
        return ActionPayload::Index;
    case Action::QuickRename:
        return ActionPayload::IndexAndName;
    case Action::SetPurpose:
        return ActionPayload::IndexAndPurpose;
    case Action::ExportRegions:
    case Action::SetPrecision:
    case Action::AssignTriggerNotes:
    case Action::AutoSlice:
    case Action::GridSlice:
    case Action::ToggleSnap:
    case Action::SetDisplay:
    case Action::SetWaveformChannels:
    case Action::ToggleSpectrumOption:
    case Action::SetSpectrumGradient:
    case Action::SetTimeFormat:
        return ActionPayload::Code;
    default:
        return ActionPayload::None;
    }
}

// Kind is stored in eight bits, so a cast can produce numbers from 131 to 255, and these give "?".
// The view points at string literals and stays valid for the whole run.
std::string_view action_name(Action::Kind kind) {
    const auto number = static_cast<std::size_t>(kind);
    return number < kNames.size() ? kNames[number] : std::string_view("?");
}

// Sets the variant to the alternative that belongs to the kind. Equality compares which
// alternative is held before its contents, so this is what makes Action(LoadPath) equal to
// load_path("").
Action::Action(Kind kind) : kind_(kind) {
    switch (action_payload(kind)) {
    // data_ already holds std::monostate, the first alternative of the variant.
    case ActionPayload::None:
        break;
    case ActionPayload::Path:
        data_ = PathData{};
        break;
    case ActionPayload::PathAndQuit:
        data_ = SaveData{};
        break;
    case ActionPayload::Index:
        data_ = IndexData{};
        break;
    case ActionPayload::Code:
        data_ = CodeData{};
        break;
    case ActionPayload::IndexAndName:
        data_ = NameData{};
        break;
    case ActionPayload::IndexAndPurpose:
        data_ = PurposeData{};
        break;
    }
}

// The private constructor used by the factories does not compare kind and payload, so each factory
// has to pair them as action_payload does.
Action Action::load_path(std::string path) { return Action(LoadPath, PathData{std::move(path), false}); }

Action Action::load_path_confirmed(std::string path) {
    return Action(LoadPath, PathData{std::move(path), true});
}

Action Action::save_project_to(std::string path, bool quit_after_saving, std::optional<SavePlace> asked_about) {
    return Action(SaveProjectTo, SaveData{std::move(path), quit_after_saving, std::move(asked_about)});
}

// The assert is compiled out under NDEBUG, so passing the right kind is up to the caller.
// QuickRename and SetPurpose also hold an index but are refused here, as they need their own
// factories for the second value.
Action Action::with_index(Kind kind, std::uint64_t index) {
    assert(action_payload(kind) == ActionPayload::Index && "this kind carries no index");
    return Action(kind, IndexData{index});
}

Action Action::with_code(Kind kind, std::uint32_t code) {
    assert(action_payload(kind) == ActionPayload::Code && "this kind carries no code");
    return Action(kind, CodeData{code});
}

Action Action::quick_rename(std::uint64_t marker, std::string name) {
    return Action(QuickRename, NameData{marker, std::move(name)});
}

Action Action::set_purpose(std::uint64_t marker, Purpose purpose) {
    return Action(SetPurpose, PurposeData{marker, purpose});
}

// LoadPath and SaveProjectTo keep their path in different alternatives, so both are tried. The
// reference points into this action and must not be used after the action is destroyed or assigned
// to.
const std::string& Action::path() const {
    if (const auto* data = std::get_if<PathData>(&data_)) return data->path;
    if (const auto* data = std::get_if<SaveData>(&data_)) return data->path;
    return empty_text();
}

bool Action::quit_after_saving() const {
    const auto* data = std::get_if<SaveData>(&data_);
    return data && data->quit_after_saving;
}

// Both branches are const lvalues, so the reference binds to a lasting object and no copy is made.
// An empty result can mean a save without a question or an action that is no save.
const std::optional<SavePlace>& Action::asked_about() const {
    static const std::optional<SavePlace> none;
    const auto* data = std::get_if<SaveData>(&data_);
    return data ? data->asked_about : none;
}

bool Action::load_confirmed() const {
    const auto* data = std::get_if<PathData>(&data_);
    return kind_ == LoadPath && data && data->confirmed;
}

// 0 is also a valid index, so the result alone does not tell whether the action carries one; that
// depends on kind().
std::uint64_t Action::index() const {
    if (const auto* data = std::get_if<IndexData>(&data_)) return data->index;
    if (const auto* data = std::get_if<NameData>(&data_)) return data->index;
    if (const auto* data = std::get_if<PurposeData>(&data_)) return data->index;
    return 0;
}

// As with index(), 0 can be a real code or the lack of one.
std::uint32_t Action::code() const {
    const auto* data = std::get_if<CodeData>(&data_);
    return data ? data->code : 0;
}

const std::string& Action::name() const {
    const auto* data = std::get_if<NameData>(&data_);
    return data ? data->name : empty_text();
}

// Basic is also what PurposeData starts with, so SetPurpose built from its kind alone gives the
// same answer as an action without a purpose.
Purpose Action::purpose() const {
    const auto* data = std::get_if<PurposeData>(&data_);
    return data ? data->purpose : Purpose::Basic;
}

}  // namespace dz
