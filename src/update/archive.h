// Unpacking the downloaded zip archive with libarchive. Any thread (the download thread).
//
// Safe form: entries are written relative to the destination with libarchive's
// SECURE_NODOTDOT, SECURE_SYMLINKS and SECURE_NOABSOLUTEPATHS, so no entry names a path outside
// it, and nothing is written through a link; only files, folders and links are taken, and a
// link must point inside the archive (relative, never above its root). No owner and no
// permission beyond the entry's mode under the process's umask is applied.
#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// How much an unpacking may write, and when it must give up.
struct UnpackLimits {
    // The most bytes of file data written in all (a file's holes count as written).
    std::uint64_t max_total = std::numeric_limits<std::uint64_t>::max();
    std::string too_large;                   // the message when the data passes `max_total`
    const std::atomic<bool>* stop = nullptr;  // once true: "Dezoruv was closed before the update finished"
};

// Unpacks the zip archive open at `fd` (read from its start) into the existing folder
// `destination`. Stops at the first entry that cannot be taken, with a message naming it, and
// as soon as the data passes the limit or the stop flag is set; what was written stays for the
// caller to remove.
Status extract_zip(int fd, const std::string& destination, const UnpackLimits& limits = {});

// Whether a link at `link_path` (relative to an archive's root) pointing at `target` stays
// inside that root: the target is relative and never climbs above the root.
bool link_stays_inside(std::string_view link_path, std::string_view target);

}  // namespace dz
