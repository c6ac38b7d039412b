// Window port seam: the viewport commands that core sends to the window shell. Main thread only.
// The shell applies them at the end of the frame.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace dz {

enum class WindowLevel : unsigned char { Normal, AlwaysOnTop };

class WindowPort {
public:
    virtual ~WindowPort() = default;
    virtual void close() = 0;
    virtual void cancel_close() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_inner_size(float width, float height) = 0;
    virtual void set_min_inner_size(float width, float height) = 0;
    virtual void set_position(float x, float y) = 0;
    // The outer position in points, when the platform knows it (not under Wayland).
    virtual std::optional<std::pair<float, float>> position() const = 0;
    virtual void set_window_level(WindowLevel level) = 0;
    virtual void set_maximized(bool maximized) = 0;
};

}  // namespace dz
