// Counts repaint requests. Thread-safe like the real one.
#pragma once
#include <atomic>

#include "base/repaint.h"

namespace dz {

// Tallies immediate and delayed requests apart: a delayed one leaves now_count unchanged.
class FakeRepaint : public Repaint {
public:
    void request_repaint() override { now_count.fetch_add(1, std::memory_order_relaxed); }
    void request_repaint_after(double seconds) override {
        delayed_count.fetch_add(1, std::memory_order_relaxed);
        last_delay.store(seconds, std::memory_order_relaxed);
    }

    std::atomic<int> now_count{0};
    std::atomic<int> delayed_count{0};
    // Stored after delayed_count rises, both relaxed: another thread may see the new count with
    // the old delay.
    std::atomic<double> last_delay{0.0};
};

}  // namespace dz
