/*
 * Pins how path strings are split, joined and compared. Repeated slashes, a trailing slash and an
 * inner or final "." do not count as components, while ".." is a component of its own and is not
 * resolved. A missing part comes back as an empty optional, which the tables keep apart from a
 * part that is there but empty.
 */
#include "base/path_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dz {
namespace {

using Opt = std::optional<std::string>;

// Copies the view into an owned string so that results and table entries compare as one type; an
// empty view stays a value, distinct from none.
Opt opt(std::optional<std::string_view> v) { return v ? Opt(std::string(*v)) : std::nullopt; }

// The last dot splits stem from extension unless it opens the name: ".hidden" is all stem, and
// "take." has an extension that is present but empty.
TEST(PathRules, FileNameStemExtension) {
    struct Case { std::string path; Opt name, stem, ext; };
    const Opt none;
    const Case cases[] = {
        {"/music/song.wav", "song.wav", "song", "wav"},
        {"song.tar.gz", "song.tar.gz", "song.tar", "gz"},
        {"dir/.hidden", ".hidden", ".hidden", none},
        {"dir/.hidden.wav", ".hidden.wav", ".hidden", "wav"},
        {"take.", "take.", "take", ""},
        {"noext", "noext", "noext", none},
        {"dir/song.wav/", "song.wav", "song", "wav"},
        {"dir/song.wav/.", "song.wav", "song", "wav"},
        {"dir//song.wav", "song.wav", "song", "wav"},
        {"...", "...", "..", ""},
        {"dir/..", none, none, none},
        {"..", none, none, none},
        {".", none, none, none},
        {"/", none, none, none},
        {"", none, none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opt(path_file_name(c.path)), c.name) << c.path;
        EXPECT_EQ(opt(path_stem(c.path)), c.stem) << c.path;
        EXPECT_EQ(opt(path_extension(c.path)), c.ext) << c.path;
    }
}

// A bare name has the parent "", but "" and "/" have none. The parent of "a/.." is "a", as ".." is
// taken off like a name.
TEST(PathRules, Parent) {
    struct Case { std::string path; Opt parent; };
    const Case cases[] = {
        {"/a/b/c.wav", "/a/b"}, {"/a", "/"}, {"/", std::nullopt}, {"", std::nullopt},
        {"song.wav", ""}, {"a//b//", "a"}, {"./a", "."}, {"a/./b", "a"}, {"a/..", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(opt(path_parent(c.path)), c.parent) << c.path;
}

// Only the last extension is swapped, and an empty new one takes the dot away too. A path without
// a file name gives no value.
TEST(PathRules, WithExtension) {
    struct Case { std::string path, ext; Opt out; };
    const Case cases[] = {
        {"take.mp3", "wav", "take.wav"},
        {"take.v2", "wav", "take.wav"},
        {"/x/take", "wav", "/x/take.wav"},
        {"/x/.take", "wav", "/x/.take.wav"},
        {"/x/take.tar.gz", "wav", "/x/take.tar.wav"},
        {"/x/take.wav/", "dezoruv", "/x/take.dezoruv"},
        {"/x/take.wav", "", "/x/take"},
        {"/", "wav", std::nullopt},
        {"a/..", "wav", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(path_with_extension(c.path, c.ext), c.out) << c.path;
}

// A leading "." does count, so "./a" differs from "a".
TEST(PathRules, EqualityIsComponentWise) {
    struct Case { std::string a, b; bool equal; };
    const Case cases[] = {
        {"/a/b", "/a/b", true},
        {"/a//b", "/a/b", true},
        {"/a/./b", "/a/b", true},
        {"/a/b/", "/a/b", true},
        {"/a/b/.", "/a/b", true},
        {"/a/B", "/a/b", false},
        {"a/b", "/a/b", false},
        {"./a", "a", false},
        {"/a/../b", "/b", false},
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(PathRules, AppendAndText) {
    EXPECT_EQ(path_append("/p", "Audio Files"), "/p/Audio Files");
    EXPECT_EQ(path_append("/p/", "x.wav"), "/p/x.wav");
    EXPECT_EQ(path_append("/p", ""), "/p/");
    // A second part that starts with a slash is still joined on, where std::filesystem would let
    // it replace the first.
    EXPECT_EQ(path_append("/p", "/etc"), "/p//etc");
    EXPECT_EQ(path_append("", "x"), "x");
    EXPECT_EQ(file_name_text("/d/bad\xFF.wav"), "bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(file_name_text("/"), "");
    EXPECT_EQ(stem_text("/d/x.plx"), "x");
    // Only ASCII letters change; the two bytes of a capital E with an acute accent pass through.
    EXPECT_EQ(ascii_lower("SoNg.WAV\xC3\x89"), "song.wav\xC3\x89");
}

}  // namespace
}  // namespace dz
