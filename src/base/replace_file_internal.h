// What the durable writer shares with the switch of files that change as one
// (file_switch.cpp). Not for other modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/replace_file.h"
#include "base/result.h"

namespace dz::replace_file_internal {

// Tells the installed observer (set_durable_step_observer) of a durable step.
void report(DurableStep step, const std::filesystem::path& path);

// The folder a file lies in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& file);

// Flushes the folder held open as `folder` and reports it (by `path`) as a durable step. File
// systems that cannot flush a folder are not an error. Allocates nothing unless it fails.
Status sync_held_folder(int folder, const std::filesystem::path& path);

// Writes every byte, retrying after interruptions and short writes.
Status write_all(int fd, const std::uint8_t* bytes, std::size_t size);

// Removes a temporary file left at `name` in the folder held open as `folder` by an earlier save.
// A link or a file we may not open is removed by name, never followed; a file that another
// process holds locked is being written right now and stays.
Status remove_stale_at(int folder, const char* name);

}  // namespace dz::replace_file_internal
