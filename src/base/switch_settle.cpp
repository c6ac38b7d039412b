// The settle of a switch that a crash cut off: what its record proves, and finishing or undoing
// it from that alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_switch.h"
#include "base/file_switch_internal.h"
#include "base/replace_file_internal.h"
#include "base/unique_fd.h"

namespace dz {
namespace {

using namespace file_switch_internal;
using namespace replace_file_internal;

// Flushes a folder held open, as a durable step.
Status sync_open_folder(int folder, const std::filesystem::path& path) {
    if (!flush_folder(folder)) return fail(system_error_text(errno));
    report(DurableStep::SyncFolder, path);
    return Ok{};
}

// A folder a settle works in, held open: every name in it is looked up and changed relative to
// it, so a link put in the way after it was reached is not followed either.
struct OpenFolder {
    std::filesystem::path path;
    UniqueFd fd;
};

// What a record found beside a project proves, and what a settle does about it.
struct Evaluation {
    enum class Outcome : std::uint8_t {
        Nothing,      // no record, or a running save holds it
        RecordAlone,  // it proves nothing to act on: the record goes, the files it names stay
        Refused,      // it names files that are not its switch's: nothing is touched
        Settle,
    };
    struct Kept {
        std::size_t folder;  // in `folders`
        std::string target;
        std::string kept;
    };
    struct Temporary {
        std::size_t folder;
        std::string name;
    };

    Outcome outcome = Outcome::Nothing;
    std::string refusal;
    std::vector<OpenFolder> folders;  // the record's folder first
    UniqueFd record;                  // held with a shared lock while the settle works
    std::string record_name;
    SwitchStand stand = SwitchStand::Unproven;
    std::vector<Kept> kept;
    std::vector<Temporary> temporaries;
    std::filesystem::path in_doubt;

    int fd(std::size_t folder) const { return folders[folder].fd.get(); }
    std::filesystem::path path(std::size_t folder, const std::string& name) const { return folders[folder].path / name; }
};

enum class Reach : std::uint8_t { Reached, Missing, ThroughLink };

// Opens the folder `relative` names below the record's folder, one part at a time, without
// following a link (`link` then names the one met). Reached folders are kept in `found`.
Reach reach_folder(Evaluation& found, const std::filesystem::path& relative, std::size_t& index,
                   std::filesystem::path& link) {
    index = 0;
    if (relative.empty()) return Reach::Reached;
    std::filesystem::path walked = found.folders[0].path;
    walked /= relative;
    for (std::size_t i = 1; i < found.folders.size(); ++i) {
        if (found.folders[i].path == walked) {
            index = i;
            return Reach::Reached;
        }
    }
    UniqueFd at(::fcntl(found.fd(0), F_DUPFD_CLOEXEC, 0));
    walked = found.folders[0].path;
    for (const auto& part : relative) {
        walked /= part;
        struct stat info {};
        if (!at || ::fstatat(at.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Reach::Missing;
        if (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) return Reach::Missing;
        UniqueFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (S_ISLNK(info.st_mode) || (!next && errno == ELOOP)) {
            link = walked;
            return Reach::ThroughLink;
        }
        at = std::move(next);
    }
    if (!at) return Reach::Missing;
    index = found.folders.size();
    found.folders.push_back({std::move(walked), std::move(at)});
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

// The token of a record of the same name in `folder` other than the one `found` holds; empty
// when there is none.
std::string record_beside(int folder, const Evaluation& found) {
    UniqueFd other(::openat(folder, found.record_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    struct stat named {};
    if (!other || ::fstat(other.get(), &named) != 0 || !S_ISREG(named.st_mode) ||
        (::fstat(found.record.get(), &held) == 0 && same_file(held, named))) {
        return {};
    }
    char head[kRecordHeader.size() + 1 + kTokenDigits];
    const ssize_t got = ::pread(other.get(), head, sizeof head, 0);
    if (got != static_cast<ssize_t>(sizeof head)) return {};
    return std::string(head + kRecordHeader.size() + 1, kTokenDigits);
}

std::string refusal_text(const SwitchPlace& place, std::string_view why) {
    return fmt::format("A save cut off by a crash can be neither finished nor undone: its record {} {}. Nothing was "
                       "changed, and the files it kept aside stay as they are",
                       place.record.string(), why);
}

// Reads what `record` proves into `found`. Today's form proves its files by the token in their
// names and the identities it gives; the earlier forms prove less and are read only where the
// caller's path followed no link and every file they name lies below the record's folder,
// reached without a link. A record that cannot act leaves `found` as it is (the record alone).
void evaluate_record(Evaluation& found, const SwitchRecord& record, const SwitchPlace& place) {
    const bool current = record.form == RecordForm::Current;
    if (!current && place.through_link) return;
    const std::filesystem::path record_folder = found.folders[0].path;
    const std::string target_name = place.deciding_target.filename().native();

    // The deciding file, by the names this form gives it, in the folder the caller's path leads to.
    std::string temporary_name;
    std::optional<std::size_t> deciding_folder = 0;
    if (current) {
        const std::filesystem::path& named = record.deciding->target;
        if (!names_deciding_target(named, place, record_folder)) {
            found.outcome = Evaluation::Outcome::Refused;
            found.refusal = refusal_text(
                place, fmt::format("is for {}, which is not this project's file {}", (record_folder / named).string(),
                                   place.deciding_target.string()));
            return;
        }
        temporary_name = switch_temporary_path(target_name, record.token).native();
        if (place.through_link) {
            std::filesystem::path folder = place.deciding_target.parent_path();
            UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd) {
                // The project file's own folder may hold the record of a save of that file cut
                // off there: its temporary files are that record's, never a copy's.
                if (const std::string other = record_beside(fd.get(), found); other == record.token) {
                    found.outcome = Evaluation::Outcome::Refused;
                    found.refusal = refusal_text(place, fmt::format("bears the token of {}, the record of another save",
                                                                    (folder / found.record_name).string()));
                    return;
                }
                found.folders.push_back({std::move(folder), std::move(fd)});
                deciding_folder = found.folders.size() - 1;
            } else {
                deciding_folder.reset();
            }
        }
    } else {
        temporary_name = place.earlier_temporary.filename().native();
        if (place.earlier_temporary.parent_path() != place.record.parent_path()) return;
        if (record.deciding && (record.deciding->temporary != temporary_name || record.deciding->target != target_name)) {
            return;
        }
    }
    SwitchStand stand = SwitchStand::Unproven;
    if (deciding_folder) {
        const int fd = found.fd(*deciding_folder);
        if (!record.deciding) {
            // The first form is decided by the fixed temporary name alone.
            stand = identity_at(fd, temporary_name) ? SwitchStand::Before : SwitchStand::After;
        } else if (identity_at(fd, temporary_name) == record.deciding->identity) {
            stand = SwitchStand::Before;
        } else if (identity_at(fd, target_name) == record.deciding->identity) {
            stand = SwitchStand::After;
        }
    }

    std::vector<Evaluation::Kept> kept;
    std::vector<Evaluation::Temporary> temporaries;
    std::filesystem::path in_doubt;
    for (const RecordedTake& take : record.takes) {
        std::size_t folder = 0;
        std::filesystem::path link;
        const Reach reached = reach_folder(found, take.target.parent_path(), folder, link);
        if (reached == Reach::Missing) continue;
        if (reached == Reach::ThroughLink) {
            if (!current) return;
            found.outcome = Evaluation::Outcome::Refused;
            found.refusal = refusal_text(place, fmt::format("names {}, which lies behind the link {}",
                                                            (record_folder / take.target).string(), link.string()));
            return;
        }
        const int fd = found.fd(folder);
        const std::string name = take.target.filename().native();
        // A file under a temporary name is the save's only with the identity the record gives it
        // (rewritten since, its modification time tells it apart). The first form names none.
        if (stand == SwitchStand::Before && record.deciding) {
            std::string temporary = current ? switch_temporary_path(name, record.token).native() : name + ".tmp";
            if (identity_at(fd, temporary) == *take.new_file) temporaries.push_back({folder, std::move(temporary)});
        }
        std::string kept_name = kept_path(name, record.token).native();
        const std::optional<FileIdentity> kept_file = identity_at(fd, kept_name);
        if (!kept_file || (take.old_file && *kept_file != *take.old_file)) continue;
        if (stand == SwitchStand::Before && take.new_file && in_doubt.empty()) {
            // Going back, the kept file replaces what the target holds: only the save's own new file.
            const std::optional<FileIdentity> placed = identity_at(fd, name);
            if (placed && *placed != *take.new_file) in_doubt = found.path(folder, name);
        }
        kept.push_back({folder, name, std::move(kept_name)});
    }
    // The deciding temporary has the identity the record gives whenever the stand is "before".
    if (stand == SwitchStand::Before && record.deciding) temporaries.push_back({*deciding_folder, temporary_name});
    if (stand == SwitchStand::Unproven && !kept.empty()) {
        in_doubt = current ? place.deciding_target : record_folder / target_name;
    }
    found.outcome = Evaluation::Outcome::Settle;
    found.stand = stand;
    found.kept = std::move(kept);
    found.temporaries = std::move(temporaries);
    found.in_doubt = std::move(in_doubt);
}

Result<Evaluation> evaluate(const SwitchPlace& place) {
    Evaluation found;
    std::filesystem::path record_folder = folder_of(place.record);
    found.record_name = place.record.filename().native();
    UniqueFd folder(::open(record_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) return found;
        return fail(system_error_text(errno));
    }
    found.folders.push_back({std::move(record_folder), std::move(folder)});
    found.record.reset(::openat(found.fd(0), found.record_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!found.record) {
        if (errno == ENOENT) return found;
        if (errno != ELOOP) return fail(system_error_text(errno));
        found.outcome = Evaluation::Outcome::RecordAlone;  // a link in the record's place is no record
        return found;
    }
    // A save holds its record locked from before it writes it until its switch is over. A
    // settle holds it shared while it works: a save then cannot lock the record it just made
    // and finds it gone once it can.
    if (::flock(found.record.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(system_error_text(errno));
        found.record.reset();
        return found;
    }
    found.outcome = Evaluation::Outcome::RecordAlone;
    auto text = read_record(found.record.get());
    if (!text) return Error{text.error()};
    // A record cut off while it was written kept nothing aside: nothing to find.
    if (const std::optional<SwitchRecord> parsed = parse_record(*text)) evaluate_record(found, *parsed, place);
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
    return sync_open_folder(folder, found.folders[0].path);
}

}  // namespace

Result<std::optional<CutOffSwitch>> read_cut_off_switch(const SwitchPlace& place) {
    auto evaluated = evaluate(place);
    if (!evaluated) return Error{evaluated.error()};
    const Evaluation& found = *evaluated;
    switch (found.outcome) {
        case Evaluation::Outcome::Nothing: return std::optional<CutOffSwitch>();
        case Evaluation::Outcome::Refused: return fail(found.refusal);
        case Evaluation::Outcome::RecordAlone: return std::optional<CutOffSwitch>(CutOffSwitch{});
        case Evaluation::Outcome::Settle: break;
    }
    CutOffSwitch cut_off;
    cut_off.stand = found.stand;
    for (const auto& kept : found.kept) {
        cut_off.kept.emplace_back(found.path(kept.folder, kept.target), found.path(kept.folder, kept.kept));
    }
    for (const auto& temporary : found.temporaries) {
        cut_off.temporaries.push_back(found.path(temporary.folder, temporary.name));
    }
    cut_off.in_doubt = found.in_doubt;
    return std::optional<CutOffSwitch>(std::move(cut_off));
}

Status settle_switch(const SwitchPlace& place) {
    auto evaluated = evaluate(place);
    if (!evaluated) return Error{evaluated.error()};
    Evaluation& found = *evaluated;
    switch (found.outcome) {
        case Evaluation::Outcome::Nothing: return Ok{};
        case Evaluation::Outcome::Refused: return fail(found.refusal);
        case Evaluation::Outcome::RecordAlone: return remove_record(found);
        case Evaluation::Outcome::Settle: break;
    }
    // Kept files that nothing proves current or done with stay, and so does their record, until
    // the file in doubt is back as the save left it.
    if (!found.in_doubt.empty()) {
        return fail(fmt::format("A save cut off by a crash can be neither finished nor undone: {} is no longer the "
                                "file it wrote. The old files it kept aside stay as they are until that file is back",
                                found.in_doubt.string()));
    }
    std::vector<std::size_t> touched;
    for (const auto& kept : found.kept) {
        const int fd = found.fd(kept.folder);
        const int done = found.stand == SwitchStand::After
                             ? ::unlinkat(fd, kept.kept.c_str(), 0)
                             : ::renameat(fd, kept.kept.c_str(), fd, kept.target.c_str());
        if (done != 0 && errno != ENOENT) return fail(system_error_text(errno));
        if (std::find(touched.begin(), touched.end(), kept.folder) == touched.end()) touched.push_back(kept.folder);
    }
    for (const std::size_t folder : touched) {
        if (Status synced = sync_open_folder(found.fd(folder), found.folders[folder].path); !synced) return synced;
    }
    // With the old files back for good, the temporary files of an undone switch are of no use
    // (a finished switch lists none); the deciding temporary goes last. One that a running save
    // holds stays; removed while the record stays (a crash here), the next settle finds the
    // switch unproven with nothing kept, and removes the record alone.
    for (const auto& temporary : found.temporaries) (void)remove_stale_at(found.fd(temporary.folder), temporary.name.c_str());
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    return remove_record(found);
}

}  // namespace dz
