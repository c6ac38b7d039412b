// What the settle of cut-off switches (switch_settle.cpp) shares with the reading of a record's two
// versions and the plan that brings one of them into place (switch_versions.cpp). Not for other
// modules.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/held_folder.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"

namespace dz::settle_internal {

using namespace file_switch_internal;

// A folder the settle reaches. The record's folder and the folders below it, reached without a
// link, are the project's own: a settle may change names there. The folder beside the file the
// caller's path leads to, outside them, it only looks at, but for a first switch's deciding file,
// renamed into place there from its temporary file over nothing.
struct Place {
    HeldFolder held;
    bool own = true;
    std::optional<FolderKey> key;  // taken once, as it was held; none when the system could not tell
    // Every name in it, listed once when a record first names a file there (Survey::may_be_there).
    std::optional<std::unordered_set<std::string>> names;
    bool unlisted = false;  // not listed (see finds_names_exactly), or the listing failed
};

// A name in one of the survey's folders.
struct Entry {
    std::size_t folder = 0;
    std::string name;
    bool operator==(const Entry&) const = default;
};

// One rename of a settle, over `to`.
struct Change {
    Entry from;
    std::optional<Entry> to;
};

// A file a settle removes, only through the one place that removes files (remove_if_copy,
// remove_if_empty in switch_removal.cpp): a copy of a file that stays, in place (`in_place`: the file
// under its own name once the renames are made) or set aside by the same settle (`aside`: its path
// below the record's folder of what it set aside), found to hold the same bytes when both are read
// then; or, with neither, an empty regular file under a temporary name of the switch. Where it is not
// what it was taken for (a tool edited it in place and set its time back, or a record's checksum was
// of other bytes), it is set aside under `as` instead. One that a running save holds stays.
struct PlannedRemoval {
    Entry from;
    std::optional<Entry> in_place;
    std::optional<std::filesystem::path> aside;
    std::filesystem::path as;
};

// A file a settle takes out of the way without removing it: moved into a folder of its own for the
// record (SwitchPlace::set_aside_folder), under `as`, the file's own path below the record's folder.
struct SetAside {
    Entry from;
    std::filesystem::path as;
};

// What an entry holds of a save's files, as its record proves it: `file` is which (0 the deciding
// file, 1 + n the record's take n), and the entry holds its new file, its old one (both when the
// two are the same bytes), an old entry of the kind and size the record gives whose bytes it cannot
// prove, nothing, or something the record does not prove.
struct Slot {
    Entry entry;
    std::size_t file = 0;
    bool present = false;
    bool is_new = false;
    bool is_old = false;
    bool target = false;  // the file's own name, where its version stands
    bool of_old = true;   // the old version has this file (not one made where nothing was)
    // An empty regular file under a temporary name of the switch: a switch makes its temporary files
    // empty before it writes them, so a copy taken meanwhile holds one; it holds nothing to lose.
    bool empty = false;
    // OldProof::Claimed: counted for no version, never removed or renamed into place; only set aside.
    bool claimed = false;
    // Its folder was reached (else it lies where nothing is, and holds nothing).
    bool reached = true;
    bool unproven() const { return present && !is_new && !is_old && !claimed; }
};

// One record as the survey found it, in every place it lies, and what it proves.
struct Evaluation {
    enum class Outcome : std::uint8_t {
        RecordAlone,  // it proves nothing to act on: the record goes, the files it names stay
        Refused,      // nothing is touched
        Settle,
    };

    SwitchRecord record;
    std::string text;
    // Every place the record lies (the project folder's first when it lies there), each held open
    // with a shared lock while the settle works.
    std::vector<Entry> copies;
    std::vector<UniqueFd> locks;
    std::vector<struct stat> seen;  // each as it was opened and read whole
    bool fixed = false;  // a copy lies in the project folder under the caller's fixed name

    Outcome outcome = Outcome::RecordAlone;
    std::string refusal;
    // The version it brings into place: Before the old one, After the new one.
    SwitchStand stand = SwitchStand::Unproven;
    // The entries kept aside under its token that it proves are the old ones it names.
    std::vector<Entry> kept;
    // The plan: files set aside (the other version's, and old entries it cannot prove), then renames
    // that bring the chosen version into place, in order; then removals of copies of files that stay
    // and of empty temporary files.
    std::vector<SetAside> set_aside;
    std::vector<Change> moves;
    std::vector<PlannedRemoval> removals;
    // The folder the caller's own path leads to, outside the project's own folders, where the plan
    // brings the deciding file into place from its temporary file over nothing (the only change a
    // settle makes outside them).
    std::optional<std::size_t> outside_place;
    // Where its files were set aside, once the settle made that folder (its number among the folders
    // Survey::aside made), and where those that the system would not move there stayed, by the path
    // they were to be set aside under.
    std::filesystem::path set_aside_in;
    std::optional<std::size_t> aside_folder;
    std::map<std::filesystem::path, Entry> stayed;
    // Every entry the plan may touch, with what it holds now, for the check of the plan (records of
    // the first and second forms, which prove by identity alone, have none).
    std::vector<Slot> slots;
    std::size_t files = 0;  // how many files each version may have: the deciding file and the takes
};

// Everything a settle finds in the project's own folders.
struct Survey {
    std::vector<Place> folders;  // the record's folder first
    std::vector<Evaluation> records;
    // Names under the caller's fixed record name that hold no whole record (one cut off while it
    // was written: nothing was kept aside on it), each read whole and held open: a settle removes
    // them where they are still as they were read.
    struct TornRecord {
        Entry entry;
        UniqueFd fd;
        struct stat seen {};
    };
    std::vector<TornRecord> not_records;
    // The entries kept aside under a token ("<name>.<token>.old") in the folders scanned.
    std::vector<std::pair<std::string, Entry>> kept_entries;
    std::set<std::string> running;  // the tokens of switches a running save holds
    std::string refusal;            // something other than a record refuses the settle
    ContentCache contents;          // each file is read at most once
    std::string set_aside_folder;   // SwitchPlace::set_aside_folder
    std::unique_ptr<AsideFolders> aside;  // that folder and the folders a settle makes in it
    // Where each folder a record names below the record's folder was reached (reach_folder).
    struct Reached {
        Reach reach = Reach::Missing;
        std::size_t index = 0;
        std::filesystem::path link;
    };
    std::map<std::string, Reached> reached;
    // The folders found, by what a lookup tells them apart by: each of the project's own but the
    // record's folder by its key (the last one held of a key), each other by its path (the first).
    std::map<FolderKey, std::size_t> own_by_key;
    std::map<std::filesystem::path, std::size_t> others_by_path;
    std::map<std::string, std::size_t> records_by_token;  // each record's place in `records`
    // The records in a folder (by its index) that other_record_bears looked into, listed once: by
    // token, what each one's name names (its device and inode; none when it names nothing).
    std::map<std::size_t, std::map<std::string, std::vector<std::optional<FolderKey>>>> records_beside;

    // Holds `held` (whose key is `key`) as the survey's next folder; its index.
    std::size_t add_folder(HeldFolder held, bool own, std::optional<FolderKey> key);
    // False when `entry` surely names nothing: in one of the project's own folders whose file system
    // finds names by their bytes alone (finds_names_exactly), its name is not in the listing of that
    // folder, made the first time this is asked of it. A record may name any number of files that
    // are not there, and a lookup in one listing costs far less than asking the system for each
    // name. True otherwise: only the system tells what the name is.
    bool may_be_there(const Entry& entry);

    int fd(std::size_t folder) const { return folders[folder].held.fd.get(); }
    std::filesystem::path path(std::size_t folder, const std::string& name) const {
        return folders[folder].held.path / name;
    }
    std::filesystem::path path(const Entry& entry) const { return path(entry.folder, entry.name); }
    const std::filesystem::path& root() const { return folders[0].held.path; }
};

// The file the caller's path leads to now (its own links followed), as records are compared with
// it: by identity, or by content, read once and only as a file a save wrote can be.
class Opened {
public:
    Opened(const SwitchPlace& place, ContentCache& contents);
    bool present() const { return info_.has_value(); }
    bool is(const RecordedFile& file);
    bool is_any(const RecordedFile& file, const std::optional<RecordedFile>& other) {
        return is(file) || (other && is(*other));
    }
    // Its folder, spelled without links.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path path_;
    std::optional<struct stat> info_;
    ContentCache& contents_;
    std::filesystem::path folder_;
};

// Reaches the folder `relative` names below the record's folder, one part at a time, without
// following a link (`link` then names the one met). Reached folders are kept in `found`.
Reach reach_folder(Survey& found, const std::filesystem::path& relative, std::size_t& index,
                   std::filesystem::path& link);

// The folder at `absolute` (spelled without links): one of the project's own when it lies below
// the record's folder, reached without a link; else held to be looked at only. None when it
// cannot be held.
std::optional<std::size_t> folder_at(Survey& found, const std::filesystem::path& absolute);

// Whether a record names the deciding file the caller's path leads to now: its own name in the
// record's folder, or, through the path's own link, the file it ends at.
bool names_deciding_target(const std::filesystem::path& named, const SwitchPlace& place,
                           const std::filesystem::path& record_folder);

// Whether the survey's folder `folder` holds a record other than the ones held as `own` (by the
// caller's fixed name, or one ending in the caller's record ending) that bears `token`. The records
// there are read once a survey (Survey::records_beside), whatever number of records asks.
bool other_record_bears(Survey& found, std::size_t folder, const SwitchPlace& place, const Evaluation& own,
                        std::string_view token);

// "A", "A and B", "A, B and C" (with `last` " and "; " or " gives "A, B or C").
std::string joined(const std::vector<std::string>& items, std::string_view last);
// The same for the first few items and how many more: a message stays readable whatever a record
// names.
std::string few(const std::vector<std::string>& items, std::string_view last = " and ");


// Refusals: see switch_settle.cpp.
std::string refusal_text(const Survey& found, const Evaluation& record, std::string_view why, std::string_view until);
std::string way_out(const Survey& found, const Evaluation& record);
void refuse(Evaluation& record, std::string text);
void refuse_in_doubt(const Survey& found, Evaluation& record, const std::filesystem::path& file);
void refuse_as_another_files(const Survey& found, Evaluation& record, const std::filesystem::path& named,
                             const SwitchPlace& place);

// A record that proves by token (today's form, and the fourth and third): its old and new versions
// as the files in the project's folders prove them, the one it brings into place and the plan that
// does, or its refusal (switch_versions.cpp).
void evaluate_versions(Survey& found, Evaluation& record, const SwitchPlace& place, Opened& opened);

// Checks every record's plan against the rule before anything is changed: each change renames a
// file of the version it brings into place over nothing or over a file of the other version, or
// removes a file of the other version or a copy of one that stands; each touches only the
// project's own folders and no entry another record's plan touches; and once all are made, each
// file of that version stands under its own name and no file of the other version is left. A plan
// that fails is refused with the reason (switch_versions.cpp).
void check_plans(Survey& found);

}  // namespace dz::settle_internal
