// Allocations that fail on demand. The program these tests build into replaces the global
// operator new and delete (failing_new.cpp): once armed on a thread, the n-th allocation
// through operator new on that thread fails, once or with every one after it (std::bad_alloc;
// null from the nothrow forms). Other threads are neither counted nor failed.
#pragma once
#include <cstdint>

namespace dz::test {

// Counts this thread's allocations from zero; the `fail_at`-th from now on fails (none for 0).
void arm_allocation_failure(std::uint64_t fail_at);
// From now on every allocation of this thread fails, until disarmed.
void fail_every_allocation();
// Counts this thread's allocations from zero; the `first`-th from now on and every one after it
// fail, until disarmed: memory that stays short once it has run out.
void arm_allocation_failure_from(std::uint64_t first);
// Stops counting and failing; returns the allocations counted since arming.
std::uint64_t disarm_allocation_failure();
// Whether an armed failure has happened since arming.
bool allocation_failed();

}  // namespace dz::test
