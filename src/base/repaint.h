// Repaint seam: asks the window shell for another frame. Safe from any thread (audio and link
// threads call it); never blocks.
#pragma once

namespace dz {

class Repaint {
public:
    virtual ~Repaint() = default;
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(double seconds) = 0;
};

}  // namespace dz
