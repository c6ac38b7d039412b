// The settle of switches that a crash cut off: what their records prove, and finishing or undoing
// them from that alone.
//
// Index of this file:
// [SECTION] The folders, and the file the caller's path leads to
// [SECTION] Refusals, and the way out that always works
// [SECTION] What a record proves
// [SECTION] The survey: every record and every kept entry in the project's own folders
// [SECTION] Settling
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

#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"

namespace dz {
namespace {

using namespace file_switch_internal;

//-------------------------------------------------------------------------------------------------
// [SECTION] The folders, and the file the caller's path leads to
//-------------------------------------------------------------------------------------------------

// A folder the settle reaches. The record's folder and the folders below it, reached without a
// link, are the project's own: a settle may change names there. The folder beside the file the
// caller's path leads to, outside them, it only looks at.
struct Place {
    HeldFolder held;
    bool own = true;
};

// A name in one of the survey's folders.
struct Entry {
    std::size_t folder = 0;
    std::string name;
};

// The file the caller's path leads to now (its own links followed), as records are compared with
// it: by identity, or by content, summed once and only when a size matches.
class Opened {
public:
    explicit Opened(const SwitchPlace& place) : path_(place.deciding_target) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) == 0) info_ = info;
        std::error_code ec;
        folder_ = std::filesystem::weakly_canonical(folder_of(path_), ec);
    }

    bool is(const RecordedFile& file) {
        if (!info_) return false;
        if (const std::optional<bool> told = is_recorded_by_information(*info_, file)) return *told;
        if (!summed_) {
            summed_ = true;
            const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (fd && ::fstat(fd.get(), &opened) == 0 && same_file(opened, *info_)) {
                if (auto content = sum_file(fd.get())) content_ = *content;
            }
        }
        return content_ == file.content;
    }

    bool is_any(const RecordedFile& file, const std::optional<RecordedFile>& other) {
        return is(file) || (other && is(*other));
    }

    // Its folder, spelled without links.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path path_;
    std::optional<struct stat> info_;
    bool summed_ = false;
    std::optional<FileContent> content_;
    std::filesystem::path folder_;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] Refusals, and the way out that always works
//-------------------------------------------------------------------------------------------------

// One record as the survey found it, in every place it lies, and what it proves.
struct Evaluation {
    enum class Outcome : std::uint8_t {
        RecordAlone,  // it proves nothing to act on: the record goes, the files it names stay
        Refused,      // it names files that are not its switch's: nothing is touched
        Settle,
    };
    struct Kept {
        std::size_t folder;
        std::string target;
        std::string kept;
    };

    SwitchRecord record;
    std::string text;
    // Every place the record lies (the project folder's first when it lies there), each held open
    // with a shared lock while the settle works.
    std::vector<Entry> copies;
    std::vector<UniqueFd> locks;
    bool fixed = false;  // a copy lies in the project folder under the caller's fixed name

    Outcome outcome = Outcome::RecordAlone;
    std::string refusal;
    SwitchStand stand = SwitchStand::Unproven;
    std::vector<Kept> kept;
    std::vector<Entry> placed;
    std::vector<Entry> temporaries;
    std::filesystem::path in_doubt;  // with the text that says why
    std::string in_doubt_text;
};

// Everything a settle finds in the project's own folders.
struct Survey {
    std::vector<Place> folders;  // the record's folder first
    std::vector<Evaluation> records;
    // Names under the caller's fixed record name that hold no whole record (one cut off while it
    // was written: nothing was kept aside on it), each held open: a settle removes them.
    std::vector<std::pair<Entry, UniqueFd>> not_records;
    // The entries kept aside under a token ("<name>.<token>.old") in the folders scanned.
    std::vector<std::pair<std::string, Entry>> kept_entries;
    std::vector<std::string> running;  // the tokens of switches a running save holds
    std::string refusal;               // something other than a record refuses the settle

    int fd(std::size_t folder) const { return folders[folder].held.fd.get(); }
    std::filesystem::path path(std::size_t folder, const std::string& name) const {
        return folders[folder].held.path / name;
    }
    std::filesystem::path path(const Entry& entry) const { return path(entry.folder, entry.name); }
    const std::filesystem::path& root() const { return folders[0].held.path; }
};

// "R", or "R with its copy C": every place the record lies.
std::string records_text(const Survey& found, const Evaluation& record) {
    std::string text = found.path(record.copies.front()).string();
    for (std::size_t i = 1; i < record.copies.size(); ++i) {
        text += fmt::format(" with its copy {}", found.path(record.copies[i]).string());
    }
    return text;
}

// What always brings the project back, whatever happened to the files a refusal waits for.
std::string way_out(const std::string& records, std::string_view token) {
    return fmt::format("{} and every file whose name holds {} are moved out of the project's folders, after which the "
                       "project opens as its files stand, whichever save each take is from (the files ending in "
                       "\".old\" hold the takes that save replaced)",
                       records, token);
}

std::string refusal_text(const Survey& found, const Evaluation& record, std::string_view why,
                         std::string_view until) {
    return fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} {}. Nothing was "
                       "changed, and the files it kept aside stay as they are until {}, or until {}",
                       found.path(record.copies.front()).string(), why, until,
                       way_out(records_text(found, record), record.record.token));
}

void refuse(Evaluation& record, std::string text) {
    record.outcome = Evaluation::Outcome::Refused;
    record.refusal = std::move(text);
}

// A file the settle would have to change or go by is not the one the record names.
void doubt(const Survey& found, Evaluation& record, const std::filesystem::path& file) {
    if (!record.in_doubt.empty()) return;
    record.in_doubt = file;
    record.in_doubt_text = fmt::format(
        "A save cut off by a crash can be neither finished nor undone: {} is no longer the file it wrote. Nothing was "
        "changed, and the old files it kept aside stay as they are until that file is back, or until {}",
        file.string(), way_out(records_text(found, record), record.record.token));
}

// An entry under the record's token that the record does not prove it kept aside.
void doubt_kept(const Survey& found, Evaluation& record, const std::filesystem::path& entry) {
    if (!record.in_doubt.empty()) return;
    record.in_doubt = entry;
    record.in_doubt_text = fmt::format(
        "A save cut off by a crash can be neither finished nor undone: {} bears the token of its record {}, but is no "
        "entry that record shows the save kept aside. Nothing was changed, and the files it kept aside stay as they "
        "are until {}",
        entry.string(), found.path(record.copies.front()).string(),
        way_out(records_text(found, record), record.record.token));
}

// A record that is not for the file the caller's path leads to now, and that nothing proves.
void refuse_as_another_files(const Survey& found, Evaluation& record, const std::filesystem::path& named,
                             const SwitchPlace& place) {
    refuse(record, refusal_text(found, record,
                                fmt::format("is for {}, which is not this project's file {}", named.string(),
                                            place.deciding_target.string()),
                                place.through_link
                                    ? fmt::format("{} leads to {} again", place.given.string(), named.string())
                                    : fmt::format("the project is opened as {} again", named.string())));
}

// Kept entries under a token no record in the project's folders bears.
std::string orphans_text(const Survey& found, std::string_view token, const std::vector<Entry>& entries,
                         const SwitchPlace& place) {
    std::vector<std::string> paths;
    for (const Entry& entry : entries) paths.push_back(found.path(entry).string());
    std::sort(paths.begin(), paths.end());
    return fmt::format(
        "A save cut off by a crash kept files aside in this project, and its record is not in the project's folders: "
        "{}. Nothing was changed. Put the record back beside {} under the name it had (it ends in \".kept\" and holds "
        "{}): the project then opens whole, as the old save or the new one. Or, where the record is lost, move every "
        "file whose name holds {} out of the project's folders, after which the project opens as its files stand, "
        "whichever save each take is from (the files ending in \".old\" hold the takes that save replaced)",
        fmt::join(paths, ", "), place.given.string(), token, token);
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What a record proves
//-------------------------------------------------------------------------------------------------

// Reaches the folder `relative` names below the record's folder, one part at a time, without
// following a link (`link` then names the one met). Reached folders are kept in `found`.
Reach reach_folder(Survey& found, const std::filesystem::path& relative, std::size_t& index,
                   std::filesystem::path& link) {
    index = 0;
    if (relative.empty()) return Reach::Reached;
    const std::filesystem::path walked = found.root() / relative;
    for (std::size_t i = 1; i < found.folders.size(); ++i) {
        if (found.folders[i].own && found.folders[i].held.path == walked) {
            index = i;
            return Reach::Reached;
        }
    }
    HeldFolder reached;
    const Reach reach = reach_below(found.folders[0].held, relative, reached, link);
    if (reach != Reach::Reached) return reach;
    index = found.folders.size();
    found.folders.push_back({std::move(reached), true});
    return Reach::Reached;
}

// Whether a record names the deciding file the caller's path leads to now: its own name in the
// record's folder, or, through the path's own link, the file it ends at.
bool names_deciding_target(const std::filesystem::path& named, const SwitchPlace& place,
                           const std::filesystem::path& record_folder) {
    if (!place.through_link) return named == place.deciding_target.filename();
    if (named.is_absolute()) return named == place.deciding_target;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(record_folder, ec);
    return !ec && folder / named == place.deciding_target;
}

// Whether `folder` holds a record other than the ones held as `own` (by the caller's fixed name,
// or one ending in the caller's record ending) that bears `token`.
bool other_record_bears(int folder, const SwitchPlace& place, const Evaluation& own, std::string_view token) {
    const int except = own.locks.empty() ? -1 : own.locks.front().get();
    const RecordsIn beside = records_in(folder, place.record.filename().native(), place.record_ending, except);
    return std::find(beside.tokens.begin(), beside.tokens.end(), token) != beside.tokens.end();
}

// Whether every target of the record holds the new file the switch put there.
bool every_target_is_new(Survey& found, const SwitchRecord& record) {
    for (const RecordedTake& take : record.takes) {
        std::size_t folder = 0;
        std::filesystem::path link;
        if (!take.new_file || reach_folder(found, take.target.parent_path(), folder, link) != Reach::Reached ||
            !is_recorded_file(found.fd(folder), take.target.filename().native(), *take.new_file)) {
            return false;
        }
    }
    return true;
}

// What the targets of a record prove at `stand`: kept entries that are still the old ones the
// record names, the new files it put where nothing was, and its temporary files. A target behind a
// link refuses a record that proves by token; false then, and for a record of an earlier form,
// which then goes alone.
bool evaluate_takes(Survey& found, Evaluation& record, SwitchStand stand) {
    const SwitchRecord& named = record.record;
    const bool by_token = proves_by_token(named.form);
    for (const RecordedTake& take : named.takes) {
        std::size_t folder = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, take.target.parent_path(), folder, link);
        if (reached == Reach::Missing) continue;
        if (reached == Reach::ThroughLink) {
            if (by_token) {
                refuse(record, refusal_text(found, record,
                                            fmt::format("names {}, which lies behind the link {}",
                                                        (found.root() / take.target).string(), link.string()),
                                            fmt::format("{} is a folder again", link.string())));
            }
            return false;
        }
        const int fd = found.fd(folder);
        const std::string name = take.target.filename().native();
        // A file under a temporary name is the save's only when it is the file the record names
        // (rewritten since, its content or its modification time tells it apart). The first form
        // names none.
        if (stand == SwitchStand::Before && take.new_file) {
            std::string temporary = by_token ? switch_temporary_path(name, named.token).native() : name + ".tmp";
            if (is_recorded_file(fd, temporary, *take.new_file)) {
                record.temporaries.push_back({folder, std::move(temporary)});
            }
            if (take.made() && is_recorded_file(fd, name, *take.new_file)) record.placed.push_back({folder, name});
        }
        if (take.made()) continue;
        std::string kept_name = kept_path(name, named.token).native();
        if (entry_kind(fd, kept_name) == EntryKind::Missing) continue;
        if (take.old_file && !is_kept_entry(fd, kept_name, *take.old_file)) continue;
        if (stand == SwitchStand::Before && take.new_file && entry_kind(fd, name) != EntryKind::Missing &&
            !is_recorded_file(fd, name, *take.new_file)) {
            // Going back, the kept entry replaces what the target holds: only the save's own new file.
            doubt(found, record, found.path(folder, name));
        }
        record.kept.push_back({folder, name, std::move(kept_name)});
    }
    return true;
}

// A record that proves by token proves its files by the token in their names and by their
// content (today's form) or identity (earlier forms). Its deciding file is looked at where the
// record names it, below the record's folder or beside the file the caller's path leads to now;
// and that file itself is compared with the new and the old deciding files the record names,
// whatever it is called now and wherever the project was copied.
void evaluate_by_token(Survey& found, Evaluation& record, const SwitchPlace& place, Opened& opened) {
    const RecordedDeciding& deciding = *record.record.deciding;
    const std::filesystem::path named = deciding.target.is_absolute() ? deciding.target : found.root() / deciding.target;
    const std::string target_name = deciding.target.filename().native();
    const std::string temporary_name = deciding.temporary.filename().native();

    std::optional<std::size_t> deciding_folder;
    if (!deciding.target.is_absolute()) {
        std::size_t index = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, deciding.target.parent_path(), index, link);
        if (reached == Reach::ThroughLink) {
            refuse(record, refusal_text(found, record,
                                        fmt::format("names {}, which lies behind the link {}", named.string(),
                                                    link.string()),
                                        fmt::format("{} is a folder again", link.string())));
            return;
        }
        if (reached == Reach::Reached) deciding_folder = index;
    } else if (deciding.target.parent_path() == opened.folder()) {
        if (auto held = hold_folder(opened.folder())) {
            // The project file's own folder may hold the record of a save of that file cut off
            // there: its temporary files are that record's, never a copy's.
            if (other_record_bears(held->fd.get(), place, record, record.record.token)) {
                refuse(record, refusal_text(found, record,
                                            "bears the token of another save's record beside " +
                                                place.deciding_target.string(),
                                            fmt::format("that save is settled, by opening {} itself",
                                                        place.deciding_target.string())));
                return;
            }
            // Outside the project's own folders: looked at, never changed.
            found.folders.push_back({std::move(*held), false});
            deciding_folder = found.folders.size() - 1;
        }
    }

    const bool temporary_is_new =
        deciding_folder && is_recorded_file(found.fd(*deciding_folder), temporary_name, deciding.file);
    SwitchStand stand = SwitchStand::Unproven;
    if (temporary_is_new) {
        stand = SwitchStand::Before;
    } else if (opened.is(deciding.file) ||
               (deciding_folder && is_recorded_file(found.fd(*deciding_folder), target_name, deciding.file))) {
        stand = SwitchStand::After;
        // A save that changed no word of the project file: the takes alone tell old from new.
        if (deciding.old_file && deciding.old_file->content && deciding.old_file->content == deciding.file.content &&
            !every_target_is_new(found, record.record)) {
            stand = SwitchStand::Before;
        }
    } else if (deciding.old_file && opened.is(*deciding.old_file)) {
        stand = SwitchStand::Before;  // the new file is gone; the one opened is the old one
    }
    if (!evaluate_takes(found, record, stand)) return;
    if (stand == SwitchStand::Before && temporary_is_new && found.folders[*deciding_folder].own) {
        record.temporaries.push_back({*deciding_folder, temporary_name});
    }
    if (stand == SwitchStand::Unproven && !record.kept.empty()) {
        const bool opened_is_its = names_deciding_target(deciding.target, place, found.root()) ||
                                   opened.is_any(deciding.file, deciding.old_file);
        if (!opened_is_its) {
            refuse_as_another_files(found, record, named, place);
            return;
        }
        doubt(found, record, place.deciding_target);
    }
    record.outcome = Evaluation::Outcome::Settle;
    record.stand = stand;
}

// Records of earlier forms prove less, and are read only under the caller's fixed name, where
// the caller's path followed no link and every file they name lies below the record's folder,
// reached without a link; otherwise they go alone, unless entries they kept aside are there.
void evaluate_earlier(Survey& found, Evaluation& record, const SwitchPlace& place) {
    if (place.through_link) return;
    const std::string target_name = place.deciding_target.filename().native();
    const std::string temporary_name = place.earlier_temporary.filename().native();
    if (place.earlier_temporary.parent_path() != place.record.parent_path()) return;
    const std::optional<RecordedDeciding>& deciding = record.record.deciding;
    if (deciding && (deciding->temporary != temporary_name || deciding->target != target_name)) return;
    SwitchStand stand = SwitchStand::Unproven;
    if (!deciding) {
        // The first form is decided by the fixed temporary name alone.
        stand = identity_at(found.fd(0), temporary_name) ? SwitchStand::Before : SwitchStand::After;
    } else if (is_recorded_file(found.fd(0), temporary_name, deciding->file)) {
        stand = SwitchStand::Before;
    } else if (is_recorded_file(found.fd(0), target_name, deciding->file)) {
        stand = SwitchStand::After;
    }
    if (!evaluate_takes(found, record, stand)) {
        record.kept.clear();
        record.temporaries.clear();
        record.placed.clear();
        record.in_doubt.clear();
        return;
    }
    // The deciding temporary is the file the record names whenever the stand is "before".
    if (stand == SwitchStand::Before && deciding) record.temporaries.push_back({0, temporary_name});
    if (stand == SwitchStand::Unproven && !record.kept.empty()) doubt(found, record, found.root() / target_name);
    record.outcome = Evaluation::Outcome::Settle;
    record.stand = stand;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The survey: every record and every kept entry in the project's own folders
//-------------------------------------------------------------------------------------------------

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

// Reads the record `name` in the survey's folder `folder` (`fixed`: under the caller's own name
// for it) into the survey: a copy of a record already found (the same token) joins it.
Status read_one(Survey& found, std::size_t folder, const std::string& name, bool fixed) {
    const int at = found.fd(folder);
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        const EntryKind kind = entry_kind(at, name);
        if (kind == EntryKind::Missing || !fixed) return Ok{};
        if (kind != EntryKind::File) {
            // Nothing a save writes: not taken for a record, nor removed as none.
            if (found.refusal.empty()) {
                found.refusal = fmt::format("{} is {} where a save keeps its record. It was left as it is: move it "
                                            "away, then open or save the project again",
                                            found.path(folder, name).string(), entry_kind_text(kind));
            }
            return Ok{};
        }
        return fail(system_error_text(error));
    }
    // A save holds its record locked from before it writes it until its switch is over. A
    // settle holds it shared while it works: a save then cannot lock the record it just made
    // and finds it gone once it can.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(system_error_text(errno));
        if (auto token = record_token(at, name)) found.running.push_back(std::move(*token));
        return Ok{};
    }
    auto text = read_record(fd.get());
    if (!text) return Error{text.error()};
    // A record cut off while it was written kept nothing aside: nothing to find.
    std::optional<SwitchRecord> parsed = parse_record(*text);
    if (!parsed) {
        if (fixed) found.not_records.emplace_back(Entry{folder, name}, std::move(fd));
        return Ok{};
    }
    const bool in_project_folder_fixed = fixed && folder == 0;
    for (Evaluation& record : found.records) {
        if (record.record.token != parsed->token) continue;
        record.copies.push_back({folder, name});
        record.locks.push_back(std::move(fd));
        record.fixed = record.fixed || in_project_folder_fixed;
        if (record.text != *text && record.outcome != Evaluation::Outcome::Refused) {
            refuse(record, fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} "
                                       "and {} differ. Nothing was changed, and the files it kept aside stay as they "
                                       "are until {}",
                                       found.path(record.copies.front()).string(), found.path(folder, name).string(),
                                       way_out(records_text(found, record), record.record.token)));
        }
        return Ok{};
    }
    Evaluation record;
    record.record = std::move(*parsed);
    record.text = std::move(*text);
    record.copies.push_back({folder, name});
    record.locks.push_back(std::move(fd));
    record.fixed = in_project_folder_fixed;
    found.records.push_back(std::move(record));
    return Ok{};
}

// Every record in the project's own folders, the one under the caller's fixed name in the record's
// folder first, then the others in the order the folders list them; every entry kept aside under a
// token there; and what each record proves.
Result<Survey> survey(const SwitchPlace& place) {
    Survey found;
    UniqueFd fd(::open(folder_of(place.record).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return found;
        return fail(system_error_text(errno));
    }
    found.folders.push_back({HeldFolder{folder_of(place.record), std::move(fd)}, true});
    // The folders that hold targets hold copies of the records, reached without a link.
    for (const std::string& name : place.target_folders) {
        if (entry_kind(found.fd(0), name) != EntryKind::Folder) continue;
        if (auto held = hold_subfolder(found.folders[0].held, name)) found.folders.push_back({std::move(*held), true});
    }
    const std::size_t scanned = found.folders.size();

    const std::string fixed = place.record.filename().native();
    for (std::size_t folder = 0; folder < scanned; ++folder) {
        std::vector<std::string> records;
        Status listed = list_names(found.fd(folder), [&](std::string_view name) {
            if (name == fixed || (!place.record_ending.empty() && name.ends_with(place.record_ending))) {
                records.emplace_back(name);
            }
            if (const auto token = token_in_name(name, kKeptSuffix)) {
                found.kept_entries.emplace_back(std::string(*token), Entry{folder, std::string(name)});
            }
        });
        if (!listed) return Error{listed.error()};
        // The fixed name first.
        std::stable_partition(records.begin(), records.end(), [&](const std::string& name) { return name == fixed; });
        for (const std::string& name : records) {
            if (Status read = read_one(found, folder, name, name == fixed); !read) return Error{read.error()};
        }
    }

    Opened opened(place);
    for (Evaluation& record : found.records) {
        if (record.outcome == Evaluation::Outcome::Refused) continue;
        if (proves_by_token(record.record.form)) {
            evaluate_by_token(found, record, place, opened);
        } else if (record.fixed) {
            evaluate_earlier(found, record, place);
        } else {
            // Under another name, an earlier record's deciding file has been renamed since, and
            // what it proves no longer holds: the project is not read past it.
            std::filesystem::path named = found.path(record.copies.front());
            if (record.record.deciding) {
                const std::filesystem::path& target = record.record.deciding->target;
                named = target.is_absolute() ? target : found.root() / target;
            } else if (named.extension() == ".kept") {
                named.replace_extension();
            }
            refuse_as_another_files(found, record, named, place);
        }
    }

    // Every entry kept aside under a token must be one its record proves: a record goes only once
    // its save is finished or undone, and kept entries without their record wait for it.
    std::vector<std::pair<std::string, std::vector<Entry>>> orphans;
    for (const auto& kept_entry : found.kept_entries) {
        const std::string& token = kept_entry.first;
        const Entry& entry = kept_entry.second;
        if (std::find(found.running.begin(), found.running.end(), token) != found.running.end()) continue;
        const auto record = std::find_if(found.records.begin(), found.records.end(),
                                         [&](const Evaluation& one) { return one.record.token == token; });
        if (record == found.records.end()) {
            auto orphan = std::find_if(orphans.begin(), orphans.end(), [&](const auto& one) { return one.first == token; });
            if (orphan == orphans.end()) orphan = orphans.insert(orphans.end(), {token, {}});
            orphan->second.push_back(entry);
            continue;
        }
        if (record->outcome == Evaluation::Outcome::Refused) continue;
        const bool proven = std::any_of(record->kept.begin(), record->kept.end(), [&](const Evaluation::Kept& kept) {
            return kept.kept == entry.name && same_folder(found.fd(kept.folder), found.fd(entry.folder));
        });
        if (!proven) doubt_kept(found, *record, found.path(entry));
    }
    if (found.refusal.empty() && !orphans.empty()) {
        found.refusal = orphans_text(found, orphans.front().first, orphans.front().second, place);
    }
    return found;
}

// The first reason the survey gives to change nothing.
std::optional<std::string> first_refusal(const Survey& found) {
    if (!found.refusal.empty()) return found.refusal;
    for (const Evaluation& record : found.records) {
        if (record.outcome == Evaluation::Outcome::Refused) return record.refusal;
    }
    for (const Evaluation& record : found.records) {
        if (!record.in_doubt.empty()) return record.in_doubt_text;
    }
    return std::nullopt;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Settling
//-------------------------------------------------------------------------------------------------

// Removes `entry`, when its name still holds the file held open as `fd`.
Status remove_held(const Survey& found, const Entry& entry, const UniqueFd& fd) {
    struct stat held {};
    struct stat named {};
    const int folder = found.fd(entry.folder);
    const bool ours = ::fstat(fd.get(), &held) == 0 &&
                      ::fstatat(folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
    if (ours && ::unlinkat(folder, entry.name.c_str(), 0) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return Ok{};
}

// Removes every copy of the record, the one in the project folder last, and flushes their
// folders.
Status remove_record(const Survey& found, Evaluation& record) {
    for (std::size_t i = record.copies.size(); i-- > 0;) {
        if (Status removed = remove_held(found, record.copies[i], record.locks[i]); !removed) return removed;
        const std::size_t folder = record.copies[i].folder;
        if (Status synced = sync_held_folder(found.fd(folder), found.folders[folder].held.path); !synced) return synced;
    }
    record.locks.clear();
    return Ok{};
}

// Finishes or undoes the switch `record` proves.
Status settle_one(const Survey& found, Evaluation& record) {
    std::vector<std::size_t> touched;
    touched.reserve(record.kept.size() + record.placed.size());
    const auto touch = [&](std::size_t folder) {
        if (std::find(touched.begin(), touched.end(), folder) == touched.end()) touched.push_back(folder);
    };
    for (const auto& kept : record.kept) {
        const int fd = found.fd(kept.folder);
        const int done = record.stand == SwitchStand::After ? ::unlinkat(fd, kept.kept.c_str(), 0)
                                                            : ::renameat(fd, kept.kept.c_str(), fd, kept.target.c_str());
        if (done != 0 && errno != ENOENT) return fail(system_error_text(errno));
        touch(kept.folder);
    }
    // Undone, the new files it put where nothing was go too.
    for (const Entry& placed : record.placed) {
        if (::unlinkat(found.fd(placed.folder), placed.name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(system_error_text(errno));
        }
        touch(placed.folder);
    }
    for (const std::size_t folder : touched) {
        if (Status synced = sync_held_folder(found.fd(folder), found.folders[folder].held.path); !synced) return synced;
    }
    // With the old files back for good, the temporary files of an undone switch are of no use
    // (a finished switch lists none); the deciding temporary goes last. One that a running save
    // holds stays; removed while the record stays (a crash here), the next settle finds the
    // switch with nothing kept, and removes the record alone.
    for (const Entry& temporary : record.temporaries) {
        (void)remove_stale_file_at(found.fd(temporary.folder), temporary.name.c_str());
    }
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    return remove_record(found, record);
}

}  // namespace

Result<std::vector<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place) {
    auto found = survey(place);
    if (!found) return Error{found.error()};
    for (const Evaluation& record : found->records) {
        if (record.outcome == Evaluation::Outcome::Refused) return fail(record.refusal);
    }
    if (!found->refusal.empty()) return fail(found->refusal);
    std::vector<CutOffSwitch> cut_off;
    for (const Evaluation& record : found->records) {
        CutOffSwitch one;
        one.record = found->path(record.copies.front());
        if (record.outcome == Evaluation::Outcome::Settle) {
            one.stand = record.stand;
            for (const auto& kept : record.kept) {
                one.kept.emplace_back(found->path(kept.folder, kept.target), found->path(kept.folder, kept.kept));
            }
            for (const Entry& placed : record.placed) one.placed.push_back(found->path(placed));
            for (const Entry& temporary : record.temporaries) one.temporaries.push_back(found->path(temporary));
        }
        one.in_doubt = record.in_doubt;
        one.in_doubt_text = record.in_doubt_text;
        cut_off.push_back(std::move(one));
    }
    return cut_off;
}

Status settle_switch(const SwitchPlace& place) {
    auto found = survey(place);
    if (!found) return Error{found.error()};
    // Kept files that nothing proves current or done with stay, and so does every record, until
    // the file in doubt is back as the save left it: nothing is changed unless all can settle.
    if (auto refusal = first_refusal(*found)) return fail(*refusal);
    for (Evaluation& record : found->records) {
        if (record.outcome == Evaluation::Outcome::Settle) {
            if (Status settled = settle_one(*found, record); !settled) return settled;
        } else if (Status removed = remove_record(*found, record); !removed) {
            return removed;
        }
    }
    for (const auto& [entry, fd] : found->not_records) {
        if (Status removed = remove_held(*found, entry, fd); !removed) return removed;
        if (Status synced = sync_held_folder(found->fd(entry.folder), found->folders[entry.folder].held.path);
            !synced) {
            return synced;
        }
    }
    return Ok{};
}

}  // namespace dz
