// Records every viewport command core sends, in order, for tests to inspect.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/window_port.h"

namespace dz {

// Each command does two things: it appends a line of text to one shared list, then overwrites a
// public field with its arguments. Tests can therefore check either the order of calls or just the
// final state. Nothing reaches a real window.
class FakeWindowPort : public WindowPort {
public:
    void close() override { log("close"); closed = true; }
    // Takes back only the flag: close then cancel_close leaves closed false, with both entries
    // still in commands.
    void cancel_close() override { log("cancel_close"); closed = false; }
    void set_title(const std::string& text) override {
        log("set_title " + text);
        title = text;
    }
    void set_inner_size(float width, float height) override {
        // The arguments become part of the entry, so 640.5 by 480.5 is logged as "set_inner_size
        // 640.5 480.5".
        log(fmt::format("set_inner_size {} {}", width, height));
        inner_size = {width, height};
    }
    void set_min_inner_size(float width, float height) override {
        log(fmt::format("set_min_inner_size {} {}", width, height));
        min_inner_size = {width, height};
    }
    void set_position(float x, float y) override {
        log(fmt::format("set_position {} {}", x, y));
        pos = std::make_pair(x, y);
    }
    // A query, so it adds no entry to commands.
    std::optional<std::pair<float, float>> position() const override { return pos; }
    void set_window_level(WindowLevel value) override {
        // Any level but AlwaysOnTop is logged as normal; the field below keeps the exact value.
        log(value == WindowLevel::AlwaysOnTop ? "set_window_level top" : "set_window_level normal");
        level = value;
    }
    void set_maximized(bool value) override {
        log(value ? "set_maximized true" : "set_maximized false");
        maximized = value;
    }

    std::vector<std::string> commands;  // every call, in order
    bool closed = false;
    std::string title;
    std::pair<float, float> inner_size{0.0f, 0.0f};
    std::pair<float, float> min_inner_size{0.0f, 0.0f};
    // Empty until the first set_position, which tells an unplaced window from one at 0, 0.
    std::optional<std::pair<float, float>> pos;
    WindowLevel level = WindowLevel::Normal;
    bool maximized = false;

private:
    void log(std::string entry) { commands.push_back(std::move(entry)); }
};

}  // namespace dz
