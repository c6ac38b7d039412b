// The settle of switches that a crash cut off: what their records prove, and finishing or undoing
// them from that alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"
#include "base/unique_fd.h"

namespace dz {
namespace {

using namespace file_switch_internal;

// The folder a file lies in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The file the caller's path leads to now, as the records are compared with it.
struct Opened {
    std::optional<FileIdentity> identity;  // none when nothing is there
    std::filesystem::path folder;          // its folder, spelled without links
};

// What one record found beside a project proves, and what a settle does about it.
struct Evaluation {
    enum class Outcome : std::uint8_t {
        Nothing,      // a running save holds it
        NotARecord,   // no record of any form (cut off while it was written, or something else)
        RecordAlone,  // it proves nothing to act on: the record goes, the files it names stay
        Refused,      // it names files that are not its switch's: nothing is touched
        Settle,
    };
    // A name in one of `folders`.
    struct Entry {
        std::size_t folder;
        std::string name;
    };
    struct Kept {
        std::size_t folder;
        std::string target;
        std::string kept;
    };

    Outcome outcome = Outcome::Nothing;
    std::string refusal;
    std::vector<HeldFolder> folders;  // the record's folder first
    UniqueFd record;                  // held with a shared lock while the settle works
    std::string record_name;
    SwitchStand stand = SwitchStand::Unproven;
    std::vector<Kept> kept;
    std::vector<Entry> placed;
    std::vector<Entry> temporaries;
    std::filesystem::path in_doubt;

    int fd(std::size_t folder) const { return folders[folder].fd.get(); }
    std::filesystem::path path(std::size_t folder, const std::string& name) const { return folders[folder].path / name; }
    std::filesystem::path record_path() const { return folders[0].path / record_name; }
};

// Reaches the folder `relative` names below the record's folder, one part at a time, without
// following a link (`link` then names the one met). Reached folders are kept in `found`.
Reach reach_folder(Evaluation& found, const std::filesystem::path& relative, std::size_t& index,
                   std::filesystem::path& link) {
    index = 0;
    if (relative.empty()) return Reach::Reached;
    const std::filesystem::path walked = found.folders[0].path / relative;
    for (std::size_t i = 1; i < found.folders.size(); ++i) {
        if (found.folders[i].path == walked) {
            index = i;
            return Reach::Reached;
        }
    }
    HeldFolder reached;
    const Reach reach = reach_below(found.folders[0], relative, reached, link);
    if (reach != Reach::Reached) return reach;
    index = found.folders.size();
    found.folders.push_back(std::move(reached));
    return Reach::Reached;
}

// The record's text, read from the record held open; empty for anything but a regular file
// within the bound (no record).
Result<std::string> read_record(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes) return std::string();
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// Whether a record of today's form names the deciding file the caller's path leads to now:
// its own name in the record's folder, or, through the path's own link, the file it ends at.
bool names_deciding_target(const std::filesystem::path& named, const SwitchPlace& place,
                           const std::filesystem::path& record_folder) {
    if (!place.through_link) return named == place.deciding_target.filename();
    if (named.is_absolute()) return named == place.deciding_target;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(record_folder, ec);
    return !ec && folder / named == place.deciding_target;
}

// Whether `folder` holds a record other than `own` (by the caller's fixed name, or one ending in
// the caller's record ending) that bears `token`.
bool other_record_bears(int folder, const SwitchPlace& place, int own, std::string_view token) {
    const RecordsIn beside = records_in(folder, place.record.filename().native(), place.record_ending, own);
    return std::find(beside.tokens.begin(), beside.tokens.end(), token) != beside.tokens.end();
}

std::string refusal_text(const Evaluation& found, std::string_view why, std::string_view until) {
    return fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} {}. Nothing was "
                       "changed, and the files it kept aside stay as they are until {}",
                       found.record_path().string(), why, until);
}

void refuse(Evaluation& found, std::string text) {
    found.outcome = Evaluation::Outcome::Refused;
    found.refusal = std::move(text);
}

// A record that is not for the file the caller's path leads to now, and that nothing proves.
void refuse_as_another_files(Evaluation& found, const std::filesystem::path& named, const SwitchPlace& place) {
    refuse(found, refusal_text(found,
                               fmt::format("is for {}, which is not this project's file {}", named.string(),
                                           place.deciding_target.string()),
                               place.through_link
                                   ? fmt::format("{} leads to {} again", place.given.string(), named.string())
                                   : fmt::format("the project is opened as {} again", named.string())));
}

// What the targets of a record prove at `stand`: kept entries that are still the old ones the
// record names, the new files it put where nothing was, and its temporary files. A target behind a
// link refuses a record of today's form; false then, and for a record of an earlier form, which
// then goes alone.
bool evaluate_takes(Evaluation& found, const SwitchRecord& record, SwitchStand stand) {
    const bool current = proves_by_token(record.form);
    for (const RecordedTake& take : record.takes) {
        std::size_t folder = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, take.target.parent_path(), folder, link);
        if (reached == Reach::Missing) continue;
        if (reached == Reach::ThroughLink) {
            if (current) {
                refuse(found, refusal_text(found,
                                           fmt::format("names {}, which lies behind the link {}",
                                                       (found.folders[0].path / take.target).string(), link.string()),
                                           fmt::format("{} is a folder again", link.string())));
            }
            return false;
        }
        const int fd = found.fd(folder);
        const std::string name = take.target.filename().native();
        // A file under a temporary name is the save's only with the identity the record gives it
        // (rewritten since, its modification time tells it apart). The first form names none.
        if (stand == SwitchStand::Before && take.new_file) {
            std::string temporary = current ? switch_temporary_path(name, record.token).native() : name + ".tmp";
            if (identity_at(fd, temporary) == *take.new_file) found.temporaries.push_back({folder, std::move(temporary)});
            if (take.made() && identity_at(fd, name) == *take.new_file) found.placed.push_back({folder, name});
        }
        if (take.made()) continue;
        std::string kept_name = kept_path(name, record.token).native();
        const std::optional<FileIdentity> kept_file = identity_at(fd, kept_name);
        if (!kept_file || (take.old_file && *kept_file != *take.old_file)) continue;
        if (stand == SwitchStand::Before && take.new_file && found.in_doubt.empty()) {
            // Going back, the kept entry replaces what the target holds: only the save's own new file.
            const std::optional<FileIdentity> placed = identity_at(fd, name);
            if (placed && *placed != *take.new_file) found.in_doubt = found.path(folder, name);
        }
        found.kept.push_back({folder, name, std::move(kept_name)});
    }
    return true;
}

// A record of today's form proves its files by the token in their names and the identities it
// gives. Its deciding file is looked at where the record names it, when that is below the
// record's folder or beside the file the caller's path leads to now; and that file itself is
// compared with the new and the old deciding files the record names, whatever it is called now.
void evaluate_current(Evaluation& found, const SwitchRecord& record, const SwitchPlace& place, const Opened& opened) {
    const RecordedDeciding& deciding = *record.deciding;
    const std::filesystem::path named =
        deciding.target.is_absolute() ? deciding.target : found.folders[0].path / deciding.target;
    const std::string target_name = deciding.target.filename().native();
    const std::string temporary_name = deciding.temporary.filename().native();

    std::optional<std::size_t> deciding_folder;
    if (!deciding.target.is_absolute()) {
        std::size_t index = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, deciding.target.parent_path(), index, link);
        if (reached == Reach::ThroughLink) {
            refuse(found, refusal_text(found, fmt::format("names {}, which lies behind the link {}", named.string(),
                                                          link.string()),
                                       fmt::format("{} is a folder again", link.string())));
            return;
        }
        if (reached == Reach::Reached) deciding_folder = index;
    } else if (deciding.target.parent_path() == opened.folder) {
        if (auto held = hold_folder(opened.folder)) {
            // The project file's own folder may hold the record of a save of that file cut off
            // there: its temporary files are that record's, never a copy's.
            if (other_record_bears(held->fd.get(), place, found.record.get(), record.token)) {
                refuse(found, refusal_text(found, "bears the token of another save's record beside " +
                                                      place.deciding_target.string(),
                                           fmt::format("that save is settled, by opening {} itself",
                                                       place.deciding_target.string())));
                return;
            }
            found.folders.push_back(std::move(*held));
            deciding_folder = found.folders.size() - 1;
        }
    }

    std::optional<FileIdentity> temporary;
    std::optional<FileIdentity> target;
    if (deciding_folder) {
        temporary = identity_at(found.fd(*deciding_folder), temporary_name);
        target = identity_at(found.fd(*deciding_folder), target_name);
    }
    SwitchStand stand = SwitchStand::Unproven;
    if (temporary == deciding.identity) {
        stand = SwitchStand::Before;
    } else if (opened.identity == deciding.identity || target == deciding.identity) {
        stand = SwitchStand::After;
    } else if (deciding.old_file && opened.identity == deciding.old_file) {
        stand = SwitchStand::Before;  // the new file is gone; the one opened is the old one
    }
    if (!evaluate_takes(found, record, stand)) return;
    if (stand == SwitchStand::Before && temporary == deciding.identity) {
        found.temporaries.push_back({*deciding_folder, temporary_name});
    }
    if (stand == SwitchStand::Unproven && !found.kept.empty()) {
        const bool opened_is_its =
            names_deciding_target(deciding.target, place, found.folders[0].path) ||
            (opened.identity && (opened.identity == deciding.identity || opened.identity == deciding.old_file));
        if (!opened_is_its) {
            refuse_as_another_files(found, named, place);
            return;
        }
        found.in_doubt = place.deciding_target;
    }
    found.outcome = Evaluation::Outcome::Settle;
    found.stand = stand;
}

// Records of earlier forms prove less, and are read only under the caller's fixed name, where
// the caller's path followed no link and every file they name lies below the record's folder,
// reached without a link; otherwise they go alone.
void evaluate_earlier(Evaluation& found, const SwitchRecord& record, const SwitchPlace& place) {
    if (place.through_link) return;
    const std::string target_name = place.deciding_target.filename().native();
    const std::string temporary_name = place.earlier_temporary.filename().native();
    if (place.earlier_temporary.parent_path() != place.record.parent_path()) return;
    if (record.deciding && (record.deciding->temporary != temporary_name || record.deciding->target != target_name)) {
        return;
    }
    SwitchStand stand = SwitchStand::Unproven;
    if (!record.deciding) {
        // The first form is decided by the fixed temporary name alone.
        stand = identity_at(found.fd(0), temporary_name) ? SwitchStand::Before : SwitchStand::After;
    } else if (identity_at(found.fd(0), temporary_name) == record.deciding->identity) {
        stand = SwitchStand::Before;
    } else if (identity_at(found.fd(0), target_name) == record.deciding->identity) {
        stand = SwitchStand::After;
    }
    if (!evaluate_takes(found, record, stand)) {
        found.kept.clear();
        found.temporaries.clear();
        found.in_doubt.clear();
        return;
    }
    // The deciding temporary has the identity the record gives whenever the stand is "before".
    if (stand == SwitchStand::Before && record.deciding) found.temporaries.push_back({0, temporary_name});
    if (stand == SwitchStand::Unproven && !found.kept.empty()) found.in_doubt = found.folders[0].path / target_name;
    found.outcome = Evaluation::Outcome::Settle;
    found.stand = stand;
}

// Evaluates the record `name` in the record's folder (`fixed`: the caller's own name for it).
Result<Evaluation> evaluate_one(const HeldFolder& folder, const std::string& name, bool fixed,
                                const SwitchPlace& place, const Opened& opened) {
    Evaluation found;
    found.record_name = name;
    auto held = hold_again(folder);
    if (!held) return Error{held.error()};
    found.folders.push_back(std::move(*held));
    found.record.reset(::openat(found.fd(0), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!found.record || ::fstat(found.record.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        const EntryKind kind = entry_kind(found.fd(0), name);
        if (kind == EntryKind::Missing || !fixed) return found;
        if (kind != EntryKind::File) {
            // Nothing a save writes: not taken for a record, nor removed as none.
            refuse(found, fmt::format("{} is {} where a save keeps its record. It was left as it is: move it away, "
                                      "then open or save the project again",
                                      found.record_path().string(), entry_kind_text(kind)));
            return found;
        }
        return fail(system_error_text(error));
    }
    // A save holds its record locked from before it writes it until its switch is over. A
    // settle holds it shared while it works: a save then cannot lock the record it just made
    // and finds it gone once it can.
    if (::flock(found.record.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(system_error_text(errno));
        found.record.reset();
        return found;
    }
    found.outcome = Evaluation::Outcome::NotARecord;
    auto text = read_record(found.record.get());
    if (!text) return Error{text.error()};
    // A record cut off while it was written kept nothing aside: nothing to find.
    const std::optional<SwitchRecord> parsed = parse_record(*text);
    if (!parsed) return found;
    found.outcome = Evaluation::Outcome::RecordAlone;
    if (proves_by_token(parsed->form)) {
        evaluate_current(found, *parsed, place, opened);
    } else if (fixed) {
        evaluate_earlier(found, *parsed, place);
    } else {
        // Under another name, an earlier record's deciding file has been renamed since, and what
        // it proves no longer holds: the project is not read past it.
        std::filesystem::path named = found.record_path();
        if (parsed->deciding) {
            named = parsed->deciding->target.is_absolute() ? parsed->deciding->target
                                                           : found.folders[0].path / parsed->deciding->target;
        } else if (named.extension() == ".kept") {
            named.replace_extension();
        }
        refuse_as_another_files(found, named, place);
    }
    return found;
}

// Every record beside the caller's path: the one under its fixed name, then those found under
// other names that end like it (a project file renamed since its save was cut off), in the order
// the folder lists them. A record that is no record of any form counts only under the fixed name.
Result<std::vector<Evaluation>> evaluate(const SwitchPlace& place) {
    std::vector<Evaluation> found;
    UniqueFd fd(::open(folder_of(place.record).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return found;
        return fail(system_error_text(errno));
    }
    const HeldFolder folder{folder_of(place.record), std::move(fd)};
    Opened opened;
    struct stat info {};
    if (::stat(place.deciding_target.c_str(), &info) == 0) opened.identity = identity_of(info);
    std::error_code ec;
    opened.folder = std::filesystem::weakly_canonical(folder_of(place.deciding_target), ec);

    const std::string fixed = place.record.filename().native();
    auto own = evaluate_one(folder, fixed, true, place, opened);
    if (!own) return Error{own.error()};
    if (own->outcome != Evaluation::Outcome::Nothing) found.push_back(std::move(*own));
    if (place.record_ending.empty()) return found;

    std::vector<std::string> others;
    Status listed = list_names(folder.fd.get(), [&](std::string_view name) {
        if (name != fixed && name.ends_with(place.record_ending)) others.emplace_back(name);
    });
    if (!listed) return Error{listed.error()};
    for (const std::string& name : others) {
        auto other = evaluate_one(folder, name, false, place, opened);
        if (!other) return Error{other.error()};
        if (other->outcome != Evaluation::Outcome::Nothing && other->outcome != Evaluation::Outcome::NotARecord) {
            found.push_back(std::move(*other));
        }
    }
    return found;
}

// Removes the record, when its name still holds the file read, and flushes its folder.
Status remove_record(Evaluation& found) {
    const int folder = found.fd(0);
    struct stat held {};
    struct stat named {};
    const bool ours = !found.record ||
                      (::fstat(found.record.get(), &held) == 0 &&
                       ::fstatat(folder, found.record_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                       same_file(held, named));
    if (ours && ::unlinkat(folder, found.record_name.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(system_error_text(errno));
    }
    found.record.reset();
    return sync_held_folder(folder, found.folders[0].path);
}

std::string in_doubt_text(const std::filesystem::path& file) {
    return fmt::format("A save cut off by a crash can be neither finished nor undone: {} is no longer the file it "
                       "wrote. The old files it kept aside stay as they are until that file is back",
                       file.string());
}

// Finishes or undoes the switch `found` proves.
Status settle_one(Evaluation& found) {
    std::vector<std::size_t> touched;
    touched.reserve(found.kept.size() + found.placed.size());
    const auto touch = [&](std::size_t folder) {
        if (std::find(touched.begin(), touched.end(), folder) == touched.end()) touched.push_back(folder);
    };
    for (const auto& kept : found.kept) {
        const int fd = found.fd(kept.folder);
        const int done = found.stand == SwitchStand::After
                             ? ::unlinkat(fd, kept.kept.c_str(), 0)
                             : ::renameat(fd, kept.kept.c_str(), fd, kept.target.c_str());
        if (done != 0 && errno != ENOENT) return fail(system_error_text(errno));
        touch(kept.folder);
    }
    // Undone, the new files it put where nothing was go too.
    for (const auto& placed : found.placed) {
        if (::unlinkat(found.fd(placed.folder), placed.name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(system_error_text(errno));
        }
        touch(placed.folder);
    }
    for (const std::size_t folder : touched) {
        if (Status synced = sync_held_folder(found.fd(folder), found.folders[folder].path); !synced) return synced;
    }
    // With the old files back for good, the temporary files of an undone switch are of no use
    // (a finished switch lists none); the deciding temporary goes last. One that a running save
    // holds stays; removed while the record stays (a crash here), the next settle finds the
    // switch unproven with nothing kept, and removes the record alone.
    for (const auto& temporary : found.temporaries) (void)remove_stale_file_at(found.fd(temporary.folder), temporary.name.c_str());
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    return remove_record(found);
}

}  // namespace

Result<std::vector<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place) {
    auto evaluated = evaluate(place);
    if (!evaluated) return Error{evaluated.error()};
    std::vector<CutOffSwitch> cut_off;
    for (const Evaluation& found : *evaluated) {
        if (found.outcome == Evaluation::Outcome::Refused) return fail(found.refusal);
    }
    for (const Evaluation& found : *evaluated) {
        CutOffSwitch one;
        one.record = found.record_path();
        if (found.outcome == Evaluation::Outcome::Settle) {
            one.stand = found.stand;
            for (const auto& kept : found.kept) {
                one.kept.emplace_back(found.path(kept.folder, kept.target), found.path(kept.folder, kept.kept));
            }
            for (const auto& placed : found.placed) one.placed.push_back(found.path(placed.folder, placed.name));
            for (const auto& temporary : found.temporaries) {
                one.temporaries.push_back(found.path(temporary.folder, temporary.name));
            }
            one.in_doubt = found.in_doubt;
        }
        cut_off.push_back(std::move(one));
    }
    return cut_off;
}

Status settle_switch(const SwitchPlace& place) {
    auto evaluated = evaluate(place);
    if (!evaluated) return Error{evaluated.error()};
    // Kept files that nothing proves current or done with stay, and so does every record, until
    // the file in doubt is back as the save left it: nothing is changed unless all can settle.
    for (const Evaluation& found : *evaluated) {
        if (found.outcome == Evaluation::Outcome::Refused) return fail(found.refusal);
    }
    for (const Evaluation& found : *evaluated) {
        if (!found.in_doubt.empty()) return fail(in_doubt_text(found.in_doubt));
    }
    for (Evaluation& found : *evaluated) {
        if (found.outcome == Evaluation::Outcome::Settle) {
            if (Status settled = settle_one(found); !settled) return settled;
        } else if (Status removed = remove_record(found); !removed) {
            return removed;
        }
    }
    return Ok{};
}

}  // namespace dz
