// The link's wire: the lines written, the lines accepted and dropped, and the bounded reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "link/wire.h"

namespace dz {
namespace {

// Checks the link's text protocol at three points: turning a message into a line, turning a line
// back into a message, and collecting a line from chunks of bytes. The written form ends in a line
// feed, the reader takes bytes up to that line feed, and the parser gets the line without it. The
// round-trip test runs the three in that order, while the other tests take one step at a time from
// tables of input and expected result.
TEST(LinkWire, WritesTheFourLines) {
    EXPECT_EQ(format_link_line({LinkMessage::Play, 42, 0.0}), "PLAY 42\n");
    EXPECT_EQ(format_link_line({LinkMessage::Play, 4294967295u, 0.0}), "PLAY 4294967295\n");
    // The number 7 and the time 1.0 do not reach the text: a keyword without an argument ignores
    // both fields.
    EXPECT_EQ(format_link_line({LinkMessage::Stop, 7, 1.0}), "STOP\n");
    EXPECT_EQ(format_link_line({LinkMessage::Rewind, 7, 1.0}), "REWIND\n");
    // Times are written with six decimals and rounded, so .1234567 becomes .123457, and 0.5 below
    // is padded to 0.500000.
    EXPECT_EQ(format_link_line({LinkMessage::Started, 0, 1700000000.1234567}), "STARTED 1700000000.123457\n");
    EXPECT_EQ(format_link_line({LinkMessage::Started, 0, 0.5}), "STARTED 0.500000\n");
    // An unknown kind gives an empty string, without even a line feed.
    EXPECT_EQ(format_link_line({9, 0, 0.0}), "");
}

TEST(LinkWire, AcceptedLines) {
    struct Case {
        std::string line;
        LinkMessage expected;
    };
    // Fields the keyword does not carry are expected as zero. 1e999 is beyond the range of a
    // double and is accepted as infinity, not dropped.
    const std::vector<Case> cases = {
        {"STOP", {LinkMessage::Stop, 0, 0.0}},
        {"  STOP  \r", {LinkMessage::Stop, 0, 0.0}},
        {"\t\vREWIND\f", {LinkMessage::Rewind, 0, 0.0}},
        {"\xE3\x80\x80STOP\xC2\xA0", {LinkMessage::Stop, 0, 0.0}},  // U+3000 and U+00A0 are white space
        {"PLAY 42", {LinkMessage::Play, 42, 0.0}},
        {"PLAY +42", {LinkMessage::Play, 42, 0.0}},
        {"PLAY 0042\r", {LinkMessage::Play, 42, 0.0}},
        {"PLAY    42   ", {LinkMessage::Play, 42, 0.0}},
        {"PLAY 4294967295", {LinkMessage::Play, 4294967295u, 0.0}},
        {"STARTED 1700000000.123456", {LinkMessage::Started, 0, 1700000000.123456}},
        {"STARTED 1.7e9", {LinkMessage::Started, 0, 1.7e9}},
        {"STARTED -2.", {LinkMessage::Started, 0, -2.0}},
        {"STARTED .5", {LinkMessage::Started, 0, 0.5}},
        {"STARTED 1e999", {LinkMessage::Started, 0, INFINITY}},
    };
    for (const Case& c : cases) {
        const std::optional<LinkMessage> got = parse_link_line(c.line);
        // ASSERT rather than EXPECT, since the next line dereferences the optional.
        ASSERT_TRUE(got) << "\"" << c.line << "\"";
        EXPECT_EQ(*got, c.expected) << "\"" << c.line << "\"";
    }
    // Not-a-number is a float too; the recorder is the one that refuses it.
    const std::optional<LinkMessage> nan = parse_link_line("STARTED NaN");
    ASSERT_TRUE(nan);
    // NaN is unequal to itself, so this case cannot be a row of the table above, which compares
    // with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(nan->time));
}

TEST(LinkWire, DroppedLines) {
    // A bad line is dropped whole, not cut down to a usable part: "PLAY 42 junk" does not become
    // PLAY 42. 4294967296 is one above the largest number in the accepted table.
    const std::vector<std::string> lines = {
        "",
        "stop",             // case matters
        "Play 1",
        "STOP now",         // a keyword with an argument that takes none
        "REWIND 1",
        "PLAY",
        "PLAY ",
        "PLAY -1",
        "PLAY +",
        "PLAY ++1",
        "PLAY 4294967296",  // beyond 32 bits
        "PLAY 42 junk",
        "PLAY 4 2",
        "PLAY 0x10",
        "PLAY\t42",         // the keyword ends at a space, nothing else
        "PLAY \xD9\xA4\xD9\xA2",  // digits of another script
        "STARTED",
        "STARTED ",
        "STARTED abc",
        "STARTED 1e",
        "STARTED 1.5.2",
        "STARTED 0x1p3",
        "STARTED 12 34",
        "PLAY 42\xFF",      // not UTF-8
        "\xC0\xAFSTOP",
        "NOISE 1",
    };
    for (const std::string& line : lines) EXPECT_FALSE(parse_link_line(line)) << "\"" << line << "\"";
}

TEST(LinkWire, EveryWrittenLineReadsBackAsItsMessage) {
    // Unused fields must be zero here, because the parser returns them as zero. The time
    // 1700000123.25 fits in six decimals exactly, so it survives the trip through text unchanged.
    const std::vector<LinkMessage> messages = {
        {LinkMessage::Play, 0, 0.0},
        {LinkMessage::Play, 123456, 0.0},
        {LinkMessage::Stop, 0, 0.0},
        {LinkMessage::Rewind, 0, 0.0},
        {LinkMessage::Started, 0, 1700000123.25},
    };
    for (const LinkMessage& m : messages) {
        // A reader stops at its first line, so each message needs a fresh one.
        LinkLineReader reader;
        ASSERT_EQ(reader.add(format_link_line(m)), LinkLineReader::State::Complete);
        const std::optional<LinkMessage> back = parse_link_line(reader.line());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, m);
    }
}

TEST(LinkWire, TheReaderStopsAtTheFirstLineFeedAndRefusesLongLines) {
    using State = LinkLineReader::State;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool closed;  // the sender closed after the chunks
        State state;
        std::string line;
    };
    // The limit is 64 bytes without the line feed: 64 and then a line feed is complete, while a
    // 65th byte is too long even before any line feed arrives.
    const std::string sixty_four(64, 'x');
    const std::vector<Case> cases = {
        {"one chunk", {"PLAY 1\n"}, false, State::Complete, "PLAY 1"},
        {"split", {"PL", "AY 1", "\nSTOP\n"}, false, State::Complete, "PLAY 1"},
        {"no line feed yet", {"PLAY 1"}, false, State::NeedMore, ""},
        {"closed without line feed", {"PLAY 1"}, true, State::Complete, "PLAY 1"},
        {"closed with nothing", {}, true, State::Complete, ""},
        {"64 bytes", {sixty_four + "\n"}, false, State::Complete, sixty_four},
        {"65 bytes", {sixty_four + "x\n"}, false, State::TooLong, ""},
        {"65 bytes in two reads", {sixty_four, "x"}, false, State::TooLong, ""},
        {"a flood", {std::string(100000, 'y')}, true, State::TooLong, ""},
    };
    for (const Case& c : cases) {
        LinkLineReader reader;
        // In the "split" case the last chunk carries "STOP" after the line feed; those bytes must
        // not show up in line().
        for (const std::string& chunk : c.chunks) reader.add(chunk);
        // Closing completes whatever has arrived, even nothing, but does not undo TooLong: the
        // flood is closed as well and stays refused.
        if (c.closed) reader.end_of_stream();
        EXPECT_EQ(reader.state(), c.state) << c.name;
        // The expected line counts only for a complete read; in the other rows it is not looked
        // at.
        if (c.state == State::Complete) {
            EXPECT_EQ(reader.line(), c.line) << c.name;
        }
    }
}

}  // namespace
}  // namespace dz
