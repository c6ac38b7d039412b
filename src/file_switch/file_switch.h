// Files that must change as one (a project's takes and its project file): the switch that
// renames them in one step, as a later reader can finish or undo it after a crash, and that
// later settle. The files are written and finished by the one durable writer (replace_file.h).
//
// A switch's files may lie in a folder that came from someone else (an archive, a shared
// folder), so a record found there is a claim, not a proof: a settle removes, renames or
// replaces only files that carry the record's token in their names and have the identity the
// record gives them, below the record's folder reached without following any link, or beside
// the deciding file where the caller's own path leads.
//
// Main thread, or any thread that owns the targets.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/held_folder.h"
#include "base/replace_file.h"
#include "base/result.h"

namespace dz {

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

// Removes what saves cut off before they wrote their record left in `folder`: regular files named
// "<name>.<token>.tmp", or "<name>.tmp" (the fixed name of earlier versions), for a `name` that
// `is_target` accepts, that no running save holds. Only names directly in the folder go, by one
// listing; a link there is never followed nor removed. A record in `records` (the folder the
// records of saves into `folder` lie in; a regular file whose name ends in `record_ending`) may
// need such files as proof: a temporary file under its token stays, and so do the fixed names
// while any record is there.
void remove_stale_switch_temporaries(const HeldFolder& folder, const std::function<bool(std::string_view)>& is_target,
                                     const HeldFolder& records, std::string_view record_ending);

// A file's identity on this machine, which a rename keeps: its device and inode numbers, and
// its modification time, since an inode number freed by a removal is soon given to a new file.
// It tells which version a file is, never whose: anyone who can look at a file can copy it.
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
// link), flushed with its folder, and held locked until the switch is over. It names the token;
// the last file (the deciding file) by its temporary name, its target, its identity and the
// identity of the old file it replaces; and every other target, with the identity of its new
// file and, when something is in its place (a file, or a link, a FIFO or a socket a stranger put
// there), of that old entry, which is kept aside. Each file but the last moves its old entry
// aside to kept_path(target, token), a link moved as a link, and takes its place; neither rename
// frees a block, so each takes microseconds however large the old file. The folders are flushed,
// the last file is renamed into place (the switch), its folder is flushed, and only then are
// the kept old entries and the record removed. A folder in a target's place fails the switch
// before anything changes. No record is written for the last file alone.
//
// Everything the switch names is made before its first rename. On every way out before the
// switch, a returned error or an exception, every old target goes back and every new target
// that had none goes, then the record; where something cannot go back, the record stays for a
// settle, and so does the deciding temporary file it needs as proof.
//
// The record names its files as they were resolved for this switch: a target below the
// record's folder relative to it, the deciding file (which may lie elsewhere, where a link ends)
// relative to it too when it lies below it, else by its absolute path without links.
Status commit_as_switch(std::span<ReplaceFile* const> files, const HeldFolder& record_folder,
                        const std::string& record_name, std::string_view token);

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
};

// Where a switch that a crash cut off stands, as the files its record names prove it.
enum class SwitchStand : std::uint8_t {
    // The new deciding file is under its temporary name, or the file the caller's path leads to
    // is the old one the record names: the kept old files are current.
    Before,
    // The new deciding file is in place, under its target's name or where the caller's path
    // leads: the new files are current.
    After,
    Unproven,  // neither: the deciding file was moved or replaced since, or the record proves nothing
};

// What a switch that a crash cut off left on disk, as its record proves it (read_cut_off_switch).
struct CutOffSwitch {
    std::filesystem::path record;
    SwitchStand stand = SwitchStand::Unproven;
    // Every target of the record whose kept entry is still there and is the old one the record
    // names (its identity), with that kept entry.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> kept;
    // Before the switch, the new files it had already put in place where nothing was, each the
    // file the record names (its identity): an undo removes them.
    std::vector<std::filesystem::path> placed;
    // Before the switch, its temporary files still there: each target's, then the deciding
    // temporary file; each the file the record names (its identity).
    std::vector<std::filesystem::path> temporaries;
    // A file the settle would have to change or go by that is not the one the record names,
    // while kept files wait on it: the deciding file's target when the stand is unproven, or,
    // before the switch, a target that holds another file than the new one. Empty when the
    // switch can be settled.
    std::filesystem::path in_doubt;
};

// Reads the records of switches of commit_as_switch that a crash cut off, changing nothing: the
// one under `place.record`, and those of today's form under other names ending in
// `place.record_ending` in its folder; none when there is no record, and none of a switch that is
// running.
//
// A record of today's form proves its files by the token in their names and the identities it
// gives. Its deciding file is looked at where the record names it, below the record's folder or
// beside the file the caller's path leads to now, and the file the caller's path leads to is
// compared with the old and new deciding files it names: so a deciding file renamed since
// (the project file renamed, or the file a link leads to renamed and the link pointed at it)
// still tells the stand. It proves nothing when it names a target behind a link inside its
// folder, when it carries the token of another record beside the file the caller's path leads
// to, or when it names another deciding file than the caller's and nothing proves its stand: the
// error then names the record, the file to look at, and what brings the project back. Anything
// but a regular file under `place.record` is left as it is, with an error that names it.
// Records of earlier forms prove less (no identities, or temporary files without the token):
// under `place.record` they are read only when `place` followed no link and every file they name
// lies below the record's folder, reached without a link (a record of the first form is then
// decided by `place.earlier_temporary`); otherwise, and for a record cut off while it was written
// (nothing was kept aside then) or one that is no record, the switch is unproven without kept
// files, so a settle removes the record alone and the files it names stay. One under another
// name is refused as a record of another file. Otherwise the error is the system's text (a
// record that cannot be read).
Result<std::vector<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place);

// Finishes or undoes every switch of commit_as_switch that a crash cut off, as
// read_cut_off_switch finds them: before the switch, every kept entry goes back over its target
// and every new file it had put where nothing was goes, then the switch's temporary files
// (CutOffSwitch::temporaries) are removed; after it, the kept entries are removed. Then the record
// goes. Nothing but the files the records prove is touched, and a switch or a temporary file
// that a running save holds is left alone (a record is held locked while the settle works, so
// a save cannot start a switch meanwhile). When any record has a file in doubt or proves nothing,
// nothing at all is changed, and the error names the file to look at; a record that is unproven
// with nothing kept goes alone. Otherwise the error is the system's text (a folder that cannot be
// changed: the record then stays for a later settle).
Status settle_switch(const SwitchPlace& place);

}  // namespace dz
