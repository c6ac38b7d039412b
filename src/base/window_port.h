// Window port seam: the viewport commands that core sends to the window shell. Main thread only.
// The shell applies them at the end of the frame.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace dz {

// The most bytes of a window title: X11 refuses a property request beyond its size limit and
// ends the program (BadLength). Longer titles are cut at a character boundary (base/utf8.h).
inline constexpr std::size_t kMaxWindowTitleBytes = std::size_t{64} * 1024;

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
