// How much memory this process can count on, for work whose size comes from its input (a
// decoded file, a recording): refused with a clear text before it outgrows the machine, rather
// than ended by the system when memory runs out.
//
// Any thread; the figures are read anew on each call (a few small files under /proc and /sys).
#pragma once
#include <cstdint>
#include <string_view>

namespace dz {

// The memory the machine can give this process: its physical memory, or less when the control
// group or a resource limit of the process allows less.
std::uint64_t usable_memory_bytes();

// `share` (0 < share <= 1) of usable_memory_bytes().
std::uint64_t memory_budget(double share);

// The address space this process can still map before the system refuses it: what its
// address-space limit (RLIMIT_AS) leaves above what it maps now, and, on a system that does not
// overcommit, what the system's commit limit leaves. UINT64_MAX when neither bounds it.
// Memory that is mapped but never touched counts here, unlike in usable_memory_bytes().
std::uint64_t free_address_space_bytes();

// The same from the texts of /proc/self/status, /proc/meminfo and
// /proc/sys/vm/overcommit_memory and the address-space limit (UINT64_MAX for none).
std::uint64_t free_address_space_from(std::string_view status, std::string_view meminfo,
                                      std::string_view overcommit, std::uint64_t address_space_limit);

}  // namespace dz
