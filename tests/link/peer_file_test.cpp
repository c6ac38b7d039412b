// Peer files: the text written, what a scan reads from it, file names, and when a move of the
// window is worth a rewrite; with the number rules they rest on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "link/link_text.h"
#include "link/peer_file.h"

namespace dz {
namespace {

TEST(PeerFile, WritesFourLinesWithoutAFinalLineFeed) {
    // The order is port, title, tempo, position; the reader goes by line number, so it must not
    // change.
    EXPECT_EQ(format_peer_file(50123, "Drums", 120.0f, WindowPosition{100.0f, 200.5f}), "50123\nDrums\n120\n100 200.5");
    // Unknown values still take up their lines: an empty title leaves a blank line, no tempo is 0
    // and no position is "NaN NaN".
    EXPECT_EQ(format_peer_file(1, "", 0.0f, std::nullopt), "1\n\n0\nNaN NaN");
    // A title's line feeds become spaces, so the file keeps four lines.
    EXPECT_EQ(format_peer_file(2, "two\nlines\n", 120.5f, std::nullopt), "2\ntwo lines \n120.5\nNaN NaN");
}

// The text has just enough digits to read back as the same float and never uses an exponent. So
// 1e-7f becomes 0.0000001, and the largest float is 34028235 followed by 31 zeros.
TEST(PeerFile, NumbersAreWrittenInTheirShortestPositionalForm) {
    const std::vector<std::pair<float, std::string>> cases = {
        {120.0f, "120"},        {120.5f, "120.5"},     {121.235f, "121.235"},  {0.05f, "0.05"},
        {0.1f, "0.1"},          {-0.0f, "-0"},         {0.0f, "0"},            {1e-7f, "0.0000001"},
        {16777216.0f, "16777216"}, {3.4028235e38f, "340282350000000000000000000000000000000"},
        {-35.25f, "-35.25"},    {std::nanf(""), "NaN"}, {INFINITY, "inf"},     {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(positional_float_text(value), text);
        // NaN is unequal even to itself, so reading back is compared for finite values only.
        if (std::isfinite(value)) {
            // -0.0 equals 0.0 in this comparison, so the sign of zero is checked by the text above
            // and not here.
            EXPECT_EQ(parse_float32(text), value) << text;  // reads back
        }
    }
}

TEST(PeerFile, FloatSyntax) {
    // An empty value means that the text must be refused.
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The whole text must be a number: spaces, hex, a decimal comma or trailing characters refuse
    // it. A point needs a digit on at least one side. A value out of range is not refused: 1e400
    // becomes infinity and 1e-400 becomes zero.
    const std::vector<Case> cases = {
        {"120", 120.0},   {"+1.5", 1.5},    {"-1.5", -1.5},   {"1.", 1.0},        {".25", 0.25},
        {"1e3", 1000.0},  {"1E-2", 0.01},   {"2.5e+1", 25.0}, {"1e400", INFINITY}, {"-1e400", -INFINITY},
        {"1e-400", 0.0},  {"inf", INFINITY}, {"-Infinity", -INFINITY},
        {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
        {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"--1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_float64(c.text), c.value) << "\"" << c.text << "\"";
    // NaN cannot go in the table, because EXPECT_EQ would fail even on the right result.
    EXPECT_TRUE(std::isnan(*parse_float64("NaN")));
    EXPECT_TRUE(std::isnan(*parse_float32("nan")));
}

// A bad port or text that is not UTF-8 drops the whole file, whereas a missing or unusable tempo
// or position only clears its has_ flag. So "5000" alone is still listed, with an empty title. One
// infinite coordinate, as in "inf 3", discards the position as a whole.
TEST(PeerFile, ReadsWhatAScanLists) {
    struct Case {
        const char* name;
        std::string text;
        bool listed;
        LinkPeer expected;  // pid 7
    };
    const auto peer = [](std::uint16_t port, std::string title, bool has_tempo, float tempo, bool has_position,
                         float x, float y) {
        LinkPeer p;
        p.pid = 7;
        p.port = port;
        p.title = std::move(title);
        p.has_tempo = has_tempo;
        p.tempo = tempo;
        p.has_position = has_position;
        p.pos_x = x;
        p.pos_y = y;
        return p;
    };
    const std::vector<Case> cases = {
        {"as written", "5000\nBass\n98.5\n10 20", true, peer(5000, "Bass", true, 98.5f, true, 10, 20)},
        {"CRLF and a final line feed", "5000\r\nBass\r\n98.5\r\n10 20\r\n", true, peer(5000, "Bass", true, 98.5f, true, 10, 20)},
        {"plus sign on the port", "+5000\nx\n1\n0 0", true, peer(5000, "x", true, 1, true, 0, 0)},
        {"port only", "5000", true, peer(5000, "", false, 0, false, 0, 0)},
        {"tempo 0", "5000\nt\n0\n1 2", true, peer(5000, "t", false, 0, true, 1, 2)},
        {"tempo not a number", "5000\nt\nabc\n1 2", true, peer(5000, "t", false, 0, true, 1, 2)},
        {"position unknown", "5000\nt\n120\nNaN NaN", true, peer(5000, "t", true, 120, false, 0, 0)},
        {"position infinite", "5000\nt\n120\ninf 3", true, peer(5000, "t", true, 120, false, 0, 0)},
        {"position without space", "5000\nt\n120\n12", true, peer(5000, "t", true, 120, false, 0, 0)},
        {"port 65535", "65535\n\n\n", true, peer(65535, "", false, 0, false, 0, 0)},
        {"port 65536", "65536\nt\n120\n1 2", false, {}},
        {"port negative", "-1\nt", false, {}},
        {"port with space", " 5000\nt", false, {}},
        {"port not a number", "abc\nt\n120\n1 2", false, {}},
        {"empty file", "", false, {}},
        {"not UTF-8", "5000\n\xFF\n120\n1 2", false, {}},
    };
    for (const Case& c : cases) {
        const std::optional<LinkPeer> got = parse_peer_file(7, c.text);
        // Stops at the first wrong verdict, so that below this line a result exists exactly when
        // one is expected.
        ASSERT_EQ(got.has_value(), c.listed) << c.name;
        if (!got) continue;
        const LinkPeer& e = c.expected;
        EXPECT_EQ(got->pid, 7u) << c.name;
        EXPECT_EQ(got->port, e.port) << c.name;
        EXPECT_EQ(got->title, e.title) << c.name;
        EXPECT_EQ(got->has_tempo, e.has_tempo) << c.name;
        // Tempo and position values are compared only when their flags are set; without the flag
        // the value is not checked, and callers should not rely on it.
        if (e.has_tempo) {
            EXPECT_EQ(got->tempo, e.tempo) << c.name;
        }
        EXPECT_EQ(got->has_position, e.has_position) << c.name;
        if (e.has_position) {
            EXPECT_EQ(got->pos_x, e.pos_x) << c.name;
            EXPECT_EQ(got->pos_y, e.pos_y) << c.name;
        }
    }
}

TEST(PeerFile, WrittenFilesReadBack) {
    // Numbers come back exactly equal because the written form is the shortest that still
    // identifies the float. The title does not: its line feed was turned into a space, so
    // "Take\n2" returns as "Take 2".
    const std::optional<LinkPeer> back =
        parse_peer_file(9, format_peer_file(40000, "Take\n2", 121.235f, WindowPosition{-30.0f, 1080.25f}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->port, 40000);
    EXPECT_EQ(back->title, "Take 2");
    EXPECT_TRUE(back->has_tempo);
    EXPECT_EQ(back->tempo, 121.235f);
    EXPECT_TRUE(back->has_position);
    EXPECT_EQ(back->pos_x, -30.0f);
    EXPECT_EQ(back->pos_y, 1080.25f);
}

// The whole name must be one number from 0 to 4294967295. One more, or a minus sign, is refused
// and does not wrap round to some other process's id. "+1234" and "1234" give the same id, so two
// files can name one process. A temporary such as ".1234.tmp" is not taken for a peer file.
TEST(PeerFile, NamesArePlainDecimalProcessIds) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"1234", 1234u}, {"+1234", 1234u}, {"0", 0u}, {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"abc", std::nullopt}, {"123abc", std::nullopt},
        {".1234.tmp", std::nullopt}, {"", std::nullopt}, {"12 34", std::nullopt}, {"\xFF", std::nullopt},
    };
    for (const auto& [name, pid] : cases) EXPECT_EQ(parse_peer_file_name(name), pid) << "\"" << name << "\"";
}

// The limit applies to each axis by itself and must be exceeded. Going from (100, 100) to (96,
// 104) is about 5.7 pixels in a straight line but exactly 4 on each axis, so it does not count. At
// 104.5 it does, so distances are not rounded down to whole pixels.
TEST(PeerFile, OnlyAMoveBeyondFourPixelsOrAPositionGainedOrLostCounts) {
    const std::optional<WindowPosition> at{{100.0f, 100.0f}};
    const std::vector<std::pair<std::optional<WindowPosition>, bool>> cases = {
        {WindowPosition{104.0f, 100.0f}, false}, {WindowPosition{96.0f, 104.0f}, false},
        {WindowPosition{105.0f, 100.0f}, true},  {WindowPosition{100.0f, 95.0f}, true},
        {WindowPosition{104.5f, 100.0f}, true},  {std::nullopt, true},
    };
    for (const auto& [now, moved] : cases) EXPECT_EQ(peer_position_moved(at, now), moved);
    EXPECT_TRUE(peer_position_moved(std::nullopt, at));
    // With no position before or after, nothing has changed and no rewrite is due.
    EXPECT_FALSE(peer_position_moved(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace dz
