// What a save of a project would replace where it writes its project file: the entry under the
// name, where a link there ends, and whether the file there is a project of this program.
#include <fcntl.h>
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

// Whether the regular file at `path` (no link: the caller resolved it) is a project file of this
// program: it begins with the older single-file form's magic, or its text parses as a project of
// the folder form (one longer than kWholeProjectLimit: opens as the writer opens one). What is
// read is bounded by the file's real size and that limit, never by a length the file claims. The
// kind and identity of the file read go into `seen`: where the name was given to another file
// since it was looked at, the question names the one whose text it tells. The error is the
// system's text (a file this user may not read).
Result<bool> holds_project(const std::string& path, SavePlace& seen) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    if (auto looked = look_at_entry(fd.get(), "", AT_EMPTY_PATH, seen); !looked) return Error{looked.error()};
    if (seen.kind != EntryKind::File) return false;  // replaced since it was looked at
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::size_t limit = size > kWholeProjectLimit ? kOpeningBytes : static_cast<std::size_t>(size);
    try {
        std::string head(limit, '\0');
        if (Status read = read_to_fill(fd.get(), head); !read) return Error{read.error()};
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
    SavePlace seen;
    if (place.through_link) seen.link_end = place.deciding_target;
    if (auto looked = look_at_entry(AT_FDCWD, place.deciding_target.c_str(), 0, seen); !looked) {
        return Error{looked.error()};
    }
    return seen;
}

Result<SaveTarget> project_save_target(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    auto seen = save_place_at(*place);
    if (!seen) return Error{seen.error()};
    SaveTarget target;
    target.place = std::move(*seen);
    switch (target.place.kind) {
    case EntryKind::Missing: return target;
    case EntryKind::File: break;
    default: target.holds = SaveTarget::Holds::NoFile; return target;
    }
    auto project = holds_project(place->deciding_target.native(), target.place);
    if (!project) return Error{project.error()};
    if (target.place.kind != EntryKind::File) target.holds = SaveTarget::Holds::NoFile;
    else target.holds = *project ? SaveTarget::Holds::Project : SaveTarget::Holds::OtherFile;
    return target;
}

}  // namespace dz
