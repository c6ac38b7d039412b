// What a save of a project would replace where it writes its project file: the entry under the
// name, where a link there ends, and whether the file there is a project of this program.
#include <fcntl.h>
#include <sys/stat.h>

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

// Whether the regular file at `path` (no link: the caller resolved it) is a project file of this
// program: it begins with the older single-file form's magic, or its text parses as a project of
// the folder form (one longer than kWholeProjectLimit: opens as the writer opens one). What is
// read is bounded by the file's real size and that limit, never by a length the file claims. The
// error is the system's text (a file this user may not read).
Result<bool> holds_project(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return false;  // replaced since it was looked at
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

Result<SaveTarget> project_save_target(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    SaveTarget target;
    if (place->through_link) target.link_end = place->deciding_target;
    const std::string there = place->deciding_target.native();
    struct stat info {};
    if (::lstat(there.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return fail(system_error_text(errno));
        return target;
    }
    target.kind = entry_kind_of(info.st_mode);
    if (target.kind != EntryKind::File) {
        target.holds = SaveTarget::Holds::NoFile;
        return target;
    }
    auto project = holds_project(there);
    if (!project) return Error{project.error()};
    target.holds = *project ? SaveTarget::Holds::Project : SaveTarget::Holds::OtherFile;
    return target;
}

}  // namespace dz
