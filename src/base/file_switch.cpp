#include "base/file_switch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/replace_file_internal.h"

namespace dz {
namespace {

using namespace replace_file_internal;

// The record's text: the header, the switch's token, one line per kept target (relative to
// the record's folder, "/" between its parts), and the end line that tells a whole record from
// one a crash cut off while it was written.
constexpr std::string_view kRecordHeader = "dezoruv switch record 1";
constexpr std::string_view kRecordEnd = "end";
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

// A path a record may name: relative, below its folder, one line of text.
bool is_plain_relative(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || !path.is_relative() || text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
        return false;
    for (const auto& part : path) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

bool exists_unfollowed(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether a running save holds `file` locked (a switch's deciding temporary or its record).
bool held_by_running_save(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return running;
}

struct SwitchRecord {
    std::string token;
    std::vector<std::filesystem::path> targets;  // relative to the record's folder
};

std::string record_text(const SwitchRecord& record) {
    std::string text = fmt::format("{}\n{}\n", kRecordHeader, record.token);
    for (const auto& target : record.targets) text += target.generic_string() + '\n';
    text += kRecordEnd;
    text += '\n';
    return text;
}

// None for a text that is not a whole record.
std::optional<SwitchRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut off inside a line
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 3 || lines.front() != kRecordHeader || lines.back() != kRecordEnd || !is_token(lines[1]))
        return std::nullopt;
    SwitchRecord record;
    record.token = std::string(lines[1]);
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        std::filesystem::path target(lines[i]);
        if (!is_plain_relative(target)) return std::nullopt;
        record.targets.push_back(std::move(target));
    }
    return record;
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
    HeldRecord() = default;
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;
    ~HeldRecord() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Creates the record exclusively without following a link, writes it and flushes it and its
    // folder: once this returns, a crash leaves a record that names every file kept aside.
    Status create(const std::filesystem::path& path, std::string_view text) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            const int error = errno;
            if (error == EEXIST && held_by_running_save(path)) return fail("Another save of this file is still running");
            return fail(system_error_text(error));
        }
        path_ = path;
        // A settle that looks at the fresh record holds its shared lock for a moment only.
        for (int attempt = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++attempt) {
            if (errno != EWOULDBLOCK || attempt == 100) return fail("Another save of this file is still running");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Status written = write_all(fd_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); !written)
            return written;
        if (::fsync(fd_) != 0) return fail(system_error_text(errno));
        report(DurableStep::SyncFile, path_);
        return sync_folder(folder_of(path_));
    }

    // Removes the record, when its name still holds the file written here.
    void remove() {
        if (fd_ < 0) return;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            ::unlink(path_.c_str());
        }
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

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

    // Only a file is kept aside; anything else in the way fails at the rename as it would
    // without a switch. Each kept target is named in the record by its path below the
    // record's folder, and its kept name must name nothing yet.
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
        listed.targets.push_back(std::move(relative));
    }
    HeldRecord held;
    if (!listed.targets.empty()) {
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
                                                        const std::filesystem::path& record) {
    struct stat recorded {};
    if (::lstat(record.c_str(), &recorded) != 0) {
        if (errno == ENOENT) return std::optional<CutOffSwitch>();
        return fail(system_error_text(errno));
    }
    // Not cut off: a save is switching right now (it holds its deciding temporary file until
    // the switch and its record until the end).
    if (held_by_running_save(deciding_temporary) || held_by_running_save(record)) {
        return std::optional<CutOffSwitch>();
    }
    auto text = read_record_file(record);
    if (!text) return Error{text.error()};
    CutOffSwitch found;
    struct stat info {};
    if (::lstat(deciding_temporary.c_str(), &info) != 0) {
        if (errno != ENOENT) return fail(system_error_text(errno));
        found.switched = true;
    }
    // A record cut off while it was written kept nothing aside: nothing to find.
    const std::optional<SwitchRecord> parsed = parse_record(*text);
    if (!parsed) return std::optional<CutOffSwitch>(std::move(found));
    // The save finished its temporary files before it wrote its record: a file under such a name
    // that was written later is not that save's.
    const auto temporary_of_the_save = [&](const std::filesystem::path& temporary) {
        struct stat file {};
        if (::lstat(temporary.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
        return std::pair(file.st_mtim.tv_sec, file.st_mtim.tv_nsec) <=
               std::pair(recorded.st_mtim.tv_sec, recorded.st_mtim.tv_nsec);
    };
    const std::filesystem::path folder = folder_of(record);
    for (const auto& relative : parsed->targets) {
        std::filesystem::path target = folder / relative;
        std::filesystem::path kept = kept_path(target, parsed->token);
        std::filesystem::path temporary(target.native() + ".tmp");
        if (!found.switched && temporary_of_the_save(temporary)) found.temporaries.push_back(std::move(temporary));
        if (exists_unfollowed(kept)) found.kept.emplace_back(std::move(target), std::move(kept));
    }
    if (!found.switched && temporary_of_the_save(deciding_temporary)) found.temporaries.push_back(deciding_temporary);
    return std::optional<CutOffSwitch>(std::move(found));
}

Status settle_switch(const std::filesystem::path& deciding_temporary, const std::filesystem::path& record) {
    auto found = read_cut_off_switch(deciding_temporary, record);
    if (!found) return Error{found.error()};
    if (!*found) return Ok{};
    const CutOffSwitch& cut_off = **found;
    std::vector<std::filesystem::path> folders;
    for (const auto& [target, kept] : cut_off.kept) {
        const int done = cut_off.switched ? ::unlink(kept.c_str()) : ::rename(kept.c_str(), target.c_str());
        if (done != 0 && errno != ENOENT) return fail(system_error_text(errno));
        std::filesystem::path folder = folder_of(target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    for (const auto& folder : folders) {
        if (Status synced = sync_folder(folder); !synced) return synced;
    }
    // With the old files back for good, the temporary files of an undone switch are of no use
    // (a finished switch lists none). One that a running save holds stays; removed while the
    // record stays (a crash here), the next settle takes the switch for finished and finds
    // nothing kept to remove.
    for (const auto& temporary : cut_off.temporaries) (void)remove_stale(temporary);
    // Settled: the record goes last, so a settle cut off is finished by the next one.
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return sync_folder(folder_of(record));
}

}  // namespace dz
