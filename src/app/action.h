// The program's command vocabulary. Menus, buttons, shortcuts and confirmation cards append
// Action values to the frame's action list; the dispatcher runs them after the frame's
// drawing, in the order they were appended. Actions are plain values: a confirmation keeps a
// copy as its follow-up and pushes it when confirmed.
//
// Main thread only (like everything that touches the application state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "doc/doc.h"
#include "project/save_place.h"

namespace dz {

// What an action carries besides its kind.
enum class ActionPayload : std::uint8_t {
    None,
    Path,             // LoadPath
    PathAndQuit,      // SaveProjectTo: the project path, whether to quit after saving, and the
                      // place its question saw
    Index,            // a take, marker or loop position, a number of undo steps, a band count
    IndexAndName,     // QuickRename: marker position and the new name
    IndexAndPurpose,  // SetPurpose: marker position and the purpose
    Code,             // a small mode or option number
};

class Action {
public:
    // The numbers are part of the vocabulary (tests and menus refer to them): never reorder.
    enum Kind : std::uint8_t {
        New = 0,
        NewConfirmed = 1,
        OpenDialog = 2,
        LoadPath = 3,
        SaveSample = 4,
        SaveSample24 = 5,
        SaveProject = 6,
        SaveProjectAs = 7,
        NewTake = 8,
        SaveProjectTo = 9,
        LoadTake = 10,
        AskDeleteTake = 11,
        DeleteTake = 12,
        ExportRegions = 13,
        ExportDisplay = 14,
        ExportTakes = 15,
        EditProperties = 16,
        SetPrecision = 17,
        ConvertToMono = 18,
        ConvertToStereo = 19,
        Undo = 20,
        Redo = 21,
        UndoTo = 22,
        ToggleUndoLarge = 23,
        Cut = 24,
        Copy = 25,
        PasteInsert = 26,
        PasteReplace = 27,
        PasteMix = 28,
        Clear = 29,
        Delete = 30,
        Trim = 31,
        DeleteAfterLoop = 32,
        InsertSilenceHere = 33,
        InsertSilenceDialog = 34,
        ToggleSmoothEditing = 35,
        AmpDialog = 36,
        ReversePolarity = 37,
        Normalize = 38,
        LossyNormalize = 39,
        FadeIn = 40,
        FadeOut = 41,
        DeclickIn = 42,
        DeclickOut = 43,
        Center = 44,
        Reverse = 45,
        SwapChannels = 46,
        LeftToMono = 47,
        RightToMono = 48,
        MonoFormat = 49,
        NormalizeRegions = 50,
        DeclickRegionsIn = 51,
        DeclickRegionsOut = 52,
        PerfectRegions = 53,
        AddRegion = 54,
        SplitRegion = 55,
        SnapRegionsToGrid = 56,
        AddMarker = 57,
        MarkersToRegions = 58,
        AddLoop = 59,
        SetFirstDownbeat = 60,
        DeleteAtCursor = 61,
        EditMarker = 62,
        QuickRename = 63,
        EditMarkerInfo = 64,
        SetPurpose = 65,
        CloneAsRegion = 66,
        TurnIntoMarker = 67,
        DeleteMarkerAt = 68,
        RenameAll = 69,
        QuickRenameAll = 70,
        AutoRenameAll = 71,
        TriggerNotesDialog = 72,
        AssignTriggerNotes = 73,
        AutoSlice = 74,
        GridSlice = 75,
        DetectBeats = 76,
        DetectBpm = 77,
        BakeVarispeed = 78,
        DetectPitchRegions = 79,
        ZeroCrossCheck = 80,
        FreezeRegions = 81,
        Deselect = 82,
        SelectBefore = 83,
        SelectAfter = 84,
        SelectZoomed = 85,
        SelectPrevRegion = 86,
        SelectNextRegion = 87,
        GotoPrevRegion = 88,
        GotoNextRegion = 89,
        ZoomIn = 90,
        ZoomOut = 91,
        ZoomFull = 92,
        ZoomSelection = 93,
        ZoomSelectionLeft = 94,
        ZoomSelectionRight = 95,
        PlayPause = 96,
        PunchIn = 97,
        PlayLooped = 98,
        PlayHalfSpeed = 99,
        ToStart = 100,
        Stop = 101,
        RecordToggle = 102,
        CancelRecording = 103,
        RecordAppend = 104,
        ExportRegionWav = 105,
        ToggleLoop = 106,
        NextLoop = 107,
        PrevLoop = 108,
        SelectLoop = 109,
        ToggleAutoScroll = 110,
        ToggleSnap = 111,
        SnapOff = 112,
        SetDisplay = 113,
        SetWaveformChannels = 114,
        SetSpectrumBands = 115,
        ToggleSpectrumOption = 116,
        SetSpectrumGradient = 117,
        ToggleShowRegions = 118,
        ToggleShowLoop = 119,
        SetTimeFormat = 120,
        ToggleScrollerAbove = 121,
        ToggleBackgroundGradient = 122,
        ToggleInvertGrid = 123,
        ToggleTheme = 124,
        ToggleAlwaysOnTop = 125,
        ToggleMiniWindow = 126,
        ShowAbout = 127,
        CheckForUpdates = 128,
        CloseWindow = 129,
        OpenPreferences = 130,
    };
    static constexpr std::size_t kCount = 131;

    // An action without payload. Kinds that carry a payload get theirs from the factories
    // below; built through this constructor they hold the zero payload.
    Action(Kind kind);  // NOLINT(google-explicit-constructor): `push(Action::Undo)` reads best

    static Action load_path(std::string path);
    // LoadPath once the user agreed to drop unsaved work: it loads without asking again.
    static Action load_path_confirmed(std::string path);
    // A save to `path`; where the user answered a question about what it replaces, `asked_about` is
    // the place that question saw, and the save writes only while it is unchanged.
    static Action save_project_to(std::string path, bool quit_after_saving,
                                  std::optional<SavePlace> asked_about = std::nullopt);
    // For the kinds whose payload is ActionPayload::Index.
    static Action with_index(Kind kind, std::uint64_t index);
    // For the kinds whose payload is ActionPayload::Code.
    static Action with_code(Kind kind, std::uint32_t code);
    static Action quick_rename(std::uint64_t marker, std::string name);
    static Action set_purpose(std::uint64_t marker, Purpose purpose);

    Kind kind() const { return kind_; }
    // The payload accessors return the zero value when this kind carries no such payload.
    const std::string& path() const;
    bool quit_after_saving() const;
    // SaveProjectTo: the place its question saw; none for a save asked nothing about.
    const std::optional<SavePlace>& asked_about() const;
    // LoadPath: whether the user already agreed to drop unsaved work.
    bool load_confirmed() const;
    std::uint64_t index() const;
    std::uint32_t code() const;
    const std::string& name() const;
    Purpose purpose() const;

    bool operator==(const Action& other) const = default;

private:
    struct PathData {
        std::string path;
        bool confirmed = false;  // LoadPath: the user already agreed to drop unsaved work
        bool operator==(const PathData&) const = default;
    };
    struct SaveData {
        std::string path;
        bool quit_after_saving = false;
        std::optional<SavePlace> asked_about;
        bool operator==(const SaveData&) const = default;
    };
    struct IndexData {
        std::uint64_t index = 0;
        bool operator==(const IndexData&) const = default;
    };
    struct CodeData {
        std::uint32_t code = 0;
        bool operator==(const CodeData&) const = default;
    };
    struct NameData {
        std::uint64_t index = 0;
        std::string name;
        bool operator==(const NameData&) const = default;
    };
    struct PurposeData {
        std::uint64_t index = 0;
        Purpose purpose = Purpose::Basic;
        bool operator==(const PurposeData&) const = default;
    };
    using Data = std::variant<std::monostate, PathData, SaveData, IndexData, CodeData, NameData, PurposeData>;

    Action(Kind kind, Data data) : kind_(kind), data_(std::move(data)) {}

    Kind kind_;
    Data data_;
};

// Which payload a kind carries.
ActionPayload action_payload(Action::Kind kind);

// The kind's name as written in the vocabulary ("New", "LoadPath", ...); "?" when out of range.
std::string_view action_name(Action::Kind kind);

}  // namespace dz
