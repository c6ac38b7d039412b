// Files that must change as one (a project's takes and its project file): the switch that
// renames them in one step, as a later reader can finish or undo it after a crash, and that
// later settle. The files are written and finished by the one durable writer (replace_file.h).
//
// Main thread, or any thread that owns the targets.
#pragma once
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

// Renames files that must change as one, the last file being the one that tells which version
// is current (a project file after its takes). Every file is finished first. Then the switch's
// record is written at `record` (a fixed name of the caller's, in a folder that holds every
// target or a folder above them), flushed with its folder, and held locked until the switch is
// over: it names the switch's token and every target whose old file is about to be kept aside.
// Each file but the last moves its old target aside to kept_path(target, token) and takes its
// place; neither rename frees a block, so each takes microseconds however large the old file.
// The folders are flushed, the last file is renamed into place (the switch), its folder is
// flushed, and only then are the kept old files and the record removed. Until the switch, the
// last file's temporary name still exists, so after a crash settle_switch can tell from it and
// the record whether to undo or finish. A failed rename before the switch moves the kept files
// back, leaving every target as it was. No record is written when no old target is kept.
Status commit_as_switch(std::span<ReplaceFile* const> files, const std::filesystem::path& record);

// What a switch that a crash cut off left on disk, as its record tells (read_cut_off_switch).
struct CutOffSwitch {
    // The deciding temporary file is gone: the last file is in place and the new files are
    // current. Otherwise the kept files are.
    bool switched = false;
    // Every target of the record whose kept file is still there, with that kept file.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> kept;
    // The switch's temporary files still there, when it did not happen and its record is whole:
    // "<target>.tmp" of each target the record names, then the deciding temporary file; each a
    // regular file written no later than the record.
    std::vector<std::filesystem::path> temporaries;
};

// Reads the record of a switch of commit_as_switch that a crash cut off, changing nothing:
// none when there is no record or a running switch holds it. A record cut off while it was
// written (nothing was kept aside then) gives a switch without kept files. Only names the record
// proves are given: targets under the record's folder, kept under the record's token, temporary
// files written no later than it. The error is the system's text (a record that cannot be read).
Result<std::optional<CutOffSwitch>> read_cut_off_switch(const std::filesystem::path& deciding_temporary,
                                                        const std::filesystem::path& record);

// Finishes or undoes a switch of commit_as_switch that a crash cut off, from its record and the
// deciding temporary file (the temporary name of the switch's last file): while that file
// exists the switch did not happen, and every kept file goes back over its target, then the
// switch's temporary files (CutOffSwitch::temporaries) are removed; once it is gone, the kept
// files are removed. Then the record goes. Nothing but the files the record names and their
// temporary names is touched, and a switch or a temporary file that a running save holds is
// left alone. The error is the system's text (a folder that cannot be changed: the record then
// stays for a later settle).
Status settle_switch(const std::filesystem::path& deciding_temporary, const std::filesystem::path& record);

}  // namespace dz
