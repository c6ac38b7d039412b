// The window port's commands as the frame sends them, kept until the shell applies them at
// the end of the frame. Only the last value of each kind counts.
//
// Main thread only.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/window_port.h"

namespace dz {

struct Size2 {
    float width = 0;
    float height = 0;
    bool operator==(const Size2&) const = default;
};

struct WindowCommands {
    bool close = false;
    bool cancel_close = false;
    std::optional<std::string> title;
    std::optional<Size2> inner_size;
    std::optional<Size2> min_inner_size;
    std::optional<std::pair<float, float>> position;
    std::optional<WindowLevel> level;
    std::optional<bool> maximized;

    bool empty() const {
        return !close && !cancel_close && !title && !inner_size && !min_inner_size && !position && !level &&
               !maximized;
    }
};

// Whether the window closes after a frame: the frame closed it itself, or the window system
// asked and the frame did not cancel.
inline bool window_closes(bool close_requested, const WindowCommands& commands) {
    return commands.close || (close_requested && !commands.cancel_close);
}

// WindowPort that records into WindowCommands; the position is read through `read_position`
// (the shell asks the window system; absent where it keeps positions to itself).
class RecordingWindowPort : public WindowPort {
public:
    explicit RecordingWindowPort(std::function<std::optional<std::pair<float, float>>()> read_position = {})
        : read_position_(std::move(read_position)) {}

    void close() override { commands_.close = true; }
    void cancel_close() override { commands_.cancel_close = true; }
    void set_title(const std::string& title) override { commands_.title = title; }
    void set_inner_size(float width, float height) override { commands_.inner_size = Size2{width, height}; }
    void set_min_inner_size(float width, float height) override { commands_.min_inner_size = Size2{width, height}; }
    void set_position(float x, float y) override { commands_.position = std::pair(x, y); }
    std::optional<std::pair<float, float>> position() const override {
        return read_position_ ? read_position_() : std::nullopt;
    }
    void set_window_level(WindowLevel level) override { commands_.level = level; }
    void set_maximized(bool maximized) override { commands_.maximized = maximized; }

    // Hands the frame's commands to the shell and starts an empty record.
    WindowCommands take() { return std::exchange(commands_, WindowCommands{}); }
    const WindowCommands& commands() const { return commands_; }

private:
    std::function<std::optional<std::pair<float, float>>()> read_position_;
    WindowCommands commands_;
};

}  // namespace dz
