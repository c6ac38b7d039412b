// Reading and writing the program's small files whole (sidecars, settings.json, recent.txt,
// and later the project file).
//
// Writing goes through the one replacing writer (base/replace_file.h): the bytes go to
// "<target>.tmp" in the same folder, created exclusively and without following a link (a stale
// one is removed first), flushed to the disk and renamed over the target in one step, and the
// folder is flushed. A target that is a symbolic link is resolved first, so the file it points
// to is replaced and the link stays.
// Main thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// The system's text for an errno value ("Permission denied").
std::string errno_text(int error_number);

// Writes `bytes` through "<target>.tmp" and a rename. On failure the error names the system's
// reason; a temporary file left by a failed rename stays until the next write removes it.
Status write_file_replacing(const std::string& target, std::string_view bytes);

// Reads a whole regular file. Fails with the system's reason, "not a regular file" for a FIFO,
// device or socket (without waiting on it), or "the file is too large" above `limit` bytes.
Result<std::string> read_file_bytes(const std::string& path, std::size_t limit);

// Creates the folder and any missing parents; failures are ignored (the write that follows
// reports them when it matters).
void create_folders(const std::string& folder);

}  // namespace dz
