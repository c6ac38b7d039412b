/*
 * Unpacks a zip from an open file descriptor into a folder, using libarchive. extract_zip starts a
 * thread with a working folder of its own, moves it to the destination and waits while the entries
 * are extracted there. Each entry is checked, then its header, its data and its finishing step are
 * written in that order, with one running count bounding the size of them all. The first failure
 * ends the run and comes back as the Status; entries already written stay in the destination.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "update/update.h"

namespace dz {
namespace {

// libarchive frees read and write handles through different calls, hence two deleters. They let
// extract_here return early at any step without leaking a handle.
struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// With these flags, a name that is absolute, contains .. or passes through a symbolic link makes
// the header write fail, which ends the extraction. Full permissions are not requested, so file
// modes obey the umask.
constexpr int kWriteOptions = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

Error unpack_error(std::string_view detail) {
    return fail(fmt::format("The download could not be unpacked: {}", detail));
}

const char* error_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// Bytes unpacked so far against the bound, and the stop flag.
struct UnpackCount {
    const UnpackLimits& limits;
    std::uint64_t done = 0;  // the extents of the entries written so far, at most max_total
};

// Copies an entry's data, counting its extent (the end of its last block, so holes count too).
Status copy_data(archive* reader, archive* writer, const char* name, UnpackCount& count) {
    std::uint64_t extent = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_OK) return unpack_error(fmt::format("{}: {}", name, error_text(reader)));
        // A 4096-byte block at offset 1000000 gives an extent of 1004096, although only 4096 bytes
        // were read.
        extent = std::max(extent, static_cast<std::uint64_t>(offset) + size);
        // Compared by subtraction because done + extent could wrap around. With max_total 100 and
        // done 60, an extent of 40 passes and 41 fails, before the block is written.
        if (extent > count.limits.max_total - count.done)  // done never passes max_total
            return fail(count.limits.too_large);
        // Polled once per data block, so a stop takes effect within a large file and not only
        // between entries.
        if (count.limits.stop && count.limits.stop->load()) return fail(std::string(kClosedBeforeFinished));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK)
            return unpack_error(fmt::format("{}: {}", name, error_text(writer)));
    }
    count.done += extent;
    return Ok{};
}

// Only files, folders and links inside the archive are taken.
Status check_entry(archive_entry* entry, const char* name) {
    // Tested before the type, since a hard link entry can carry the type of a regular file and
    // would pass the switch.
    if (archive_entry_hardlink(entry) != nullptr)
        return unpack_error(fmt::format("{} is a hard link", name));
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return Ok{};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target))
                return unpack_error(fmt::format("{} links outside the archive", name));
            return Ok{};
        }
        default:
            return unpack_error(fmt::format("{} is not a file, folder or link", name));
    }
}

// Runs with the calling thread's working folder at the destination.
Status extract_here(int fd, const UnpackLimits& limits) {
    UnpackCount count{limits};
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer) return unpack_error("out of memory");
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), kWriteOptions);
    // libarchive reads from the descriptor's current offset, which may be anywhere after earlier
    // use. The caller's descriptor is moved by this and stays open.
    if (::lseek(fd, 0, SEEK_SET) != 0) return unpack_error(std::strerror(errno));
    if (archive_read_open_fd(reader.get(), fd, 65536) != ARCHIVE_OK) return unpack_error(error_text(reader.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Warnings on a header are let through here, while the data and write steps treat them as
        // failures.
        if (r < ARCHIVE_WARN) return unpack_error(error_text(reader.get()));
        const char* name = archive_entry_pathname(entry);
        if (!name) name = "";
        if (Status ok = check_entry(entry, name); !ok) return ok;
        if (archive_write_header(writer.get(), entry) < ARCHIVE_OK)
            return unpack_error(fmt::format("{}: {}", name, error_text(writer.get())));
        // Regular files are read even at size 0: a zip written as a stream may give the size only
        // after the data, and an unset size reads as 0.
        if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
            if (Status copied = copy_data(reader.get(), writer.get(), name, count); !copied) return copied;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_OK)
            return unpack_error(fmt::format("{}: {}", name, error_text(writer.get())));
    }
    // Folder times are applied at the close. It is called explicitly because the deleter would
    // drop its error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return unpack_error(error_text(writer.get()));
    return Ok{};
}

}  // namespace

// Judges the text of the paths alone, with one depth carried from the link's folder into the
// target. For the link a/b/l the depth starts at 2: ../../c goes 1, 0, 1 and is accepted, while
// ../../../c reaches -1 and is refused. Dropping below 0 refuses the link even if later components
// would lead back in.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    long depth = 0;
    const auto components = path_components(link_path);
    // The link's own folder: every component of its path but the last.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        switch (components[i].kind) {
            case PathComponentKind::Normal: ++depth; break;
            case PathComponentKind::ParentDir: if (--depth < 0) return false; break;
            case PathComponentKind::Root: return false;
            case PathComponentKind::CurrentDir: break;
        }
    }
    for (const PathComponent& c : path_components(target)) {
        if (c.kind == PathComponentKind::ParentDir && --depth < 0) return false;
        if (c.kind == PathComponentKind::Normal) ++depth;
    }
    return true;
}

Status extract_zip(int fd, const std::string& destination, const UnpackLimits& limits) {
    // libarchive writes entries relative to the working folder, which is what its secure flags
    // judge. The working folder is the process's: a thread of our own unshares it first, so
    // the rest of the program keeps its own.
    Status result = unpack_error("the unpacking thread did not run");
    auto body = [&] {
        // Must come before fchdir: threads share the working folder, and without this the whole
        // program would move to the destination.
        if (::unshare(CLONE_FS) != 0) {
            result = unpack_error(std::strerror(errno));
            return;
        }
        const int folder = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0 || ::fchdir(folder) != 0) {
            // The message is taken before the close, which may overwrite errno.
            result = unpack_error(std::strerror(errno));
            if (folder >= 0) ::close(folder);
            return;
        }
        ::close(folder);
        result = extract_here(fd, limits);
    };
    try {
        // Joining at once keeps the locals that body captures by reference alive while it runs.
        // The catch covers a thread that cannot be started; an exception leaving body would end
        // the program, so body has to report failures through result.
        std::thread(body).join();
    } catch (const std::system_error& e) {
        return unpack_error(e.what());
    }
    return result;
}

}  // namespace dz
