// The switch of files that must change as one: its names, and the switch itself.
#include "base/file_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file_switch_internal.h"
#include "base/replace_file_internal.h"
#include "base/unique_fd.h"

namespace dz {
namespace {

using namespace file_switch_internal;
using namespace replace_file_internal;

bool exists_unfollowed(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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
    return fd && flush_folder(fd.get());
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

namespace {

// The stale temporary files of the targets named `names` (sorted) in `folder`, by one listing:
// "<target>.tmp" or "<target>.<token>.tmp".
std::vector<std::string> stale_temporaries(int folder, const std::vector<std::string>& names) {
    std::vector<std::string> stale;
    // The listing owns a copy of the descriptor, and closes it however the loop ends.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
    if (!listing && listed >= 0) ::close(listed);
    if (!listing) return stale;
    constexpr std::size_t kTokened = 1 + kTokenDigits;  // ".<token>"
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view base(entry->d_name);
        if (!base.ends_with(kTemporarySuffix)) continue;
        base.remove_suffix(kTemporarySuffix.size());
        const bool tokened = base.size() > kTokened && base[base.size() - kTokened] == '.' &&
                             is_token(base.substr(base.size() - kTokenDigits));
        const bool named = std::binary_search(names.begin(), names.end(), base) ||
                           (tokened && std::binary_search(names.begin(), names.end(),
                                                          base.substr(0, base.size() - kTokened)));
        if (named) stale.emplace_back(entry->d_name);
    }
    return stale;
}

}  // namespace

void remove_stale_switch_temporaries(std::span<const std::filesystem::path> targets,
                                     const std::filesystem::path& record) {
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& target : targets) {
        std::filesystem::path folder = folder_of(target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    for (const std::filesystem::path& path : folders) {
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;
        // A record of that name beside the targets, other than the caller's own, is another
        // save's: the temporary files there may be its proof.
        struct stat beside {};
        struct stat own {};
        if (::fstatat(folder.get(), record.filename().c_str(), &beside, AT_SYMLINK_NOFOLLOW) == 0 &&
            (::lstat(record.c_str(), &own) != 0 || !same_file(beside, own))) {
            continue;
        }
        std::vector<std::string> names;
        for (const std::filesystem::path& target : targets) {
            if (folder_of(target) == path) names.push_back(target.filename().native());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : stale_temporaries(folder.get(), names)) {
            struct stat info {};
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
                (void)remove_stale_at(folder.get(), name.c_str());
            }
        }
    }
}

Status commit_as_switch(std::span<ReplaceFile* const> files, const std::filesystem::path& record,
                        std::string_view token) {
    if (files.empty()) return Ok{};
    if (!is_token(token)) return fail(fmt::format("{} is no token of a save", token));
    for (ReplaceFile* file : files) {
        if (Status done = file->finish(); !done) return done;
        if (file->temporary() != switch_temporary_path(file->target(), token)) {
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

}  // namespace dz
