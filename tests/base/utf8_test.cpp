/*
 * Checks UTF-8 rules on byte strings: replacing broken bytes, judging validity, cutting to a byte
 * limit and trimming white space. A string counts as valid exactly when replacing leaves it
 * unchanged, so one table serves both functions. Bytes outside ASCII are written as escapes, so
 * the encoding of the source cannot alter them.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dz {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string R = "\xEF\xBF\xBD";

// One replacement stands for the longest run that could still have begun a character. E2 82 is
// such a start and gives one, but after E0 a second byte below A0 is impossible, so E0 80 AF gives
// three. The last row splits into E1 80, E2, F0 91 92, F1 BF and then A.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},                 // U+1F3B5
        {"a\x80z", "a" + R + "z"},                                 // lone continuation
        {"\x80\x80", R + R},                                       // one each
        {"\xC3", R},                                               // cut off at the end
        {"\xE2\x82", R},                                           // cut-off 3-byte: one
        {"\xE2\x82z", R + "z"},
        {"\xF0\x9F\x8E", R},                                       // cut-off 4-byte: one
        {"\xF0\x9F\x8Ez", R + "z"},
        {"\xC0\xAF", R + R},                                       // C0 never starts
        {"\xE0\x80\xAF", R + R + R},                               // overlong: E0 then 2 strays
        {"\xED\xA0\x80", R + R + R},                               // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                       // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF", R},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},  // Unicode's example
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

// C2 80 is the first two-byte character, C1 BF an overlong form of U+007F, and U+D7FF and U+E000
// enclose the surrogates.
TEST(Utf8, ValidationBoundaries) {
    EXPECT_TRUE(is_valid_utf8("\x7F"));
    EXPECT_TRUE(is_valid_utf8("\xC2\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
    EXPECT_TRUE(is_valid_utf8("\xED\x9F\xBF"));   // U+D7FF
    EXPECT_TRUE(is_valid_utf8("\xEE\x80\x80"));   // U+E000
    EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
    // The length is given because a string built from the bare literal would end at the zero byte.
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

// A cut inside a character moves back to its first byte: with a limit of 4, "a" plus the note
// steps from 4 back to 1 and keeps "a". Three steps are enough for a four-byte character, so the
// stray 80 bytes cut at 6 stop at 3.
TEST(Utf8, PrefixEndsOnACharacterBoundary) {
    const std::string note = "\xF0\x9F\x8E\xB5";  // U+1F3B5, four bytes
    const struct {
        std::string text;
        std::size_t max;
        std::string prefix;
    } cases[] = {
        {"", 0, ""},
        {"short", 10, "short"},
        {"exact", 5, "exact"},
        {"longer", 3, "lon"},
        {"a" + note + "b", 5, "a" + note},
        {"a" + note + "b", 4, "a"},
        {"a" + note + "b", 2, "a"},
        {"caf\xC3\xA9s", 4, "caf"},
        {"caf\xC3\xA9s", 5, "caf\xC3\xA9"},
        {note, 0, ""},
        {"ab\x80\x80\x80\x80\x80", 6, "ab\x80"},  // no character: three steps back at most
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << testing::PrintToString(c.text) << " cut at " << c.max;
}

// Whole characters have to be compared, not single bytes: E2 80 begins several of the spaces and
// also the zero-width space, which stays.
TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEndsOnly) {
    const struct {
        const char* name;
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\r\n\v\f", ""},
        {"ASCII around and inside", "  PLAY 42 \r\n", "PLAY 42"},
        {"next line, no-break space", "\xC2\x85x\xC2\xA0", "x"},
        {"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"narrow, medium, ideographic spaces", "\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},
        {"zero-width space and BOM are not white space", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        {"letters of several bytes at the ends stay", "\xC3\xA9 \xF0\x9F\x8E\xB5", "\xC3\xA9 \xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.name;
}

}  // namespace
}  // namespace dz
