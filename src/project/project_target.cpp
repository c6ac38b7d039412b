// What a save of a project would replace where it writes its project file: the entry under the
// name, where a link there ends, and whether the file there is a project of this program.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "project/project_file.h"

namespace dz {
namespace {

// The most of a file that is read to tell whether it is a project: a project file of the folder
// form up to this size is parsed whole; a longer one (a million markers) is told by its opening.
constexpr std::size_t kWholeProjectLimit = std::size_t{64} << 20;
// The opening read of a longer file: the writer puts the format first.
constexpr std::size_t kOpeningBytes = 4096;

// Whether `text` opens as the writer opens a project file: `{"format": "dezoruv-project"`, with
// any JSON white space between the parts.
bool opens_as_project(std::string_view text) {
    std::size_t at = 0;
    const auto skip_space = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    };
    const auto take = [&](std::string_view piece) {
        skip_space();
        if (text.substr(at, piece.size()) != piece) return false;
        at += piece.size();
        return true;
    };
    return take("{") && take("\"format\"") && take(":") && take("\"") && take(kProjectFormat) &&
           text.substr(at, 1) == "\"";
}

// The kind and identity of the entry `name` names (relative to `folder`, AT_FDCWD for a path), a
// link not followed; with AT_EMPTY_PATH and an empty name, of the file `folder` holds open. False
// where nothing is there; the error is the system's text.
Result<bool> look_at_entry(int folder, const char* name, int flags, SavePlace& seen) {
    struct statx info {};
    if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME,
                &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return fail(system_error_text(errno));
        return false;
    }
    seen.kind = entry_kind_of(info.stx_mode);
    seen.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    seen.inode = info.stx_ino;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    seen.born_seconds = born ? info.stx_btime.tv_sec : 0;
    seen.born_nanoseconds = born ? info.stx_btime.tv_nsec : 0;
    return true;
}

// The generation number of the inode of the regular file `fd` holds open for reading (a descriptor
// of O_PATH does not take the request), into `seen`: none where the file system gives none (tmpfs,
// a network share: ENOTTY, EOPNOTSUPP, EINVAL). The error is the system's text.
Status look_at_generation(int fd, SavePlace& seen) {
    unsigned int generation = 0;  // the file systems write an int, whatever size the request names
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        seen.generation = generation;
        return Ok{};
    }
    if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL) return fail(system_error_text(errno));
    return Ok{};
}

// What lies where a save resolved as `place` writes its project file and, where that is a regular
// file, the file held open for reading (nothing else is opened: opening a device may act on it). The
// identity, generation and kind are those of the file opened: where the name was given to another
// file since it was looked at, they are the new one's, whose text is then read.
struct LookedAtPlace {
    SavePlace seen;
    UniqueFd file;
};

Result<LookedAtPlace> look_at_place(const SwitchPlace& place) {
    LookedAtPlace looked;
    if (place.through_link) looked.seen.link_end = place.deciding_target;
    const char* path = place.deciding_target.c_str();
    if (auto there = look_at_entry(AT_FDCWD, path, 0, looked.seen); !there) return Error{there.error()};
    if (looked.seen.kind != EntryKind::File) return looked;
    looked.file.reset(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!looked.file) return fail(system_error_text(errno));
    const int fd = looked.file.get();
    if (auto opened = look_at_entry(fd, "", AT_EMPTY_PATH, looked.seen); !opened) return Error{opened.error()};
    if (looked.seen.kind != EntryKind::File) return looked;  // replaced since it was looked at
    if (Status known = look_at_generation(fd, looked.seen); !known) return known.failure();
    return looked;
}

// Whether the regular file `fd` holds open for reading is a project file of this program: it begins
// with the older single-file form's magic, or its text parses as a project of the folder form (one
// longer than kWholeProjectLimit: opens as the writer opens one). What is read is bounded by the
// file's real size and that limit, never by a length the file claims. The error is the system's
// text.
Result<bool> holds_project(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_error_text(errno));
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::size_t limit = size > kWholeProjectLimit ? kOpeningBytes : static_cast<std::size_t>(size);
    try {
        std::string head(limit, '\0');
        if (Status read = read_to_fill(fd, head); !read) return Error{read.error()};
        if (head.starts_with(kLegacyProjectMagic)) return true;
        if (size > kWholeProjectLimit) return opens_as_project(head);
        auto parsed = parse_project_v2(head);
        return parsed && parsed->format == kProjectFormat;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return fail(system_error_text(ENOMEM));
}

}  // namespace

Result<SavePlace> save_place_at(const SwitchPlace& place) {
    auto looked = look_at_place(place);
    if (!looked) return Error{looked.error()};
    return std::move(looked->seen);
}

Result<SaveTarget> project_save_target(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    auto looked = look_at_place(*place);
    if (!looked) return Error{looked.error()};
    SaveTarget target;
    target.place = std::move(looked->seen);
    switch (target.place.kind) {
    case EntryKind::Missing: return target;
    case EntryKind::File: break;
    default: target.holds = SaveTarget::Holds::NoFile; return target;
    }
    auto project = holds_project(looked->file.get());
    if (!project) return Error{project.error()};
    target.holds = *project ? SaveTarget::Holds::Project : SaveTarget::Holds::OtherFile;
    return target;
}

}  // namespace dz
