// Declick regions at the end of the sample: a span that starts at or past the end is skipped,
// one that crosses the end fades the part that exists, and a one-sample span is silenced.
#include <gtest/gtest.h>

#include <vector>

#include "support/test_app.h"

namespace dz {
namespace {

class DeclickRegionsEnd : public TestApp {};

TEST_F(DeclickRegionsEnd, SpansAtAcrossAndJustBeforeTheEnd) {
    struct Case {
        const char* what;
        Marker marker;
        Action::Kind kind;
        std::vector<std::pair<std::size_t, float>> changed;  // every other sample stays 1
    };
    const std::vector<Case> cases{
        {"region from the end", make_marker(100, 150), Action::DeclickRegionsIn, {}},
        {"region from the end, out", make_marker(100, 150), Action::DeclickRegionsOut, {}},
        {"point marker on the end", make_marker(100), Action::DeclickRegionsIn, {}},
        {"region across the end", make_marker(90, 200), Action::DeclickRegionsIn,
         {{90, 0.0f}, {91, 0.2f}, {92, 0.4f}, {93, 0.6f}, {94, 0.8f}}},
        {"region across the end, out", make_marker(90, 200), Action::DeclickRegionsOut,
         {{99, 0.0f}, {98, 0.2f}, {97, 0.4f}, {96, 0.6f}, {95, 0.8f}}},
        {"last sample", make_marker(99), Action::DeclickRegionsIn, {{99, 0.0f}}},
        {"last sample, out", make_marker(99), Action::DeclickRegionsOut, {{99, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = std::make_shared<Doc>();
        d->channels = {Channel(std::vector<float>(100, 1.0f)), Channel(std::vector<float>(100, 1.0f))};
        d->markers = {c.marker};
        set_doc(d);
        dispatch(Action(c.kind));
        std::vector<float> want(100, 1.0f);
        for (const auto& [at, value] : c.changed) want[at] = value;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::vector<float> got = app.doc->channels[ch].to_vector();
            ASSERT_EQ(got.size(), 100u);
            for (std::size_t i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "sample " << i;
        }
    }
}

}  // namespace
}  // namespace dz
