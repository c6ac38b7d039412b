// A stand-in for the system's flock, for tests of file systems whose locks fail: it replaces the C
// library's for the whole test program (the program's own definition comes first at link time), and
// passes every call through until a test chooses otherwise. Include it in exactly one file of a test
// program. The choice is per process, so a forked child keeps the one its parent made.
#pragma once
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace dz::test {

enum class FlockWorld : int {
    Real,     // the system's locks
    Refused,  // every lock refused with ENOLCK, as a network share without its lock service
    OwnOnly,  // every lock granted at once: each process sees only its own, as a share that keeps them per client
};

inline FlockWorld flock_world = FlockWorld::Real;

// Sets the world for as long as it lives.
class FlockWorldScope {
public:
    explicit FlockWorldScope(FlockWorld world) : before_(flock_world) { flock_world = world; }
    ~FlockWorldScope() { flock_world = before_; }
    FlockWorldScope(const FlockWorldScope&) = delete;
    FlockWorldScope& operator=(const FlockWorldScope&) = delete;

private:
    FlockWorld before_;
};

}  // namespace dz::test

extern "C" int flock(int fd, int operation) __THROW {
    switch (dz::test::flock_world) {
        case dz::test::FlockWorld::Refused:
            if ((operation & LOCK_UN) != 0) return 0;
            errno = ENOLCK;
            return -1;
        case dz::test::FlockWorld::OwnOnly: return 0;
        case dz::test::FlockWorld::Real: break;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
