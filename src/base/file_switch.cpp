#include "base/file_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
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
// inode, modification time in seconds and nanoseconds); a name is the rest of its line.
//
// Earlier forms, still read: the second has the same lines, with temporary files named
// "<target>.tmp" (without the token); the first has the token, one target a line and the end.
constexpr std::string_view kRecordHeader = "dezoruv switch record 3";
constexpr std::string_view kSecondRecordHeader = "dezoruv switch record 2";
constexpr std::string_view kFirstRecordHeader = "dezoruv switch record 1";
constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kDecidingLine = "deciding";
constexpr std::string_view kIntoLine = "into";
constexpr std::string_view kTakeLine = "take";
constexpr std::string_view kEarlierTemporarySuffix = ".tmp";
constexpr std::size_t kTokenDigits = 16;
// Far above the record of any switch the program makes (a line per take).
constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The identity of what `name` names in `folder` (a link is not followed), none when it names
// nothing.
std::optional<FileIdentity> identity_at(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identity_of(info);
}

// Whether a running save holds `file` locked (a switch's record or temporary file).
bool held_by_running_save(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return running;
}

// Removes `name` in `folder` unless a running save holds it; a link goes as a name, never
// followed. False when something stays.
bool remove_unless_held(int folder, const std::string& name) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return true;
        return errno == ELOOP && (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT);
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // The name may have been taken over meanwhile: only the file looked at is removed.
    struct stat held {};
    struct stat named {};
    if (::fstat(file.get(), &held) != 0 || ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(held, named)) {
        return false;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

// Flushes a folder held open; file systems that cannot flush a folder are not an error.
Status sync_open_folder(int folder, const std::filesystem::path& path) {
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        return fail(system_error_text(errno));
    }
    report(DurableStep::SyncFolder, path);
    return Ok{};
}

enum class RecordForm : std::uint8_t { First, Second, Current };

// The deciding file as the record names it: both names relative to the record's folder, or
// absolute.
struct RecordedDeciding {
    FileIdentity identity;
    std::filesystem::path temporary;
    std::filesystem::path target;
};

struct RecordedTake {
    std::filesystem::path target;  // relative to the record's folder
    // Absent in the first form.
    std::optional<FileIdentity> old_file;  // kept aside under the token
    std::optional<FileIdentity> new_file;  // its temporary file, renamed over the target
};

struct SwitchRecord {
    RecordForm form = RecordForm::Current;
    std::string token;
    std::optional<RecordedDeciding> deciding;  // absent in the first form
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
// temporary name beside its target, with the token today and ending in ".tmp" in the second
// form.
bool is_plain_deciding(const RecordedDeciding& deciding, RecordForm form, std::string_view token) {
    if (!is_plain(deciding.temporary, true) || !is_plain(deciding.target, true)) return false;
    if (form == RecordForm::Current) return deciding.temporary == switch_temporary_path(deciding.target, token);
    return deciding.temporary.parent_path() == deciding.target.parent_path() &&
           deciding.temporary.filename().native().ends_with(kEarlierTemporarySuffix) &&
           deciding.temporary != deciding.target;
}

std::optional<SwitchRecord> parse_record_lines(std::span<const std::string_view> lines) {
    SwitchRecord record;
    record.token = std::string(lines[1]);
    if (lines.front() == kFirstRecordHeader) {
        record.form = RecordForm::First;
        for (const std::string_view line : lines.subspan(2, lines.size() - 3)) {
            std::filesystem::path target(line);
            if (!is_plain_relative(target)) return std::nullopt;
            record.takes.push_back({std::move(target), std::nullopt, std::nullopt});
        }
        return record;
    }
    record.form = lines.front() == kRecordHeader ? RecordForm::Current : RecordForm::Second;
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
    if (!is_plain_deciding(deciding, record.form, record.token)) return std::nullopt;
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

// None for a text that is not a whole record of any form.
std::optional<SwitchRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut off inside a line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 3 || lines.back() != kRecordEnd || !is_token(lines[1])) return std::nullopt;
    if (lines.front() != kRecordHeader && lines.front() != kSecondRecordHeader &&
        lines.front() != kFirstRecordHeader) {
        return std::nullopt;
    }
    return parse_record_lines(lines);
}

// The record of a running switch, held open and locked until the switch is over, so that
// neither a settle nor another save takes it for one a crash left.
class HeldRecord {
public:
    // Creates the record exclusively without following a link, writes it and flushes it and its
    // folder: once this returns, a crash leaves a record that names every file kept aside.
    Status create(const std::filesystem::path& path, std::string_view text) {
        path_ = path;
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd_) {
            const int error = errno;
            if (error == EEXIST && held_by_running_save(path_)) return fail("Another save of this file is still running");
            return fail(system_error_text(error));
        }
        // A settle holds its shared lock on a record while it works, a moment only.
        for (int attempt = 0; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
            if (errno != EWOULDBLOCK || attempt == 100) return fail("Another save of this file is still running");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Status written = write_all(fd_.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); !written)
            return written;
        if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
        report(DurableStep::SyncFile, path_);
        if (Status synced = sync_folder(folder_of(path_)); !synced) return synced;
        // A settle that found the fresh record empty, before it was locked, took it for one cut
        // off while it was written and removed it: nothing may be kept aside on its word.
        if (!named_here()) return fail("The project was opened or saved in another window at the same moment");
        return Ok{};
    }

    // Removes the record, when its name still holds the file written here.
    void remove() noexcept {
        if (!fd_) return;
        if (named_here()) ::unlink(path_.c_str());
        fd_.reset();
    }

private:
    bool named_here() const noexcept {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named);
    }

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

// One file of a switch but the last, with every name it needs made before the first rename.
struct SwitchStep {
    ReplaceFile* file = nullptr;
    std::filesystem::path kept;  // where the old target waits; empty when there is none
    bool kept_aside = false;     // the old target is there now
};

// Flushes a folder without allocating; false when it could not.
bool sync_folder_quietly(const std::filesystem::path& folder) noexcept {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && (::fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP);
}

// Undoes a switch on every way out before it switched, a returned error or an exception: every
// old target goes back and every new target that had none goes, the folders are flushed, and
// then the record. Where something cannot go back, the record stays for a settle, and so does
// the deciding temporary file it needs as proof. Allocates nothing.
class SwitchUndo {
public:
    SwitchUndo(std::span<SwitchStep> steps, std::span<const std::filesystem::path> folders, HeldRecord& record,
               ReplaceFile& deciding) noexcept
        : steps_(steps), folders_(folders), record_(record), deciding_(deciding) {}
    SwitchUndo(const SwitchUndo&) = delete;
    SwitchUndo& operator=(const SwitchUndo&) = delete;
    ~SwitchUndo() {
        if (armed_) undo();
    }
    void dismiss() noexcept { armed_ = false; }

private:
    void undo() noexcept {
        // Switched already (an exception on the way out of its rename): a settle finishes it.
        if (deciding_.renamed()) return;
        bool whole = true;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            const char* target = it->file->target().c_str();
            if (it->kept_aside) {
                whole = ::rename(it->kept.c_str(), target) == 0 && whole;
            } else if (it->file->renamed() && ::unlink(target) != 0 && errno != ENOENT) {
                whole = false;
            }
        }
        for (const std::filesystem::path& folder : folders_) whole = sync_folder_quietly(folder) && whole;
        if (whole) {
            record_.remove();
        } else {
            deciding_.keep_temporary();
        }
    }

    std::span<SwitchStep> steps_;
    std::span<const std::filesystem::path> folders_;
    HeldRecord& record_;
    ReplaceFile& deciding_;
    bool armed_ = true;
};

}  // namespace

std::string new_switch_token() {
    std::random_device random;
    const std::uint64_t value = (std::uint64_t{random()} << 32) | std::uint64_t{random()};
    return fmt::format("{:0{}x}", value, kTokenDigits);
}

std::string switch_temporary_suffix(std::string_view token) { return fmt::format(".{}.tmp", token); }

std::filesystem::path switch_temporary_path(const std::filesystem::path& target, std::string_view token) {
    return std::filesystem::path(target.native() + switch_temporary_suffix(token));
}

std::filesystem::path kept_path(const std::filesystem::path& target, std::string_view token) {
    return std::filesystem::path(fmt::format("{}.{}.old", target.native(), token));
}

void remove_stale_switch_temporaries(const std::filesystem::path& target) {
    const std::string prefix = target.filename().native() + ".";
    UniqueFd folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    std::vector<std::string> stale;
    if (DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            // "<target>.tmp" or "<target>.<token>.tmp".
            std::string_view rest(entry->d_name);
            if (!rest.starts_with(prefix)) continue;
            rest.remove_prefix(prefix.size());
            const bool fixed = rest == "tmp";
            const bool tokened = rest.size() == kTokenDigits + kEarlierTemporarySuffix.size() &&
                                 rest.ends_with(kEarlierTemporarySuffix) && is_token(rest.substr(0, kTokenDigits));
            if (fixed || tokened) stale.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    for (const std::string& name : stale) {
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            (void)remove_unless_held(folder.get(), name);
        }
    }
}

Status commit_as_switch(std::span<ReplaceFile* const> files, const std::filesystem::path& record,
                        std::string_view token) {
    if (files.empty()) return Ok{};
    for (ReplaceFile* file : files) {
        if (Status done = file->finish(); !done) return done;
        if (!is_token(token) || file->temporary() != switch_temporary_path(file->target(), token)) {
            return fail(fmt::format("{} is not a file of this save", file->temporary().string()));
        }
    }
    const std::filesystem::path record_folder = folder_of(record);
    const std::span<ReplaceFile* const> kept_files = files.first(files.size() - 1);
    ReplaceFile& deciding = *files.back();

    // Everything the switch names is made here, before its first rename. Only a file is kept
    // aside; anything else in the way fails at the rename as it would without a switch. Each
    // kept target is named in the record by its path below the record's folder, with the
    // identities of its old file and of the new one (each finished file is still open under its
    // temporary name; a rename keeps its identity), and its kept name must name nothing yet.
    std::vector<SwitchStep> steps;
    std::vector<std::filesystem::path> folders;
    SwitchRecord listed;
    listed.token = std::string(token);
    steps.reserve(kept_files.size());
    folders.reserve(kept_files.size());
    listed.takes.reserve(kept_files.size());
    for (ReplaceFile* file : kept_files) {
        const std::filesystem::path& target = file->target();
        steps.push_back({file, {}, false});
        std::filesystem::path folder = target.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
        struct stat old {};
        if (::lstat(target.c_str(), &old) != 0 || S_ISDIR(old.st_mode)) continue;
        std::error_code ec;
        std::filesystem::path relative = std::filesystem::relative(target, record_folder, ec);
        if (ec || !is_plain_relative(relative)) {
            return fail(fmt::format("{} does not lie in the folder of {}", target.string(), record.string()));
        }
        struct stat placed {};
        if (::fstat(file->fd_, &placed) != 0) return fail(system_error_text(errno));
        steps.back().kept = kept_path(target, token);
        if (exists_unfollowed(steps.back().kept)) return fail(system_error_text(EEXIST));
        listed.takes.push_back({std::move(relative), identity_of(old), identity_of(placed)});
    }
    std::string text;
    if (!listed.takes.empty()) {
        struct stat placed {};
        if (::fstat(deciding.fd_, &placed) != 0) return fail(system_error_text(errno));
        auto named = recorded_deciding(deciding, identity_of(placed), record_folder);
        if (!named) return Error{named.error()};
        listed.deciding = std::move(*named);
        text = record_text(listed);
    }

    const std::filesystem::path deciding_folder = deciding.target().parent_path();
    HeldRecord held;
    SwitchUndo undo(steps, folders, held, deciding);
    if (!text.empty()) {
        if (Status created = held.create(record, text); !created) return created;
    }
    for (SwitchStep& step : steps) {
        if (!step.kept.empty()) {
            if (::rename(step.file->target().c_str(), step.kept.c_str()) != 0) return fail(system_error_text(errno));
            step.kept_aside = true;
            report(DurableStep::KeepOld, step.kept);
        }
        if (Status renamed = step.file->rename_into_place(); !renamed) return renamed;
    }
    for (const auto& folder : folders) {
        if (Status synced = sync_folder(folder); !synced) return synced;
    }
    if (Status renamed = deciding.rename_into_place(); !renamed) return renamed;
    undo.dismiss();
    if (Status synced = sync_folder(deciding_folder); !synced) return synced;
    // Switched: the old files are no longer part of anything. Their removal frees their blocks
    // and may take a while; cut off, it is finished by settle_switch from the record.
    for (const SwitchStep& step : steps) {
        if (!step.kept.empty()) ::unlink(step.kept.c_str());
    }
    held.remove();
    return Ok{};
}

namespace {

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
    std::string token;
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
    // A file under a temporary name is the save's only with the identity the record gives it
    // (rewritten since, its modification time tells it apart); the deciding temporary has it
    // whenever the stand is "before". The first form names none.
    if (stand == SwitchStand::Before && record.deciding) {
        for (const RecordedTake& take : record.takes) {
            std::size_t folder = 0;
            std::filesystem::path link;
            if (reach_folder(found, take.target.parent_path(), folder, link) != Reach::Reached) continue;
            const std::string name = take.target.filename().native();
            std::string temporary = current ? switch_temporary_path(name, record.token).native() : name + ".tmp";
            if (identity_at(found.fd(folder), temporary) == *take.new_file) {
                temporaries.push_back({folder, std::move(temporary)});
            }
        }
        temporaries.push_back({*deciding_folder, temporary_name});
    }
    if (stand == SwitchStand::Unproven && !kept.empty()) {
        in_doubt = current ? place.deciding_target : record_folder / target_name;
    }
    found.outcome = Evaluation::Outcome::Settle;
    found.token = record.token;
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
    for (const auto& temporary : found.temporaries) (void)remove_unless_held(found.fd(temporary.folder), temporary.name);
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    return remove_record(found);
}

}  // namespace dz
