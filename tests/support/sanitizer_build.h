// What a test cannot do in a sanitizer build, with the reason to skip it by:
//
//     if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
//
// g++ says which sanitizer it builds with through __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__,
// clang through __has_feature. Header-only.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DZ_TEST_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define DZ_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(DZ_TEST_ADDRESS_SANITIZER)
#define DZ_TEST_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(DZ_TEST_THREAD_SANITIZER)
#define DZ_TEST_THREAD_SANITIZER 1
#endif

namespace dz::test {

#if defined(DZ_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(DZ_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// The reason for the sanitizer this build has, or nullptr without one.
constexpr const char* under_sanitizer(const char* address, const char* thread) {
    return kAddressSanitizer ? address : kThreadSanitizer ? thread : nullptr;
}

// Why this build cannot run a process under an address-space limit (RLIMIT_AS, as `ulimit -v`
// sets it), or nullptr when it can: the address sanitizer reserves more address space than
// such a limit allows, and the thread sanitizer maps shadow memory as the process runs, which
// the limit refuses (the sanitizer then ends the process).
constexpr const char* cannot_limit_address_space() {
    return under_sanitizer("the address sanitizer reserves more address space than any limit here allows",
                           "the thread sanitizer maps shadow memory as it runs, which an address-space limit refuses");
}

// Why this build cannot measure by the process's resident memory what its allocations keep,
// or nullptr when it can: the address sanitizer keeps freed memory resident in its quarantine,
// and the thread sanitizer's shadow memory grows with every page the process touches.
constexpr const char* cannot_measure_resident_memory() {
    return under_sanitizer("the address sanitizer keeps freed memory resident in its quarantine",
                           "the thread sanitizer's shadow memory grows with every page the process touches");
}

// Why this build cannot show a failed allocation to the program, or nullptr when it can: the
// address and thread sanitizers end the process on a request larger than their allocator holds
// (allocation-size-too-big) where the program would get std::bad_alloc.
constexpr const char* cannot_refuse_oversized_allocation() {
    return under_sanitizer("the address sanitizer ends the process on an allocation larger than it holds",
                           "the thread sanitizer ends the process on an allocation larger than it holds");
}

}  // namespace dz::test
