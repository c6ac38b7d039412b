#include "base/file_switch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/replace_file_internal.h"
#include "base/unique_fd.h"

namespace dz {
namespace {

using namespace replace_file_internal;

// The record's text, one line each: the header; the switch's token; "deciding", the deciding
// file's identity and its temporary name; "into" and the name it is renamed to; per kept
// target, "take", the identities of its old file and of its new one, and the target (relative
// to the record's folder, "/" between its parts); and the end line that tells a whole record
// from one a crash cut off while it was written. An identity is four decimal numbers (device,
// inode, modification time in seconds and nanoseconds); a name is the rest of its line. The
// earlier form ("... record 1") has the token, one target a line and the end.
constexpr std::string_view kRecordHeader = "dezoruv switch record 2";
constexpr std::string_view kEarlierRecordHeader = "dezoruv switch record 1";
constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kDecidingLine = "deciding";
constexpr std::string_view kIntoLine = "into";
constexpr std::string_view kTakeLine = "take";
constexpr std::size_t kTokenDigits = 16;
// Far above the record of any switch the program makes (a line per take).
constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

std::string new_token() {
    std::random_device random;
    const std::uint64_t value = (std::uint64_t{random()} << 32) | std::uint64_t{random()};
    return fmt::format("{:0{}x}", value, kTokenDigits);
}

bool is_token(std::string_view text) {
    return text.size() == kTokenDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path a record may name: one line of text without empty, "." or ".." parts; relative (below
// the record's folder) unless `absolute` is allowed.
bool is_plain(const std::filesystem::path& path, bool absolute) {
    const std::string& text = path.native();
    if (text.empty() || text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) return false;
    if (path.is_absolute() && !absolute) return false;
    const std::filesystem::path parts = path.relative_path();
    if (parts.empty()) return false;
    for (const auto& part : parts) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

bool is_plain_relative(const std::filesystem::path& path) { return is_plain(path, false); }

bool exists_unfollowed(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The identity of what `path` names (a link is not followed), none when it names nothing.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

// Whether a running save holds `file` locked (a switch's deciding temporary or its record).
bool held_by_running_save(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return running;
}

// The deciding file as the record names it: both names relative to the record's folder, or
// absolute.
struct RecordedDeciding {
    FileIdentity identity;
    std::filesystem::path temporary;
    std::filesystem::path target;
};

struct RecordedTake {
    std::filesystem::path target;  // relative to the record's folder
    // Absent in the earlier form.
    std::optional<FileIdentity> old_file;  // kept aside under the token
    std::optional<FileIdentity> new_file;  // its temporary file, renamed over the target
};

struct SwitchRecord {
    std::string token;
    std::optional<RecordedDeciding> deciding;  // absent in the earlier form
    std::vector<RecordedTake> takes;
};

std::string identity_words(const FileIdentity& identity) {
    return fmt::format("{} {} {} {}", identity.device, identity.inode, identity.modified_seconds,
                       identity.modified_nanoseconds);
}

std::string record_text(const SwitchRecord& record) {
    std::string text = fmt::format("{}\n{}\n", kRecordHeader, record.token);
    const RecordedDeciding& deciding = *record.deciding;
    text += fmt::format("{} {} {}\n", kDecidingLine, identity_words(deciding.identity),
                        deciding.temporary.generic_string());
    text += fmt::format("{} {}\n", kIntoLine, deciding.target.generic_string());
    for (const RecordedTake& take : record.takes) {
        text += fmt::format("{} {} {} {}\n", kTakeLine, identity_words(*take.old_file), identity_words(*take.new_file),
                            take.target.generic_string());
    }
    text += kRecordEnd;
    text += '\n';
    return text;
}

// Takes "<number> " off the front of `rest`: decimal digits (a "-" first for a signed number)
// within the number's range, then one space. False for anything else.
template <typename Number>
bool take_number(std::string_view& rest, Number& number) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    const std::size_t used = static_cast<std::size_t>(end - rest.data());
    if (error != std::errc() || used == 0 || used == rest.size() || rest[used] != ' ') return false;
    rest.remove_prefix(used + 1);
    return true;
}

bool take_identity(std::string_view& rest, FileIdentity& identity) {
    return take_number(rest, identity.device) && take_number(rest, identity.inode) &&
           take_number(rest, identity.modified_seconds) && take_number(rest, identity.modified_nanoseconds) &&
           identity.modified_nanoseconds < 1'000'000'000;
}

// Takes "<keyword> " off the front of `rest`.
bool take_keyword(std::string_view& rest, std::string_view keyword) {
    if (!rest.starts_with(keyword) || rest.size() == keyword.size() || rest[keyword.size()] != ' ') return false;
    rest.remove_prefix(keyword.size() + 1);
    return true;
}

// The deciding file's names, when the record can prove anything by them: each plain, the
// temporary name beside its target and ending in ".tmp". A record of a hostile folder can then
// name nothing for removal but a temporary file whose identity it would have to guess.
bool is_plain_deciding(const RecordedDeciding& deciding) {
    return is_plain(deciding.temporary, true) && is_plain(deciding.target, true) &&
           deciding.temporary.parent_path() == deciding.target.parent_path() &&
           deciding.temporary.filename().native().ends_with(".tmp") && deciding.temporary != deciding.target;
}

std::optional<SwitchRecord> parse_record_lines(std::span<const std::string_view> lines) {
    SwitchRecord record;
    record.token = std::string(lines[1]);
    if (lines.front() == kEarlierRecordHeader) {
        for (const std::string_view line : lines.subspan(2, lines.size() - 3)) {
            std::filesystem::path target(line);
            if (!is_plain_relative(target)) return std::nullopt;
            record.takes.push_back({std::move(target), std::nullopt, std::nullopt});
        }
        return record;
    }
    if (lines.size() < 5) return std::nullopt;
    RecordedDeciding deciding;
    std::string_view deciding_line = lines[2];
    std::string_view into_line = lines[3];
    if (!take_keyword(deciding_line, kDecidingLine) || !take_identity(deciding_line, deciding.identity) ||
        !take_keyword(into_line, kIntoLine)) {
        return std::nullopt;
    }
    deciding.temporary = deciding_line;
    deciding.target = into_line;
    if (!is_plain_deciding(deciding)) return std::nullopt;
    record.deciding = std::move(deciding);
    for (std::string_view line : lines.subspan(4, lines.size() - 5)) {
        FileIdentity old_file;
        FileIdentity new_file;
        if (!take_keyword(line, kTakeLine) || !take_identity(line, old_file) || !take_identity(line, new_file)) {
            return std::nullopt;
        }
        std::filesystem::path target(line);
        if (!is_plain_relative(target)) return std::nullopt;
        record.takes.push_back({std::move(target), old_file, new_file});
    }
    return record;
}

// None for a text that is not a whole record of either form.
std::optional<SwitchRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut off inside a line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 3 || (lines.front() != kRecordHeader && lines.front() != kEarlierRecordHeader) ||
        lines.back() != kRecordEnd || !is_token(lines[1])) {
        return std::nullopt;
    }
    return parse_record_lines(lines);
}

// The record's text; empty for anything but a regular file within the bound (no record).
Result<std::string> read_record_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(system_error_text(errno));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record of a running switch, held open and locked until the switch is over, so that
// neither a settle nor another save takes it for one a crash left.
class HeldRecord {
public:
    // Creates the record exclusively without following a link, writes it and flushes it and its
    // folder: once this returns, a crash leaves a record that names every file kept aside.
    Status create(const std::filesystem::path& path, std::string_view text) {
        fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd_) {
            const int error = errno;
            if (error == EEXIST && held_by_running_save(path)) return fail("Another save of this file is still running");
            return fail(system_error_text(error));
        }
        path_ = path;
        // A settle that looks at the fresh record holds its shared lock for a moment only.
        for (int attempt = 0; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
            if (errno != EWOULDBLOCK || attempt == 100) return fail("Another save of this file is still running");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Status written = write_all(fd_.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); !written)
            return written;
        if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
        report(DurableStep::SyncFile, path_);
        return sync_folder(folder_of(path_));
    }

    // Removes the record, when its name still holds the file written here.
    void remove() {
        if (!fd_) return;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            ::unlink(path_.c_str());
        }
        fd_.reset();
    }

private:
    UniqueFd fd_;  // open and locked while the switch runs
    std::filesystem::path path_;
};

// A name of the deciding file as the record gives it: relative to the record's folder when it
// lies below it (so a project folder moved whole still settles), else absolute without links.
Result<std::filesystem::path> recorded_name(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path relative = std::filesystem::relative(path, folder, ec);
    if (!ec && is_plain_relative(relative)) return relative;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(path, ec);
    if (ec) return fail(system_error_text(ec.value()));
    if (!is_plain(absolute, true)) {
        return fail(fmt::format("{} cannot be named in the record of the save: its name holds a line break",
                                path.string()));
    }
    return absolute;
}

// The deciding file as the record names it: the last file of the switch, by its temporary name
// and its target.
Result<RecordedDeciding> recorded_deciding(const ReplaceFile& last, const FileIdentity& identity,
                                           const std::filesystem::path& folder) {
    auto temporary = recorded_name(last.temporary(), folder);
    if (!temporary) return Error{temporary.error()};
    auto target = recorded_name(last.target(), folder);
    if (!target) return Error{target.error()};
    return RecordedDeciding{identity, std::move(*temporary), std::move(*target)};
}

}  // namespace

std::filesystem::path kept_path(const std::filesystem::path& target, std::string_view token) {
    return std::filesystem::path(target.native() + "." + std::string(token) + ".old");
}

Status commit_as_switch(std::span<ReplaceFile* const> files, const std::filesystem::path& record) {
    if (files.empty()) return Ok{};
    for (ReplaceFile* file : files) {
        if (Status done = file->finish(); !done) return done;
    }
    const std::span<ReplaceFile* const> kept_files = files.first(files.size() - 1);
    const std::filesystem::path record_folder = folder_of(record);
    // Each finished file is still open under its temporary name; a rename keeps its identity.
    std::vector<FileIdentity> identities;
    for (const ReplaceFile* file : files) {
        struct stat info {};
        if (::fstat(file->fd_, &info) != 0) return fail(system_error_text(errno));
        identities.push_back(identity_of(info));
    }

    // Only a file is kept aside; anything else in the way fails at the rename as it would
    // without a switch. Each kept target is named in the record by its path below the
    // record's folder, with the identities of its old file and of the new one, and its kept name
    // must name nothing yet.
    SwitchRecord listed;
    std::vector<bool> keep(kept_files.size(), false);
    for (std::size_t i = 0; i < kept_files.size(); ++i) {
        const std::filesystem::path& target = kept_files[i]->target();
        struct stat old {};
        if (::lstat(target.c_str(), &old) != 0 || S_ISDIR(old.st_mode)) continue;
        std::error_code ec;
        std::filesystem::path relative = std::filesystem::relative(target, record_folder, ec);
        if (ec || !is_plain_relative(relative)) {
            return fail(fmt::format("{} does not lie in the folder of {}", target.string(), record.string()));
        }
        keep[i] = true;
        listed.takes.push_back({std::move(relative), identity_of(old), identities[i]});
    }
    if (!listed.takes.empty()) {
        auto deciding = recorded_deciding(*files.back(), identities.back(), record_folder);
        if (!deciding) return Error{deciding.error()};
        listed.deciding = std::move(*deciding);
    }
    HeldRecord held;
    if (!listed.takes.empty()) {
        for (int attempt = 0; listed.token.empty(); ++attempt) {
            if (attempt == 8) return fail(system_error_text(EEXIST));
            std::string token = new_token();
            const bool free = std::none_of(kept_files.begin(), kept_files.end(), [&](const ReplaceFile* file) {
                return exists_unfollowed(kept_path(file->target(), token));
            });
            if (free) listed.token = std::move(token);
        }
        if (Status created = held.create(record, record_text(listed)); !created) {
            held.remove();
            return created;
        }
    }

    struct Placed {
        std::filesystem::path target;
        bool kept = false;  // the old target waits under kept_path(target, token)
    };
    std::vector<Placed> placed;
    std::vector<std::filesystem::path> folders;
    const auto note_folder = [&](const std::filesystem::path& target) {
        std::filesystem::path folder = target.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    };
    // Before the switch a failure puts every old target back and takes away what had none;
    // the record goes last, so a crash meanwhile leaves it for settle_switch to finish the undo.
    const auto undo = [&](Status failed) {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->kept) {
                ::rename(kept_path(it->target, listed.token).c_str(), it->target.c_str());
            } else {
                ::unlink(it->target.c_str());
            }
        }
        held.remove();
        return failed;
    };

    for (std::size_t i = 0; i < kept_files.size(); ++i) {
        ReplaceFile* file = kept_files[i];
        Placed step{file->target()};
        const std::filesystem::path aside = keep[i] ? kept_path(step.target, listed.token) : std::filesystem::path();
        if (keep[i]) {
            if (::rename(step.target.c_str(), aside.c_str()) != 0) return undo(fail(system_error_text(errno)));
            step.kept = true;
            report(DurableStep::KeepOld, aside);
        }
        Status renamed = file->rename_into_place();
        if (!renamed) {
            if (step.kept) ::rename(aside.c_str(), step.target.c_str());
            return undo(renamed);
        }
        placed.push_back(std::move(step));
        note_folder(file->target());
    }
    for (const auto& folder : folders) {
        if (Status synced = sync_folder(folder); !synced) return undo(synced);
    }
    ReplaceFile& last = *files.back();
    if (Status renamed = last.rename_into_place(); !renamed) return undo(renamed);
    if (Status synced = sync_folder(last.target().parent_path()); !synced) return synced;
    // Switched: the old files are no longer part of anything. Their removal frees their blocks
    // and may take a while; cut off, it is finished by settle_switch from the record.
    for (const Placed& step : placed) {
        if (step.kept) ::unlink(kept_path(step.target, listed.token).c_str());
    }
    held.remove();
    return Ok{};
}

Result<std::optional<CutOffSwitch>> read_cut_off_switch(const std::filesystem::path& deciding_temporary,
                                                        const std::filesystem::path& record, EarlierRecord earlier) {
    if (struct stat info {}; ::lstat(record.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<CutOffSwitch>();
        return fail(system_error_text(errno));
    }
    // Not cut off: a save is switching right now (it holds its record, from before it writes
    // it until the end).
    if (held_by_running_save(record)) return std::optional<CutOffSwitch>();
    auto text = read_record_file(record);
    if (!text) return Error{text.error()};
    CutOffSwitch found;
    const std::optional<SwitchRecord> parsed = parse_record(*text);
    // A save that created its record a moment ago may not hold it yet, but it holds its deciding
    // temporary file (the caller's name for it is the one that save uses). Otherwise a record
    // cut off while it was written kept nothing aside: nothing to find.
    if ((!parsed || !parsed->deciding) && held_by_running_save(deciding_temporary)) {
        return std::optional<CutOffSwitch>();
    }
    if (!parsed) return std::optional<CutOffSwitch>(std::move(found));

    const std::filesystem::path folder = folder_of(record);
    // The deciding file tells where the switch stands only as the record names it: under its
    // temporary name it was not renamed yet, under its target's name it was. Where a link points
    // now does not count, and a file under either name that is not the one written then (moved
    // or replaced since) proves nothing.
    std::filesystem::path deciding_temporary_named;
    std::filesystem::path deciding_target;
    if (parsed->deciding) {
        const RecordedDeciding& deciding = *parsed->deciding;
        deciding_temporary_named = folder / deciding.temporary;  // an absolute name stays as it is
        deciding_target = folder / deciding.target;
        if (identity_at(deciding_temporary_named) == deciding.identity) {
            found.stand = SwitchStand::Before;
        } else if (identity_at(deciding_target) == deciding.identity) {
            found.stand = SwitchStand::After;
        }
    } else if (earlier == EarlierRecord::DecidedByTheTemporary) {
        found.stand = exists_unfollowed(deciding_temporary) ? SwitchStand::Before : SwitchStand::After;
    } else {
        // An earlier record through a link: what it names stays for the user.
        return std::optional<CutOffSwitch>(std::move(found));
    }

    for (const RecordedTake& take : parsed->takes) {
        std::filesystem::path target = folder / take.target;
        std::filesystem::path kept = kept_path(target, parsed->token);
        const std::optional<FileIdentity> kept_file = identity_at(kept);
        if (!kept_file || (take.old_file && *kept_file != *take.old_file)) continue;
        if (found.stand == SwitchStand::Before && take.new_file && found.in_doubt.empty()) {
            // Going back, the kept file replaces what the target holds: only the save's own new file.
            const std::optional<FileIdentity> placed = identity_at(target);
            if (placed && *placed != *take.new_file) found.in_doubt = target;
        }
        found.kept.emplace_back(std::move(target), std::move(kept));
    }
    // A file under a temporary name is the save's only with the identity the record gives it
    // (rewritten since, its modification time tells it apart); the deciding temporary has it
    // whenever the stand is "before".
    if (found.stand == SwitchStand::Before && parsed->deciding) {
        for (const RecordedTake& take : parsed->takes) {
            std::filesystem::path temporary((folder / take.target).native() + ".tmp");
            if (identity_at(temporary) == *take.new_file) found.temporaries.push_back(std::move(temporary));
        }
        found.temporaries.push_back(std::move(deciding_temporary_named));
    }
    if (found.stand == SwitchStand::Unproven && !found.kept.empty()) found.in_doubt = deciding_target;
    return std::optional<CutOffSwitch>(std::move(found));
}

Status settle_switch(const std::filesystem::path& deciding_temporary, const std::filesystem::path& record,
                     EarlierRecord earlier) {
    auto found = read_cut_off_switch(deciding_temporary, record, earlier);
    if (!found) return Error{found.error()};
    if (!*found) return Ok{};
    const CutOffSwitch& cut_off = **found;
    // Kept files that nothing proves current or done with stay, and so does their record, until
    // the file in doubt is back as the save left it.
    if (!cut_off.in_doubt.empty()) {
        return fail(fmt::format("A save cut off by a crash can be neither finished nor undone: {} is no longer the "
                                "file it wrote. The old files it kept aside stay as they are until that file is back",
                                cut_off.in_doubt.string()));
    }
    std::vector<std::filesystem::path> folders;
    for (const auto& [target, kept] : cut_off.kept) {
        const bool after = cut_off.stand == SwitchStand::After;
        const int done = after ? ::unlink(kept.c_str()) : ::rename(kept.c_str(), target.c_str());
        if (done != 0 && errno != ENOENT) return fail(system_error_text(errno));
        std::filesystem::path folder = folder_of(target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    for (const auto& folder : folders) {
        if (Status synced = sync_folder(folder); !synced) return synced;
    }
    // With the old files back for good, the temporary files of an undone switch are of no use
    // (a finished switch lists none); the deciding temporary goes last. One that a running save
    // holds stays; removed while the record stays (a crash here), the next settle finds the
    // switch unproven with nothing kept, and removes the record alone.
    for (const auto& temporary : cut_off.temporaries) (void)remove_stale(temporary);
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return sync_folder(folder_of(record));
}

}  // namespace dz
