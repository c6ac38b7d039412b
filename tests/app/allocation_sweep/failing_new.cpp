// The global operator new and delete of the allocation-failure tests: malloc and free, with a
// per-thread count that fails the allocation it was armed for (failing_new.h).
#include "failing_new.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace dz::test {
namespace {

// Plain thread-locals: reading them allocates nothing.
thread_local bool t_counting = false;
thread_local bool t_fail_all = false;
thread_local bool t_fail_after = false;  // also every allocation after the one armed for
thread_local bool t_failed = false;
thread_local std::uint64_t t_count = 0;
thread_local std::uint64_t t_fail_at = 0;

}  // namespace

// Resets every mode as well as the count, so nothing left from an earlier arming carries over.
// Counting starts at 1 for the first allocation, which is why 0 matches none.
void arm_allocation_failure(std::uint64_t fail_at) {
    t_count = 0;
    t_fail_at = fail_at;
    t_fail_all = false;
    t_fail_after = false;
    t_failed = false;
    t_counting = true;
}

void fail_every_allocation() {
    // Arming clears the mode flags, so it has to come before the flag is set; the same order holds
    // in the function below.
    arm_allocation_failure(0);
    t_fail_all = true;
}

void arm_allocation_failure_from(std::uint64_t first) {
    arm_allocation_failure(first);
    t_fail_after = true;
}

// The count and the failed flag survive until the next arming, so both can still be read
// afterwards.
std::uint64_t disarm_allocation_failure() {
    t_counting = false;
    t_fail_all = false;
    return t_count;
}

bool allocation_failed() { return t_failed; }

// Whether the allocation now being made is to fail.
bool this_allocation_fails() noexcept {
    // Unarmed threads leave before the count is touched.
    if (!t_counting) return false;
    ++t_count;
    // Armed for 3, allocations 1 and 2 pass and 3 fails; 4 passes again unless the later ones are
    // to fail too. Failed allocations are counted as well.
    if (!t_fail_all && t_count != t_fail_at && !(t_fail_after && t_count > t_fail_at)) return false;
    t_failed = true;
    return true;
}

}  // namespace dz::test

namespace {

void* allocate(std::size_t size, std::size_t align) noexcept {
    if (dz::test::this_allocation_fails()) return nullptr;
    // malloc may answer a size of zero with null, which the callers would take for a failure.
    if (size == 0) size = 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
    // 64 * 64 = 128.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// An armed failure and real exhaustion both arrive as null and end in the same exception.
void* allocate_or_throw(std::size_t size, std::size_t align) {
    if (void* p = allocate(size, align)) return p;
    throw std::bad_alloc();
}

}  // namespace

// An alignment of 0 means no special request and leads to plain malloc.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align));
}
// The nothrow forms skip the throwing wrapper and hand the null to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(align));
}

// Memory from malloc and aligned_alloc is released by the same free, so every form can ignore size
// and alignment. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// The language calls these forms when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
