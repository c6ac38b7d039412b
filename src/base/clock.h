// Clock seam: the monotonic and wall clocks, so tests can drive time by hand.
// Called from the main thread; the platform's implementation is also safe from any thread.
#pragma once
#include <cstdint>

namespace dz {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock with an arbitrary origin: status-line timing, time-outs.
    virtual double monotonic_seconds() const = 0;
    // Wall-clock seconds since the Unix epoch, with sub-second precision: recording line-up.
    virtual double unix_seconds() const = 0;
};

}  // namespace dz
