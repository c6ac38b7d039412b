// Setting files aside: the folders of what settles and saves take out of the way without removing
// it ("Recovered after a crash/<stem> <date> <time>/"), and the next save's sweep of what switches
// cut off before their record left.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"

namespace dz {
namespace file_switch_internal {

std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[32] = "";
    if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local) == 0) {
        return fmt::format("{}", static_cast<long long>(now));
    }
    return text;
}

Result<HeldFolder> make_new_folder(const HeldFolder& parent, const std::string& name) {
    for (int n = 1;; ++n) {
        const std::string tried = n == 1 ? name : fmt::format("{} {}", name, n);
        if (::mkdirat(parent.fd.get(), tried.c_str(), 0777) == 0) return hold_subfolder(parent, tried);
        if (errno != EEXIST || n == 1000) return fail(system_error_text(errno));
    }
}

Status rename_over_nothing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name) {
    if (::renameat2(from_folder, from_name.c_str(), to_folder, to_name.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
    if (errno != EINVAL) return fail(system_error_text(errno));
    // A file system that cannot refuse to replace: looked at just before.
    if (entry_kind(to_folder, to_name) != EntryKind::Missing) return fail(system_error_text(EEXIST));
    if (::renameat(from_folder, from_name.c_str(), to_folder, to_name.c_str()) != 0) return fail(system_error_text(errno));
    return Ok{};
}

Status move_below(int from_folder, const std::string& from_name, const HeldFolder& into,
                  const std::filesystem::path& as) {
    HeldFolder at;
    if (auto again = hold_again(into); again) {
        at = std::move(*again);
    } else {
        return Error{again.error()};
    }
    for (const auto& part : as.parent_path()) {
        auto next = hold_or_make_subfolder(at, part.native());
        if (!next) return Error{next.error()};
        at = std::move(*next);
    }
    const std::string name = as.filename().native();
    if (Status moved = rename_over_nothing(from_folder, from_name, at.fd.get(), name); !moved) return moved;
    report_durable_step(DurableStep::SetAside, at.path / name);
    return sync_held_folder(at.fd.get(), at.path);
}

std::filesystem::path unique_aside_name(AsideNames& names, const std::filesystem::path& name) {
    if (names.used.insert(name.native()).second) return name;
    // Every number below the one this name tries first is taken already: names are never given back.
    for (int& n = names.next.try_emplace(name.native(), 2).first->second;; ++n) {
        std::filesystem::path as =
            name.parent_path() / fmt::format("{} ({}){}", name.stem().native(), n, name.extension().native());
        if (names.used.insert(as.native()).second) {
            ++n;
            return as;
        }
    }
}

std::string set_aside_folder_refusal(const std::filesystem::path& folder, EntryKind kind) {
    return fmt::format("\"{}\" is {}, not a folder, so nothing can be set aside in it: move it out of the project "
                       "folder (a folder of that name is made anew)",
                       folder.string(), entry_kind_text(kind));
}

}  // namespace file_switch_internal

using namespace file_switch_internal;

// The folder of one save's leftovers, and the names given there so far.
struct SwitchLeftovers::SaveFolder {
    HeldFolder folder;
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
    // A whole file is moved only within one disk: a rename moves it whole, without a copy.
    struct stat here {};
    struct stat root {};
    const bool one_disk = ::fstat(folder.fd.get(), &here) == 0 && ::fstat(root_.fd.get(), &root) == 0 &&
                          here.st_dev == root.st_dev;
    const bool any_whole = std::any_of(swept.begin(), swept.end(), [](const auto& each) { return each.second; });
    if (any_whole && one_disk && !aside_root_) {
        // Checked before anything changes: the folder of what is set aside must be a folder of the
        // project's own.
        const EntryKind kind = entry_kind(root_.fd.get(), set_aside_folder_);
        if (kind != EntryKind::Missing && kind != EntryKind::Folder) {
            return fail(set_aside_folder_refusal(root_.path / set_aside_folder_, kind));
        }
        auto held = hold_or_make_subfolder(root_, set_aside_folder_);
        if (!held) return Error{held.error()};
        aside_root_ = std::move(*held);
    }
    bool changed = false;
    for (const auto& [leftover, whole] : swept) {
        if (!whole) {
            changed = remove_if_empty(folder.fd.get(), leftover.name) == Removal::Removed || changed;
            continue;
        }
        if (!one_disk) continue;
        // It stays where a running save holds it (it is no leftover then).
        const UniqueFd fd(::openat(folder.fd.get(), leftover.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) continue;
        std::unique_ptr<SaveFolder>& save = folders_[leftover.token];
        if (!save) {
            auto made = make_new_folder(*aside_root_, fmt::format("{} {}", stem_, time_stamp()));
            if (!made) return Error{made.error()};
            if (!flush_folder(aside_root_->fd.get())) return fail(system_error_text(errno));
            set_aside_in_.push_back(made->path);
            save = std::make_unique<SaveFolder>(SaveFolder{std::move(*made), {}});
        }
        const std::filesystem::path as = unique_aside_name(save->names, below / leftover.target);
        if (Status moved = move_below(folder.fd.get(), leftover.name, save->folder, as); !moved) return moved;
        changed = true;
    }
    if (changed) return sync_held_folder(folder.fd.get(), folder.path);
    return Ok{};
}

}  // namespace dz
