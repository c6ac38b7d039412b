// The two versions a record of a cut-off switch names, as the files in the project's folders prove
// them; the one a settle brings into place, and the plan that does; and the check of every plan
// against the rule before anything is changed.
//
// The rule: a settle changes files only to bring one whole version into place, and only once it has
// seen that version whole. A version is whole when its deciding file and every target it names are
// there, under any of the names the switch gives them (the target's own, the temporary one, the one
// an old entry is kept under), with the content the record gives (an entry kept aside by its kind and
// size; a matching identity proves too). The file the caller's path leads to decides which version
// comes first: compared with the record's old and new deciding files by content, never taken for one
// of them because of which other files are there. When that version is not whole and the other is,
// the other comes; when neither is, nothing is changed. An entry the record does not prove is never
// removed or replaced: where the chosen version needs its name, nothing is changed either.
//
// Index of this file:
// [SECTION] What an entry holds
// [SECTION] The versions, and the one a settle brings
// [SECTION] The check of the plans
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "file_switch/switch_settle_internal.h"

namespace dz::settle_internal {
namespace {

//-------------------------------------------------------------------------------------------------
// [SECTION] What an entry holds
//-------------------------------------------------------------------------------------------------

// Whether the entry `name` in `folder` is a target's old entry where it still stands under the
// target's own name: the entry the record kept aside (is_kept_entry). When it holds `also_new`, the
// target's new file, as well (the record cannot compare its bytes with the old entry's), only when
// it has the old entry's modification time and the record gives the new file another: the old
// entry keeps its time in place and in a copy that keeps times.
bool is_old_entry(int folder, const std::string& name, const RecordedEntry& entry, const RecordedFile* also_new) {
    if (!is_kept_entry(folder, name, entry)) return false;
    if (!entry.kind || !also_new) return true;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const auto same_time = [](const FileIdentity& a, const FileIdentity& b) {
        return a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds;
    };
    return !same_time(entry.identity, also_new->identity) && same_time(identity_of(info), entry.identity);
}

Slot look_at(Survey& found, const Entry& entry, std::size_t file, bool target) {
    Slot slot{entry, file};
    slot.target = target;
    struct stat info {};
    slot.present = ::fstatat(found.fd(entry.folder), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    slot.empty = slot.present && !target && S_ISREG(info.st_mode) && info.st_size == 0 &&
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
                other_record_bears(found_.fd(*folder), place_, record_, named_.token)) {
                refuse(record_, refusal_text(found_, record_,
                                             "bears the token of another save's record beside " +
                                                 place_.deciding_target.string(),
                                             fmt::format("that save is settled, by opening {} itself",
                                                         place_.deciding_target.string())));
                return false;
            }
        }

        // The record is the caller's when it names the file the caller's path leads to, or that file
        // is its old or new deciding file, renamed since (its own name, or a link led to it anew).
        callers_ = names_deciding_target(target, place_, found_.root()) ||
                   opened_.is_any(deciding_.file, deciding_.old_file);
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
            // A save that changed no byte of the deciding file: its temporary file holds the old one too.
            temporary.is_old = temporary.is_new && old_named && deciding_.old_file->content &&
                               deciding_.old_file->content == deciding_.file.content;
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
        for (std::size_t n = 0; n < named_.takes.size(); ++n) {
            const RecordedTake& take = named_.takes[n];
            std::size_t folder = 0;
            std::filesystem::path link;
            const Reach reached = reach_folder(found_, take.target.parent_path(), folder, link);
            if (reached == Reach::ThroughLink) return refuse_behind_link(found_.root() / take.target, link);
            const std::string name = take.target.filename().native();
            Target at;
            if (reached == Reach::Missing) {
                // Its folder is gone: nothing of it is there.
                at.slot = record_.slots.size();
                add(Slot{{0, name}, 1 + n, false, false, false, true});
                targets_.push_back(at);
                continue;
            }
            const int fd = found_.fd(folder);
            at.slot = record_.slots.size();
            Slot& own_name = add(look_at(found_, {folder, name}, 1 + n, true));
            own_name.is_new = take.new_file && is_recorded_file(fd, name, *take.new_file, found_.contents);
            own_name.is_old = take.old_file && is_old_entry(fd, name, *take.old_file,
                                                            own_name.is_new ? &*take.new_file : nullptr);
            if (take.new_file) {
                at.temporary = record_.slots.size();
                Slot& temporary =
                    add(look_at(found_, {folder, switch_temporary_path(name, named_.token).native()}, 1 + n, false));
                temporary.is_new = is_recorded_file(fd, temporary.entry.name, *take.new_file, found_.contents);
            }
            if (take.old_file) {
                at.kept = record_.slots.size();
                Slot& kept = add(look_at(found_, {folder, kept_path(name, named_.token).native()}, 1 + n, false));
                kept.is_old = is_kept_entry(fd, kept.entry.name, *take.old_file);
                if (kept.is_old) record_.kept.push_back(kept.entry);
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
        return temporary_ && place_folder_ && own(slot(*temporary_)) && found_.folders[*place_folder_].own;
    }
    bool deciding_whole(bool is_new) {
        if (!is_new && !old_has_deciding_) return !slot(0).present;  // the old version had none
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
        Version preferred = Version::None;
        if (here.is_new && !here.is_old) {
            preferred = Version::New;
        } else if (here.is_old && !here.is_new) {
            preferred = Version::Old;
        } else if (!here.present && !old_has_deciding_) {
            preferred = Version::Old;
        }
        const bool new_whole = whole(true);
        const bool old_whole = whole(false);
        Version chosen = Version::None;
        if (preferred == Version::Old) {
            chosen = old_whole ? Version::Old : new_whole ? Version::New : Version::None;
        } else {
            // Where the deciding file cannot tell (a save that changed none of its bytes) and both
            // are whole, the new one: every file of the save was written whole before it began.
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
        plan(is_new);
        record_.outcome = Evaluation::Outcome::Settle;
        record_.stand = is_new ? SwitchStand::After : SwitchStand::Before;
    }

    void move(std::size_t from, std::size_t to) { record_.moves.push_back({slot(from).entry, slot(to).entry}); }
    void remove(std::size_t index) {
        const Slot& gone = slot(index);
        if (gone.present && own(gone)) {
            record_.removals.push_back({gone.entry, std::nullopt, gone.entry.name.ends_with(kTemporarySuffix) || gone.target});
        }
    }

    void plan(bool is_new) {
        for (const Target& at : targets_) {
            if (!is_new && !at.kept) {
                // A file made where nothing was goes with the version that made it.
                if (slot(at.slot).is_new) remove(at.slot);
                if (holds(at.temporary, true)) remove(*at.temporary);
                continue;
            }
            const std::optional<std::size_t>& from = is_new ? at.temporary : at.kept;
            const std::optional<std::size_t>& other = is_new ? at.kept : at.temporary;
            if (!holds(at.slot, is_new)) {
                move(*from, at.slot);
            } else if (holds(from, is_new)) {
                remove(*from);  // a copy of the file that stands
            }
            if (other && slot(*other).present && (is_new ? slot(*other).is_old : slot(*other).is_new)) remove(*other);
        }
        if (!holds(0, is_new) && (is_new || old_has_deciding_)) {
            move(*temporary_, 0);
        } else if (temporary_ && slot(*temporary_).is_new) {
            remove(*temporary_);  // the new deciding file undone, or a copy of the one in place
        }
        for (std::size_t index = 0; index < record_.slots.size(); ++index) {
            if (slot(index).empty && !slot(index).is_new) remove(index);
        }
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
                if (!target_whole(n, is_new)) missing.push_back(found_.path(slot(targets_[n].slot).entry).string());
            }
            return missing.empty() ? std::string("nothing") : joined(missing, " and ");
        };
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
};

//-------------------------------------------------------------------------------------------------
// [SECTION] The check of the plans
//-------------------------------------------------------------------------------------------------

// Plays a record's plan on what its slots hold; the first change that breaks the rule, or what the
// end state lacks, or empty when all holds.
std::string play(const Survey& found, const Evaluation& record) {
    const bool is_new = record.stand == SwitchStand::After;
    std::vector<Slot> slots = record.slots;
    const auto find = [&](const Entry& entry) -> Slot* {
        for (Slot& each : slots) {
            if (each.entry == entry) return &each;
        }
        return nullptr;
    };
    const auto chosen = [&](const Slot& each) { return is_new ? each.is_new : each.is_old; };
    const auto other = [&](const Slot& each) { return is_new ? each.is_old : each.is_new; };
    const auto standing = [&](std::size_t file) {
        return std::any_of(slots.begin(), slots.end(), [&](const Slot& each) {
            return each.file == file && each.target && each.present && chosen(each);
        });
    };
    for (const Change& change : record.moves) {
        Slot* from = find(change.from);
        Slot* to = change.to ? find(*change.to) : nullptr;
        if (!from || !to || !found.folders[from->entry.folder].own || !found.folders[to->entry.folder].own) {
            return fmt::format("it would rename {} outside what its record names", found.path(change.from).string());
        }
        if (!from->present || !chosen(*from) || from->file != to->file || !to->target || to->unproven()) {
            return fmt::format("it would rename {} over {}, which its record does not prove it may",
                               found.path(change.from).string(), found.path(*change.to).string());
        }
        to->present = true;
        to->is_new = from->is_new;
        to->is_old = from->is_old;
        from->present = from->is_new = from->is_old = false;
    }
    for (const Change& change : record.removals) {
        Slot* gone = find(change.from);
        const bool copy = gone && chosen(*gone) && !gone->target && standing(gone->file);
        const bool nothing = gone && gone->empty && !gone->is_new && !gone->is_old;
        if (!gone || !found.folders[gone->entry.folder].own || !gone->present || (gone->unproven() && !nothing) ||
            (chosen(*gone) && !copy)) {
            return fmt::format("it would remove {}, which its record does not prove it may",
                               found.path(change.from).string());
        }
        gone->present = gone->is_new = gone->is_old = false;
    }
    for (std::size_t file = 0; file < record.files; ++file) {
        const bool in_version = is_new || std::any_of(slots.begin(), slots.end(), [&](const Slot& each) {
                                    return each.file == file && each.of_old;
                                });
        if (in_version && !standing(file)) return "a file of the version it brings would not stand in its place";
    }
    for (const Slot& each : slots) {
        if (each.present && found.folders[each.entry.folder].own && other(each) && !chosen(each)) {
            return fmt::format("{} of the other version would be left", found.path(each.entry).string());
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
    // own name), by its folder's identity and its name, with the record whose plan it is.
    std::map<std::tuple<dev_t, ino_t, std::string>, std::size_t> claimed;
    for (std::size_t r = 0; r < found.records.size(); ++r) {
        Evaluation& record = found.records[r];
        if (record.outcome != Evaluation::Outcome::Settle) continue;
        std::string broken = record.slots.empty() ? std::string() : play(found, record);
        // Within the plan, each entry is renamed from or removed once, and renamed over once.
        std::vector<Entry> gone;
        std::vector<Entry> filled;
        for (const Change& change : record.moves) {
            gone.push_back(change.from);
            filled.push_back(*change.to);
        }
        for (const Change& change : record.removals) gone.push_back(change.from);
        for (const std::vector<Entry>* entries : {&gone, &filled}) {
            for (std::size_t i = 0; i < entries->size() && broken.empty(); ++i) {
                const Entry& entry = (*entries)[i];
                if (std::find(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(i), entry) !=
                    entries->begin() + static_cast<std::ptrdiff_t>(i)) {
                    broken = fmt::format("it would change {} twice", found.path(entry).string());
                }
            }
        }
        std::vector<Entry> entries = gone;
        entries.insert(entries.end(), filled.begin(), filled.end());
        for (const Slot& slot : record.slots) {
            if (slot.target) entries.push_back(slot.entry);
        }
        for (const Entry& entry : entries) {
            struct stat folder {};
            if (!broken.empty() || ::fstat(found.fd(entry.folder), &folder) != 0) break;
            const auto [at, fresh] = claimed.emplace(std::make_tuple(folder.st_dev, folder.st_ino, entry.name), r);
            if (!fresh && at->second != r) {
                broken = fmt::format("it and the record {} would both change {}, or need it as it stands",
                                     found.path(found.records[at->second].copies.front()).string(),
                                     found.path(entry).string());
            }
        }
        if (broken.empty()) continue;
        refuse(record, refusal_text(found, record, "cannot be followed safely: " + broken,
                                    "the files it names are as the save left them"));
    }
}

}  // namespace dz::settle_internal
