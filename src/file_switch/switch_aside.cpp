// Setting files aside: the folders of what settles and saves take out of the way without removing
// it ("Recovered after a crash/<stem> <date> <time>/"), what stays where a mount lies between, the
// flushes of the folders a round of changes touched, and the next save's sweep of what switches cut
// off before their record left.
//
// What it costs: a file set aside is one rename. Each folder made for a record or a save is named
// without trying the names taken before it, each folder below it is made once, and each folder a
// round touched is flushed once, after all its renames: a settle or a save that sets thousands of
// files aside costs thousands of renames and as many flushes as folders it touched. The folders it
// makes are held open a bounded number at a time: a batch is let go of, each flushed by its name
// when the round ends.
//
// Index of this file:
// [SECTION] Names and renames
// [SECTION] Flushing the folders a round touched
// [SECTION] Mounts, and what stays where one lies between
// [SECTION] The folders of what is set aside
// [SECTION] The sweep of what switches cut off before their record left
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"

namespace dz {
namespace file_switch_internal {

//-------------------------------------------------------------------------------------------------
// [SECTION] Names and renames
//-------------------------------------------------------------------------------------------------

std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[32] = "";
    if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local) == 0) {
        return fmt::format("{}", static_cast<long long>(now));
    }
    return text;
}

int rename_entry_over_nothing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name) {
    if (::renameat2(from_folder, from_name.c_str(), to_folder, to_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot refuse to replace: looked at just before.
    if (entry_kind(to_folder, to_name) != EntryKind::Missing) return EEXIST;
    if (::renameat(from_folder, from_name.c_str(), to_folder, to_name.c_str()) != 0) return errno;
    return 0;
}

Status rename_over_nothing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name) {
    const int error = rename_entry_over_nothing(from_folder, from_name, to_folder, to_name);
    if (error != 0) return fail(system_error_text(error));
    return Ok{};
}

std::filesystem::path unique_aside_name(AsideNames& names, const std::filesystem::path& name) {
    if (names.used.insert(name.native()).second) return name;
    const auto [known, fresh] = names.numbered.try_emplace(name.native());
    AsideNames::Numbered& numbered = known->second;
    if (fresh) {
        numbered.before = (name.parent_path() / name.stem()).native() + " (";
        numbered.after = ")" + name.extension().native();
    }
    // Every number below the one this name tries first is taken already: names are never given back.
    for (int& n = numbered.next;; ++n) {
        std::string as = numbered.before + std::to_string(n) + numbered.after;
        if (names.used.insert(as).second) {
            ++n;
            return std::filesystem::path(std::move(as));
        }
    }
}

std::string set_aside_folder_refusal(const std::filesystem::path& folder, EntryKind kind) {
    return fmt::format("\"{}\" is {}, not a folder, so nothing can be set aside in it: move it out of the project "
                       "folder (a folder of that name is made anew)",
                       folder.string(), entry_kind_text(kind));
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Flushing the folders a round touched
//-------------------------------------------------------------------------------------------------

void FolderFlushes::add(int folder, const std::filesystem::path& path) {
    if (held_.contains(folder) || (!named_.empty() && named_.contains(path.native()))) return;
    held_.emplace(folder, folders_.size());
    folders_.push_back({folder, {}, path});
}

void FolderFlushes::reopen_at_flush(int folder, int base, std::string name) {
    const auto held = held_.find(folder);
    if (held == held_.end()) return;
    Pending& pending = folders_[held->second];
    pending.folder = base;
    pending.name = std::move(name);
    named_.insert(pending.path.native());
    held_.erase(held);
}

void spread_over_threads(std::size_t count, std::size_t per_thread,
                         const std::function<void(std::size_t)>& work) noexcept {
    // Past this many waits at once, more threads only cost.
    constexpr std::size_t kThreads = 16;
    std::atomic<std::size_t> next{0};
    const auto do_some = [&]() noexcept {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> threads;
    const std::size_t wanted = std::min(kThreads, count / std::max<std::size_t>(per_thread, 1));
    try {
        threads.reserve(wanted);
        for (std::size_t t = 1; t < wanted; ++t) threads.emplace_back(do_some);
    } catch (const std::exception&) {
        // No more threads (no memory, or the system's limit): those made and this one do them all.
    }
    do_some();
    for (std::thread& thread : threads) thread.join();
}

Status FolderFlushes::flush() {
    // Up to this many folders for each thread: a few flushes waiting at once let the file system
    // commit them together.
    constexpr std::size_t kFoldersForAThread = 16;
    std::vector<int> errors(folders_.size(), 0);
    // Each thread holds at most one folder open of its own at a time: one its holder let go of.
    spread_over_threads(folders_.size(), kFoldersForAThread, [&](std::size_t i) {
        const Pending& pending = folders_[i];
        if (pending.name.empty()) {
            if (!flush_folder(pending.folder)) errors[i] = errno;
            return;
        }
        const UniqueFd again(
            ::openat(pending.folder, pending.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!again || !flush_folder(again.get())) errors[i] = errno;
    });
    // Each flush is told on this thread, in order, as the observer of durable steps expects.
    Status done = Ok{};
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        if (errors[i] == 0) {
            report_durable_step(DurableStep::SyncFolder, folders_[i].path);
        } else if (done) {
            done = fail(system_error_text(errors[i]));
        }
    }
    folders_.clear();
    held_.clear();
    named_.clear();
    return done;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Mounts, and what stays where one lies between
//-------------------------------------------------------------------------------------------------

namespace {

// Where the entry `name` in `folder` ("" for the folder itself) lies, as a rename sees it: its
// mount, where the system tells it, and its device.
struct MountPlace {
    std::optional<std::uint64_t> mount;
    std::uint64_t device = 0;
};

std::optional<MountPlace> mount_place(int folder, const char* name) {
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_MNT_ID, &info) != 0) return std::nullopt;
    MountPlace place;
    place.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
    if ((info.stx_mask & STATX_MNT_ID) != 0) place.mount = info.stx_mnt_id;
    return place;
}

bool crosses(const MountPlace& a, const MountPlace& b) {
    if (a.device != b.device) return true;
    return a.mount && b.mount && *a.mount != *b.mount;
}

}  // namespace

Result<std::string> leave_in_place(int folder, const std::filesystem::path& path, const std::string& name,
                                   FolderFlushes& flushes) {
    if (name.ends_with(kTemporarySuffix)) return name;
    std::string_view target = name;
    if (const auto token = token_in_name(name, kKeptSuffix)) {
        target.remove_suffix(1 + token->size() + kKeptSuffix.size());
    }
    std::string left = switch_temporary_path(std::string(target), new_switch_token()).native();
    if (Status renamed = rename_over_nothing(folder, name, folder, left); !renamed) return Error{renamed.error()};
    report_durable_step(DurableStep::SetAside, path / left);
    flushes.add(folder, path);
    return left;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The folders of what is set aside
//-------------------------------------------------------------------------------------------------

// A folder made for one record or save, and the folders made below it, by their path there. Each
// is held open from when it is needed until a batch lets go of it (its descriptor closed, its path
// kept, its flush left to be made by its name); one let go of is held again by its name when it is
// needed again, never made again.
struct AsideFolders::Made {
    HeldFolder folder;
    std::map<std::filesystem::path, HeldFolder> below;
};

namespace {

// At most this many descriptors of folders made for records or saves, and of folders below them,
// are held at once: far below a desktop's limit of open files (1,024).
constexpr std::size_t kHeldAtOnce = 256;

}  // namespace

AsideFolders::AsideFolders(HeldFolder root, std::string name) : root_(std::move(root)), name_(std::move(name)) {}

AsideFolders::~AsideFolders() = default;

bool AsideFolders::reaches(int folder) {
    if (const auto known = reaches_.find(folder); known != reaches_.end()) return known->second;
    // Where it is not there yet, it is made in the project's folder.
    std::optional<MountPlace> aside = mount_place(root_.fd.get(), name_.c_str());
    if (!aside) aside = mount_place(root_.fd.get(), "");
    const std::optional<MountPlace> from = mount_place(folder, "");
    const bool reached = !aside || !from || !crosses(*from, *aside);
    reaches_.emplace(folder, reached);
    return reached;
}

Status AsideFolders::hold(FolderFlushes& flushes) {
    if (aside_) return Ok{};
    // Checked before anything changes: the folder of what is set aside must be a folder of the
    // project's own.
    const EntryKind kind = entry_kind(root_.fd.get(), name_);
    if (kind != EntryKind::Missing && kind != EntryKind::Folder) {
        return fail(set_aside_folder_refusal(root_.path / name_, kind));
    }
    if (::mkdirat(root_.fd.get(), name_.c_str(), 0777) == 0) {
        flushes.add(root_.fd.get(), root_.path);
    } else if (errno != EEXIST) {
        return fail(system_error_text(errno));
    }
    auto held = hold_subfolder(root_, name_);
    if (!held) return Error{held.error()};
    aside_ = std::move(*held);
    return Ok{};
}

void AsideFolders::make_room(FolderFlushes& flushes) {
    if (held_ < kHeldAtOnce) return;
    const int aside = aside_->fd.get();
    for (const std::size_t index : held_made_) {
        Made& made = *made_[index];
        const std::string name = made.folder.path.filename().native();
        if (made.folder.fd) flushes.reopen_at_flush(made.folder.fd.get(), aside, name);
        made.folder.fd.reset();
        for (auto& [path, below] : made.below) {
            if (below.fd) flushes.reopen_at_flush(below.fd.get(), aside, (std::filesystem::path(name) / path).native());
            below.fd.reset();
        }
    }
    held_made_.clear();
    held_ = 0;
}

Result<AsideFolders::Made*> AsideFolders::held(std::size_t folder, FolderFlushes& flushes) {
    make_room(flushes);
    Made& made = *made_[folder];
    if (!made.folder.fd) {
        auto again = hold_subfolder(*aside_, made.folder.path.filename().native());
        if (!again) return Error{again.error()};
        made.folder.fd = std::move(again->fd);
        ++held_;
        held_made_.push_back(folder);
    }
    return &made;
}

Result<std::size_t> AsideFolders::make(const std::string& stem, FolderFlushes& flushes) {
    if (Status held = hold(flushes); !held) return Error{held.error()};
    make_room(flushes);
    const int at = aside_->fd.get();
    const std::string base = fmt::format("{} {}", stem, time_stamp());
    const auto [known, fresh] = next_number_.try_emplace(base, 1);
    int& number = known->second;
    bool listed = !fresh;
    // Past the highest number a listing found, a name is taken only by a save or settle running meanwhile.
    constexpr int kTakenMeanwhile = 1000;
    for (int tries = 0;; ++tries) {
        const std::string name = number == 1 ? base : fmt::format("{} {}", base, number);
        if (::mkdirat(at, name.c_str(), 0777) == 0) {
            ++number;
            flushes.add(at, aside_->path);
            auto folder = hold_subfolder(*aside_, name);
            if (!folder) return Error{folder.error()};
            made_.push_back(std::make_unique<Made>(Made{std::move(*folder), {}}));
            ++held_;
            held_made_.push_back(made_.size() - 1);
            return made_.size() - 1;
        }
        if (errno != EEXIST || tries == kTakenMeanwhile) return fail(system_error_text(errno));
        if (listed) {
            ++number;
            continue;
        }
        // Taken: folders of an earlier settle or save in the same second. One listing tells the highest
        // number taken; the next folder has the one after it.
        listed = true;
        int highest = 1;
        const std::string numbered = base + " ";
        (void)list_names(at, [&](std::string_view entry) {
            if (!entry.starts_with(numbered) || entry.size() == numbered.size() || entry[numbered.size()] == '0') return;
            const std::string_view digits = entry.substr(numbered.size());
            int taken = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), taken);
            if (error == std::errc() && end == digits.data() + digits.size()) highest = std::max(highest, taken);
        });
        number = highest + 1;
    }
}

const std::filesystem::path& AsideFolders::made_path(std::size_t folder) const { return made_[folder]->folder.path; }

Result<const HeldFolder*> AsideFolders::hold_made(std::size_t folder, FolderFlushes& flushes) {
    auto made = held(folder, flushes);
    if (!made) return Error{made.error()};
    return &(*made)->folder;
}

Result<bool> AsideFolders::move(int from_folder, const std::string& from_name, std::size_t folder,
                                const std::filesystem::path& as, FolderFlushes& flushes) {
    auto held_folder = held(folder, flushes);
    if (!held_folder) return Error{held_folder.error()};
    Made& made = **held_folder;
    const HeldFolder* at = &made.folder;
    std::filesystem::path walked;
    for (const auto& part : as.parent_path()) {
        walked /= part;
        const auto [known, fresh] = made.below.try_emplace(walked);
        if (fresh) {
            if (::mkdirat(at->fd.get(), part.c_str(), 0777) == 0) {
                flushes.add(at->fd.get(), at->path);
            } else if (errno != EEXIST) {
                const int error = errno;
                made.below.erase(known);
                return fail(system_error_text(error));
            }
        }
        if (!known->second.fd) {
            // Made (or found) before: held again by its name, where a batch let go of it.
            auto below = hold_subfolder(*at, part.native());
            if (!below) {
                if (fresh) made.below.erase(known);
                return Error{below.error()};
            }
            known->second = std::move(*below);
            ++held_;
        }
        at = &known->second;
    }
    const std::string name = as.filename().native();
    const int error = rename_entry_over_nothing(from_folder, from_name, at->fd.get(), name);
    // A mount between them, which the look at the mounts could not tell: nothing moved.
    if (error == EXDEV) return false;
    if (error != 0) return fail(system_error_text(error));
    report_durable_step(DurableStep::SetAside, at->path / name);
    flushes.add(at->fd.get(), at->path);
    return true;
}

}  // namespace file_switch_internal

using namespace file_switch_internal;

std::string stayed_files_text(const std::vector<std::filesystem::path>& stayed, bool opens_sentence) {
    if (stayed.empty()) return {};
    // A long path is held whole; past a few, how many more.
    constexpr std::size_t kNamed = 5;
    const std::size_t named = stayed.size() <= kNamed + 1 ? stayed.size() : kNamed;
    std::string files;
    for (std::size_t i = 0; i < named; ++i) {
        files += i == 0 ? "" : i + 1 == stayed.size() ? " and " : ", ";
        files += fmt::format("\"{}\"", stayed[i].string());
    }
    if (named < stayed.size()) files += fmt::format(" and {} more beside them", stayed.size() - named);
    return fmt::format("{} files of saves a crash cut off stayed where they are, as the system would not move them into "
                       "\"{}\" (it lies on another disk or mount than they do): {}",
                       opens_sentence ? "These" : "these", kSetAsideFolder, files);
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The sweep of what switches cut off before their record left
//-------------------------------------------------------------------------------------------------

namespace {

// `name` in `folder` opened and held shared (so that no save takes it meanwhile), where it is what a
// save that no longer runs left; else nothing. It is not where a running save holds it, nor where the
// file system keeps no locks, as a running save's file cannot be told from a crash's there: such a
// file stays, and nothing is said of it.
UniqueFd left_by_no_running_save(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && running_save_on(fd.get()) != RunningSave::None) fd.reset();
    return fd;
}

}  // namespace

// The folder of one save's leftovers (its number among the folders made), and the names given there
// so far.
struct SwitchLeftovers::SaveFolder {
    std::size_t folder = 0;
    AsideNames names;
};

SwitchLeftovers::SwitchLeftovers(const HeldFolder& root, std::string set_aside_folder, std::string stem)
    : root_(root), set_aside_folder_(std::move(set_aside_folder)), stem_(std::move(stem)) {}

SwitchLeftovers::~SwitchLeftovers() = default;

Status SwitchLeftovers::sweep(const HeldFolder& folder, const std::filesystem::path& below,
                              const std::function<bool(std::string_view)>& is_target, const LiveSwitchTokens& live) {
    struct Leftover {
        std::string name;
        std::string token;   // empty for the fixed name of earlier versions
        std::string target;  // the name it would have taken
    };
    std::vector<Leftover> found;
    Status listed = list_names(folder.fd.get(), [&](std::string_view name) {
        if (const auto entry = switch_entry_name(name, kTemporarySuffix, is_target)) {
            found.push_back({std::string(name), std::string(entry->token), std::string(entry->target)});
        }
    });
    if (!listed) return listed;
    std::vector<std::pair<Leftover, bool>> swept;  // each with whether it holds anything
    for (Leftover& leftover : found) {
        const bool needed = leftover.token.empty() ? live.any_record : live.tokens.contains(leftover.token);
        struct stat info {};
        if (needed || ::fstatat(folder.fd.get(), leftover.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        swept.emplace_back(std::move(leftover), info.st_size != 0);
    }
    if (swept.empty()) return Ok{};
    if (!aside_) {
        auto root = hold_again(root_);
        if (!root) return Error{root.error()};
        aside_ = std::make_unique<AsideFolders>(std::move(*root), set_aside_folder_);
    }
    // A whole file is moved only where a rename moves it whole, without a copy; where a mount lies
    // between (another disk, a bind mount, a mount point), it stays where it is, and is said.
    const bool reached = aside_->reaches(folder.fd.get());
    FolderFlushes flushes;
    // Held before anything changes: the folder of what is set aside must be a folder of the project's own.
    // Not made for a running save's files alone.
    const bool any_whole = std::any_of(swept.begin(), swept.end(), [&](const auto& each) {
        return each.second && left_by_no_running_save(folder.fd.get(), each.first.name);
    });
    if (reached && any_whole) {
        if (Status held = aside_->hold(flushes); !held) return held;
    }
    const auto sweep_all = [&]() -> Status {
        for (const auto& [leftover, whole] : swept) {
            // A running save's file stays, and every file where the file system keeps no locks; what
            // a save that no longer runs left is held from here on.
            const UniqueFd held = left_by_no_running_save(folder.fd.get(), leftover.name);
            if (!held) continue;
            if (!whole) {
                if (remove_if_empty(folder.fd.get(), leftover.name) == Removal::Removed) {
                    flushes.add(folder.fd.get(), folder.path);
                }
                continue;
            }
            bool moved = false;
            if (reached) {
                std::unique_ptr<SaveFolder>& save = folders_[leftover.token];
                if (!save) {
                    auto made = aside_->make(stem_, flushes);
                    if (!made) return Error{made.error()};
                    set_aside_in_.push_back(aside_->made_path(*made));
                    save = std::make_unique<SaveFolder>(SaveFolder{*made, {}});
                }
                const std::filesystem::path as = unique_aside_name(save->names, below / leftover.target);
                auto done = aside_->move(folder.fd.get(), leftover.name, save->folder, as, flushes);
                if (!done) return Error{done.error()};
                moved = *done;
            }
            if (moved) {
                flushes.add(folder.fd.get(), folder.path);
            } else {
                stayed_.push_back(folder.path / leftover.name);
            }
        }
        return Ok{};
    };
    // What moved is flushed, whatever stopped the sweep.
    Status swept_all = sweep_all();
    Status flushed = flushes.flush();
    return swept_all ? flushed : swept_all;
}

}  // namespace dz
