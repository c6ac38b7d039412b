// Unpacking the downloaded zip archive with libarchive. Any thread (the download thread).
//
// Safe form: entries are written relative to the destination with libarchive's
// SECURE_NODOTDOT, SECURE_SYMLINKS and SECURE_NOABSOLUTEPATHS, so no entry names a path outside
// it, and nothing is written through a link; only files, folders and links are taken, and a
// link must point inside the archive (relative, never above its root). No owner and no
// permission beyond the entry's mode under the process's umask is applied.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// Unpacks the zip archive open at `fd` (read from its start) into the existing folder
// `destination`. Stops at the first entry that cannot be taken, with a message naming it.
Status extract_zip(int fd, const std::string& destination);

// Whether a link at `link_path` (relative to an archive's root) pointing at `target` stays
// inside that root: the target is relative and never climbs above the root.
bool link_stays_inside(std::string_view link_path, std::string_view target);

}  // namespace dz
