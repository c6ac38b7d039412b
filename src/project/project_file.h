// The project file and its folder: the records of the project file (`ProjectV2`, `TakeEntry`,
// `SharedMarkers`), the header of the older single-file form (`Header`, read only), the reader
// `read_project` and the writer `write_project_files`.
//
// Folder layout of a project named S (the writer's output; the reader accepts a project file in
// any folder):
//     S/S.dezoruv                  JSON record ProjectV2
//     S/Audio Files/Take {n}.wav   one WAV per take that holds audio
// Relative paths inside the file use "/" and are measured from the folder of the project file.
//
// The older form is one file: "ZURUVAZUZOR1\n", a u64 little-endian header length N, N bytes
// of JSON `Header`, then a whole RIFF/WAVE image. It is read, never written.
//
// Safety: the file is hostile input. A take's `file` may not leave the project folder (no ".."
// piece, and every piece is reached from the folder without following a link: a take is read
// only from a regular file of the project's own folders) and a take's WAV is
// streamed from its file, bounded by the file's real size and by what the takes before it left
// of the load budget. Duplicate take numbers are renumbered above the take counter, so a later
// save never writes two takes to one WAV.
//
// Main thread: reading and writing block the frame of the command that asked.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_switch/file_switch.h"
#include "file_switch/switch_lock.h"
#include "base/result.h"
#include "doc/doc.h"
#include "prefs/doc_meta.h"
#include "prefs/settings.h"
#include "project/save_place.h"

namespace dz {

inline constexpr std::string_view kProjectFormat = "dezoruv-project";
inline constexpr std::uint32_t kProjectVersion = 2;
inline constexpr std::string_view kProjectExtension = "dezoruv";
inline constexpr std::string_view kLegacyProjectMagic = "ZURUVAZUZOR1\n";  // 13 bytes
inline constexpr std::string_view kAudioFilesFolder = "Audio Files";
// How the record of a save's switch ends its name ("S.dezoruv.kept", project_switch_record_path).
inline constexpr std::string_view kRecordEnding = ".dezoruv.kept";

// One take of the project file, keys in file order.
struct TakeEntry {
    std::uint32_t no = 0;
    std::optional<std::string> file;  // "Audio Files/Take {no}.wav", null without audio
    DocMeta meta;
    bool operator==(const TakeEntry&) const = default;
};

// The point markers every take shows, counted at `rate`.
struct SharedMarkers {
    std::uint32_t rate = 44100;
    std::vector<Marker> markers;
    bool operator==(const SharedMarkers&) const = default;
};

// The project file, keys in file order.
struct ProjectV2 {
    std::string format{kProjectFormat};
    std::uint32_t version = kProjectVersion;
    std::uint32_t current = 1;     // number of the take being edited
    std::uint32_t take_count = 1;  // the highest take number given out so far
    std::vector<TakeEntry> takes;  // ascending `no` when written
    std::optional<SharedMarkers> shared_markers;
    Settings settings;
    bool operator==(const ProjectV2&) const = default;
};

// The JSON header of the older single-file form, keys in file order.
struct Header {
    std::uint32_t version = 0;  // not interpreted
    std::string title;
    std::string comments;
    std::string filename;
    std::uint32_t rate = 44100;
    Depth depth = Depth::Float32;
    float tempo = 120.0f;
    float beats = 0.0f;
    bool tempo_synced = false;
    std::optional<std::uint64_t> downbeat;
    std::vector<Loop> loops;
    std::optional<Loop> loop_pts;  // one more loop
    bool frozen = false;
    std::vector<Marker> markers;
    Settings settings;
};

// What `read_project` gives: new documents owned by the record.
struct LoadedProject {
    Doc doc;  // the current take
    Settings settings;
    std::vector<std::pair<std::uint32_t, Doc>> takes;  // every other take, in file order
    std::optional<SharedMarkers> shared_markers;
    std::uint32_t current = 1;
    std::uint32_t take_counter = 1;
    bool folder_project = true;  // false for the older single-file form
    // The folders where the open set aside files of a save a crash cut off that it took out of the
    // way (open_project_files), and the files it would have that stayed where they are
    // (SettleReport::stayed).
    std::vector<std::filesystem::path> set_aside_in;
    std::vector<std::filesystem::path> stayed;
};

// The pretty text of the record (no line feed after the closing brace).
std::string project_json(const ProjectV2& project);
// Parses the text of a project file as a ProjectV2 (no format or version check).
Result<ProjectV2> parse_project_v2(std::string_view text);
// Parses the JSON header of the older form.
Result<Header> parse_project_header(std::string_view text);

// Reads a whole regular file without following its size claims: the bytes read are bounded by
// the file's real size, and anything but a regular file (a folder, a pipe, a device) is
// refused with a reason instead of blocking. The error is the system's text, or for a symbolic
// link whose end is not there, "It is a link to {end}, which is not there".
Result<std::string> read_regular_file(const std::string& path);
// Reads the open file `fd` from where it stands into `bytes`, at most its size, and cuts `bytes` to
// what was read (less where the file ends sooner). The error is the system's text.
Status read_to_fill(int fd, std::string& bytes);

// Reads a project from the path of its project file and the file's whole content. Reads the
// takes' WAV files itself; changes nothing outside its result. The error texts are the ones
// the open command shows after "Could not open {}: ". The samples of all takes together are
// held to one budget, load_memory_budget() (io/load_budget.h) or `max_sample_bytes` (bytes of
// 32-bit floats): a project past it, or one the system finds no memory for, is refused with
// kNotEnoughMemory.
Result<LoadedProject> read_project(std::string_view path, std::string_view bytes);
Result<LoadedProject> read_project(std::string_view path, std::string_view bytes, std::uint64_t max_sample_bytes);

// Kept takes to read in place of their takes' files: (the take's file, its kept file), each
// relative to the project file's folder, "/" between the parts ("Audio Files/Take 1.wav").
using TakeSubstitutes = std::vector<std::pair<std::string, std::string>>;
// read_project that reads a take whose file is one of `substitutes` from that kept file instead:
// prepare_project_reading gives them.
Result<LoadedProject> read_project(std::string_view path, std::string_view bytes, std::uint64_t max_sample_bytes,
                                   const TakeSubstitutes& substitutes);

// "Take {n}.wav" under "Audio Files", as written into `file`.
std::string take_file_name(std::uint32_t number);
// The project file's temporary name in earlier versions: its extension replaced by
// "dezoruv.tmp". A record of theirs names it.
std::string project_temp_path(std::string_view project_path);

// What the writer needs: every take of the window in ascending number (the current one
// included), the shared markers (none without further takes), the settings, the current take
// number and the take counter. The documents are only read.
struct ProjectWrite {
    std::string path;  // the project file
    std::vector<std::pair<std::uint32_t, const Doc*>> takes;
    std::optional<SharedMarkers> shared_markers;
    Settings settings;
    std::uint32_t current = 1;
    std::uint32_t take_counter = 1;
    // A save the user confirmed: the place its question saw (project_save_target), which must be
    // where the path leads and what lies there when the save resolves it, or nothing is written
    // (kPlaceChangedSinceAsked).
    std::optional<SavePlace> expected;
};

// The record the writer renders for `input` (entries with `file` set for takes with audio).
ProjectV2 project_record(const ProjectWrite& input);

// The record of a save's switch, beside the project file: its extension replaced by
// "dezoruv.kept" (S.dezoruv -> S.dezoruv.kept), with a copy of the same name in "Audio Files". It
// names the project file's temporary file and the takes the save writes and keeps aside, each by
// its content and identity.
std::string project_switch_record_path(std::string_view project_path);

// Where the files of a save of the project at `project_path` lie, and where a settle looks for
// what a save cut off left, all from one resolution of the path (base/replace_file.h,
// link_destination; file_switch/file_switch.h, SwitchPlace). For a project file that is no symbolic
// link, the deciding file is "S.dezoruv" and the record "S.dezoruv.kept" in its folder. Through
// a link (or a chain of them) the project file is the one the link ends at, and the save's
// temporary project file lies beside it; the takes stay in "Audio Files" beside the path as
// given, where the reader finds them, so the record lies there too, named after the file the
// link ends at (a link and the file it names in one folder share it), and its copy in "Audio
// Files" (the place's target folder). No other link is followed: one found inside the project
// folder is never gone through. The error is the system's text (a loop of links).
Result<SwitchPlace> project_switch_place(std::string_view project_path);

// Writes the project folder: "Audio Files" (which must be a folder of the project itself, not a
// link), every take with audio, then the project file. The project's folders are held from the
// start, and every take's file is created, renamed and removed in "Audio Files" reached from the
// project folder without following a link. Each file is written under its target's name with the
// save's token appended ("Take {n}.wav.{token}.tmp", "S.dezoruv.{token}.tmp"; created exclusively
// without following a link; the project file's names are those of project_switch_place, so a
// project file that is a symbolic link is written where the link ends and the link stays), and
// each is flushed to the disk; only when all of them are complete does the switch run
// (commit_as_switch): the record "S.dezoruv.kept" names the project file's temporary file, the
// old project file, and every take the save writes, by the names resolved for this save and
// their content and identities, and is flushed beside the project file and as a copy in "Audio
// Files" (the content of each file is summed as it is written; the old project file is read once,
// and an old take only where this process neither wrote it nor read it whole as it stands);
// whatever is in a take's place (an old take, or a link, a FIFO
// or a socket a stranger put there, moved as it is) is kept as "Take {n}.wav.{token}.old" while
// the new one takes its name, the folders are flushed, the project file goes over its target,
// and the kept entries and the records are removed. So a failed save leaves the project as it was
// (the folders it made, the project's and "Audio Files", are taken away again where they are empty,
// project_folders.h), and one cut off by a crash opens whole, old or new, or is refused with nothing
// changed. A folder under a take's name refuses the save. What saves cut off before their record left in
// the project's folders is set aside first (the whole files moved into "Recovered after a
// crash/<project> <date> <time>/", the empty ones removed; the folders go into
// `settled->left_files_in`; a whole file the system will not move there, across a mount, stays
// where it is and goes into `settled->stayed`). The error texts are the ones the save command shows
// after "Could not save the project: ". Deletes no WAV of a take that is gone, and no file of the
// user's. Settles what earlier saves left cut off first (the folders that settle set files aside in
// go into `settled`); where that settle brought a version of such a save into place, it replaces
// nothing and fails with kSettledFirst, so that the user sees what is there before replacing it. The
// project's lock (file_switch/switch_lock.h) is held exclusive while the save settles and sets aside,
// let go while it writes its files, and held again from before its switch reads the targets' places
// until the switch is over; where another window holds it for longer than the lock waits, the save
// fails with nothing changed and the error says what runs. A confirmed save (`input.expected`) first
// compares the place it resolved with the one its question saw, and fails with
// kPlaceChangedSinceAsked, nothing made or changed, where they differ.
Status write_project_files(const ProjectWrite& input, SettleReport* settled = nullptr);

// write_project_files in two steps, for a caller that must not wait for another window inside a
// call (the window: it says that it waits, keeps drawing and tries again, app/project_wait.h).
// `stage` settles, sets aside and writes and flushes every file under its temporary name, as a save
// does before its switch; `try_switch` makes the switch. With LockWaiting::NotAtAll a lock another
// window holds fails either step at once, busy (Error::busy), with nothing changed: `stage` before
// it has written anything, `try_switch` keeping every file written, to be tried again. The files of
// a save that has not switched are removed when it ends (and on any failure but a busy switch), and
// then the folders it made, where they are empty.
class StagedProjectSave {
public:
    // `report` as write_project_files fills `settled`. The documents are read during the call only.
    static Result<StagedProjectSave> stage(const ProjectWrite& input, SettleReport& report,
                                           LockWaiting waiting = LockWaiting::Bounded);
    StagedProjectSave(StagedProjectSave&&) noexcept;
    StagedProjectSave& operator=(StagedProjectSave&&) noexcept;
    ~StagedProjectSave();

    // The switch. Once it has failed otherwise than busy, or succeeded, it is not tried again.
    Status try_switch();

private:
    struct Files;
    explicit StagedProjectSave(std::unique_ptr<Files> files);
    std::unique_ptr<Files> files_;
};

// What a save says when its settle of a save a crash cut off brought that save's old or new version
// into place: it replaces nothing then, so that the user sees what is there before replacing it.
inline constexpr std::string_view kSettledFirst =
    "A save of this project that a crash cut off was settled first, so nothing was replaced: the project now "
    "stands as that save left it. Save again to replace it";

// Whether a project is already at `project_path`, which a save there would replace: its project file
// (a link followed), or a save of it that a crash cut off, whatever it left: its record ("S.dezoruv.kept"
// beside the path or in "Audio Files"), a temporary file of the project file beside the file the path
// leads to, or a take's temporary or kept file in "Audio Files". A save there asks first.
bool project_already_here(std::string_view project_path);

// What a save of a project to `project_path` would replace where it writes its project file, for a
// save to a path the window did not come from to ask about first: the entry under the name, a link
// not followed, and for a link where it ends, resolved as the save resolves it
// (project_switch_place). Only a regular file is opened, for reading, and at most 64 MiB of it is
// read (of a longer one, its opening), never as much as a length it claims. A project file of this
// program is a regular file that begins with the older single-file form's magic, or whose text
// parses as a project of the folder form (format "dezoruv-project", any version this reader
// parses; a longer one: its text opens with that format). The error is the system's text (a loop
// of links, a file this user may not read).
// The place carries the identity of what lies there, of the very file that was read where it
// is one, for a confirmed save to write only that place.
struct SaveTarget {
    enum class Holds : std::uint8_t {
        Nothing,    // no file: the save creates one (through a link: where the link ends)
        Project,    // a project file of this program
        OtherFile,  // a regular file that is no project
        NoFile,     // a folder, a FIFO, a socket or a device (`place.kind`), which no save replaces
    };
    Holds holds = Holds::Nothing;
    SavePlace place;
};
Result<SaveTarget> project_save_target(std::string_view project_path);

// The place a save resolved as `place` writes its project file, and the kind and identity of the
// entry there now (a link there not followed; a regular file is opened for reading to ask its
// generation), for the writer to compare with what the question saw. The error is the system's
// text.
Result<SavePlace> save_place_at(const SwitchPlace& place);

// Why a confirmed save (ProjectWrite::expected) wrote nothing: where it would write, or what lies
// there, is not what the question showed.
inline constexpr std::string_view kPlaceChangedSinceAsked =
    "What lies where the project file goes changed since the question was asked, so nothing was saved. Save "
    "again to be asked about what is there now";

// Settles the switches of saves of the project at `project_path` that a crash cut off, from their
// records (file_switch/file_switch.h, settle_switch, at project_switch_place): the one named after
// the project file, any other "*.dezoruv.kept" in the project folder (left there by a save of the
// project file under the name it had before a rename), and their copies in "Audio Files" (which
// hold the proof when the project file and its takes were moved without the record). Each brings
// one whole version of its save into place, the old project or the new one, or nothing at all is
// changed: a version is whole when its project file and every take the save wrote or kept aside are
// there, under their own names or the save's ("<name>.{token}.tmp", "<name>.{token}.old"), with the
// content the record gives (a take of the right size from an earlier save, or a torn one, is no
// version's); the record's own project file chooses which version comes first (where it is gone,
// the one the path leads to: a duplicate "A copy.dezoruv" beside it never decides), and the other
// comes only when that one is not whole. A first save cut off before its project file took its
// place is finished, never wiped. So a project folder copied, moved to another disk or unpacked, or
// copied file by file while its save ran (some files as they were before a step, others after), and
// a backup that left out "*.tmp" or "*.old", open whole or are refused with nothing changed. Nothing
// a settle takes out of the way is lost: the other version's files go into "Recovered after a
// crash/<project> <date> <time>/" in the project folder, under their paths there, which no save
// touches; only copies of files whose bytes stay and empty temporary files are removed. Only files
// that carry the save's token, or stand under a take's or the project file's own name, and have the
// content the record gives are touched, and only in the project's own folders reached without a
// link; beside the file the project path's own link leads to, outside them, nothing is changed but a
// first save's project file, renamed into place from its temporary file there over nothing. When
// neither version is whole, a file in the chosen version's place is not the save's (a take or the
// project file replaced since), the record names another project file and cannot settle by its own,
// its copies differ, it names a take behind a link, an entry kept aside under its token is not one
// it proves, "Recovered after a crash" is no folder of the project's own, or kept takes lie in
// "Audio Files" and no record of their save is there, nothing at all is touched and the error names
// every such record and kept take, what it finds and what brings the project back, the way out that
// always works among it; so does anything but a regular file under the record's name. A record of
// an earlier version (no identities, or temporary files without the token) is settled as before only
// under the project file's own name, when `project_path` is no link and every file it names lies in
// the project folder without a link; otherwise it goes alone while nothing it kept aside is there;
// one under another name refuses. Without a record nothing is kept aside: a file in "Audio Files"
// that merely looks like a kept take ("Take 1.wav.old", left by the user or by a save of an earlier
// version) stays as it is. Nothing to do is the common case. Run before the takes of a project are
// read (open_project_files does).
Status settle_project_switch(std::string_view project_path);

// Opens the project at `project_path` as the open command does: settles what saves cut off left
// (settle_project_switch), then reads the project file and its takes (read_project, within
// `max_sample_bytes`). A folder that cannot be changed (another user's project, a read-only medium)
// is read as its files stand for the version the records prove whole, from where they lie. Nothing
// else is changed: what saves cut off before they wrote their record left stays for the next save
// to set aside, since without a record nothing tells whether such a file holds the only copy of a
// take.
// A take the project file names under "Audio Files" that is missing under its name, with such a
// temporary file of it beside it: the error names that file and what brings the project back. The
// folders the settle set files aside in are in the result's `set_aside_in`, for the window to say
// where they are. The takes are summed as they are read (remember_content), so that a later save
// names the ones it keeps aside without reading them again where a change since the open would
// show in their times (base/content_digest.h). The error texts are settle_project_switch's, the
// system's for the project file, or read_project's.
//
// The project's lock (file_switch/switch_lock.h) is held shared from before the settle until the takes
// are read, and exclusive only while the settle changes files: another window's save never switches
// the project while it is read. Where another window holds it for longer than the lock waits, nothing
// is read or changed and the error says what runs ("A save of this project is running in another
// window: open it again once it has finished"); with LockWaiting::NotAtAll it does not wait at all,
// and that failure is busy (Error::busy).
Result<LoadedProject> open_project_files(std::string_view project_path, std::uint64_t max_sample_bytes,
                                         LockWaiting waiting = LockWaiting::Bounded);

// What another window holds the lock of the project at `project_path` for now (nothing, a save, an
// open), without waiting: the window says that it waits before it opens or saves.
FolderActivity project_activity(std::string_view project_path);

}  // namespace dz
