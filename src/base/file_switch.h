// Files that must change as one (a project's takes and its project file): the switch that
// renames them in one step, as a later reader can finish or undo it after a crash, and that
// later settle. The files are written and finished by the one durable writer (replace_file.h).
//
// Main thread, or any thread that owns the targets.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/replace_file.h"
#include "base/result.h"

namespace dz {

// The name an old target is kept under while a switch runs: "<target>.<token>.old", where the
// token (16 hexadecimal digits) is the switch's own, drawn at random and checked to name no
// file yet. A file of the user's that looks like a kept one ("take.wav.old") is never in the way
// and never taken for one.
std::filesystem::path kept_path(const std::filesystem::path& target, std::string_view token);

// A file's identity on this machine, which a rename keeps: its device and inode numbers, and
// its modification time, since an inode number freed by a removal is soon given to a new file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Renames files that must change as one, the last file being the one that tells which version
// is current (a project file after its takes). Every file is finished first. Then the switch's
// record is written at `record` (a fixed name of the caller's, in a folder that holds every
// target or a folder above them), flushed with its folder, and held locked until the switch is
// over. It names the switch's token; the last file (the deciding file) by its temporary name,
// its target and its identity; and every target whose old file is about to be kept aside, with
// the identities of that old file and of the new one. Each file but the last moves its old
// target aside to kept_path(target, token) and takes its place; neither rename frees a block,
// so each takes microseconds however large the old file. The folders are flushed, the last file
// is renamed into place (the switch), its folder is flushed, and only then are the kept old
// files and the record removed. A failed rename before the switch moves the kept files back,
// leaving every target as it was. No record is written when no old target is kept.
//
// The record names its files as they were resolved for this switch: a target below the
// record's folder relative to it, the deciding file (which may lie elsewhere, where a link ends)
// relative to it too when it lies below it, else by its absolute path without links. The last
// file's temporary name must lie beside its target and end in ".tmp"; a record naming it
// otherwise proves nothing to a settle.
Status commit_as_switch(std::span<ReplaceFile* const> files, const std::filesystem::path& record);

// Where a switch that a crash cut off stands, as the files its record names prove it.
enum class SwitchStand : std::uint8_t {
    Before,    // the deciding file is under its temporary name: the kept old files are current
    After,     // the deciding file is in place over its target: the new files are current
    Unproven,  // neither: the deciding file was moved or replaced since, or the record proves nothing
};

// What a switch that a crash cut off left on disk, as its record proves it (read_cut_off_switch).
struct CutOffSwitch {
    SwitchStand stand = SwitchStand::Unproven;
    // Every target of the record whose kept file is still there and is the old file the record
    // names (its identity), with that kept file.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> kept;
    // Before the switch, its temporary files still there: "<target>.tmp" of each target the
    // record names, then the deciding temporary file; each the file the record names (its
    // identity).
    std::vector<std::filesystem::path> temporaries;
    // A file the settle would have to change or go by that is not the one the record names,
    // while kept files wait on it: the deciding file's target when the stand is unproven, or,
    // before the switch, a target that holds another file than the new one. Empty when the
    // switch can be settled.
    std::filesystem::path in_doubt;
};

// How a record of the earlier form is read, which names no deciding file and no identities.
enum class EarlierRecord : std::uint8_t {
    // It proves nothing: settling it removes it alone, and the files it names stay as they are.
    ProvesNothing,
    // `deciding_temporary` is the name that switch used (the caller followed no link to find
    // it): while that name exists the kept files go back, else they are removed. Its temporary
    // files stay for the next save to remove.
    DecidedByTheTemporary,
};

// Reads the record of a switch of commit_as_switch that a crash cut off, changing nothing:
// none when there is no record or a running switch holds it. `deciding_temporary` is the
// deciding temporary's name as the caller finds it now: a save that is writing its record
// holds it, and a record of the earlier form may be decided by it (`earlier`); it decides
// nothing else. The stand is decided from the record alone, from the deciding file where the
// record names it, never from where a link points now. A record cut off while it was written
// (nothing was kept aside then), or one that is no record, gives an unproven switch without
// kept files. Only files the record proves are given: targets under the record's folder, kept
// under the record's token with the old file's identity, temporary files with the identity the
// record gives them. The error is the system's text (a record that cannot be read).
Result<std::optional<CutOffSwitch>> read_cut_off_switch(const std::filesystem::path& deciding_temporary,
                                                        const std::filesystem::path& record,
                                                        EarlierRecord earlier = EarlierRecord::ProvesNothing);

// Finishes or undoes a switch of commit_as_switch that a crash cut off, as read_cut_off_switch
// finds it: before the switch, every kept file goes back over its target, then the switch's
// temporary files (CutOffSwitch::temporaries) are removed; after it, the kept files are removed.
// Then the record goes. Nothing but the files the record proves is touched, and a switch or a
// temporary file that a running save holds is left alone. A switch with a file in doubt is
// left whole, record and all, with an error that names that file; one that is unproven with
// nothing kept loses its record alone. Otherwise the error is the system's text (a folder that
// cannot be changed: the record then stays for a later settle).
Status settle_switch(const std::filesystem::path& deciding_temporary, const std::filesystem::path& record,
                     EarlierRecord earlier = EarlierRecord::ProvesNothing);

}  // namespace dz
