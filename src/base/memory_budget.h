// How much memory this process can count on, for work whose size comes from its input (a
// decoded file, a recording): refused with a clear text before it outgrows the machine, rather
// than ended by the system when memory runs out.
//
// Any thread; the figures are read anew on each call (a few small files under /proc and /sys).
#pragma once
#include <cstdint>

namespace dz {

// The memory the machine can give this process: its physical memory, or less when the control
// group or a resource limit of the process allows less.
std::uint64_t usable_memory_bytes();

// `share` (0 < share <= 1) of usable_memory_bytes().
std::uint64_t memory_budget(double share);

}  // namespace dz
