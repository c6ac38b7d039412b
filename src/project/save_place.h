// Where a save of a project writes its project file and what lies there, as a question about
// replacing it saw them: the confirmed save carries this (app/action.h, SaveProjectTo) and the
// writer checks it (project_file.h, ProjectWrite::expected), so that the answer replaces only the
// entry the question named. A small plain value, compared whole.
//
// Any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/held_folder.h"

namespace dz {

struct SavePlace {
    // Where the name's link (or chain of links) ends, spelled without links; none: the name is
    // no link, and the place is the name itself.
    std::optional<std::filesystem::path> link_end;
    // The entry that lies there (a link there not followed), by its device and inode numbers, the
    // time it was made where the file system keeps one (0 where it keeps none, and all 0 where
    // nothing is there), the generation number of a regular file's inode where the file system
    // gives one (ext2/3/4, XFS, Btrfs; none on tmpfs, and none of anything but a regular file),
    // and its kind. The birth time, or where none is kept (ext2, ext4 of 128-byte inodes) the
    // generation, tells apart a new file that was given the inode number a removed one freed; a
    // write into the file changes none of them: the question is about which file is replaced, not
    // about what it holds.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_seconds = 0;
    std::uint32_t born_nanoseconds = 0;
    std::optional<std::uint32_t> generation;
    EntryKind kind = EntryKind::Missing;
    bool operator==(const SavePlace&) const = default;
};

}  // namespace dz
