// A hand-driven clock for tests: time moves only when the test advances it.
#pragma once
#include "base/clock.h"

namespace dz {

class FakeClock : public Clock {
public:
    double monotonic_seconds() const override { return monotonic; }
    double unix_seconds() const override { return unix; }
    // Moves both clocks forward.
    void advance(double seconds) {
        monotonic += seconds;
        unix += seconds;
    }

    double monotonic = 1000.0;
    double unix = 1'700'000'000.0;
};

}  // namespace dz
