// The settle of switches that a crash cut off: the survey of every record and every entry kept
// aside in the project's own folders, the refusals and their way out, and the settle itself, which
// makes no change before it has planned them all and checked the plans (switch_versions.cpp reads
// a record's two versions and plans the one it brings).
//
// Index of this file:
// [SECTION] The folders, and the file the caller's path leads to
// [SECTION] Refusals, and the way out that always works
// [SECTION] Records of the first and second forms
// [SECTION] The survey: every record and every kept entry in the project's own folders
// [SECTION] Settling
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/switch_lock.h"
#include "file_switch/switch_settle_internal.h"

namespace dz {
namespace settle_internal {

//-------------------------------------------------------------------------------------------------
// [SECTION] The folders, and the file the caller's path leads to
//-------------------------------------------------------------------------------------------------

Opened::Opened(const SwitchPlace& place, ContentCache& contents) : path_(place.deciding_target), contents_(contents) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) info_ = info;
    std::error_code ec;
    folder_ = std::filesystem::weakly_canonical(folder_of(path_), ec);
}

bool Opened::is(const RecordedFile& file) {
    if (!info_) return false;
    if (const std::optional<bool> told = is_recorded_by_information(*info_, file)) return *told;
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd && contents_.holds(fd.get(), *info_, file);
}

std::size_t Survey::add_folder(HeldFolder held, bool own, std::optional<FolderKey> key) {
    const std::size_t index = folders.size();
    if (own && key && index > 0) own_by_key.insert_or_assign(*key, index);
    if (!own) others_by_path.try_emplace(held.path, index);
    Place& place = folders.emplace_back();
    place.held = std::move(held);
    place.own = own;
    place.key = key;
    return index;
}

bool Survey::may_be_there(const Entry& entry) {
    Place& place = folders[entry.folder];
    if (!place.own || place.unlisted) return true;
    if (!place.names) {
        std::unordered_set<std::string> names;
        if (!finds_names_exactly(place.held.fd.get()) ||
            !list_names(place.held.fd.get(), [&](std::string_view name) { names.emplace(name); })) {
            place.unlisted = true;
            return true;
        }
        place.names = std::move(names);
    }
    return place.names->contains(entry.name);
}

Reach reach_folder(Survey& found, const std::filesystem::path& relative, std::size_t& index,
                   std::filesystem::path& link) {
    index = 0;
    if (relative.empty()) return Reach::Reached;
    // Each folder is walked to once: a record may name any number of files in one.
    const auto [known, fresh] = found.reached.try_emplace(relative.native());
    Survey::Reached& result = known->second;
    if (fresh) {
        HeldFolder reached;
        result.reach = reach_below(found.folders[0].held, relative, reached, result.link);
        if (result.reach == Reach::Reached) {
            // A folder held already under another path (a bind mount) is that one: one of the
            // project's own but the record's folder, found by its key.
            const std::optional<FolderKey> key = folder_key(reached.fd.get());
            const auto known = key ? found.own_by_key.find(*key) : found.own_by_key.end();
            result.index = known != found.own_by_key.end() ? known->second
                                                           : found.add_folder(std::move(reached), true, key);
        }
    }
    index = result.index;
    link = result.link;
    return result.reach;
}

std::optional<std::size_t> folder_at(Survey& found, const std::filesystem::path& absolute) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(found.root(), ec);
    const std::filesystem::path below = absolute.lexically_relative(root);
    if (!ec && below == ".") return 0;
    if (!ec && !below.empty() && *below.begin() != "..") {
        std::size_t index = 0;
        std::filesystem::path link;
        if (reach_folder(found, below, index, link) == Reach::Reached) return index;
    }
    if (const auto known = found.others_by_path.find(absolute); known != found.others_by_path.end()) {
        return known->second;
    }
    auto held = hold_folder(absolute);
    if (!held) return std::nullopt;
    // Outside the project's own folders: looked at, never changed.
    const std::optional<FolderKey> key = folder_key(held->fd.get());
    return found.add_folder(std::move(*held), false, key);
}

bool names_deciding_target(const std::filesystem::path& named, const SwitchPlace& place,
                           const std::filesystem::path& record_folder) {
    if (!place.through_link) return named == place.deciding_target.filename();
    if (named.is_absolute()) return named == place.deciding_target;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(record_folder, ec);
    return !ec && folder / named == place.deciding_target;
}

bool other_record_bears(Survey& found, std::size_t folder, const SwitchPlace& place, const Evaluation& own,
                        std::string_view token) {
    const auto emplaced = found.records_beside.try_emplace(folder);
    const auto listed = emplaced.first;
    if (emplaced.second) {
        // Each record there by its token, with what its name names (none when it names nothing).
        const int at = found.fd(folder);
        const std::string fixed = place.record.filename().native();
        (void)list_names(at, [&](std::string_view name) {
            const bool is_fixed = !fixed.empty() && name == fixed;
            if (!is_fixed && (place.record_ending.empty() || !name.ends_with(place.record_ending))) return;
            const std::string named(name);
            auto record = record_token(at, named);
            if (!record) return;
            struct stat info {};
            std::optional<FolderKey> identity;
            if (::fstatat(at, named.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                identity = FolderKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
            }
            listed->second[std::move(*record)].push_back(identity);
        });
    }
    const auto bearing = listed->second.find(std::string(token));
    if (bearing == listed->second.end()) return false;
    // The record held as `own` is not another.
    if (own.locks.empty()) return true;
    const std::optional<FolderKey> except = folder_key(own.locks.front().get());
    if (!except) return true;
    return std::any_of(bearing->second.begin(), bearing->second.end(),
                       [&](const std::optional<FolderKey>& identity) { return identity != *except; });
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Refusals, and the way out that always works
//-------------------------------------------------------------------------------------------------

namespace {

// "R is", or "R and its copy C are": every place the record lies, and the verb that goes with them.
std::string records_text(const Survey& found, const Evaluation& record) {
    std::string text = found.path(record.copies.front()).string();
    for (std::size_t i = 1; i < record.copies.size(); ++i) {
        text += fmt::format(" and its copy {}", found.path(record.copies[i]).string());
    }
    return text + (record.copies.size() > 1 ? " are" : " is");
}

// The names of saves under `tokens` that end in `suffix`: "\".A.old\"", "\".A.old\" or \".B.old\"", ...;
// past a few tokens, any save's.
std::string endings(const std::vector<std::string>& tokens, std::string_view suffix) {
    constexpr std::size_t kNamed = 8;
    if (tokens.size() > kNamed) {
        return fmt::format("\".<token>{}\" (a token is 16 digits and letters a to f)", suffix);
    }
    std::vector<std::string> endings;
    for (const std::string& token : tokens) endings.push_back(fmt::format("\"{}{}{}\"", '.', token, suffix));
    return joined(endings, " or ");
}

// The entries kept aside by saves under `tokens`, and their temporary files.
std::string kept_endings(const std::vector<std::string>& tokens) { return endings(tokens, kKeptSuffix); }
std::string temporary_endings(const std::vector<std::string>& tokens) { return endings(tokens, kTemporarySuffix); }

// The folder a settle sets files aside in, where a way out moves them too.
std::string set_aside_root(const Survey& found) { return (found.root() / found.set_aside_folder).string(); }

// How a way out names that folder: where something else lies under its name (a file, a link), that
// is moved away first, and nothing is put into it.
std::string made_where_missing(const Survey& found) {
    const EntryKind kind = entry_kind(found.fd(0), found.set_aside_folder);
    if (kind == EntryKind::Missing || kind == EntryKind::Folder) return "made where it is missing";
    return fmt::format("made anew once {} now under that name is moved out of the project folder", entry_kind_text(kind));
}

}  // namespace

std::string joined(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += i == 0 ? std::string_view() : i + 1 == items.size() ? last : std::string_view(", ");
        text += items[i];
    }
    return text;
}

std::string few(const std::vector<std::string>& items, std::string_view last) {
    constexpr std::size_t kNamed = 5;
    if (items.size() <= kNamed + 1) return joined(items, last);
    std::vector<std::string> shown(items.begin(), items.begin() + kNamed);
    shown.push_back(fmt::format("{} more", items.size() - kNamed));
    return joined(shown, " and ");
}

// What always brings the project back, whatever happened to the files a refusal waits for: the
// records go (they name a save's files and hold nothing of the project's), and the entries kept aside
// go into the folder no save touches; the save's temporary files stay, where an open names one that
// holds a missing take, until the next save moves them into that folder too.
std::string way_out(const Survey& found, const Evaluation& record) {
    return fmt::format("{} deleted and every file whose name ends in {} is moved into the folder \"{}\" ({}), where "
                       "no save removes them; it then opens as its files stand, whichever save each take is from (the "
                       "files ending in \".old\" hold the takes that save replaced; the takes it wrote stay under "
                       "names ending in {} until the next save moves them into that folder: rename one to its take's "
                       "name to open the project with it)",
                       records_text(found, record), kept_endings({record.record.token}), set_aside_root(found),
                       made_where_missing(found), temporary_endings({record.record.token}));
}

std::string refusal_text(const Survey& found, const Evaluation& record, std::string_view why,
                         std::string_view until) {
    return fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} {}. Nothing was "
                       "changed. The project opens once {}, or once {}",
                       found.path(record.copies.front()).string(), why, until, way_out(found, record));
}

void refuse(Evaluation& record, std::string text) {
    record.outcome = Evaluation::Outcome::Refused;
    record.refusal = std::move(text);
}

// A file the settle would have to change or go by is not the one the record names.
void refuse_in_doubt(const Survey& found, Evaluation& record, const std::filesystem::path& file) {
    refuse(record, fmt::format("A save cut off by a crash can be neither finished nor undone: {} is no longer the file "
                               "it wrote. Nothing was changed. The project opens once that file is back, or once {}",
                               file.string(), way_out(found, record)));
}

void refuse_as_another_files(const Survey& found, Evaluation& record, const std::filesystem::path& named,
                             const SwitchPlace& place) {
    refuse(record, refusal_text(found, record,
                                fmt::format("is for {}, which is not this project's file {}", named.string(),
                                            place.deciding_target.string()),
                                place.through_link
                                    ? fmt::format("{} leads to {} again", place.given.string(), named.string())
                                    : fmt::format("the project is opened as {} again", named.string())));
}

namespace {

// An entry under the record's token that the record does not prove it kept aside.
void refuse_kept(const Survey& found, Evaluation& record, const std::filesystem::path& entry) {
    refuse(record, fmt::format("A save cut off by a crash can be neither finished nor undone: {} bears the token of its "
                               "record {}, but does not hold the take that save kept aside (it was changed, cut short, "
                               "or comes from another save). Nothing was changed. The project opens once {}",
                               entry.string(), found.path(record.copies.front()).string(), way_out(found, record)));
}

// Kept entries under tokens no record in the project's folders bears, all of them in one text.
std::string orphans_text(const Survey& found, const std::vector<std::pair<std::string, std::vector<Entry>>>& orphans,
                         const SwitchPlace& place) {
    std::vector<std::string> paths;
    std::vector<std::string> tokens;
    for (const auto& [token, entries] : orphans) {
        tokens.push_back(token);
        for (const Entry& entry : entries) paths.push_back(found.path(entry).string());
    }
    std::sort(paths.begin(), paths.end());
    const bool one = tokens.size() == 1;
    return fmt::format(
        "A save cut off by a crash kept files aside in this project, and its record is not in the project's folders: "
        "{}. Nothing was changed. Put the {} back beside {} under the {} (the name ends in \".kept\", and the text "
        "holds {}): the project then opens whole, as the old save or the new one. Or, where the record is lost, move "
        "every file whose name ends in {} into the folder \"{}\" ({}), where no save removes them; the project then "
        "opens as its files stand, whichever save each take is from (those files hold the takes that save replaced)",
        few(paths), one ? "record" : "records", place.given.string(), one ? "name it had" : "names they had",
        one ? tokens.front() : "one of " + few(tokens, " or "), kept_endings(tokens), set_aside_root(found),
        made_where_missing(found));
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Records of the first and second forms
//-------------------------------------------------------------------------------------------------

// Records of earlier forms prove less (identities alone, or nothing at all), and are read only
// under the caller's fixed name, where the caller's path followed no link and every file they name
// lies below the record's folder, reached without a link; there they settle by their stand as those
// versions did: before the switch the kept entries go back over their targets (only over the save's
// own new file) and the temporary files go, after it the kept entries go. Otherwise they go alone,
// unless entries they kept aside are there.
void evaluate_earlier(Survey& found, Evaluation& record, const SwitchPlace& place) {
    if (place.through_link) return;
    const std::string target_name = place.deciding_target.filename().native();
    const std::string temporary_name = place.earlier_temporary.filename().native();
    if (place.earlier_temporary.parent_path() != place.record.parent_path()) return;
    const SwitchRecord& named = record.record;
    const std::optional<RecordedDeciding>& deciding = named.deciding;
    if (deciding && (deciding->temporary != temporary_name || deciding->target != target_name)) return;
    SwitchStand stand = SwitchStand::Unproven;
    if (!deciding) {
        // The first form is decided by the fixed temporary name alone.
        stand = found.contents.look(found.fd(0), temporary_name) ? SwitchStand::Before : SwitchStand::After;
    } else if (is_recorded_file(found.fd(0), temporary_name, deciding->file, found.contents)) {
        stand = SwitchStand::Before;
    } else if (is_recorded_file(found.fd(0), target_name, deciding->file, found.contents)) {
        stand = SwitchStand::After;
    }
    // Nothing is removed: what either version had is set aside, the kept entry goes back where the
    // old one comes, and the switch's new files are set aside.
    std::vector<Change> moves;
    std::vector<SetAside> set_aside;
    AsideNames aside_names;
    aside_names.used.reserve(2 * named.takes.size() + 1);
    std::vector<Entry> kept;
    std::optional<std::filesystem::path> in_doubt;
    for (const RecordedTake& take : named.takes) {
        std::size_t folder = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, take.target.parent_path(), folder, link);
        if (reached == Reach::ThroughLink) return;  // it proves nothing there: it goes alone
        if (reached == Reach::Missing) continue;
        const int fd = found.fd(folder);
        const std::string name = take.target.filename().native();
        if (stand == SwitchStand::Before && take.new_file) {
            const std::string temporary = name + ".tmp";
            if (found.may_be_there({folder, temporary}) &&
                is_recorded_file(fd, temporary, *take.new_file, found.contents)) {
                set_aside.push_back({{folder, temporary}, unique_aside_name(aside_names, take.target)});
            }
        }
        const std::string kept_name = kept_path(name, named.token).native();
        if (!found.may_be_there({folder, kept_name}) || !found.contents.look(fd, kept_name)) continue;
        if (take.old_file && old_entry_proof(fd, kept_name, *take.old_file, found.contents) != OldProof::Proven) continue;
        const bool target_there = found.contents.look(fd, name) != nullptr;
        if (stand == SwitchStand::Before && take.new_file && target_there &&
            !is_recorded_file(fd, name, *take.new_file, found.contents) && !in_doubt) {
            // Going back, the kept entry takes the place of the save's own new file alone.
            in_doubt = found.path(folder, name);
        }
        kept.push_back({folder, kept_name});
        if (stand == SwitchStand::Before) {
            if (target_there) set_aside.push_back({{folder, name}, unique_aside_name(aside_names, take.target)});
            moves.push_back({{folder, kept_name}, Entry{folder, name}});
        } else if (stand == SwitchStand::After) {
            set_aside.push_back({{folder, kept_name}, unique_aside_name(aside_names, take.target)});
        }
    }
    // The deciding temporary is the file the record names whenever the stand is "before".
    if (stand == SwitchStand::Before && deciding) {
        set_aside.push_back({{0, temporary_name}, unique_aside_name(aside_names, target_name)});
    }
    record.kept = std::move(kept);
    if (stand == SwitchStand::Unproven && !record.kept.empty() && !in_doubt) in_doubt = found.root() / target_name;
    if (in_doubt) {
        refuse_in_doubt(found, record, *in_doubt);
        return;
    }
    record.outcome = Evaluation::Outcome::Settle;
    record.stand = stand;
    if (stand != SwitchStand::Unproven) {
        record.moves = std::move(moves);
        record.set_aside = std::move(set_aside);
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The survey: every record and every kept entry in the project's own folders
//-------------------------------------------------------------------------------------------------

// How the text of a file under a record's name was read (read_record).
enum class RecordRead : std::uint8_t {
    Whole,       // to its end
    TooLarge,    // larger than any record a save writes: told from its size, unread, or it grew as it was read
    Unreadable,  // the system refused (the error is kept)
};

// Reads the text of the record held open as `fd` (`info`, a regular file as it was opened) into
// `text`, whole, to its end.
RecordRead read_record(int fd, const struct stat& info, std::string& text, int& error) {
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes) return RecordRead::TooLarge;
    // One byte more than its size: its end is found without a second read where it did not grow.
    text.assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (done > kMaxRecordBytes) return RecordRead::TooLarge;
            text.resize(std::min(done + (std::size_t{1} << 16), kMaxRecordBytes + 1));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return RecordRead::Unreadable;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return RecordRead::Whole;
}

// Whether `text` is what a record cut off while it was written may hold: nothing, zeros (room the
// disk gave it before its bytes), or the start of a record's text.
bool is_torn_record(std::string_view text) {
    if (text.find_first_not_of('\0') == std::string_view::npos) return true;
    constexpr std::string_view kHeaderStart = kRecordHeader.substr(0, kRecordHeader.size() - 1);  // without its form
    return text.size() <= kHeaderStart.size() ? kHeaderStart.starts_with(text) : text.starts_with(kHeaderStart);
}

// Something that is no record a save wrote lies under the caller's record name `name` in the
// survey's folder `folder` (`kind`: a file that holds something else, is larger than any record or
// cannot be read; a link, a FIFO, a folder, ...): not taken for a record, nor removed as none. The
// first one found refuses the settle.
void refuse_as_no_record(Survey& found, std::size_t folder, const std::string& name, EntryKind kind) {
    if (!found.refusal.empty()) return;
    const std::string what =
        kind == EntryKind::File ? std::string("a file, not a record,") : std::string(entry_kind_text(kind));
    found.refusal = fmt::format("{} is {} where a save keeps its record. It was left as it is: move it away, then open or "
                                "save the project again",
                                found.path(folder, name).string(), what);
}

// Whether `error`, met opening or reading a file, says nothing of the file: the process ran out of
// something for a moment. Any other (EACCES, EIO, ...) is a file this process cannot read.
bool is_passing_error(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE || error == EINTR; }

// Reads the record `name` in the survey's folder `folder` (`fixed`: under the caller's own name
// for it) into the survey: a copy of a record already found (the same token) joins it. A file there
// is taken for a record, or removed as one cut off while it was written, only once it was read whole.
Status read_one(Survey& found, std::size_t folder, const std::string& name, bool fixed) {
    const int at = found.fd(folder);
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        const EntryKind kind = entry_kind(at, name);
        if (kind == EntryKind::Missing || !fixed) return Ok{};
        if (kind == EntryKind::File && is_passing_error(error)) return fail(system_error_text(error));
        // Nothing a save writes, or a file this process cannot read.
        refuse_as_no_record(found, folder, name, kind);
        return Ok{};
    }
    // A save holds its record locked from before it writes it until its switch is over. A
    // settle holds it shared while it works: a save then cannot lock the record it just made
    // and finds it gone once it can. A file system without locks tells nothing: the record is
    // read as a lone window reads it.
    if (running_save_on(fd.get()) == RunningSave::Holds) {
        if (auto token = record_token(at, name)) found.running.insert(std::move(*token));
        return Ok{};
    }
    std::string text;
    int error = 0;
    const RecordRead read = read_record(fd.get(), info, text, error);
    if (read == RecordRead::Unreadable && is_passing_error(error)) return fail(system_error_text(error));
    // Larger than any record, or unreadable: no record, and it stays.
    if (read != RecordRead::Whole) {
        if (fixed) refuse_as_no_record(found, folder, name, EntryKind::File);
        return Ok{};
    }
    // A record cut off while it was written kept nothing aside: nothing to find. It goes, read whole;
    // a file under the record's name that holds anything else is a stranger's and stays.
    std::optional<SwitchRecord> parsed = parse_record(text);
    if (!parsed) {
        if (!fixed) return Ok{};
        if (is_torn_record(text)) {
            found.not_records.push_back({Entry{folder, name}, std::move(fd), info});
        } else {
            refuse_as_no_record(found, folder, name, EntryKind::File);
        }
        return Ok{};
    }
    const bool in_project_folder_fixed = fixed && folder == 0;
    if (const auto known = found.records_by_token.find(parsed->token); known != found.records_by_token.end()) {
        Evaluation& record = found.records[known->second];
        record.copies.push_back({folder, name});
        record.locks.push_back(std::move(fd));
        record.seen.push_back(info);
        record.fixed = record.fixed || in_project_folder_fixed;
        if (record.text != text && record.outcome != Evaluation::Outcome::Refused) {
            refuse(record, fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} "
                                       "and {} differ. Nothing was changed. The project opens once {}",
                                       found.path(record.copies.front()).string(), found.path(folder, name).string(),
                                       way_out(found, record)));
        }
        return Ok{};
    }
    Evaluation record;
    record.record = std::move(*parsed);
    record.text = std::move(text);
    record.copies.push_back({folder, name});
    record.locks.push_back(std::move(fd));
    record.seen.push_back(info);
    record.fixed = in_project_folder_fixed;
    found.records_by_token.emplace(record.record.token, found.records.size());
    found.records.push_back(std::move(record));
    return Ok{};
}

// Every entry kept aside under a token must be one its record proves: a record goes only once its
// save is finished or undone, and kept entries without their record wait for it (all of them named
// in one text).
void account_for_kept_entries(Survey& found, const SwitchPlace& place) {
    std::vector<std::pair<std::string, std::vector<Entry>>> orphans;
    std::map<std::string, std::size_t> orphan_of_token;  // each token's place in `orphans`
    // The entries each record proves it kept, by the record's place, their folder's key and name.
    std::set<std::tuple<std::size_t, FolderKey, std::string>> proven_kept;
    for (std::size_t r = 0; r < found.records.size(); ++r) {
        if (found.records[r].outcome == Evaluation::Outcome::Refused) continue;
        for (const Entry& kept : found.records[r].kept) {
            const std::optional<FolderKey>& key = found.folders[kept.folder].key;
            if (key) proven_kept.emplace(r, *key, kept.name);
        }
    }
    for (const auto& kept_entry : found.kept_entries) {
        const std::string& token = kept_entry.first;
        const Entry& entry = kept_entry.second;
        if (found.running.contains(token)) continue;
        const auto record = found.records_by_token.find(token);
        if (record == found.records_by_token.end()) {
            const auto [orphan, fresh] = orphan_of_token.try_emplace(token, orphans.size());
            if (fresh) orphans.push_back({token, {}});
            orphans[orphan->second].second.push_back(entry);
            continue;
        }
        Evaluation& named = found.records[record->second];
        if (named.outcome == Evaluation::Outcome::Refused) continue;
        const std::optional<FolderKey>& key = found.folders[entry.folder].key;
        const bool proven = key && proven_kept.contains({record->second, *key, entry.name});
        if (!proven) refuse_kept(found, named, found.path(entry));
    }
    if (!orphans.empty()) {
        const std::string text = orphans_text(found, orphans, place);
        found.refusal = found.refusal.empty() ? text : found.refusal + " " + text;
    }
}

// Whether a record's settle may set files aside: what it plans to, and every file it plans to remove,
// which is set aside where it turns out not to be what the record proves.
bool may_set_aside(const Evaluation& record) {
    return record.outcome == Evaluation::Outcome::Settle && (!record.set_aside.empty() || !record.removals.empty());
}

// The folder files are set aside in must be a folder of the project's own, or not there yet. Where it
// lies on another disk or mount than a file to set aside, that file stays in its own folder instead
// (leave_in_place): nothing is refused for it, and nothing is copied.
void check_set_aside_folder(Survey& found) {
    const bool any = std::any_of(found.records.begin(), found.records.end(), may_set_aside);
    if (!any) return;
    const EntryKind kind = entry_kind(found.fd(0), found.set_aside_folder);
    if (kind == EntryKind::Missing || kind == EntryKind::Folder) return;
    const std::filesystem::path folder = set_aside_root(found);
    const std::string_view what = entry_kind_text(kind);
    for (Evaluation& record : found.records) {
        if (!may_set_aside(record)) continue;
        refuse(record, refusal_text(found, record,
                                    fmt::format("would set files aside in \"{}\", which is {}, not a folder",
                                                folder.string(), what),
                                    fmt::format("{} \"{}\" is moved out of the project folder", what, folder.string())));
    }
}

// Every record in the project's own folders, the one under the caller's fixed name in the record's
// folder first, then the others in the order the folders list them; every entry kept aside under a
// token there; what each record proves, and the plan of every settle, checked.
Result<Survey> survey(const SwitchPlace& place) {
    Survey found;
    UniqueFd fd(::open(folder_of(place.record).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return found;
        return fail(system_error_text(errno));
    }
    const std::optional<FolderKey> root_key = folder_key(fd.get());
    found.add_folder(HeldFolder{folder_of(place.record), std::move(fd)}, true, root_key);
    found.set_aside_folder = place.set_aside_folder;
    // The folders that hold targets hold copies of the records, reached without a link.
    for (const std::string& name : place.target_folders) {
        if (entry_kind(found.fd(0), name) != EntryKind::Folder) continue;
        if (auto held = hold_subfolder(found.folders[0].held, name)) {
            const std::optional<FolderKey> key = folder_key(held->fd.get());
            found.add_folder(std::move(*held), true, key);
        }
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
    if (found.records.empty() && found.kept_entries.empty()) return found;  // the common case: nothing cut off

    Opened opened(place, found.contents);
    for (Evaluation& record : found.records) {
        if (record.outcome == Evaluation::Outcome::Refused) continue;
        if (proves_by_token(record.record.form)) {
            evaluate_versions(found, record, place, opened);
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
    account_for_kept_entries(found, place);
    check_plans(found);
    check_set_aside_folder(found);
    return found;
}

// Every reason the survey gives to change nothing, in one text: so that one round of their ways out
// opens the project.
std::optional<std::string> refusals(const Survey& found) {
    // Past a few records, the rest in one sentence: a folder may hold any number of them.
    constexpr std::size_t kTold = 4;
    std::vector<std::string> texts;
    std::vector<std::string> untold;
    if (!found.refusal.empty()) texts.push_back(found.refusal);
    for (const Evaluation& record : found.records) {
        if (record.outcome != Evaluation::Outcome::Refused) continue;
        if (texts.size() < kTold) {
            texts.push_back(record.refusal);
        } else {
            untold.push_back(record.record.token);
        }
    }
    if (texts.empty()) return std::nullopt;
    if (!untold.empty()) {
        texts.push_back(fmt::format("The records of {} more saves cut off by a crash refuse too: the project opens once "
                                    "every file in the project's folders whose name ends in \".kept\" is deleted and "
                                    "every file whose name ends in {} is moved into the folder \"{}\" ({})",
                                    untold.size(), kept_endings(untold), set_aside_root(found),
                                    made_where_missing(found)));
    }
    return fmt::format("{}", fmt::join(texts, " "));
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Settling
//-------------------------------------------------------------------------------------------------

// Removes `entry`, when its name still holds the file held open as `fd`, unchanged since it was read
// whole (`seen`, as it was opened): bytes written to it since were never read.
Status remove_held(const Survey& found, const Entry& entry, const UniqueFd& fd, const struct stat& seen) {
    struct stat held {};
    struct stat named {};
    const int folder = found.fd(entry.folder);
    const bool ours = ::fstat(fd.get(), &held) == 0 && unchanged_file(seen, held) &&
                      ::fstatat(folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
    if (ours && ::unlinkat(folder, entry.name.c_str(), 0) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return Ok{};
}

// Removes every copy of the record, the one in the project folder last, and flushes their
// folders.
Status remove_record(const Survey& found, Evaluation& record) {
    for (std::size_t i = record.copies.size(); i-- > 0;) {
        if (Status removed = remove_held(found, record.copies[i], record.locks[i], record.seen[i]); !removed) {
            return removed;
        }
        const std::size_t folder = record.copies[i].folder;
        if (Status synced = sync_held_folder(found.fd(folder), found.folders[folder].held.path); !synced) return synced;
    }
    record.locks.clear();
    return Ok{};
}

// Adds the survey's folder `folder` to `flushes`.
void touch(const Survey& found, FolderFlushes& flushes, std::size_t folder) {
    flushes.add(found.fd(folder), found.folders[folder].held.path);
}

// The folder `record` sets files aside in: a new folder of its own below the project's folder of
// what settles set aside ("<deciding file's stem> <date> <time>"), made the first time the record
// needs it and said in `report`; its number among the folders made there.
Result<std::size_t> aside_folder_of(Survey& found, Evaluation& record, const std::string& stem, SettleReport* report,
                                    FolderFlushes& flushes) {
    if (record.aside_folder) return *record.aside_folder;
    // Named after the project file the save was of (a duplicate opened in its place has another).
    const std::string of = record.record.deciding ? record.record.deciding->target.stem().native() : stem;
    auto folder = found.aside->make(of, flushes);
    if (!folder) return Error{folder.error()};
    record.set_aside_in = found.aside->made_path(*folder);
    if (report) report->set_aside_in.push_back(record.set_aside_in);
    record.aside_folder = *folder;
    return *folder;
}

// Takes `from` out of the way of either version without losing it: moved to `as` below the folder
// `record` sets files aside in; or, where the system will not move it there (a mount lies between),
// left in its own folder (leave_in_place), said in `report` and kept in `record.stayed` under `as`.
Status set_aside_one(Survey& found, Evaluation& record, const Entry& from, const std::filesystem::path& as,
                     const std::string& stem, SettleReport* report, FolderFlushes& flushes) {
    const int folder = found.fd(from.folder);
    touch(found, flushes, from.folder);
    if (found.aside->reaches(folder)) {
        auto aside = aside_folder_of(found, record, stem, report, flushes);
        if (!aside) return Error{aside.error()};
        auto moved = found.aside->move(folder, from.name, *aside, as, flushes);
        if (!moved) return Error{moved.error()};
        if (*moved) return Ok{};
    }
    auto left = leave_in_place(folder, found.folders[from.folder].held.path, from.name, flushes);
    if (!left) return Error{left.error()};
    record.stayed.insert_or_assign(as, Entry{from.folder, *left});
    if (report) report->stayed.push_back(found.path(from.folder, *left));
    return Ok{};
}

// Removes what `record` planned to remove, each file only through the one place that compares it
// first; one that is not what it was taken for is set aside instead.
Status remove_planned(Survey& found, Evaluation& record, const std::string& stem, SettleReport* report,
                      FolderFlushes& flushes) {
    for (const PlannedRemoval& removal : record.removals) {
        const int folder = found.fd(removal.from.folder);
        Removal done = Removal::Kept;
        if (removal.in_place) {
            done = remove_if_copy(folder, removal.from.name, found.fd(removal.in_place->folder), removal.in_place->name);
        } else if (removal.aside) {
            // A copy of a file this settle set aside, where it went: below the record's folder of what
            // is set aside, or where it stayed.
            HeldFolder holding;
            std::filesystem::path link;
            if (const auto stayed = record.stayed.find(*removal.aside); stayed != record.stayed.end()) {
                done = remove_if_copy(folder, removal.from.name, found.fd(stayed->second.folder), stayed->second.name);
            } else if (record.aside_folder) {
                auto aside = found.aside->hold_made(*record.aside_folder, flushes);
                if (!aside) return Error{aside.error()};
                if (reach_below(**aside, removal.aside->parent_path(), holding, link) == Reach::Reached) {
                    const int at = removal.aside->parent_path().empty() ? (*aside)->fd.get() : holding.fd.get();
                    done = remove_if_copy(folder, removal.from.name, at, removal.aside->filename().native());
                }
            }
        } else {
            done = remove_if_empty(folder, removal.from.name);
        }
        if (done == Removal::Removed) {
            report_durable_step(DurableStep::Remove, found.path(removal.from));
            touch(found, flushes, removal.from.folder);
        } else if (done == Removal::Kept) {
            if (Status aside = set_aside_one(found, record, removal.from, removal.as, stem, report, flushes); !aside) {
                return aside;
            }
        }
    }
    return Ok{};
}

// Sets aside what every record planned to, each record's files in its own folder (aside_folder_of).
Status set_aside_all(Survey& found, const std::string& stem, SettleReport* report, FolderFlushes& flushes) {
    for (Evaluation& record : found.records) {
        if (record.outcome != Evaluation::Outcome::Settle) continue;
        for (const SetAside& aside : record.set_aside) {
            if (Status done = set_aside_one(found, record, aside.from, aside.as, stem, report, flushes); !done) {
                return done;
            }
        }
    }
    return Ok{};
}

// Renames `move.from` over `move.to`; `over_nothing`: only where nothing is there (outside the
// project's own folders).
Status rename_entry(const Survey& found, const Change& move, bool over_nothing) {
    const int from = found.fd(move.from.folder);
    const int to = found.fd(move.to->folder);
    if (over_nothing) return rename_over_nothing(from, move.from.name, to, move.to->name);
    if (::renameat(from, move.from.name.c_str(), to, move.to->name.c_str()) != 0) return fail(system_error_text(errno));
    return Ok{};
}

// Runs one round of changes, then flushes each folder it touched once, whatever stopped it: what
// changed is on the disk before the next round, or before the error is told.
Status round_of_changes(const std::function<Status(FolderFlushes&)>& changes) {
    FolderFlushes flushes;
    Status changed = changes(flushes);
    Status flushed = flushes.flush();
    return changed ? flushed : changed;
}

// Makes the changes every record planned, in four rounds, each flushed before the next: what is
// set aside, the renames that bring each chosen version into place, then the removals, then the
// records, the one in the project folder last. Cut off anywhere, the records are still there and
// the next settle plans the rest: what is in place stays chosen, and what was set aside is out of
// the way of either version.
Status settle_all(Survey& found, const std::string& stem, SettleReport* report) {
    auto root = hold_again(found.folders[0].held);
    if (!root) return Error{root.error()};
    found.aside = std::make_unique<AsideFolders>(std::move(*root), found.set_aside_folder);
    if (Status set = round_of_changes([&](FolderFlushes& flushes) { return set_aside_all(found, stem, report, flushes); });
        !set) {
        return set;
    }
    Status moved = round_of_changes([&](FolderFlushes& flushes) -> Status {
        for (const Evaluation& record : found.records) {
            if (record.outcome != Evaluation::Outcome::Settle) continue;
            for (const Change& move : record.moves) {
                const bool own = found.folders[move.from.folder].own && found.folders[move.to->folder].own;
                if (Status renamed = rename_entry(found, move, !own); !renamed) return renamed;
                report_durable_step(DurableStep::Rename, found.path(*move.to));
                touch(found, flushes, move.from.folder);
                touch(found, flushes, move.to->folder);
            }
        }
        return Ok{};
    });
    if (!moved) return moved;
    Status removed = round_of_changes([&](FolderFlushes& flushes) -> Status {
        for (Evaluation& record : found.records) {
            if (record.outcome != Evaluation::Outcome::Settle) continue;
            if (Status done = remove_planned(found, record, stem, report, flushes); !done) return done;
        }
        return Ok{};
    });
    // The folders set aside in, in the order of the records (a removal set aside makes its record's
    // folder only now).
    if (report) {
        report->set_aside_in.clear();
        for (const Evaluation& record : found.records) {
            if (!record.set_aside_in.empty()) report->set_aside_in.push_back(record.set_aside_in);
        }
    }
    if (!removed) return removed;
    for (Evaluation& record : found.records) {
        if (Status done = remove_record(found, record); !done) return done;
    }
    for (const Survey::TornRecord& torn : found.not_records) {
        const Entry& entry = torn.entry;
        if (Status done = remove_held(found, entry, torn.fd, torn.seen); !done) return done;
        if (Status synced = sync_held_folder(found.fd(entry.folder), found.folders[entry.folder].held.path);
            !synced) {
            return synced;
        }
    }
    return Ok{};
}

}  // namespace
}  // namespace settle_internal

using namespace settle_internal;

Result<std::vector<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place) {
    auto found = survey(place);
    if (!found) return Error{found.error()};
    if (auto refused = refusals(*found)) return fail(*refused);
    std::vector<CutOffSwitch> cut_off;
    for (const Evaluation& record : found->records) {
        CutOffSwitch one;
        one.record = found->path(record.copies.front());
        if (record.outcome == Evaluation::Outcome::Settle) {
            one.stand = record.stand;
            for (const Change& move : record.moves) one.renamed.emplace_back(found->path(move.from), found->path(*move.to));
            for (const PlannedRemoval& removal : record.removals) {
                one.removed.push_back(found->path(removal.from));
                one.removed_aside.push_back(removal.as);
            }
            for (const SetAside& aside : record.set_aside) one.set_aside.emplace_back(found->path(aside.from), aside.as);
        }
        cut_off.push_back(std::move(one));
    }
    return cut_off;
}

namespace {

Status settle_locked(const SwitchPlace& place, SettleReport* report) {
    auto found = survey(place);
    if (!found) return Error{found.error()};
    // No folder: nothing to settle.
    if (found->folders.empty()) return Ok{};
    // Nothing is changed unless every record can settle and every plan holds.
    if (auto refused = refusals(*found)) return fail(*refused);
    if (report) {
        report->brought = std::any_of(found->records.begin(), found->records.end(), [](const Evaluation& record) {
            return record.outcome == Evaluation::Outcome::Settle && record.stand != SwitchStand::Unproven;
        });
    }
    return settle_all(*found, place.deciding_target.stem().native(), report);
}

// Whether the project's folders hold anything a settle may change: a name a record has, or an entry
// kept aside under a token. By one listing of each folder; the survey tells the rest.
bool may_need_settle(const SwitchPlace& place) {
    const auto held = hold_folder(folder_of(place.record));
    if (!held) return true;
    const std::string fixed = place.record.filename().native();
    const auto holds_any = [&](int folder) {
        bool found = false;
        const Status listed = list_names(folder, [&](std::string_view name) {
            found = found || name == fixed || (!place.record_ending.empty() && name.ends_with(place.record_ending)) ||
                    token_in_name(name, kKeptSuffix);
        });
        return !listed || found;
    };
    if (holds_any(held->fd.get())) return true;
    for (const std::string& name : place.target_folders) {
        if (entry_kind(held->fd.get(), name) != EntryKind::Folder) continue;
        const auto below = hold_subfolder(*held, name);
        if (!below || holds_any(below->fd.get())) return true;
    }
    return false;
}

}  // namespace

Status settle_switch(const SwitchPlace& place, SettleReport* report, SwitchLock* lock) {
    if (!lock) {
        // Held for the settle alone.
        const auto folder = hold_folder(folder_of(place.record));
        if (!folder) return settle_locked(place, report);  // the survey tells why
        auto own = SwitchLock::of(*folder, LockPurpose::Open);
        if (!own) return Error{own.error()};
        if (Status locked = own->acquire(LockMode::Exclusive); !locked) return locked;
        return settle_locked(place, report);
    }
    if (lock->held() != LockMode::Shared) return settle_locked(place, report);
    // An open: exclusive only while there is something to settle, then shared again for its read.
    if (!may_need_settle(place)) return Ok{};
    if (Status locked = lock->acquire_exclusive_while([&] { return may_need_settle(place); }); !locked) return locked;
    if (lock->held() != LockMode::Exclusive) return Ok{};
    Status settled = settle_locked(place, report);
    if (Status shared = lock->acquire(LockMode::Shared); !shared) return shared;
    return settled;
}

}  // namespace dz
