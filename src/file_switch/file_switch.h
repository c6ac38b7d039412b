// Files that must change as one (a project's takes and its project file): the switch that
// renames them in one step, as a later reader can finish or undo it after a crash, and the
// settle that later does so. The files are written and finished by the one durable writer
// (base/replace_file.h), which sums each file's content as it writes it.
//
// How a save survives a crash, in short: every file is written and flushed under a temporary
// name that carries the switch's token; then a record that names every file is flushed beside
// the deciding file (the project file) and in every folder that holds a target; then each old
// target is kept aside under the token and the new one takes its name; then the deciding file
// is renamed into place (the switch) and the kept entries and the records go. A settle reads the
// records and brings one whole version into place, the old or the new, or changes nothing: a copy
// need not be one moment of the folder (a sync or backup tool copies file by file while a save
// runs, and may leave out "*.tmp" or "*.old"), so it decides from the files it finds, never from
// which of them are there.
//
// A record names its files by what every copy of them keeps: their names, the token in them, and
// their content (size and checksum; an entry kept aside by its kind, size and the checksum of what
// it holds). A file's identity (device, inode) changes with every copy, a move to another disk, a
// backup restored or an archive unpacked: where it matches it spares reading a file, where it
// differs it never makes a file of the switch a stranger's. So a project folder copied, moved or
// unpacked after a crash settles as the original would. Size and kind alone prove nothing: a file
// of the right size from an earlier switch, or a torn one, is no version's.
//
// A switch's files may lie in a folder that came from someone else (an archive, a shared
// folder), so a record found there is a claim, not a proof. What a settle may do, and nothing
// else, in the project's own folders (below the record's folder, reached without following any
// link; beside the deciding file where the caller's own path leads, outside them, it only looks, but
// for bringing a first switch's deciding file into place there from its temporary file, over
// nothing, where that version is whole):
// - rename a file of the version it brings, proven by content, from the switch's temporary or kept
//   name to its own name, where nothing is in the way;
// - set aside (move into a folder of its own below SwitchPlace::set_aside_folder, never over
//   anything) a file the record proves to be of either version, under any of the switch's names or
//   the target's own, and an old entry of the kind and size the record gives whose bytes it cannot
//   prove; where the system will not move it there (a mount lies between), it stays in its own
//   folder, under the switch's temporary name as it is, or else renamed over nothing to a save's
//   temporary name under a token no record bears, where it is in no version's way and the next
//   save's sweep finds it (SwitchLeftovers); nothing is copied;
// - remove a file that holds the same bytes as one that stays, in place or set aside, and an empty
//   regular file under the switch's temporary name: only through remove_if_copy and remove_if_empty
//   (switch_removal.cpp), which read the file and the one that keeps its bytes as they are at that
//   moment and compare them (an identity or a checksum, the record's or one remembered, may tell
//   which version a file is, never that its only other copy may go); a file that is not what it was
//   taken for is set aside instead;
// - remove the records, last, and a file under a record's name that it read whole and found the
//   start of a record cut off while it was written.
// It never moves, replaces or removes an entry the record does not prove; where it would have to,
// it changes nothing. A record goes only once its switch is finished or undone; entries kept aside
// under a token no record there bears keep the project from being settled, so it never opens as a
// mix of two versions.
//
// Main thread, or any thread that owns the targets.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/held_folder.h"
#include "base/replace_file.h"
#include "base/result.h"

namespace dz {

class SwitchLock;

// A switch's token: 16 hexadecimal digits drawn at random. Every file the switch makes carries
// it, so a file of the user's is never taken for one of them.
std::string new_switch_token();

// The name a file of a switch is written under: "<target>.<token>.tmp" (switch_temporary_suffix
// is the part after the target).
std::string switch_temporary_suffix(std::string_view token);
std::filesystem::path switch_temporary_path(const std::filesystem::path& target, std::string_view token);

// The name an old target is kept under while a switch runs: "<target>.<token>.old". A file of
// the user's that looks like a kept one ("take.wav.old") is never in the way and never taken for
// one.
std::filesystem::path kept_path(const std::filesystem::path& target, std::string_view token);

// What a switch adds to its target's name (".<token>.tmp", ".<token>.old"): a target's name is that
// much shorter than what its folder takes.
inline constexpr std::size_t kSwitchNameBytes = 21;

// The tokens of the switches whose files may still be needed in `folders`: those of the records
// there (regular files named `fixed` or ending in `record_ending` that begin as a record of any
// form; `any_record` tells that such a name is there at all) and those of the entries kept aside
// there ("<name>.<token>.old"). A file whose name carries a token is taken away (SwitchLeftovers)
// only once no record and no kept entry bears it.
struct LiveSwitchTokens {
    bool any_record = false;
    std::set<std::string> tokens;
};
LiveSwitchTokens live_switch_tokens(std::span<const HeldFolder* const> folders, std::string_view fixed,
                                    std::string_view record_ending);

namespace file_switch_internal {
class AsideFolders;
}

// What switches cut off before they wrote their record left, set aside by the next save before it
// writes its own files: no record names such a file, so nothing tells whether it holds the only copy
// of one (a take of a first save). An open leaves them where they are.
//
// sweep() looks at the regular files directly in a folder named "<name>.<token>.tmp", or
// "<name>.tmp" (the fixed name of earlier versions), for a `name` that `is_target` accepts. One
// under a token in `live` stays (a record or a kept entry needs it as proof), and so do the fixed
// names while any record is there, and a file a running save holds (running_save_on), or every file
// where the file system keeps no locks, which cannot tell a running save's from a crash's: nothing
// is said of those. An empty one is removed (remove_if_empty); a whole one is moved, never over
// anything, into a folder of its own for its save below the folder of what is set aside ("Recovered
// after a crash/<stem> <date> <time>/<the folder's path below root>/<name>", " (2)" before the
// extension for a second file of one name), where no save looks. One the system will not move there
// (a mount lies between: another disk, a bind mount, a mount point at or under that folder) stays
// where it is, under its name, and is told in stayed(): nothing is copied. Links, FIFOs and folders
// under such names stay as they are. Each folder it changed is flushed once before it returns, and it
// holds a bounded number of the folders it makes open at a time, whatever number of saves it meets.
// The error is the system's text, or says that the folder of what is set aside is no folder, before
// anything changed.
class SwitchLeftovers {
public:
    // `root`: the folder the folder of what is set aside lies in (a project's folder), `set_aside_folder`
    // its name there, `stem` what the folders made there are named after (the project file's stem).
    SwitchLeftovers(const HeldFolder& root, std::string set_aside_folder, std::string stem);
    ~SwitchLeftovers();
    SwitchLeftovers(const SwitchLeftovers&) = delete;
    SwitchLeftovers& operator=(const SwitchLeftovers&) = delete;

    // Sweeps the folder held as `folder`, whose files are set aside under `below` (its path below root;
    // empty for root itself).
    Status sweep(const HeldFolder& folder, const std::filesystem::path& below,
                 const std::function<bool(std::string_view)>& is_target, const LiveSwitchTokens& live);
    // The folders files were moved into, in the order they were made.
    const std::vector<std::filesystem::path>& set_aside_in() const { return set_aside_in_; }
    // The whole files that stayed where they are, as the system would not move them there.
    const std::vector<std::filesystem::path>& stayed() const { return stayed_; }

private:
    struct SaveFolder;
    const HeldFolder& root_;
    std::string set_aside_folder_;
    std::string stem_;
    std::unique_ptr<file_switch_internal::AsideFolders> aside_;
    std::map<std::string, std::unique_ptr<SaveFolder>> folders_;  // by token
    std::vector<std::filesystem::path> set_aside_in_;
    std::vector<std::filesystem::path> stayed_;
};

// Whether the folder held as `folder` holds an entry that a switch of a target `is_target` accepts
// made and a crash may have left: "<target>.<token>.tmp", "<target>.tmp" (the fixed name of earlier
// versions) or "<target>.<token>.old". By one listing.
bool holds_switch_entries(int folder, const std::function<bool(std::string_view)>& is_target);

// The temporary files that switches cut off left for `target` in the folder held as `folder`:
// regular files named "<target>.<token>.tmp" that hold something, the one written last first. A
// reader that finds `target` missing names them, as one of them may hold it.
std::vector<std::string> left_switch_temporaries(int folder, std::string_view target);

// A file's identity on this machine, which a rename keeps: its device and inode numbers, and
// its modification time, since an inode number freed by a removal is soon given to a new file.
// It tells which version a file is, never whose (anyone who can look at a file knows it), and a
// copy of the file has another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Renames files that must change as one, the last file being the one that tells which version
// is current (a project file after its takes). Every file must have been opened under
// switch_temporary_path(its target, token) (ReplaceFile::open_with_suffix or open_in); every
// file is finished first. Then the switch's record is written as `record_name` in
// `record_folder`, which holds every file but the last below it (each reached from it without a
// link), and a copy of it under the same name in every other folder that holds one of those
// files; each is flushed with its folder, and held locked until the switch is over. It names the
// token; the last file (the deciding file) by its temporary name, its target, its content and
// identity, and the content and identity of the old file it replaces (read once; a project file
// is small); and every other target, with the content and identity of its new file and, when
// something is in its place (a file, or a link, a FIFO or a socket a stranger put there), the
// kind, size, identity and what that old entry holds (the checksum of a file's bytes or a link's
// text), which is kept aside: a file's checksum is the one remembered where this process wrote or
// read it whole as it stands, and any change since would show in its times (base/content_digest.h,
// remember_content), else it is read once, and only without holes ("none" otherwise: the record
// then proves none of its bytes). Each file but the last moves its old entry aside to
// kept_path(target, token), a link moved as a link, and takes its place; neither rename frees a
// block, so each takes microseconds however large the old file. The folders are flushed, the last
// file is renamed into place (the switch), its folder is flushed, and only then are the kept old
// entries removed (several at a time: a removal may wait for the disk, where a file system
// discards the blocks it frees) and what this process remembered of their contents forgotten, and
// then the records. A folder in a target's place fails the switch before anything changes. No
// record is written for the last file alone.
//
// Everything the switch names is made before its first rename. On every way out before the
// switch, a returned error or an exception, every old target goes back and every new target
// that had none goes, then the records; where something cannot go back, they stay for a settle,
// and so does the deciding temporary file they need as proof.
//
// The record names its files as they were resolved for this switch: a target below the
// record's folder relative to it, the deciding file (which may lie elsewhere, where a link ends)
// relative to it too when it lies below it, else by its absolute path without links. A copy
// names them as the record does, relative to the record's folder.
//
// The switch holds the lock of the record's folder exclusive (switch_lock.h) from before it reads what
// is in the targets' places until it is over: `lock`, the caller's lock of that folder, where it holds
// one (it is left held), else one of its own. Waiting for it in vain fails the switch before anything
// changes, with a message that says what runs.
Status commit_as_switch(std::span<ReplaceFile* const> files, const HeldFolder& record_folder,
                        const std::string& record_name, std::string_view token, SwitchLock* lock = nullptr);

// Where a settle sets aside the files it takes out of the way without removing them.
inline constexpr std::string_view kSetAsideFolder = "Recovered after a crash";

// Where the files of a switch may lie, as the caller resolves its own path now (a project file,
// perhaps a symbolic link, and the record beside it).
struct SwitchPlace {
    std::filesystem::path record;  // the record's fixed name, in the folder that holds the targets
    // The file the last file of a switch replaces, where the caller's path leads now: in the
    // record's folder when `through_link` is false, else where the path's own links end,
    // spelled without links.
    std::filesystem::path deciding_target;
    bool through_link = false;
    // The fixed temporary name of the deciding file in earlier versions, beside it.
    std::filesystem::path earlier_temporary;
    // The path as the caller gave it (the link, when `through_link`), for messages.
    std::filesystem::path given;
    // The ending of every record's name ("S.dezoruv.kept"): a record of today's form found under
    // another name in the record's folder is read too, so that a deciding file renamed since
    // its switch was cut off still finds its record. Empty: the fixed name alone.
    std::string record_ending;
    // The folders below the record's folder (one name each, "Audio Files") that hold the targets
    // and a copy of each record: their records are read too, so that they settle when they were
    // moved without the record's folder, and the entries kept aside there are all accounted for.
    std::vector<std::string> target_folders;
    // The folder in the record's folder where a settle sets aside what it takes out of the way
    // without removing it, each record's files in a folder of their own below it, named after the
    // deciding file and the time ("S 2026-12-16 10.31.02"), each file under its path below the
    // record's folder. No switch and no settle ever looks into it.
    std::string set_aside_folder{kSetAsideFolder};
};

// The version of a switch that a crash cut off that a settle brings into place.
enum class SwitchStand : std::uint8_t {
    Before,    // the old one: the switch is undone
    After,     // the new one: the switch is finished
    Unproven,  // none: a record of an earlier form that proves nothing, which goes alone
};

// What a switch that a crash cut off left on disk, and what a settle does with it
// (read_cut_off_switch).
struct CutOffSwitch {
    std::filesystem::path record;
    SwitchStand stand = SwitchStand::Unproven;
    // The renames that bring that version into place, in order (from, to): a file of the version
    // lies under `from` now, so a reader that may change nothing reads it there in place of `to`.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed;
    // What goes once it stands: copies of files that stay, and empty temporary files; each only once
    // the one place that removes files found it so (switch_removal.cpp). One that turns out not to be
    // is set aside instead, under the path `removed_aside` gives it (at the same place) below the
    // folder made for the record there.
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> removed_aside;
    // What is set aside first (SwitchPlace::set_aside_folder): the other version's files, and old
    // entries whose bytes the record cannot prove, with each one's path below the folder made for
    // the record there.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> set_aside;
};

// What a settle did that the user should hear of: whether it brought a version of a switch a crash
// cut off into place (its old one or its new one), and the folders it set files aside in. A save
// adds the folders it moved what switches cut off before their record left into (SwitchLeftovers).
// `stayed`: the files either would have set aside that the system would not move into the folder of
// what is set aside (a mount lies between), each where it is now: in its own folder, under its name
// or, where that name was in the way or is a kept entry's, under a save's temporary name.
struct SettleReport {
    bool brought = false;
    std::vector<std::filesystem::path> set_aside_in;
    std::vector<std::filesystem::path> left_files_in;
    std::vector<std::filesystem::path> stayed;
};

// What a message says of the files that stayed (SettleReport::stayed): "these files of saves a crash
// cut off stayed where they are, as the system would not move them into "Recovered after a crash"
// (...): "…", "…"", the first few of them and how many more; `opens_sentence` gives "These". Empty
// for none.
std::string stayed_files_text(const std::vector<std::filesystem::path>& stayed, bool opens_sentence);

// Reads the records of switches of commit_as_switch that a crash cut off, and plans their settle,
// changing nothing: the one under `place.record`, those under other names ending in
// `place.record_ending` in its folder, and their copies in `place.target_folders` (a record and its
// copies, one token, are one); none when there is no record, and none of a switch that is running.
//
// The rule every settle holds: it changes files only to bring one whole version into place, and only
// once it has seen that version whole; otherwise it changes nothing. A version is whole when its
// deciding file and every target it names are there under any of the names the switch gives them
// (the target's own, its temporary name, its kept name), with the content the record gives: a file
// by its size and checksum, an old entry by what it holds (a FIFO, a socket or a device hold
// nothing), or by the identity the record gives (an old entry with its kind and size). A file is read
// only when it can be one a save wrote: a regular file of the size the record gives, without holes,
// and at most once. "No deciding file" is no version: a switch that found none (a first save) is
// finished or left as it is, never undone. The deciding file the record names decides which version
// comes first, where it is there (named below the record's folder, or in the folder the caller's
// path leads to); where it is gone, the one the caller's path leads to does, when it holds the
// record's old or new deciding file: so a deciding file renamed since (the project file renamed, or
// the file a link leads to renamed and the link pointed at it), a project folder copied, moved to
// another disk or unpacked, one whose takes were moved without the record, and one copied file by
// file while its save ran all settle whole, and a duplicate of the deciding file beside it never
// decides. When that version is not whole and the other is, the other comes; when the deciding file
// cannot tell (a switch that changed none of its bytes) and both are whole, the new one does.
// Settling sets aside whatever is in the way of either version (see the top of this file), then
// renames the files of the chosen version that lie under the switch's names into place (the
// deciding file last), then removes copies and empty temporary files, then the records.
//
// Nothing is changed, and the error names the record, what it finds and what brings the project back
// (among it the way out that always works: the record and every entry it kept aside moved into
// SwitchPlace::set_aside_folder; its temporary files stay, where a reader names one that holds a
// missing file), when neither version is whole (naming a few of the files it cannot find of each,
// and how many more); when the chosen version's place holds a file the record does not prove (a
// take or a deciding file replaced since, a file of an earlier switch, a torn one); when the record
// names a target behind a link inside its folder, carries the token of another record beside the
// file the caller's path leads to, or names another deciding file than the caller's and cannot settle
// by its own; when its copies differ; when an entry kept aside under its token is not one it proves
// or claims; when its plan would change one entry twice, or one that another record's plan changes
// or needs; when the folder it sets files aside in is no folder of the project's own; when entries lie
// kept aside under a token no record there bears; and when anything but a record lies under
// `place.record` (or under its name in a target folder): a link, a FIFO, a folder, or a file that
// holds something else, is larger than any record (told from its size, unread) or cannot be read,
// which is never removed. Every reason
// found is named, in one text (past a few records, the rest in one sentence), so that one round of
// their ways out opens the project. A record that names nothing that is there is refused too: the
// rest of its save may be on its way. Records of the fifth form give an old entry by kind and size
// alone: it is counted for no version, and set aside where it is in the way. Records of the fourth
// and third forms prove by token and identity alone, so a copy of their folder is refused. Records of
// earlier forms prove less (no identities, or temporary files without the token): under
// `place.record` they are read only when `place` followed no link and every file they name lies below
// the record's folder, reached without a link (a record of the first form is then decided by
// `place.earlier_temporary`), and settle by their stand as the versions that wrote them did;
// otherwise, and for a record cut off while it was written (nothing was kept aside then) or one that
// is no record, the record goes alone unless entries it kept aside are still there. One under another
// name is refused as a record of another file. Otherwise the error is the system's text (memory or
// file descriptors ran out).
Result<std::vector<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place);

// Settles every switch of commit_as_switch that a crash cut off, as read_cut_off_switch plans it:
// every plan is made and checked before the first change. Nothing but the files the records prove is
// touched, only in the project's own folders, and a switch or a temporary file that a running save
// holds is left alone (a record is held locked while the settle works, so a save cannot start a
// switch meanwhile). The records go last, the one beside the deciding file after its copies: a settle
// cut off itself settles again. The folders it set files aside in go into `report`, for the caller
// to say where they are, with the files that stayed where they are (a mount lies between). Each
// round of changes flushes every folder it touched once, after its renames. The error is read_cut_off_switch's, with nothing changed, or the system's
// text (a folder that cannot be changed: the records then stay for a later settle).
//
// It changes files only while it holds the lock of the record's folder exclusive (switch_lock.h):
// `lock`, the caller's lock of that folder, where it holds one, else one of its own. Where the
// caller's is held shared (an open), it is held exclusive only while there is something to settle,
// and shared again before this returns; where it cannot be held so within its wait, nothing is
// changed and the error says what runs (the lock then holds nothing).
Status settle_switch(const SwitchPlace& place, SettleReport* report = nullptr, SwitchLock* lock = nullptr);

}  // namespace dz
