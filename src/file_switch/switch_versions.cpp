// The two versions a record of a cut-off switch names, as the files in the project's folders prove
// them; the one a settle brings into place, and the plan that does; and the check of every plan
// against the rule before anything is changed.
//
// The rule: a settle changes files only to bring one whole version into place, and only once it has
// seen that version whole. A version is whole when its deciding file and every target it names are
// there, under any of the names the switch gives them (the target's own, the temporary one, the one
// an old entry is kept under), with the content the record gives: a file by its size and checksum, an
// old entry by what it holds (a file's bytes, a link's text; a FIFO, a socket or a device hold
// nothing), or by the identity the record gives. Size and kind alone prove nothing: a file of the
// right size from an earlier save, or a torn one, is no version's. "No deciding file" is no version:
// a switch that found none (a first save) comes whole or not at all. The deciding file the record
// names decides which version comes first, where it is there (else the one the caller's path leads
// to, when it holds the record's old or new deciding file: one renamed since): compared with the
// record's old and new deciding files by content, never taken for one of them because of which other
// files are there. When that version is not whole and the other is, the other comes; when neither
// is, nothing is changed. An entry the record does not prove is never moved, removed or replaced:
// where the chosen version needs its name, nothing is changed either.
//
// Nothing a settle takes away is lost: it removes only a copy of a file whose bytes stay (in place,
// or set aside), found so when both are read at that moment, and empty temporary files; whatever
// else it takes out of the way (the new version's files where the old one comes back, the old
// version's where the new one comes, and old entries it cannot prove) it sets aside in a folder of
// the project's own. A finished save would have removed the old version's files; a settle cannot
// know that the save was meant to finish, so a wrong choice costs a surprise, never data.
//
// Index of this file:
// [SECTION] What an entry holds
// [SECTION] The versions, and the one a settle brings
// [SECTION] The check of the plans
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "file_switch/switch_settle_internal.h"

namespace dz::settle_internal {
namespace {

//-------------------------------------------------------------------------------------------------
// [SECTION] What an entry holds
//-------------------------------------------------------------------------------------------------

Slot look_at(Survey& found, const Entry& entry, std::size_t file, bool target) {
    Slot slot{entry, file};
    slot.target = target;
    const struct stat* info =
        found.may_be_there(entry) ? found.contents.look(found.fd(entry.folder), entry.name) : nullptr;
    slot.present = info != nullptr;
    slot.empty = slot.present && !target && S_ISREG(info->st_mode) && info->st_size == 0 &&
                 entry.name.ends_with(kTemporarySuffix);
    return slot;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The versions, and the one a settle brings
//-------------------------------------------------------------------------------------------------

enum class Version : std::uint8_t { None, Old, New };

// A target of the record, with the entries under its three names.
struct Target {
    std::size_t slot = 0;  // under its own name
    std::optional<std::size_t> temporary;
    std::optional<std::size_t> kept;  // a target kept aside (none for one made where nothing was)
};

class Versions {
public:
    Versions(Survey& found, Evaluation& record, const SwitchPlace& place, Opened& opened)
        : found_(found), record_(record), place_(place), opened_(opened), named_(record.record),
          deciding_(*named_.deciding) {}

    void evaluate() {
        if (!read_deciding_file()) return;
        if (!read_targets()) return;
        choose();
    }

private:
    Slot& slot(std::size_t index) { return record_.slots[index]; }
    Slot& add(Slot slot) {
        record_.slots.push_back(std::move(slot));
        return record_.slots.back();
    }
    bool own(const Slot& slot) const { return found_.folders[slot.entry.folder].own; }

    // A file the record names lies behind a link inside the project's folders: it proves nothing
    // there. False, for the caller to stop.
    bool refuse_behind_link(const std::filesystem::path& named, const std::filesystem::path& link) {
        refuse(record_, refusal_text(found_, record_,
                                     fmt::format("names {}, which lies behind the link {}", named.string(),
                                                 link.string()),
                                     fmt::format("{} is a folder again", link.string())));
        return false;
    }

    // The deciding file where the caller's path leads (when the record is the caller's) or where
    // the record names it, and its temporary file beside the record's name for it.
    bool read_deciding_file() {
        const std::filesystem::path& target = deciding_.target;
        named_target_ = target.is_absolute() ? target : found_.root() / target;
        std::optional<std::size_t> folder;
        if (!target.is_absolute()) {
            std::size_t index = 0;
            std::filesystem::path link;
            const Reach reached = reach_folder(found_, target.parent_path(), index, link);
            if (reached == Reach::ThroughLink) return refuse_behind_link(named_target_, link);
            if (reached == Reach::Reached) folder = index;
        } else if (target.parent_path() == opened_.folder()) {
            folder = folder_at(found_, opened_.folder());
            // The project file's own folder may hold the record of a save of that file cut off
            // there: its temporary files are that record's, never a copy's.
            if (folder && !found_.folders[*folder].own &&
                other_record_bears(found_, *folder, place_, record_, named_.token)) {
                refuse(record_, refusal_text(found_, record_,
                                             "bears the token of another save's record beside " +
                                                 place_.deciding_target.string(),
                                             fmt::format("that save is settled, by opening {} itself",
                                                         place_.deciding_target.string())));
                return false;
            }
        }

        // The record is the caller's when it names the file the caller's path leads to, or when its
        // own deciding file is gone and the caller's is its old or new deciding file, renamed since
        // (its own name, or a link led to it anew). Where its own is there, that one decides it: a
        // duplicate of the project file beside it, with the same bytes, never does. A deciding file
        // the record names by an absolute path elsewhere than where the caller's path leads is taken
        // for gone: a copy of the project folder keeps that name, which is the original's file.
        struct stat own_entry {};
        const bool own_there =
            folder && ::fstatat(found_.fd(*folder), target.filename().c_str(), &own_entry, AT_SYMLINK_NOFOLLOW) == 0;
        callers_ = names_deciding_target(target, place_, found_.root()) ||
                   (!own_there && opened_.is_any(deciding_.file, deciding_.old_file));
        const bool old_named = deciding_.old_file.has_value();
        if (callers_) {
            place_folder_ = place_.through_link ? folder_at(found_, place_.deciding_target.parent_path())
                                                : std::optional<std::size_t>(0);
            Slot here{{place_folder_.value_or(0), place_.deciding_target.filename().native()}, 0};
            here.target = true;
            here.present = opened_.present();
            here.is_new = opened_.is(deciding_.file);
            here.is_old = old_named && opened_.is(*deciding_.old_file);
            place_path_ = place_.deciding_target;
            add(std::move(here));
        } else {
            place_folder_ = folder;
            Slot& here = add(folder ? look_at(found_, {*folder, target.filename().native()}, 0, true) : Slot{});
            here.target = true;
            if (folder) {
                const int fd = found_.fd(*folder);
                here.is_new = is_recorded_file(fd, here.entry.name, deciding_.file, found_.contents);
                here.is_old = old_named && is_recorded_file(fd, here.entry.name, *deciding_.old_file, found_.contents);
            }
            place_path_ = named_target_;
        }
        if (folder) {
            Slot& temporary = add(look_at(found_, {*folder, deciding_.temporary.filename().native()}, 0, false));
            temporary.is_new = is_recorded_file(found_.fd(*folder), temporary.entry.name, deciding_.file, found_.contents);
            // A save that changed no byte of the deciding file: its temporary file holds the old one too,
            // where its bytes say so.
            temporary.is_old = temporary.is_new && old_named && deciding_.old_file->content &&
                               deciding_.old_file->content == deciding_.file.content &&
                               holds_content(found_.fd(*folder), temporary.entry.name, *deciding_.file.content,
                                             found_.contents);
            temporary_ = record_.slots.size() - 1;
        }
        // The third form names no old deciding file: before the switch (its new file still under the
        // temporary name), what lies in its place is the old one.
        if (named_.form == RecordForm::Third) {
            slot(0).is_old = slot(0).present && !slot(0).is_new && temporary_ && slot(*temporary_).is_new;
        }
        old_has_deciding_ = old_named || named_.form == RecordForm::Third;
        return true;
    }

    // Every target, under its own name, its temporary name and its kept name.
    bool read_targets() {
        record_.slots.reserve(record_.slots.size() + 3 * named_.takes.size());
        targets_.reserve(named_.takes.size());
        aside_names_.used.reserve(2 * named_.takes.size() + 2);
        // The endings of the switch's names for a target, made once: a record may name any number.
        const std::string temporary_suffix = switch_temporary_suffix(named_.token);
        const std::string kept_suffix = kept_path("", named_.token).native();
        for (std::size_t n = 0; n < named_.takes.size(); ++n) {
            const RecordedTake& take = named_.takes[n];
            std::size_t folder = 0;
            std::filesystem::path link;
            const Reach reached = reach_folder(found_, take.target.parent_path(), folder, link);
            if (reached == Reach::ThroughLink) return refuse_behind_link(found_.root() / take.target, link);
            const std::string name = take.target.filename().native();
            Target at;
            if (reached == Reach::Missing) {
                // Its folder is gone: nothing of it is there, under any of its names.
                const auto nowhere = [&](bool target) {
                    Slot absent{{0, name}, 1 + n};
                    absent.target = target;
                    absent.reached = false;
                    add(std::move(absent));
                    return record_.slots.size() - 1;
                };
                at.slot = nowhere(true);
                if (take.new_file) at.temporary = nowhere(false);
                if (take.old_file) at.kept = nowhere(false);
                targets_.push_back(at);
                continue;
            }
            const int fd = found_.fd(folder);
            // The same bytes old and new: a save that rewrote a take unchanged. A file of one version then
            // holds the other's too, where its own bytes say so (read, not taken on its identity).
            const bool same_bytes = take.old_file && take.old_file->digest && take.new_file &&
                                    take.new_file->content &&
                                    take.new_file->content == FileContent{take.old_file->size, *take.old_file->digest};
            const auto holds_both = [&](const Slot& each) {
                return same_bytes && holds_content(fd, each.entry.name, *take.new_file->content, found_.contents);
            };
            at.slot = record_.slots.size();
            Slot& own_name = add(look_at(found_, {folder, name}, 1 + n, true));
            // Only an entry that is there is read: a record may name any number that are not.
            own_name.is_new =
                own_name.present && take.new_file && is_recorded_file(fd, name, *take.new_file, found_.contents);
            if (take.old_file && own_name.present) {
                const OldProof proof = old_entry_proof(fd, name, *take.old_file, found_.contents);
                own_name.is_old = proof == OldProof::Proven;
                own_name.claimed = proof == OldProof::Claimed && !own_name.is_new;
            }
            if (take.new_file) {
                at.temporary = record_.slots.size();
                Slot& temporary =
                    add(look_at(found_, {folder, name + temporary_suffix}, 1 + n, false));
                temporary.is_new =
                    temporary.present && is_recorded_file(fd, temporary.entry.name, *take.new_file, found_.contents);
                temporary.is_old = temporary.is_new && holds_both(temporary);
            }
            if (take.old_file) {
                at.kept = record_.slots.size();
                Slot& kept = add(look_at(found_, {folder, name + kept_suffix}, 1 + n, false));
                const OldProof proof =
                    kept.present ? old_entry_proof(fd, kept.entry.name, *take.old_file, found_.contents) : OldProof::No;
                kept.is_old = proof == OldProof::Proven;
                kept.claimed = proof == OldProof::Claimed;
                kept.is_new = kept.is_old && holds_both(kept);
                if (proof != OldProof::No) record_.kept.push_back(kept.entry);
            }
            targets_.push_back(at);
        }
        return true;
    }

    bool holds(const std::optional<std::size_t>& index, bool is_new) {
        return index && (is_new ? slot(*index).is_new : slot(*index).is_old);
    }
    // Whether the deciding file's temporary file can be renamed into its place.
    bool can_rename_deciding() {
        if (!temporary_ || !place_folder_) return false;
        if (own(slot(*temporary_)) && found_.folders[*place_folder_].own) return true;
        // Outside the project's own folders, only a first save's (through a link into another folder),
        // beside the file the caller's own path leads to, where the save wrote it: it comes into place
        // there over nothing. A save over a project file that is gone from there since is refused.
        return !old_has_deciding_ && outside_place() && slot(*temporary_).entry.folder == *place_folder_ &&
               !slot(0).present;
    }
    // Whether the deciding file's place is the one the caller's own path leads to, outside the
    // project's own folders.
    bool outside_place() const {
        return callers_ && place_.through_link && place_folder_ && !found_.folders[*place_folder_].own;
    }
    bool deciding_whole(bool is_new) {
        if (!is_new && !old_has_deciding_) return false;  // no deciding file is no version
        return holds(0, is_new) || (holds(temporary_, is_new) && can_rename_deciding());
    }
    bool target_whole(std::size_t n, bool is_new) {
        const Target& at = targets_[n];
        if (!is_new && !at.kept) return true;  // made where nothing was: no file of the old version
        return holds(at.slot, is_new) || holds(is_new ? at.temporary : at.kept, is_new);
    }
    bool whole(bool is_new) {
        bool whole = deciding_whole(is_new);
        for (std::size_t n = 0; n < targets_.size(); ++n) whole = whole && target_whole(n, is_new);
        return whole;
    }

    void choose() {
        record_.files = 1 + targets_.size();
        for (Slot& each : record_.slots) {
            each.of_old = each.file == 0 ? old_has_deciding_ : targets_[each.file - 1].kept.has_value();
        }
        const Slot& here = slot(0);
        const bool new_whole = whole(true);
        const bool old_whole = whole(false);
        Version chosen = Version::None;
        if (here.is_old && !here.is_new) {
            chosen = old_whole ? Version::Old : new_whole ? Version::New : Version::None;
        } else {
            // Where the deciding file cannot tell (a save that changed none of its bytes, or none in
            // place) and both are whole, the new one: every file of the save was written whole before
            // it began.
            chosen = new_whole ? Version::New : old_whole ? Version::Old : Version::None;
        }
        if (chosen == Version::None) {
            refuse_neither();
            return;
        }
        const bool is_new = chosen == Version::New;
        // Nothing the record does not prove is replaced.
        if (!holds(0, is_new) && here.unproven()) {
            refuse_in_doubt(found_, record_, place_path_);
            return;
        }
        for (const Target& at : targets_) {
            if ((is_new || at.kept) && slot(at.slot).unproven()) {
                refuse_in_doubt(found_, record_, found_.path(slot(at.slot).entry));
                return;
            }
        }
        if (outside_place()) record_.outside_place = place_folder_;
        plan(is_new);
        record_.outcome = Evaluation::Outcome::Settle;
        record_.stand = is_new ? SwitchStand::After : SwitchStand::Before;
    }

    void move(std::size_t from, std::size_t to) { record_.moves.push_back({slot(from).entry, slot(to).entry}); }
    // A removal, made only once the one place that removes files has compared the file with the one
    // that keeps its bytes (`in_place`: the file that stands under its own name once the renames are
    // made; `aside`: one set aside by this settle), or found it empty (neither). Where it is not what
    // it was taken for, it is set aside instead, under a name kept for it.
    void remove(std::size_t index, std::optional<Entry> in_place, std::optional<std::filesystem::path> aside) {
        const Slot& gone = slot(index);
        if (!gone.present || !own(gone)) return;
        record_.removals.push_back({gone.entry, std::move(in_place), std::move(aside), aside_name(gone.file)});
    }
    void remove_empty(std::size_t index) { remove(index, std::nullopt, std::nullopt); }
    // The file's own path below the record's folder, as it is set aside: the deciding file by its
    // name, a target by its path ("Audio Files/Take 3.wav"); a second file of one name gets a number.
    std::filesystem::path aside_name(std::size_t file) {
        return unique_aside_name(aside_names_, file == 0 ? (deciding_.target.is_absolute() ? deciding_.target.filename()
                                                                                            : deciding_.target)
                                                         : named_.takes[file - 1].target);
    }
    // Takes a file of the other version, or an old entry whose bytes the record cannot prove, out of
    // the way without losing it: set aside, or removed where a file the record proves has the same
    // bytes is set aside (and they are found the same).
    void set_aside(std::size_t index) {
        const Slot& gone = slot(index);
        if (!gone.present || !own(gone)) return;
        const auto same = [&](const std::pair<const std::size_t, Aside>& aside) {
            return !gone.claimed && !aside.second.claimed && aside.second.is_new == gone.is_new &&
                   aside.second.is_old == gone.is_old;
        };
        const auto of_file = aside_.equal_range(gone.file);
        if (const auto copy = std::find_if(of_file.first, of_file.second, same); copy != of_file.second) {
            remove(index, std::nullopt, record_.set_aside[copy->second.planned].as);
            return;
        }
        aside_.emplace(gone.file, Aside{gone.is_new, gone.is_old, gone.claimed, record_.set_aside.size()});
        record_.set_aside.push_back({gone.entry, aside_name(gone.file)});
    }

    // The plan for one file: it stands under its own name (`own`) when it is of the chosen version,
    // from there or from `others` (its temporary and kept names), and nothing of it is left under
    // the others.
    void plan_file(bool is_new, std::size_t own, const std::vector<std::size_t>& others, bool in_version) {
        const auto chosen = [&](std::size_t index) { return is_new ? slot(index).is_new : slot(index).is_old; };
        std::optional<std::size_t> source;
        if (in_version && !chosen(own)) {
            for (const std::size_t index : others) {
                if (slot(index).present && chosen(index)) {
                    source = index;
                    break;
                }
            }
        }
        const Slot& here = slot(own);
        if (source) {
            // Whatever is in the way is set aside first: nothing is renamed over.
            if (here.present) set_aside(own);
            move(*source, own);
        } else if (!in_version && here.present && here.is_new) {
            set_aside(own);  // made where nothing was, by the version that does not come
        }
        for (const std::size_t index : others) {
            const Slot& other = slot(index);
            if (index == source || !other.present) continue;
            if (in_version && chosen(index)) {
                remove(index, slot(own).entry, std::nullopt);  // a copy of the file that stands
            } else if (other.empty && !other.is_new) {
                remove_empty(index);  // holds nothing
            } else if (other.is_new || other.is_old || other.claimed) {
                set_aside(index);
            }
        }
    }

    void plan(bool is_new) {
        for (std::size_t n = 0; n < targets_.size(); ++n) {
            const Target& at = targets_[n];
            std::vector<std::size_t> others;
            if (at.temporary) others.push_back(*at.temporary);
            if (at.kept) others.push_back(*at.kept);
            plan_file(is_new, at.slot, others, is_new || at.kept.has_value());
        }
        // The deciding file last: its rename is the switch.
        std::vector<std::size_t> others;
        if (temporary_) others.push_back(*temporary_);
        plan_file(is_new, 0, others, true);
    }

    // Neither version can be brought into place: what the settle cannot find of each (not there, or
    // not proven), and what the caller's file is.
    // (A record that names nothing that is here is refused too: the rest of its save may still be on
    // its way, copied file by file.)
    void refuse_neither() {
        if (!callers_) {
            refuse_as_another_files(found_, record_, named_target_, place_);
            return;
        }
        if (slot(0).unproven()) {
            refuse_in_doubt(found_, record_, place_path_);
            return;
        }
        const auto lacks = [&](bool is_new) {
            std::vector<std::string> missing;
            if (!deciding_whole(is_new)) missing.push_back("project file");
            for (std::size_t n = 0; n < targets_.size(); ++n) {
                // By the path the record gives it: its folder may be gone.
                if (!target_whole(n, is_new)) missing.push_back((found_.root() / named_.takes[n].target).string());
            }
            return missing.empty() ? std::string("nothing") : few(missing);
        };
        if (!old_has_deciding_) {
            // A first save: the project was never there whole before it, so the open gives nothing
            // but the new version, and says where the takes it wrote lie.
            std::vector<std::string> holding;
            for (const Slot& each : record_.slots) {
                if (each.file != 0 && each.present && each.is_new) holding.push_back(found_.path(each.entry).string());
            }
            std::string text = refusal_text(found_, record_,
                                            fmt::format("is of a save that found no project file in place (a first "
                                                        "save), and it cannot find the new version's {}. The takes "
                                                        "that save wrote are in {}",
                                                        lacks(true), holding.empty() ? "no file here" : few(holding)),
                                            "those files are back");
            // Its project file, whole under its temporary name: the way out puts it in place too, so that
            // the project opens with the takes that are there.
            if (holds(temporary_, true) && place_folder_ && !slot(0).present) {
                text += fmt::format(". The save's project file is whole under its temporary name: rename \"{}\" to "
                                    "\"{}\" as well, and the project opens with the takes that are there",
                                    found_.path(slot(*temporary_).entry).string(), place_path_.filename().string());
            }
            refuse(record_, std::move(text));
            return;
        }
        const Slot& here = slot(0);
        const std::string_view stands = here.is_new && here.is_old ? "the old one and the new one alike"
                                        : here.is_new              ? "the new one"
                                        : here.is_old              ? "the old one"
                                                                   : "missing";
        refuse(record_, refusal_text(found_, record_,
                                     fmt::format("finds neither version whole. The project file {} is {}; it "
                                                 "cannot find the new version's {}, nor the old version's {}",
                                                 place_path_.string(), stands, lacks(true), lacks(false)),
                                     "those files are back"));
    }

    Survey& found_;
    Evaluation& record_;
    const SwitchPlace& place_;
    Opened& opened_;
    const SwitchRecord& named_;
    const RecordedDeciding& deciding_;
    std::filesystem::path named_target_;  // where the record names its deciding file
    std::filesystem::path place_path_;    // where the deciding file stands (slot 0)
    std::optional<std::size_t> place_folder_;
    std::optional<std::size_t> temporary_;  // the deciding file's temporary file
    bool callers_ = false;
    bool old_has_deciding_ = true;  // false: the old version had no deciding file
    std::vector<Target> targets_;
    // The slots set aside so far by file: what each held, and its place in the plan.
    struct Aside {
        bool is_new = false;
        bool is_old = false;
        bool claimed = false;
        std::size_t planned = 0;  // in record_.set_aside
    };
    std::multimap<std::size_t, Aside> aside_;
    AsideNames aside_names_;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] The check of the plans
//-------------------------------------------------------------------------------------------------

// A name in one of the survey's folders, as a lookup key that points into the record's slots or
// plan (which outlive it): a record may name any number of files.
struct EntryKey {
    std::size_t folder;
    std::string_view name;
    bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
    std::size_t operator()(const EntryKey& key) const {
        return std::hash<std::string_view>{}(key.name) * 31 + key.folder;
    }
};

// What a slot holds as a plan is played: it changes with each step; where the slot is does not.
struct Holding {
    bool present = false;
    bool is_new = false;
    bool is_old = false;
    bool claimed = false;
    bool empty = false;
    bool unproven() const { return present && !is_new && !is_old && !claimed; }
};

// Plays a record's plan on what its slots hold; the first change that breaks the rule, or what the
// end state lacks, or empty when all holds.
std::string play(const Survey& found, const Evaluation& record) {
    const bool is_new = record.stand == SwitchStand::After;
    const std::vector<Slot>& slots = record.slots;
    std::vector<Holding> now(slots.size());
    // The slots by entry, and each file's slots.
    std::unordered_map<EntryKey, std::size_t, EntryKeyHash> by_entry;
    by_entry.reserve(slots.size());
    std::vector<std::vector<std::size_t>> by_file(record.files);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        now[i] = {slot.present, slot.is_new, slot.is_old, slot.claimed, slot.empty};
        if (slot.reached) by_entry.try_emplace(EntryKey{slot.entry.folder, slot.entry.name}, i);
        if (slot.file < by_file.size()) by_file[slot.file].push_back(i);
    }
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto find = [&](const Entry& entry) {
        const auto at = by_entry.find(EntryKey{entry.folder, entry.name});
        return at == by_entry.end() ? kNone : at->second;
    };
    const auto own = [&](std::size_t i) { return found.folders[slots[i].entry.folder].own; };
    const auto chosen = [&](const Holding& each) { return is_new ? each.is_new : each.is_old; };
    const auto other = [&](const Holding& each) { return is_new ? each.is_old : each.is_new; };
    const auto standing = [&](std::size_t file) {
        return file < by_file.size() && std::any_of(by_file[file].begin(), by_file[file].end(), [&](std::size_t i) {
                   return slots[i].target && now[i].present && chosen(now[i]);
               });
    };
    const auto gone = [](Holding& each) { each = Holding{}; };
    // What was set aside, by the path it is set aside under (the plan's own text): which file, with
    // the bytes it proves.
    std::unordered_map<std::string_view, std::pair<std::size_t, Holding>> aside;
    for (const SetAside& change : record.set_aside) {
        const std::size_t from = find(change.from);
        // Set aside only what the record proves or claims: a file it does not prove is never moved.
        if (from == kNone || !own(from) || !now[from].present || now[from].unproven() || now[from].empty) {
            return fmt::format("it would set aside {}, which its record does not prove it may",
                               found.path(change.from).string());
        }
        aside.try_emplace(change.as.native(), slots[from].file, now[from]);
        gone(now[from]);
    }
    for (const Change& change : record.moves) {
        const std::size_t from = find(change.from);
        const std::size_t to = change.to ? find(*change.to) : kNone;
        // Outside the project's own folders, only the deciding file's temporary file beside the file
        // the caller's path leads to, into its place there, over nothing.
        const bool outside = from != kNone && to != kNone && (!own(from) || !own(to));
        const bool deciding_outside = outside && record.outside_place &&
                                      slots[from].entry.folder == *record.outside_place &&
                                      slots[to].entry.folder == *record.outside_place && slots[from].file == 0 &&
                                      !now[to].present;
        if (from == kNone || to == kNone || (outside && !deciding_outside)) {
            return fmt::format("it would rename {} outside what its record names", found.path(change.from).string());
        }
        // Renamed over nothing, or over the same bytes.
        const bool replaceable = !now[to].present || chosen(now[to]);
        if (!now[from].present || !chosen(now[from]) || slots[from].file != slots[to].file || !slots[to].target ||
            !replaceable) {
            return fmt::format("it would rename {} over {}, which its record does not prove it may",
                               found.path(change.from).string(), found.path(*change.to).string());
        }
        now[to] = {true, now[from].is_new, now[from].is_old, false, false};
        gone(now[from]);
    }
    for (const PlannedRemoval& change : record.removals) {
        const std::size_t removed = find(change.from);
        if (removed == kNone || !own(removed) || !now[removed].present) {
            return fmt::format("it would remove {}, which its record does not prove it may",
                               found.path(change.from).string());
        }
        // A copy of the file that stands under its own name, or of one set aside, by what the record
        // proves (the bytes are compared before it goes); a file that holds nothing.
        const Holding& held = now[removed];
        bool copy = false;
        if (change.in_place) {
            const std::size_t in_place = find(*change.in_place);
            copy = in_place != kNone && slots[in_place].target && slots[in_place].file == slots[removed].file &&
                   now[in_place].present && chosen(now[in_place]) && chosen(held) && !slots[removed].target;
        } else if (change.aside) {
            const auto set = aside.find(change.aside->native());
            copy = set != aside.end() && set->second.first == slots[removed].file &&
                   ((set->second.second.is_new && held.is_new) || (set->second.second.is_old && held.is_old));
        }
        const bool nothing = !change.in_place && !change.aside && held.empty && !held.is_new && !held.is_old;
        if (!copy && !nothing) {
            return fmt::format("it would remove {}, which would lose what it holds", found.path(change.from).string());
        }
        gone(now[removed]);
    }
    for (std::size_t file = 0; file < record.files; ++file) {
        const bool in_version = is_new || std::any_of(by_file[file].begin(), by_file[file].end(),
                                                      [&](std::size_t i) { return slots[i].of_old; });
        if (in_version && !standing(file)) return "a file of the version it brings would not stand in its place";
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Holding& each = now[i];
        if (!each.present || !own(i)) continue;
        if (other(each) && !chosen(each)) {
            return fmt::format("{} of the other version would be left", found.path(slots[i].entry).string());
        }
        if (!slots[i].target && (each.is_new || each.is_old || each.claimed || each.empty)) {
            return fmt::format("{} would be left", found.path(slots[i].entry).string());
        }
    }
    return {};
}

}  // namespace

void evaluate_versions(Survey& found, Evaluation& record, const SwitchPlace& place, Opened& opened) {
    Versions(found, record, place, opened).evaluate();
}

void check_plans(Survey& found) {
    // Each entry a plan changes or needs in place (every name of a file the record names under its
    // own name), by its folder's key and its name, with the record whose plan it is. The names point
    // into the records' plans and slots, which outlive the check.
    struct Claim {
        FolderKey folder;
        std::string_view name;
        bool operator==(const Claim&) const = default;
    };
    struct ClaimHash {
        std::size_t operator()(const Claim& claim) const {
            return std::hash<std::string_view>{}(claim.name) * 31 + claim.folder.inode * 7 + claim.folder.device;
        }
    };
    std::unordered_map<Claim, std::size_t, ClaimHash> claimed;
    for (std::size_t r = 0; r < found.records.size(); ++r) {
        Evaluation& record = found.records[r];
        if (record.outcome != Evaluation::Outcome::Settle) continue;
        std::string broken = record.slots.empty() ? std::string() : play(found, record);
        // Within the plan, each entry is renamed from or removed once, and renamed over once.
        std::vector<const Entry*> gone;
        std::vector<const Entry*> filled;
        for (const Change& change : record.moves) {
            gone.push_back(&change.from);
            filled.push_back(&*change.to);
        }
        for (const PlannedRemoval& change : record.removals) gone.push_back(&change.from);
        for (const SetAside& change : record.set_aside) gone.push_back(&change.from);
        for (const std::vector<const Entry*>* entries : {&gone, &filled}) {
            std::unordered_set<EntryKey, EntryKeyHash> seen;
            seen.reserve(entries->size());
            for (const Entry* entry : *entries) {
                if (broken.empty() && !seen.insert(EntryKey{entry->folder, entry->name}).second) {
                    broken = fmt::format("it would change {} twice", found.path(*entry).string());
                }
            }
        }
        std::vector<const Entry*> entries = gone;
        entries.insert(entries.end(), filled.begin(), filled.end());
        for (const Slot& slot : record.slots) {
            if (slot.target && slot.reached) entries.push_back(&slot.entry);
        }
        for (const Entry* entry : entries) {
            const std::optional<FolderKey>& folder = found.folders[entry->folder].key;
            if (!broken.empty() || !folder) break;
            const auto [at, fresh] = claimed.try_emplace(Claim{*folder, entry->name}, r);
            if (!fresh && at->second != r) {
                broken = fmt::format("it and the record {} would both change {}, or need it as it stands",
                                     found.path(found.records[at->second].copies.front()).string(),
                                     found.path(*entry).string());
            }
        }
        if (broken.empty()) continue;
        refuse(record, refusal_text(found, record, "cannot be followed safely: " + broken,
                                    "the files it names are as the save left them"));
    }
}

}  // namespace dz::settle_internal
