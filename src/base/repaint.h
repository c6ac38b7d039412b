// Repaint seam: asks the window shell for another frame. Safe from any thread (audio and link
// threads call it); never blocks.
#pragma once

namespace dz {

class Repaint {
public:
    virtual ~Repaint() = default;
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(double seconds) = 0;
    // Main thread: asks for a look after `seconds`. The shell then asks the frame's poll
    // (cheap: is there something new to show?) and draws a frame only when it says so; a
    // shell without a poll draws one. Used for the steady pace that only watches for input.
    virtual void request_poll_after(double seconds) { request_repaint_after(seconds); }
};

}  // namespace dz
