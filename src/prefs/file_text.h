// Reading and writing the program's small files whole (sidecars, settings.json, recent.txt,
// and later the project file).
//
// Writing never leaves a half-written target: the bytes go to "<target>.tmp" in the same
// folder, created exclusively and without following a link (a stale one is removed first),
// and that file is renamed over the target in one step. A target that is a symbolic link is
// resolved first, so the file it points to is replaced and the link stays.
// Main thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// The system's text for an errno value ("Permission denied").
std::string errno_text(int error_number);

// Writes every byte to the open file `fd`, retrying after interruptions and short writes.
Status write_all(int fd, std::string_view bytes);

// Writes `bytes` through "<target>.tmp" and a rename. `durable` flushes the data to the disk
// before the rename (sidecars and projects; not the preferences, which change often). On
// failure the error names the system's reason; a temporary file left by a failed rename stays
// until the next write removes it.
Status write_file_replacing(const std::string& target, std::string_view bytes, bool durable);

// The temporary name used for `target` ("take.plx" -> "take.plx.tmp").
std::string temporary_path_for(const std::string& target);

// Reads a whole regular file. Fails with the system's reason, "not a regular file" for a FIFO,
// device or socket (without waiting on it), or "the file is too large" above `limit` bytes.
Result<std::string> read_file_bytes(const std::string& path, std::size_t limit);

// Creates the folder and any missing parents; failures are ignored (the write that follows
// reports them when it matters).
void create_folders(const std::string& folder);

}  // namespace dz
