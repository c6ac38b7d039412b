/*
 * Asks memory_budget for a 0.5 share and returns it unchanged.
 */
#include "io/load_budget.h"

#include "base/memory_budget.h"

namespace dz {

std::uint64_t load_memory_budget() { return memory_budget(0.5); }

}  // namespace dz
