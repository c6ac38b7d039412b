// New take and Load take refuse with "Stop recording first" while a punch-in runs or input is
// captured into the sample: the recorder keeps writing into the document it started on, so a
// swapped-in document would receive another take's audio.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/recording.h"
#include "app/takes_list.h"
#include "recording_test_util.h"

namespace dz {
namespace {

class TakeSwapRefusals : public RecorderTest {
protected:
    void SetUp() override {
        script_device(44100);
        // One kept take, then a current document of 10 s with audio.
        set_doc(make_doc(2, 1000, 44100));
        new_take(app);
        set_doc(make_doc(2, 441000, 44100));
        app.preroll_unit = TimeUnit::Seconds;
        app.preroll_value = 1.0;
    }
};

TEST_F(TakeSwapRefusals, WhilePunchingOrCapturing) {
    struct Case {
        const char* what;
        std::function<void(AppState&)> start;
        std::function<void(AppState&)> finish;
    };
    const std::vector<Case> cases{
        {"punch-in armed",
         [](AppState& a) {
             a.selection = Selection{44100, 88200};
             start_punch_in(a);
             ASSERT_TRUE(punch_running(a));
         },
         [](AppState& a) { cancel_recording(a); }},
        {"input captured without a recording",
         [](AppState& a) { a.capturing = true; },
         [](AppState& a) { a.capturing = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start(app);
        const DocPtr doc = app.doc;
        const std::uint32_t take_no = app.current_take_no;
        ASSERT_EQ(app.takes.size(), 1u);

        app.set_status("");
        new_take(app);
        EXPECT_EQ(app.status.text, "Stop recording first");
        app.set_status("");
        load_take(app, 0);
        EXPECT_EQ(app.status.text, "Stop recording first");

        EXPECT_EQ(app.doc, doc);
        EXPECT_EQ(app.current_take_no, take_no);
        EXPECT_EQ(app.takes.size(), 1u);
        c.finish(app);
    }
}

}  // namespace
}  // namespace dz
