// The position-ordered marker index: a repaired index equals one built anew, and the pointer's
// hit tests that search through it give, on random marker sets and views, the answers of the
// rules walked over every marker in list order.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/marker_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/view_input.h"
#include "support/test_app.h"

namespace dz {
namespace {

constexpr std::uint64_t kLength = 90600;
constexpr ViewRect kLanes{58.0f, 22.0f, 964.0f, 382.0f};

// A marker list with what the searches must cope with: shared positions, positions beyond the
// sample, regions long and short, ends at or before their positions, names empty, short and
// long, tempo and signature changes, in no order.
std::vector<Marker> random_markers(std::mt19937& rng, std::size_t count) {
    std::uniform_int_distribution<std::uint64_t> position(0, kLength + 2000);
    std::uniform_int_distribution<int> kind(0, 9), bytes(0, 14);
    std::vector<Marker> markers;
    for (std::size_t i = 0; i < count; ++i) {
        Marker m;
        m.pos = kind(rng) == 0 && !markers.empty() ? markers[rng() % markers.size()].pos : position(rng);
        switch (kind(rng)) {
            case 0: case 1: case 2: m.end = m.pos + rng() % 3000; break;       // a region (or an empty end)
            case 3: m.end = m.pos + rng() % 60000; break;                       // a long one
            case 4: m.end = m.pos - std::min<std::uint64_t>(m.pos, rng() % 500); break;  // an end before it
            default: break;
        }
        const int length = kind(rng) == 0 ? 120 : bytes(rng);
        m.name = std::string(static_cast<std::size_t>(length), static_cast<char>('a' + static_cast<int>(i % 26)));
        if (kind(rng) == 0) m.bpm = 100.0f;
        if (kind(rng) == 0) m.beats_per_bar = 3;
        markers.push_back(std::move(m));
    }
    return markers;
}

// What a test measure gives: 6.5 points per byte (below the bound of 1.2 em), and a line
// height of the size for each line.
Point measure_name(std::string_view text, float size) {
    const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
    return {6.5f * static_cast<float>(text.size()), size * static_cast<float>(lines)};
}

// The rules walked over every marker in list order.
std::optional<std::uint64_t> flag_by_walk(const AppState& app, const ViewRect& lanes, Point pointer) {
    if (!app.show_regions || !(pointer.y >= lanes.top && pointer.y <= lanes.top + 40.0f)) return std::nullopt;
    const auto& markers = app.doc->markers;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        const float x0 = sample_to_x(app, lanes, static_cast<double>(m.pos));
        if (m.is_region() && pointer.y <= lanes.top + 7.0f && pointer.x >= x0 &&
            pointer.x <= sample_to_x(app, lanes, static_cast<double>(*m.end)))
            return i;
        if (m.name.empty()) continue;
        const Point size = measure_name(m.name, 12.5f);
        const float top = lanes.top + (m.is_region() ? 6.0f : 0.0f);
        if (pointer.x >= x0 + 6.0f && pointer.x <= x0 + 12.0f + size.x && pointer.y >= top &&
            pointer.y <= lanes.top + 12.0f + size.y)
            return i;
    }
    return std::nullopt;
}

std::optional<RegionHit> region_by_walk(const AppState& app, double position) {
    if (!(position >= 0.0) || !app.show_regions) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(position);
    std::optional<RegionHit> best;
    const auto& markers = app.doc->markers;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        if (!m.is_region() || b < m.pos || b >= *m.end) continue;
        const RegionHit hit{i, b - m.pos, *m.end - m.pos};
        if (app.selected_marker == i) return hit;
        if (!best || hit.length < best->length) best = hit;
    }
    return best;
}

// The marker point a secondary press selects: positions first, then ends strictly nearer.
std::optional<std::uint64_t> nearest_by_walk(const AppState& app, const ViewRect& lanes, float x) {
    std::optional<std::uint64_t> best;
    float best_d = std::numeric_limits<float>::infinity();
    const auto& markers = app.doc->markers;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < markers.size(); ++i) {
            const Marker& m = markers[i];
            if (pass == 1 && !m.is_region()) continue;
            const double p = pass == 0 ? static_cast<double>(m.pos) : static_cast<double>(*m.end);
            const float d = std::fabs(sample_to_x(app, lanes, p) - x);
            if (d <= 7.0f && d < best_d) {
                best_d = d;
                best = i;
            }
        }
    return best;
}

class MarkerIndexTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(1, kLength));
        app.show_regions = true;
    }
    void set_markers(std::vector<Marker> markers) {
        Doc& d = make_doc_unique(app.doc);
        d.markers = std::move(markers);
        d.take_revision();
        app.publish_doc();
    }
    std::optional<std::uint64_t> context_menu_marker(float x) {
        ViewPointerFrame f;
        f.pointer = Point{x, kLanes.top + 100.0f};
        f.buttons = {{PointerButton::Secondary, true, 1}};
        AreaResponse lanes{.hovered = true, .rect = kLanes};
        handle_view_input(app, f, lanes, {}, kLanes);
        return app.menu_marker;
    }
};

TEST_F(MarkerIndexTest, RepairedIndexEqualsOneBuiltAnew) {
    std::mt19937 rng(11);
    std::vector<Marker> markers = random_markers(rng, 2000);
    MarkerIndex repaired = MarkerIndex::build(markers);
    // A marker dragged a little, then a few at once, ends added, removed and turned back,
    // names and tempos changed; then more than a repair takes.
    for (std::size_t moves : {1, 1, 3, 20, 64, 65, 300}) {
        for (std::size_t k = 0; k < moves; ++k) {
            Marker& m = markers[rng() % markers.size()];
            switch (rng() % 4) {
                case 0: m.pos = m.pos + 50 - std::min<std::uint64_t>(m.pos, rng() % 100); break;
                case 1: m.end = m.end ? std::nullopt : std::optional<std::uint64_t>(m.pos + rng() % 5000); break;
                case 2: m.name += "x"; break;
                default: m.bpm = m.bpm ? std::nullopt : std::optional<float>(90.0f); break;
            }
        }
        repaired.update(markers);
        const MarkerIndex fresh = MarkerIndex::build(markers);
        ASSERT_EQ(repaired.entries, fresh.entries) << moves;
        ASSERT_EQ(repaired.by_marker, fresh.by_marker) << moves;
        ASSERT_EQ(repaired.backward, fresh.backward) << moves;
        ASSERT_EQ(repaired.ends.size(), fresh.ends.size()) << moves;
        for (std::size_t k = 0; k < fresh.ends.size(); ++k) {
            EXPECT_EQ(repaired.ends[k].end, fresh.ends[k].end);
            EXPECT_EQ(repaired.ends[k].index, fresh.ends[k].index);
        }
        ASSERT_EQ(repaired.blocks.size(), fresh.blocks.size());
        for (std::size_t b = 0; b < fresh.blocks.size(); ++b) {
            EXPECT_EQ(repaired.blocks[b].max_end, fresh.blocks[b].max_end);
            EXPECT_EQ(repaired.blocks[b].max_name_bytes, fresh.blocks[b].max_name_bytes);
            EXPECT_EQ(repaired.blocks[b].points.first, fresh.blocks[b].points.first);
            EXPECT_EQ(repaired.blocks[b].ended.last, fresh.blocks[b].ended.last);
        }
        EXPECT_EQ(repaired.region_tempo, fresh.region_tempo);
        EXPECT_EQ(repaired.point_at_zero, fresh.point_at_zero);
    }
    // Position order, equal positions in list order.
    for (std::size_t k = 1; k < repaired.entries.size(); ++k) {
        const auto& a = repaired.entries[k - 1];
        const auto& b = repaired.entries[k];
        ASSERT_TRUE(a.pos < b.pos || (a.pos == b.pos && a.index < b.index));
    }
}

TEST_F(MarkerIndexTest, HitTestsAnswerAsTheWalkOverEveryMarker) {
    std::mt19937 rng(5);
    const MeasureText measure = measure_name;
    struct View {
        double start, len;
    };
    const View views[] = {{0, kLength}, {20000, 5000}, {-3000, 900}, {kLength - 300, 400}, {0, 16}, {45000, 90600 * 3}};
    for (int set = 0; set < 6; ++set) {
        set_markers(random_markers(rng, set % 2 ? 400 : 60));
        app.selected_marker = rng() % 3 == 0 ? std::optional<std::uint64_t>(rng() % app.doc->markers.size()) : std::nullopt;
        for (const View& v : views) {
            app.view_start = v.start;
            app.view_len = v.len;
            std::uniform_real_distribution<float> x(kLanes.left - 60.0f, kLanes.right + 60.0f), y(kLanes.top - 4.0f,
                                                                                                      kLanes.top + 44.0f);
            for (int probe = 0; probe < 300; ++probe) {
                const Point at{x(rng), y(rng)};
                ASSERT_EQ(marker_flag_at(app, measure, kLanes, at), flag_by_walk(app, kLanes, at))
                    << "set " << set << " view " << v.start << "+" << v.len << " at " << at.x << "," << at.y;
                const double position = x_to_sample(app, kLanes, at.x);
                ASSERT_EQ(region_at(app, position), region_by_walk(app, position)) << position;
                const auto selected = app.selected_marker;
                ASSERT_EQ(context_menu_marker(at.x), nearest_by_walk(app, kLanes, at.x)) << at.x;
                app.selected_marker = selected;
                app.selection.reset();
            }
        }
    }
}

// The flag search keeps the sizes of the names it measured while the markers and the measure
// stay as they are. A name changed to another of the same length (the index's entries do not
// change), or a measure that gives other sizes (another font or zoom), is measured anew.
TEST_F(MarkerIndexTest, MeasuredNamesFollowRenamesAndTheMeasure) {
    auto by_glyph = [](float wide) -> MeasureText {  // "W" is `wide` points, any other byte 4
        return [wide](std::string_view text, float size) {
            const auto ws = static_cast<float>(std::count(text.begin(), text.end(), 'W'));
            return Point{wide * ws + 4.0f * (static_cast<float>(text.size()) - ws), size};
        };
    };
    Marker m;
    m.pos = 9060;
    m.name = "iiii";
    set_markers({m});
    app.view_start = 0.0;
    app.view_len = kLength;
    const float x0 = sample_to_x(app, kLanes, 9060.0);
    const Point beyond_narrow{x0 + 12.0f + 4.0f * 4 + 10.0f, kLanes.top + 5.0f};  // past "iiii", within "WWWW"
    const MeasureText measure = by_glyph(10.0f);
    EXPECT_FALSE(marker_flag_at(app, measure, kLanes, beyond_narrow));
    m.name = "WWWW";
    set_markers({m});
    EXPECT_EQ(marker_flag_at(app, measure, kLanes, beyond_narrow), 0u);
    // The same name under a measure where "W" is as narrow as the rest.
    EXPECT_FALSE(marker_flag_at(app, by_glyph(4.0f), kLanes, beyond_narrow));
    EXPECT_EQ(marker_flag_at(app, measure, kLanes, beyond_narrow), 0u);
}

TEST_F(MarkerIndexTest, AViewWithoutLengthFindsWhatTheWalkFinds) {
    std::mt19937 rng(9);
    set_markers(random_markers(rng, 200));
    app.view_len = 0.0;  // every x is infinite or not a number: the rules find nothing
    for (float x : {58.0f, 300.0f, 964.0f})
        EXPECT_EQ(marker_flag_at(app, measure_name, kLanes, {x, 30.0f}), flag_by_walk(app, kLanes, {x, 30.0f}));
    app.view_len = kLength;
}

}  // namespace
}  // namespace dz
