// The status line: the last message of a frame wins with its own stamp, and it shows for
// 6 seconds on the monotonic clock.
#include "app/status.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dz {
namespace {

class StatusTest : public TestApp {};

TEST_F(StatusTest, LastMessageWinsWithTheLaterStamp) {
    app.set_status("first");
    fakes.clock.advance(0.25);
    app.set_status_text(std::string_view("second"));
    EXPECT_EQ(app.status.text, "second");
    EXPECT_EQ(app.status.set_at, fakes.clock.monotonic);
}

TEST_F(StatusTest, ShownForSixSeconds) {
    app.set_status("Loop on");
    const double t = fakes.clock.monotonic;
    EXPECT_TRUE(status_visible(app, t));
    EXPECT_TRUE(status_visible(app, t + 5.9));
    EXPECT_FALSE(status_visible(app, t + 6.0));
    EXPECT_TRUE(status_visible(app, t - 3.0));  // a stamp in the future still shows
    EXPECT_DOUBLE_EQ(status_repaint_within(app, t + 5.5), 0.5);
    EXPECT_DOUBLE_EQ(status_repaint_within(app, t), 1.0);
    EXPECT_EQ(status_repaint_within(app, t + 7.0), 0.0);
    app.set_status("");
    EXPECT_FALSE(status_visible(app, fakes.clock.monotonic));
}

}  // namespace
}  // namespace dz
