// Which locks the stand-in for the system's flock (flock_shim.h) gives this process: a test chooses
// it here. Any file of a test program may include this; the stand-in itself is defined by the one
// file that includes flock_shim.h. The choice is per process, so a forked child keeps the one its
// parent made.
#pragma once
#include <gtest/gtest.h>

namespace dz::test {

enum class FlockWorld : int {
    Real,     // the system's locks
    Refused,  // every lock refused with ENOLCK, as a network share without its lock service
    OwnOnly,  // every lock granted at once: each process sees only its own, as a share that keeps them per client
    // The system's locks, but an exclusive lock on a descriptor not opened for writing fails with
    // EBADF, as on a network share that maps flock to byte-range locks (NFS), where a write lock needs
    // a descriptor open for writing.
    WriteLocksNeedWriting,
    // The system's locks, each call interrupted (EINTR) once before it goes through, as a signal may
    // interrupt a lock on a network share.
    Interrupted,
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

// A world a running save's files may be asked about in, what it is, and whether it keeps locks at
// all (where it does, a running save's files are told from a crash's).
struct LockingWorld {
    FlockWorld world;
    const char* text;
    bool locks;
};

inline constexpr LockingWorld kLockingWorlds[] = {
    {FlockWorld::Real, "the system's locks", true},
    {FlockWorld::WriteLocksNeedWriting, "exclusive locks need a descriptor open for writing (NFS)", true},
    {FlockWorld::Interrupted, "every lock call interrupted once (EINTR)", true},
    {FlockWorld::Refused, "every lock refused (ENOLCK)", false},
};

// Runs `each(world)` in every world of kLockingWorlds in turn, that world chosen while it runs and
// named in what a failure says.
template <typename Each>
void in_every_locking_world(Each&& each) {
    for (const LockingWorld& world : kLockingWorlds) {
        SCOPED_TRACE(world.text);
        const FlockWorldScope scope(world.world);
        each(world);
    }
}

}  // namespace dz::test
