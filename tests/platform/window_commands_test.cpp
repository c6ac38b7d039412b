// The frame's window commands, and when the window closes.
#include "platform/window_commands.h"

#include <gtest/gtest.h>

#include "platform/window_shell.h"

namespace dz {
namespace {

TEST(WindowCommandsTest, TheLastValueOfEachKindCountsAndTakeEmptiesTheRecord) {
    RecordingWindowPort port([] { return std::optional(std::pair(12.0f, 34.0f)); });
    WindowPort& seam = port;
    EXPECT_TRUE(port.commands().empty());
    seam.set_title("Dezoruv – Recording 01");
    seam.set_title("Dezoruv – Kick");
    seam.set_min_inner_size(1200, 345);
    seam.set_window_level(WindowLevel::AlwaysOnTop);
    EXPECT_EQ(seam.position(), std::optional(std::pair(12.0f, 34.0f)));

    const WindowCommands commands = port.take();
    EXPECT_EQ(commands.title, "Dezoruv – Kick");
    EXPECT_EQ(commands.min_inner_size, (Size2{1200, 345}));
    EXPECT_EQ(commands.level, WindowLevel::AlwaysOnTop);
    EXPECT_FALSE(commands.close);
    EXPECT_TRUE(port.commands().empty());

    RecordingWindowPort unknown;  // a window system that keeps positions to itself
    EXPECT_FALSE(unknown.position());
}

TEST(WindowCommandsTest, WhenTheWindowCloses) {
    struct Case {
        bool requested;
        bool close;
        bool cancel;
        bool closes;
    };
    const Case cases[] = {
        {false, false, false, false},
        {true, false, false, true},   // nobody objects to the close button
        {true, false, true, false},   // unsaved work: the frame cancels and asks
        {false, true, false, true},   // Ctrl+W or quit after saving
        {true, true, true, true},     // the frame's own Close wins
    };
    for (const Case& c : cases) {
        WindowCommands commands;
        commands.close = c.close;
        commands.cancel_close = c.cancel;
        EXPECT_EQ(window_closes(c.requested, commands), c.closes) << c.requested << c.close << c.cancel;
    }
}

TEST(WindowShellTest, HeadlessVideoDriversServeOnlyWhenAskedFor) {
    struct Case {
        const char* driver;
        std::optional<std::string_view> requested;
        bool usable;
    };
    const Case cases[] = {
        {"x11", std::nullopt, true},
        {"wayland", "wayland,x11", true},
        {"offscreen", std::nullopt, false},  // SDL's silent fall-back without a display
        {"dummy", std::nullopt, false},
        {"offscreen", "x11", false},
        {"offscreen", "offscreen", true},
        {"dummy", "x11,DUMMY", true},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_driver_usable(c.driver, c.requested), c.usable) << c.driver;
}

}  // namespace
}  // namespace dz

#include "platform/start_position.h"

namespace dz {
namespace {

TEST(StartPositionTest, BesideThePeerWithTheHighestIdThatReportsAPosition) {
    using P = std::pair<float, float>;
    const PeerWindowPosition two[] = {{900, P{100, 50}}, {400, P{10, 20}}};
    EXPECT_EQ(start_position_beside(two), P(130, 80));
    // A higher id without a position (or with a broken one) is passed over.
    const PeerWindowPosition gaps[] = {{400, P{10, 20}}, {950, std::nullopt}, {990, P{NAN, 5}}};
    EXPECT_EQ(start_position_beside(gaps), P(40, 50));
    const PeerWindowPosition none[] = {{950, std::nullopt}};
    EXPECT_FALSE(start_position_beside(none));
    EXPECT_FALSE(start_position_beside({}));
}

}  // namespace
}  // namespace dz
