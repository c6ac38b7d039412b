// The switch of files that must change as one: its names, and the switch itself.
#include "file_switch/file_switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "file_switch/file_switch_internal.h"
#include "file_switch/switch_lock.h"
#include "base/unique_fd.h"

namespace dz {
namespace {

using namespace file_switch_internal;

// The record of a running switch, held open and locked until the switch is over, so that
// neither a settle nor another save takes it for one a crash left.
class HeldRecord {
public:
    // Creates the record exclusively without following a link, writes it and flushes it and its
    // folder: once this returns, a crash leaves a record that names every file kept aside.
    Status create(int folder, const std::filesystem::path& folder_path, const std::string& name,
                  std::string_view text) {
        folder_ = folder;
        name_ = name;
        const std::filesystem::path path = folder_path / name;
        fd_.reset(::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd_) {
            const int error = errno;
            if (error == EEXIST && held_by_running_save(folder_, name_)) {
                return fail("Another save of this file is still running");
            }
            return fail(system_error_text(error));
        }
        // A settle holds its shared lock on a record while it works, a moment only. A file system
        // without locks keeps none: the record is then written as a lone window writes it.
        for (int attempt = 0;; ++attempt) {
            const LockTry locked = try_lock(fd_.get(), LockMode::Exclusive);
            if (locked != LockTry::Busy) break;
            if (attempt == 100) return fail("Another save of this file is still running");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        if (Status written = write_fully(fd_.get(), bytes, text.size()); !written) return written;
        if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
        report_durable_step(DurableStep::SyncFile, path);
        if (Status synced = sync_held_folder(folder_, folder_path); !synced) return synced;
        // A settle that found the fresh record empty, before it was locked, took it for one cut
        // off while it was written and removed it: nothing may be kept aside on its word.
        if (!named_here()) return fail("The project was opened or saved in another window at the same moment");
        return Ok{};
    }

    // Removes the record, when its name still holds the file written here.
    void remove() noexcept {
        if (!fd_) return;
        if (named_here()) ::unlinkat(folder_, name_.c_str(), 0);
        fd_.reset();
    }

private:
    bool named_here() const noexcept {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd_.get(), &held) == 0 && ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               same_file(held, named);
    }

    UniqueFd fd_;      // open and locked while the switch runs
    int folder_ = -1;  // the caller's, held for as long as the switch runs
    std::string name_;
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

// A finished file of the switch as the record names it: the content summed while it was written,
// and its identity.
Result<RecordedFile> recorded_file(const ReplaceFile& file) {
    struct stat placed {};
    if (::fstat(file.descriptor(), &placed) != 0) return fail(system_error_text(errno));
    return RecordedFile{identity_of(placed), file.content()};
}

// The file the deciding file replaces, when it is a regular file: read once, as a copy of it
// would be read (a project file is small). None when nothing, or no regular file, is there.
Result<std::optional<RecordedFile>> recorded_old_file(int folder, const std::string& name) {
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat old {};
    if (!fd || ::fstat(fd.get(), &old) != 0 || !S_ISREG(old.st_mode)) return std::optional<RecordedFile>();
    auto content = sum_file(fd.get());
    if (!content) return Error{content.error()};
    return std::optional<RecordedFile>(RecordedFile{identity_of(old), *content});
}

// What the old entry in a target's place holds, as the record names it: the checksum of a regular
// file's bytes, remembered from when this process wrote it or read it whole (a save keeps aside
// the takes it wrote or read before), else read now, only when it has no holes (a file of terabytes
// of holes costs nothing to ship and hours to read); or of a link's text. None for anything else,
// and for a file that cannot be read whole: the record then proves none of its bytes.
std::optional<ContentDigest> old_entry_digest(int folder, const std::string& name, const struct stat& old) {
    const auto size = static_cast<std::uint64_t>(old.st_size);
    if (S_ISLNK(old.st_mode)) return link_text_digest(folder, name, size);
    if (!S_ISREG(old.st_mode)) return std::nullopt;
    if (auto known = remembered_content(old)) return known->digest;
    const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(opened, old) || opened.st_size != old.st_size ||
        !has_no_holes(fd.get(), size)) {
        return std::nullopt;
    }
    auto content = sum_file(fd.get());
    if (!content || content->size != size) return std::nullopt;
    return content->digest;
}

// The deciding file as the record names it: the last file of the switch, by its temporary name
// and its target, with its new file and the old one it replaces.
Result<RecordedDeciding> recorded_deciding(const ReplaceFile& last, const std::filesystem::path& folder) {
    auto file = recorded_file(last);
    if (!file) return Error{file.error()};
    auto old_file = recorded_old_file(last.folder(), last.name());
    if (!old_file) return Error{old_file.error()};
    auto temporary = recorded_name(last.temporary(), folder);
    if (!temporary) return Error{temporary.error()};
    auto target = recorded_name(last.target(), folder);
    if (!target) return Error{target.error()};
    return RecordedDeciding{*file, std::move(*temporary), std::move(*target), *old_file};
}

// One file of a switch but the last, with every name it needs made before the first rename.
struct SwitchStep {
    ReplaceFile* file = nullptr;
    std::string kept;         // where the old entry waits, in the file's folder; empty when there is none
    std::filesystem::path kept_path;  // the same, named for the observer
    bool kept_aside = false;  // the old entry is there now
    struct stat old {};       // the old entry as it was found in the target's place
};

// A folder the switch flushes before it switches.
struct SwitchFolder {
    int fd = -1;  // a file's, held by it
    std::filesystem::path path;
};

// Undoes a switch on every way out before it switched, a returned error or an exception: every
// old target goes back and every new target that had none goes, the folders are flushed, and
// then the record and its copies. Where something cannot go back, they stay for a settle, and so
// does the deciding temporary file they need as proof. A first save (its deciding file replaced
// nothing) is undone also after its deciding rename, until that is flushed: the deciding file goes
// back to its temporary name first, flushed, and the rest goes as before. Allocates nothing.
class SwitchUndo {
public:
    SwitchUndo(std::span<SwitchStep> steps, std::span<const SwitchFolder> folders, std::span<HeldRecord> records,
               ReplaceFile& deciding) noexcept
        : steps_(steps), folders_(folders), records_(records), deciding_(deciding) {}
    SwitchUndo(const SwitchUndo&) = delete;
    SwitchUndo& operator=(const SwitchUndo&) = delete;
    ~SwitchUndo() {
        if (armed_) undo();
    }
    void dismiss() noexcept { armed_ = false; }
    // The temporary file `name` in `folder` whose rename failed: it stays beside its target while the
    // record names it, and goes with the record once the undo brought the old version back whole.
    void failed_at(int folder, std::string name) noexcept {
        failed_folder_ = folder;
        failed_name_ = std::move(name);
    }
    // The deciding file of a first save took its name: until dismissed, the undo renames it back to
    // `temporary` first.
    void switched_first(std::string temporary) noexcept { back_name_ = std::move(temporary); }

private:
    void undo() noexcept {
        if (deciding_.renamed()) {
            // Switched, with a file replaced (or an exception on the way out of its rename): a settle
            // finishes it.
            if (back_name_.empty()) return;
            const int folder = deciding_.folder();
            if (::renameat(folder, deciding_.name().c_str(), folder, back_name_.c_str()) != 0 || !flush_folder(folder)) {
                return;
            }
            failed_at(folder, std::move(back_name_));
        }
        bool whole = true;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            const int folder = it->file->folder();
            const char* target = it->file->name().c_str();
            if (it->kept_aside) {
                whole = ::renameat(folder, it->kept.c_str(), folder, target) == 0 && whole;
            } else if (it->file->renamed() && ::unlinkat(folder, target, 0) != 0 && errno != ENOENT) {
                whole = false;
            }
        }
        for (const SwitchFolder& folder : folders_) whole = flush_folder(folder.fd) && whole;
        if (whole) {
            if (failed_folder_ >= 0) ::unlinkat(failed_folder_, failed_name_.c_str(), 0);
            for (auto it = records_.rbegin(); it != records_.rend(); ++it) it->remove();
        } else {
            deciding_.keep_temporary();
        }
    }

    std::span<SwitchStep> steps_;
    std::span<const SwitchFolder> folders_;
    std::span<HeldRecord> records_;
    ReplaceFile& deciding_;
    bool armed_ = true;
    int failed_folder_ = -1;
    std::string failed_name_;
    std::string back_name_;
};

}  // namespace

std::string new_switch_token() {
    std::random_device random;
    const std::uint64_t value = (std::uint64_t{random()} << 32) | std::uint64_t{random()};
    return fmt::format("{:0{}x}", value, kTokenDigits);
}

static_assert(kSwitchNameBytes == 1 + kTokenDigits + kTemporarySuffix.size() &&
              kKeptSuffix.size() == kTemporarySuffix.size());

std::string switch_temporary_suffix(std::string_view token) { return fmt::format(".{}.tmp", token); }

std::filesystem::path switch_temporary_path(const std::filesystem::path& target, std::string_view token) {
    return std::filesystem::path(target.native() + switch_temporary_suffix(token));
}

std::filesystem::path kept_path(const std::filesystem::path& target, std::string_view token) {
    return std::filesystem::path(fmt::format("{}.{}.old", target.native(), token));
}

LiveSwitchTokens live_switch_tokens(std::span<const HeldFolder* const> folders, std::string_view fixed,
                                    std::string_view record_ending) {
    LiveSwitchTokens live;
    for (const HeldFolder* folder : folders) {
        RecordsIn records = records_in(folder->fd.get(), fixed, record_ending, -1);
        live.any_record = live.any_record || records.any;
        for (std::string& token : records.tokens) live.tokens.insert(std::move(token));
        (void)list_names(folder->fd.get(), [&](std::string_view name) {
            if (const auto token = token_in_name(name, kKeptSuffix)) live.tokens.emplace(*token);
        });
    }
    return live;
}

bool holds_switch_entries(int folder, const std::function<bool(std::string_view)>& is_target) {
    bool found = false;
    (void)list_names(folder, [&](std::string_view name) {
        found = found || switch_entry_name(name, kTemporarySuffix, is_target) ||
                switch_entry_name(name, kKeptSuffix, is_target);
    });
    return found;
}

std::vector<std::string> left_switch_temporaries(int folder, std::string_view target) {
    std::vector<std::pair<std::int64_t, std::string>> found;  // (modified, name)
    (void)list_names(folder, [&](std::string_view name) {
        const auto token = token_in_name(name, kTemporarySuffix);
        if (!token || name != switch_temporary_path(target, *token).native()) return;
        struct stat info {};
        const std::string named(name);
        // A running save's file is no leftover: a way out never names it.
        if (::fstatat(folder, named.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size == 0 || held_by_running_save(folder, named)) {
            return;
        }
        found.emplace_back(std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec, named);
    });
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> names;
    for (auto& [modified, name] : found) names.push_back(std::move(name));
    return names;
}

Status commit_as_switch(std::span<ReplaceFile* const> files, const HeldFolder& record_folder,
                        const std::string& record_name, std::string_view token, SwitchLock* lock) {
    if (files.empty()) return Ok{};
    if (!is_token(token)) return fail(fmt::format("{} is no token of a save", token));
    for (ReplaceFile* file : files) {
        if (Status done = file->finish(); !done) return done;
        if (file->temporary() != switch_temporary_path(file->target(), token)) {
            return fail(fmt::format("{} is not a file of this save", file->temporary().string()));
        }
    }
    // From here until the switch is over no other window reads or changes the project's names.
    SwitchLock own;
    if (!lock) {
        auto made = SwitchLock::of(record_folder, LockPurpose::Save);
        if (!made) return Error{made.error()};
        own = std::move(*made);
        lock = &own;
    }
    if (Status locked = lock->acquire(LockMode::Exclusive); !locked) return locked;
    const std::span<ReplaceFile* const> made_files = files.first(files.size() - 1);
    ReplaceFile& deciding = *files.back();

    // Everything the switch names is made here, before its first rename. Each target is named in
    // the record by its path below the record's folder, with its new file (each finished file is
    // still open under its temporary name; a rename keeps its identity, and every copy its
    // content) and with what is in its place now, which is kept aside: a file, or a link, a FIFO
    // or a socket that a stranger put there, moved as it is and never followed, and named by what
    // it holds (old_entry_digest). Its kept name must name nothing yet.
    std::vector<SwitchStep> steps;
    std::vector<SwitchFolder> folders;
    std::set<FolderKey> folder_keys;  // those of `folders`, each taken once
    SwitchRecord listed;
    listed.token = std::string(token);
    steps.reserve(made_files.size());
    folders.reserve(made_files.size());
    listed.takes.reserve(made_files.size());
    for (ReplaceFile* file : made_files) {
        const std::filesystem::path relative = file->target().lexically_relative(record_folder.path);
        const Result<bool> below = is_plain_relative(relative)
                                       ? lies_below(record_folder, relative.parent_path(), file->folder())
                                       : Result<bool>(false);
        if (!below) return Error{below.error()};
        if (!*below) {
            return fail(fmt::format("{} does not lie in the folder of {}", file->target().string(),
                                    (record_folder.path / record_name).string()));
        }
        steps.push_back({file, {}, {}, false, {}});
        // A folder whose key cannot be told is one of its own, as no other is the same as it.
        const std::optional<FolderKey> key = folder_key(file->folder());
        if (!key || folder_keys.insert(*key).second) folders.push_back({file->folder(), file->target().parent_path()});
        auto placed = recorded_file(*file);
        if (!placed) return Error{placed.error()};
        struct stat& old = steps.back().old;
        if (::fstatat(file->folder(), file->name().c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fail(system_error_text(errno));
            listed.takes.push_back({relative, std::nullopt, *placed});
            continue;
        }
        const EntryKind kind = entry_kind_of(old.st_mode);
        if (kind == EntryKind::Folder) return fail(fmt::format("{} is a folder", file->target().string()));
        steps.back().kept = kept_path(file->name(), token).native();
        steps.back().kept_path = kept_path(file->target(), token);
        if (entry_kind(file->folder(), steps.back().kept) != EntryKind::Missing) return fail(system_error_text(EEXIST));
        listed.takes.push_back({relative,
                                RecordedEntry{identity_of(old), kind, static_cast<std::uint64_t>(old.st_size),
                                              old_entry_digest(file->folder(), file->name(), old)},
                                *placed});
    }
    std::string text;
    if (!listed.takes.empty()) {
        auto named = recorded_deciding(deciding, record_folder.path);
        if (!named) return Error{named.error()};
        listed.deciding = std::move(*named);
        text = record_text(listed);
    }

    // The record lies beside the deciding file's target as the caller named it, and a copy of it
    // in every other folder that holds a target: a folder of takes moved without the record
    // still holds what proves them.
    std::vector<HeldRecord> held(text.empty() ? 0 : 1 + folders.size());
    std::size_t records = 0;
    const std::filesystem::path deciding_folder = deciding.target().parent_path();
    SwitchUndo undo(steps, folders, std::span<HeldRecord>(held), deciding);
    if (!text.empty()) {
        if (Status created = held[records++].create(record_folder.fd.get(), record_folder.path, record_name, text);
            !created) {
            return created;
        }
        for (const SwitchFolder& folder : folders) {
            if (same_folder(folder.fd, record_folder.fd.get())) continue;
            if (Status created = held[records++].create(folder.fd, folder.path, record_name, text); !created) {
                return created;
            }
        }
    }
    for (SwitchStep& step : steps) {
        const int folder = step.file->folder();
        if (!step.kept.empty()) {
            if (::renameat(folder, step.file->name().c_str(), folder, step.kept.c_str()) != 0) {
                return fail(system_error_text(errno));
            }
            step.kept_aside = true;
            report_durable_step(DurableStep::KeepOld, step.kept_path);
        }
        std::string temporary = step.file->temporary_name();
        if (Status renamed = step.file->rename_into_place(); !renamed) {
            undo.failed_at(folder, std::move(temporary));
            return renamed;
        }
    }
    for (const SwitchFolder& folder : folders) {
        if (Status synced = sync_held_folder(folder.fd, folder.path); !synced) return synced;
    }
    // A first save: nothing lies where the deciding file goes, and the switch can still be undone
    // after its rename.
    const bool first = entry_kind(deciding.folder(), deciding.name()) == EntryKind::Missing;
    std::string temporary = deciding.temporary_name();
    if (Status renamed = deciding.rename_into_place(); !renamed) {
        undo.failed_at(deciding.folder(), std::move(temporary));
        return renamed;
    }
    if (!first) undo.dismiss();
    undo.switched_first(std::move(temporary));
    if (Status synced = sync_held_folder(deciding.folder(), deciding_folder); !synced) return synced;
    undo.dismiss();
    // Switched: the old entries are no longer part of anything. Their removal frees their blocks
    // and may take a while (a file system mounted to discard what it frees waits for the disk on
    // every file), so they go from several threads at once; cut off, it is finished by
    // settle_switch from the record. What this process remembered of their contents goes with
    // them (else a save over the same takes again and again fills that memory with files that
    // are gone, until it is cleared and the next save reads its takes again). The record beside
    // the deciding file goes last, and only once every old entry is gone: one the system would not
    // remove stays named by the record, and the next open or save finishes the switch (an old entry
    // without its record would keep the project from opening).
    std::atomic<bool> all_gone{true};
    const auto kept_aside = [](const SwitchStep& step) { return !step.kept.empty(); };
    if (std::any_of(steps.begin(), steps.end(), kept_aside)) {
        spread_over_threads(steps.size(), 1, [&steps, &all_gone](std::size_t i) {
            const SwitchStep& step = steps[i];
            if (step.kept.empty()) return;
            if (::unlinkat(step.file->folder(), step.kept.c_str(), 0) != 0 && errno != ENOENT) {
                all_gone.store(false, std::memory_order_relaxed);
            }
            forget_content(step.old);
        });
    }
    if (!all_gone.load()) return Ok{};
    for (auto it = held.rbegin(); it != held.rend(); ++it) it->remove();
    return Ok{};
}

}  // namespace dz
