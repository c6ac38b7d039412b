/*
 * Checks how a project is saved to disk and read back, mostly by building a ProjectWrite, writing
 * or rendering it, and comparing what the reader returns with what went in. Error cases take a
 * valid text, change one spot of it and compare the reader's message. Later tests put folders,
 * links or too small a budget in the way and check both the error and what is left on disk. A
 * ProjectWrite holds plain pointers to its Docs, so those Docs must outlive each call that uses
 * it. Tests that touch the disk work in a TempDir of their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/replace_file.h"
#include "io/load_budget.h"
#include "io/wav_reader.h"
#include "io/wav_writer.h"
#include "project/project_file.h"
#include "project_test_util.h"

namespace dz {
namespace {

using namespace project_test;

// A window of three takes: 1 float stereo with markers and loops, 2 (current) 16-bit mono,
// 3 without audio.
struct ThreeTakes {
    // The takes differ in channels, length and rate, so a mix-up between them shows in a
    // comparison: 2 channels of 300 frames at 48000, and 1 channel of 200 frames at 44100. The
    // third is a default Doc with no audio.
    std::shared_ptr<Doc> one = audio_doc(2, 300, 48000);
    std::shared_ptr<Doc> two = audio_doc(1, 200, 44100);
    std::shared_ptr<Doc> three = std::make_shared<Doc>();

    // Each take gets values the other two lack, so the round trip can tell whose metadata came
    // back. Take two's Int16 depth and 97.5 tempo are checked on the document the reader makes
    // current.
    ThreeTakes() {
        one->title = "Take one";
        one->markers = {marker(10), marker(20, 90, "Verse")};
        one->loops = {{5, 50}};
        one->downbeat = 7;
        two->depth = Depth::Int16;
        two->title = "Take two";
        two->tempo = 97.5f;
        three->title = "Empty";
    }

    // The takes are handed over as raw pointers from get(), so this object must stay alive as long
    // as the returned ProjectWrite is in use. A test may swap a pointer in w.takes to save other
    // audio under the same number.
    ProjectWrite write(const std::string& path) const {
        ProjectWrite w;
        w.path = path;
        w.takes = {{1, one.get()}, {2, two.get()}, {3, three.get()}};
        w.shared_markers = SharedMarkers{48000, {marker(10)}};
        w.settings.bpm = 97.5f;
        w.settings.selection = FrameSpan{3, 9};
        // With take 2 current, the reader returns it as `doc` and leaves takes 1 and 3 in `takes`.
        w.current = 2;
        // One above the highest number in use, so a round trip that gives 4 shows the stored
        // counter was kept and not worked out again from the takes, which would give 3.
        w.take_counter = 4;
        return w;
    }
};

// A valid folder-form text with one take without audio, to be bent by the tests.
std::string one_take_text(std::uint32_t number = 1) {
    // The Doc is local, which is enough because the record is rendered to a string before the
    // function returns. Without audio the entry says "file": null, the spot many tests replace
    // with a path of their own.
    Doc doc;
    ProjectWrite w;
    w.takes = {{number, &doc}};
    w.current = number;
    w.take_counter = number;
    return project_json(project_record(w));
}

// Pins the layout of the text byte by byte at its start and end, so a change in key order,
// indentation or number format fails here. The current number and the counter are not set, so the
// 1 expected for each is the default.
TEST(ProjectFile, WrittenProjectBeginsExactlyAndHasNoAudioForAnEmptyTake) {
    TempDir dir;
    Doc doc;
    ProjectWrite w;
    w.path = dir / "S/S.dezoruv";
    w.takes = {{1, &doc}};
    ASSERT_TRUE(write_project_files(w));
    const std::string text = read_text(w.path);
    const std::string begin =
        "{\n"
        "  \"format\": \"dezoruv-project\",\n"
        "  \"version\": 2,\n"
        "  \"current\": 1,\n"
        "  \"take_count\": 1,\n"
        "  \"takes\": [\n"
        "    {\n"
        "      \"no\": 1,\n"
        "      \"file\": null,\n"
        "      \"meta\": {\n"
        "        \"title\": \"Recording 01\",\n"
        "        \"comments\": \"\",\n";
    EXPECT_EQ(text.substr(0, begin.size()), begin);
    // The end of the take list is looked for with its indentation, which shows that shared_markers
    // and settings follow it directly and that absent shared markers are written as null, not left
    // out.
    EXPECT_NE(text.find("\n  ],\n  \"shared_markers\": null,\n  \"settings\": {\n"),
              std::string::npos);
    // The expected ending is 21 characters long: 15 for the playhead member, then a line break,
    // two spaces and a brace, then a line break and the last brace. No line break follows that
    // brace.
    EXPECT_EQ(text.substr(text.size() - 21), "\"playhead\": 0.0\n  }\n}");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "S/Audio Files"));
    // The folder for audio is made even when no take has any, and it stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "S/Audio Files"));
    EXPECT_FALSE(std::filesystem::exists(dir / "S/S.dezoruv.tmp"));
}

// Saves three takes, reads the text back with the audio files beside it, and compares both the
// current document and the remaining takes with their sources.
TEST(ProjectFile, RoundTripKeepsEveryTakeAndItsAudio) {
    TempDir dir;
    ThreeTakes window;
    const ProjectWrite w = window.write(dir / "Song/Song.dezoruv");
    ASSERT_TRUE(write_project_files(w));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Song/Audio Files/Take 1.wav"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Song/Audio Files/Take 2.wav"));
    // A take without audio gets no WAV; its entry alone carries it through the round trip.
    EXPECT_FALSE(std::filesystem::exists(dir / "Song/Audio Files/Take 3.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Song/Audio Files/Take 1.wav.tmp"));

    const std::string text = read_text(w.path);
    EXPECT_NE(text.find("\"file\": \"Audio Files/Take 1.wav\""), std::string::npos);
    auto loaded = read_project(w.path, text);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->folder_project);
    EXPECT_EQ(loaded->current, 2u);
    EXPECT_EQ(loaded->take_counter, 4u);
    EXPECT_EQ(loaded->doc.title, "Take two");
    EXPECT_EQ(loaded->doc.depth, Depth::Int16);
    EXPECT_EQ(loaded->doc.tempo, 97.5f);
    EXPECT_EQ(loaded->doc.sample_rate, 44100u);
    EXPECT_EQ(samples_of(loaded->doc), samples_of(*window.two));
    EXPECT_NE(loaded->doc.revision, 0u);
    // Three takes were saved but two are listed, since the current one is in `doc`. The others
    // keep their order in the file, so index 0 is take 1 and index 1 is take 3.
    ASSERT_EQ(loaded->takes.size(), 2u);
    EXPECT_EQ(loaded->takes[0].first, 1u);
    const Doc& one = loaded->takes[0].second;
    EXPECT_EQ(samples_of(one), samples_of(*window.one));
    EXPECT_EQ(one.markers, window.one->markers);
    EXPECT_EQ(one.loops, window.one->loops);
    EXPECT_EQ(one.downbeat, 7u);
    EXPECT_EQ(one.sample_rate, 48000u);
    EXPECT_EQ(loaded->takes[1].first, 3u);
    // A take with no file comes back as two channels of length 0, not as a document without
    // channels.
    EXPECT_EQ(loaded->takes[1].second.channel_count(), 2u);
    EXPECT_EQ(loaded->takes[1].second.length(), 0u);
    ASSERT_TRUE(loaded->shared_markers);
    EXPECT_EQ(*loaded->shared_markers, *w.shared_markers);
    EXPECT_EQ(loaded->settings, w.settings);

    // The text read back renders to the same text.
    auto parsed = parse_project_v2(text);
    // Parsing and rendering again must give the same bytes, so no field is lost, reordered or
    // rounded on the way.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(project_json(*parsed), text);
}

// One damaged or foreign input: a name for the failure output, the bytes given to the reader, and
// the whole error text expected.
struct ErrorCase {
    const char* name;
    std::string bytes;
    std::string error;
};

TEST(ProjectFile, ReadErrorsHaveTheirExactTexts) {
    TempDir dir;
    const std::string path = dir / "P/P.dezoruv";
    const std::string valid = one_take_text();
    // The path as the reader should print it: the project file's folder joined with the entry's
    // relative path. Nothing is there until the last part of the test writes a file that is no
    // WAV.
    const std::string missing = dir / "P/Audio Files/Take 1.wav";
    // The older form starts with its magic and an 8-byte length. Seven zero bytes leave that start
    // one byte short, so the input must be refused as no project file before a length is read from
    // it.
    std::string magic20(kLegacyProjectMagic);
    magic20.append(7, '\0');
    // The cases run from the outside in: the first bytes, then format and version, then the
    // current number, then the takes' files. A blank or a byte order mark before the brace is
    // refused, and a format name in other letter case counts as a newer version, not as damage.
    const std::vector<ErrorCase> cases = {
        {"empty", "", "This is not a Dezoruv project file"},
        {"blank first", " " + valid, "This is not a Dezoruv project file"},
        {"bom first", "\xEF\xBB\xBF" + valid, "This is not a Dezoruv project file"},
        {"magic, 20 bytes", magic20, "This is not a Dezoruv project file"},
        {"version 3", replaced(valid, "\"version\": 2", "\"version\": 3"),
         "This project was made by a newer version of Dezoruv"},
        {"format case", replaced(valid, "dezoruv-project", "Dezoruv-Project"),
         "This project was made by a newer version of Dezoruv"},
        {"current names no entry", replaced(valid, "\"current\": 1", "\"current\": 2"),
         "The project file is damaged: the take on the timeline is missing"},
        {"missing wav", replaced(valid, "\"file\": null", "\"file\": \"Audio Files/Take 1.wav\""),
         "Take 1 is missing its audio file (" + missing + "): No such file or directory"},
        {"parent piece", replaced(valid, "\"file\": null", "\"file\": \"../outside.wav\""),
         "Take 1 is missing its audio file (" + dir.str() + "/P/../outside.wav" +
             "): the path leaves the project folder"},
    };
    for (const auto& c : cases) {
        auto loaded = read_project(path, c.bytes);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.error) << c.name;
    }

    // An empty take list.
    std::string no_takes = valid;
    // Cuts the text from the key of the list through its closing line. The 6 added to `to` is the
    // length of that closing piece: a line break, two spaces, the bracket, the comma and a line
    // break.
    const auto from = no_takes.find("\"takes\": [");
    const auto to = no_takes.find("\n  ],\n", from);
    no_takes.replace(from, to + 6 - from, "\"takes\": [],\n");
    auto empty = read_project(path, no_takes);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "The project file is damaged: the take on the timeline is missing");

    // JSON errors carry the reader's text with its place.
    auto broken = read_project(path, "{\"format\": ");
    // Checks the prefix and that a place is given, without fixing the reader's whole wording here.
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("The project file is damaged: ", 0), 0u) << broken.error();
    EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();

    // A WAV that cannot be decoded.
    write_text(missing, "RIFF----nonsense");
    // Now the file exists but is no WAV, so the message changes from a missing file to one that
    // could not be read, followed by the decoder's reason.
    auto undecodable = read_project(
        path, replaced(valid, "\"file\": null", "\"file\": \"Audio Files/Take 1.wav\""));
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().rfind("Could not read " + missing + ": ", 0), 0u)
        << undecodable.error();
}

// Versions 0 and 1 pass through the same form as 2; the first number refused is 3. The take has no
// audio, so the relative path needs no folder behind it.
TEST(ProjectFile, VersionsBelowThreeAreRead) {
    for (const char* version : {"0", "1", "2"}) {
        auto loaded = read_project("P.dezoruv", replaced(one_take_text(), "\"version\": 2",
                                                         std::string("\"version\": ") + version));
        EXPECT_TRUE(loaded) << version << ": " << loaded.error();
    }
}

// A project file may come from elsewhere, so the paths in it must not reach files outside its
// folder. A real WAV is put outside, so that a reader which followed such a path would succeed and
// the test would notice.
TEST(ProjectFile, TakeFilesMayNotLeaveTheProjectFolder) {
    TempDir dir;
    const std::string path = dir / "P/P.dezoruv";
    const std::string valid = one_take_text();
    Doc outside_doc = *audio_doc(1, 10);
    ASSERT_TRUE(write_wav(dir / "outside.wav", 48000,
                          std::span<const Channel>(outside_doc.channels), WavFormat::float32()));
    // Makes "Audio Files" and, in one go, a folder that has a WAV's name, for the case where the
    // entry names a folder.
    std::filesystem::create_directories(dir / "P/Audio Files/folder.wav");
    std::filesystem::create_symlink(dir / "outside.wav", dir / "P/Audio Files/link.wav");
    struct Case {
        const char* file;
        const char* reason;
    };
    // Kept in a named string because Case holds plain pointers: the text must live until the loop
    // below has ended.
    const std::string link_reason = dir / "P/Audio Files/link.wav is a link; takes are read only from the project's own "
                                          "files. Put the file itself in place of the link";
    for (const Case& c : {
             Case{"Audio Files/link.wav", link_reason.c_str()},
             Case{"/../outside.wav", "the path leaves the project folder"},
             Case{"Audio Files/../../outside.wav", "the path leaves the project folder"},
             Case{"Audio Files/folder.wav", "Is a directory"},
             Case{"Audio Files/Take 1.wav\\u0000/../../outside.wav",
                  "the path holds a NUL character"},
         }) {
        auto loaded = read_project(
            path, replaced(valid, "\"file\": null", std::string("\"file\": \"") + c.file + "\""));
        ASSERT_FALSE(loaded) << c.file;
        // Looks for the reason right after the closing "): ", so text inside the quoted path
        // cannot satisfy the check.
        EXPECT_NE(loaded.error().find(std::string("): ") + c.reason), std::string::npos)
            << loaded.error();
        EXPECT_EQ(loaded.error().rfind("Take 1 is missing its audio file (", 0), 0u);
    }

    // Doubled and leading slashes and "." parts are fine.
    std::filesystem::copy_file(dir / "outside.wav", dir / "P/Audio Files/Take 1.wav");
    // A leading slash does not make the path absolute: "/Audio Files//Take 1.wav" is still found
    // inside the project folder. The length of 10 frames shows that the copied WAV was read.
    for (const char* file : {"/Audio Files//Take 1.wav", "./Audio Files/./Take 1.wav"}) {
        auto loaded = read_project(
            path, replaced(valid, "\"file\": null", std::string("\"file\": \"") + file + "\""));
        ASSERT_TRUE(loaded) << file << ": " << loaded.error();
        EXPECT_EQ(loaded->doc.length(), 10u);
    }

    // Every name in the folder may be a stranger's: a link is not followed even where it stays
    // inside the folder (it could be pointed elsewhere between a check and the read), whether
    // it is the take's file or a folder on the way.
    std::filesystem::create_symlink("Take 1.wav", dir / "P/Audio Files/inner.wav");
    std::filesystem::create_directory_symlink("Audio Files", dir / "P/Inner");
    // The message says what brings the take back.
    for (const auto& [file, link, what] : {std::tuple{"Audio Files/inner.wav", "P/Audio Files/inner.wav", "file"},
                                           std::tuple{"Inner/Take 1.wav", "P/Inner", "folder"}}) {
        auto loaded = read_project(
            path, replaced(valid, "\"file\": null", std::string("\"file\": \"") + file + "\""));
        ASSERT_FALSE(loaded) << file;
        EXPECT_TRUE(loaded.error().ends_with("): " + (dir / link) + " is a link; takes are read only from the "
                                             "project's own files. Put the " + what + " itself in place of the link"))
            << loaded.error();
    }
}

TEST(ProjectFile, TakeNumbersCountersAndDuplicates) {
    Doc doc;
    ProjectWrite w;
    // The stored counter of 2 is below the highest number, 5, so the reader raises it to 5. In the
    // next case the stored 9 is above 5 and is kept, so the result is the larger of the two.
    w.takes = {{1, &doc}, {5, &doc}};
    w.current = 1;
    w.take_counter = 2;
    const std::string text = project_json(project_record(w));
    auto five = read_project("P.dezoruv", text);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->take_counter, 5u);
    auto nine = read_project("P.dezoruv", replaced(text, "\"take_count\": 2", "\"take_count\": 9"));
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->take_counter, 9u);

    // Two entries numbered `current`: the later one is the current document. Two other entries
    // with one number are both kept, the later renumbered above the counter.
    Doc first, second, other;
    first.title = "first";
    second.title = "second";
    other.title = "other";
    // With 1 still current, the second entry numbered 1 becomes the document and the first is not
    // returned. The first 4 keeps its number, the second gets 5, one above the counter of 4, and
    // the counter follows to 5. The list keeps file order, giving 4, 5, 3.
    w.takes = {{1, &first}, {4, &other}, {1, &second}, {4, &other}, {3, &other}};
    w.take_counter = 4;
    auto dup = read_project("P.dezoruv", project_json(project_record(w)));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->doc.title, "second");
    ASSERT_EQ(dup->takes.size(), 3u);
    EXPECT_EQ(dup->takes[0].first, 4u);
    EXPECT_EQ(dup->takes[1].first, 5u);
    EXPECT_EQ(dup->takes[2].first, 3u);
    EXPECT_EQ(dup->take_counter, 5u);

    // An entry without `file` reads as two empty channels at the rate of its meta.
    std::string no_file = replaced(one_take_text(), "      \"file\": null,\n", "");
    no_file = replaced(no_file, "\"rate\": 44100", "\"rate\": 22050");
    auto empty = read_project("P.dezoruv", no_file);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->doc.channel_count(), 2u);
    EXPECT_EQ(empty->doc.sample_rate, 22050u);
    EXPECT_FALSE(empty->shared_markers);
}

// The older single-file form: magic, header length, header JSON, WAV image.
std::string legacy_bytes(std::string_view header, std::uint64_t length, const std::string& wav) {
    // The length is passed apart from the header so that a test can state a false one. It is
    // written lowest byte first: 300, which is 0x12C, becomes 2C 01 and six zero bytes.
    std::string bytes(kLegacyProjectMagic);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(length >> (8 * i)));
    bytes.append(header);
    bytes.append(wav);
    return bytes;
}

// Builds a header for the older form, with the loops member left to the caller. `loops_part` must
// be empty or end with a comma and a space, or the text around it is no longer valid JSON.
std::string legacy_header(std::string_view loops_part) {
    Settings settings;
    // The settings writer adds a member to an object that is already open, so one is opened around
    // it here and its two braces are cut off afterwards.
    json::JsonWriter w;
    w.begin_object();
    write_settings_json(w, settings);
    w.end_object();
    std::string settings_text = w.take();
    settings_text = settings_text.substr(1, settings_text.size() - 2);  // the member alone
    return std::string(
               "{\"version\": 7, \"title\": \"Old\", \"comments\": \"c\", "
               "\"filename\": \"old.wav\", \"rate\": 8000, \"depth\": \"Int16\", "
               "\"tempo\": 90.0, \"beats\": 8.0, \"tempo_synced\": true, "
               "\"downbeat\": 4, ") +
           std::string(loops_part) + "\"frozen\": false, \"markers\": [], " + settings_text + "}";
}

TEST(ProjectFile, ALongTitleIsCutWhereItIsReadAndTheFileKeepsIt) {
    TempDir dir;
    // "x" and then two-byte characters past the limit: the cut falls inside a character.
    std::string long_title = "x";
    while (long_title.size() < 3 * kMaxTitleBytes) long_title += "\xC3\xA9";
    Doc doc = *audio_doc(1, 16, 44100);
    doc.title = long_title;
    ProjectWrite w;
    w.path = dir / "Long/Long.dezoruv";
    w.takes = {{1, &doc}};
    ASSERT_TRUE(write_project_files(w));

    const std::string text = read_text(w.path);
    auto loaded = read_project(w.path, text);
    ASSERT_TRUE(loaded) << loaded.error();
    // After "x" and n two-byte characters the length is 1 + 2n, which is odd, while the limit is
    // even. With a limit of 8, the cut at 8 would split the fourth character, so it moves back to
    // 7, the limit less one.
    EXPECT_EQ(loaded->doc.title.size(), kMaxTitleBytes - 1);
    EXPECT_EQ(loaded->doc.title, long_title.substr(0, kMaxTitleBytes - 1));
    // Reading shortens the title in memory alone; the project file still holds the long one.
    EXPECT_EQ(read_text(w.path), text);
}

TEST(ProjectFile, OlderSingleFileForm) {
    TempDir dir;
    Doc audio = *audio_doc(2, 120, 32000);
    ASSERT_TRUE(write_wav(dir / "a.wav", 32000, std::span<const Channel>(audio.channels),
                          WavFormat::float32()));
    const std::string wav = read_text(dir / "a.wav");

    // The loop points are given in reverse on purpose. The reader must put them in order, so [100,
    // 50] becomes the loop from 50 to 100.
    const std::string header = legacy_header("\"loop_pts\": [100, 50], ");
    auto loaded = read_project("old.zur", legacy_bytes(header, header.size(), wav));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->folder_project);
    // The older form holds a single take, so it is number 1, the counter is 1 and there are no
    // other takes.
    EXPECT_EQ(loaded->current, 1u);
    EXPECT_EQ(loaded->take_counter, 1u);
    EXPECT_TRUE(loaded->takes.empty());
    EXPECT_FALSE(loaded->shared_markers);
    EXPECT_EQ(loaded->doc.title, "Old");
    // The header says 8000 and the WAV image 32000: the rate of the audio wins. The depth goes the
    // other way, Int16 from the header although the image is float.
    EXPECT_EQ(loaded->doc.sample_rate, 32000u);
    EXPECT_EQ(loaded->doc.depth, Depth::Int16);
    EXPECT_EQ(loaded->doc.downbeat, 4u);
    EXPECT_EQ(loaded->doc.loops, (std::vector<Loop>{{50, 100}}));
    EXPECT_EQ(samples_of(loaded->doc), samples_of(audio));

    const std::string with_loops = legacy_header("\"loops\": [[1, 2]], ");
    // Without "loop_pts" the loops come from the "loops" member, and with neither there are none,
    // which is not an error.
    auto no_pts = read_project("old.zur", legacy_bytes(with_loops, with_loops.size(), wav));
    ASSERT_TRUE(no_pts) << no_pts.error();
    EXPECT_EQ(no_pts->doc.loops, (std::vector<Loop>{{1, 2}}));
    const std::string bare = legacy_header("");
    auto no_loops = read_project("old.zur", legacy_bytes(bare, bare.size(), wav));
    ASSERT_TRUE(no_loops) << no_loops.error();
    EXPECT_TRUE(no_loops->doc.loops.empty());

    // Bounds of the header length, without wrap-around.
    auto zero = read_project("old.zur", legacy_bytes("", 0, wav));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().rfind("The project file is damaged: ", 0), 0u) << zero.error();
    EXPECT_GT(zero.error().size(), std::string("The project file is damaged: ").size());
    // One more than the bytes that follow, with no WAV behind the header to make up for it: the
    // smallest overrun.
    const std::string short_bytes = legacy_bytes(header, header.size() + 1, "");
    auto past = read_project("old.zur", short_bytes);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "The project file is damaged");
    auto huge = read_project("old.zur",
                             legacy_bytes(header, std::numeric_limits<std::uint64_t>::max(), wav));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "The project file is damaged");
    // The header starts at byte 21. Added to 21, this length of 2^64 - 21 wraps round to 0, and
    // the largest value above wraps to 20. A check on the sum would accept both, so the length
    // must be compared with the bytes left.
    auto near_wrap = read_project(
        "old.zur", legacy_bytes(header, std::numeric_limits<std::uint64_t>::max() - 20, wav));
    ASSERT_FALSE(near_wrap);
    EXPECT_EQ(near_wrap.error(), "The project file is damaged");

    // The WAV image's own error text stands alone.
    auto bad_wav = read_project("old.zur", legacy_bytes(header, header.size(), "RIFFxxxx"));
    ASSERT_FALSE(bad_wav);
    // Decodes the same 8 bytes directly, so the test follows the decoder's wording without
    // repeating it.
    auto direct = decode_wav_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("RIFFxxxx"), 8));
    ASSERT_FALSE(direct);
    EXPECT_EQ(bad_wav.error(), direct.error());
}

// Walks one project through a save that fails on a take, one that succeeds with links in the way,
// and one that fails at the project file. The steps build on each other: each needs the files as
// the one before left them.
TEST(ProjectFile, AFailedSaveKeepsThePreviousAudioAndProjectFile) {
    TempDir dir;
    ThreeTakes window;
    ProjectWrite w = window.write(dir / "S/S.dezoruv");
    ASSERT_TRUE(write_project_files(w));
    const std::string old_take = read_text(dir / "S/Audio Files/Take 1.wav");
    const std::string old_project = read_text(w.path);

    // New audio for take 1; take 2 cannot be staged (a folder has its name).
    auto changed = audio_doc(2, 999, 48000);
    w.takes[0].second = changed.get();
    const std::string old_take_two = read_text(dir / "S/Audio Files/Take 2.wav");
    // Moves the real take out of the folder so that a folder can have its name. Both are undone
    // after the checks, so that the next save finds an ordinary take 2.
    std::filesystem::rename(dir / "S/Audio Files/Take 2.wav", dir / "Take 2.wav");
    std::filesystem::create_directory(dir / "S/Audio Files/Take 2.wav");
    auto failed = write_project_files(w);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not save take 2: " + (dir / "S/Audio Files/Take 2.wav") + " is a folder");
    EXPECT_EQ(read_text(dir / "S/Audio Files/Take 1.wav"), old_take);
    EXPECT_EQ(read_text(w.path), old_project);
    // The exact listing also shows that no temporary file of take 1 was left behind by the failure
    // on take 2.
    EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::vector<std::string>{"Take 1.wav", "Take 2.wav"}));
    std::filesystem::remove(dir / "S/Audio Files/Take 2.wav");
    std::filesystem::rename(dir / "Take 2.wav", dir / "S/Audio Files/Take 2.wav");

    // Links under temporary names are neither written through nor removed.
    write_text(dir / "victim.txt", "keep me");
    // One link has the fixed temporary name beside the project file, the other looks like a
    // temporary name of take 1. Writing through either would change victim.txt.
    std::filesystem::create_symlink(dir / "victim.txt", dir / "S/S.dezoruv.tmp");
    std::filesystem::create_symlink(dir / "victim.txt", dir / "S/Audio Files/Take 1.wav.0123456789abcdef.tmp");
    ASSERT_TRUE(write_project_files(w));
    EXPECT_EQ(read_text(dir / "victim.txt"), "keep me");
    EXPECT_NE(read_text(dir / "S/Audio Files/Take 1.wav"), old_take);
    EXPECT_EQ(read_text(dir / "S/Audio Files/Take 2.wav"), old_take_two);
    // The save left both links alone, so they are removed here; the one among the takes would
    // spoil the exact listing at the end.
    std::filesystem::remove(dir / "S/S.dezoruv.tmp");
    std::filesystem::remove(dir / "S/Audio Files/Take 1.wav.0123456789abcdef.tmp");

    // A rename that fails leaves nothing the save made beside the unchanged project file (a folder
    // here): neither its temporary file nor "Audio Files", which the save made and its takes left again.
    TempDir other;
    const std::string target = other / "T/T.dezoruv";
    // A rename does not put a file in place of a folder, so the save gets as far as switching the
    // project file and fails there.
    std::filesystem::create_directories(target + "/inside");
    ProjectWrite into_folder = window.write(target);
    auto renamed = write_project_files(into_folder);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(names_in(other / "T"), (std::vector<std::string>{"T.dezoruv"}));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    std::filesystem::remove_all(target);
    // The same write succeeds once the folder is gone, which shows that the failed one left
    // nothing that blocks it.
    ASSERT_TRUE(write_project_files(into_folder));
    EXPECT_EQ(names_in(other / "T"), (std::vector<std::string>{"Audio Files", "T.dezoruv"}));

    // A project file that cannot be replaced puts the takes already switched back: the old
    // audio under its name, nothing kept aside, and no audio where there was none.
    const std::string taken = read_text(dir / "S/Audio Files/Take 1.wav");
    std::filesystem::remove(w.path);
    std::filesystem::create_directories(w.path + "/inside");
    w.takes[0].second = window.one.get();
    // Take 7 has no earlier file, so undoing its switch means removing the new WAV, while take 1
    // must get its old one back.
    w.takes.push_back({7, window.one.get()});
    ASSERT_FALSE(write_project_files(w));
    EXPECT_EQ(read_text(dir / "S/Audio Files/Take 1.wav"), taken);
    EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::vector<std::string>{"Take 1.wav", "Take 2.wav"}));
    // With the rollback complete, the record of the switch must be gone too.
    EXPECT_FALSE(std::filesystem::exists(project_switch_record_path(w.path)));
}

// A project naming one WAV many times: all its takes draw on one budget for their samples.
TEST(ProjectFile, EveryTakeCountsAgainstOneMemoryBudget) {
    TempDir dir;
    const std::string path = dir / "S/S.dezoruv";
    ASSERT_TRUE(write_one_take_named(path, *audio_doc(2, 1000), 400));
    // A take is 2 channels of 1000 four-byte samples, 8000 bytes, although the 400 takes share one
    // file. All of them need 3,200,000 bytes: exactly that fits, and one byte less is refused.
    constexpr std::uint64_t kTakeBytes = 2 * 1000 * sizeof(float);
    const std::string text = read_text(path);
    const struct {
        std::uint64_t budget;
        bool fits;
    } cases[] = {{400 * kTakeBytes, true}, {400 * kTakeBytes - 1, false}, {kTakeBytes - 1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        auto read = read_project(path, text, c.budget);
        if (c.fits) {
            ASSERT_TRUE(read) << read.error();
            // One of the 400 takes is the current document, which leaves 399 in the list.
            EXPECT_EQ(read->takes.size(), 399u);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), kNotEnoughMemory);
        }
    }
}

// A project file that is a symbolic link: a save writes the file where the link ends (the first
// one creates it there) and keeps the link; the takes stay beside the path as given, where the
// reader finds them, and nothing of the save is left over.
TEST(ProjectFile, AProjectFileThatIsALinkIsWrittenWhereTheLinkEnds) {
    const struct {
        const char* name;
        const char* link_names;
        bool saves;
    } cases[] = {
        {"a link to a file not there yet", "../Elsewhere/Song.dezoruv", true},
        {"a link into a folder that is not there", "../Nowhere/Song.dezoruv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "S");
        std::filesystem::create_directories(dir / "Elsewhere");
        // The target is relative and so counted from the link's own folder: "../Elsewhere" from S
        // is the folder beside it.
        std::filesystem::create_symlink(c.link_names, dir / "S/S.dezoruv");
        const ThreeTakes window;
        const ProjectWrite w = window.write(dir / "S/S.dezoruv");
        // The first save creates the file at the end of the link, the second replaces a file that
        // is there. Both must keep the link itself.
        for (int save = 0; save < 2; ++save) {
            const Status saved = write_project_files(w);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "S/S.dezoruv"));
            if (!c.saves) {
                ASSERT_FALSE(saved);
                EXPECT_EQ(saved.error(), system_error_text(ENOENT));
                // Nothing made: not even the takes' folder.
                EXPECT_EQ(names_in(dir / "S"), std::vector<std::string>{"S.dezoruv"});
                EXPECT_TRUE(names_in(dir / "Elsewhere").empty());
                break;
            }
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(names_in(dir / "S"), (std::vector<std::string>{"Audio Files", "S.dezoruv"}));
            EXPECT_EQ(names_in(dir / "S/Audio Files"), (std::vector<std::string>{"Take 1.wav", "Take 2.wav"}));
            EXPECT_EQ(names_in(dir / "Elsewhere"), std::vector<std::string>{"Song.dezoruv"});
            EXPECT_EQ(read_text(dir / "Elsewhere/Song.dezoruv"), project_json(project_record(w)));

            auto loaded = open_project_files(w.path, std::uint64_t{1} << 32);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(samples_of(loaded->doc), samples_of(*window.two));
            ASSERT_EQ(loaded->takes.size(), 2u);
            EXPECT_EQ(samples_of(loaded->takes[0].second), samples_of(*window.one));
        }
    }
}

TEST(ProjectFile, WritingNeedsAFolderAndAnAudioFolder) {
    Doc doc;
    ProjectWrite w;
    w.takes = {{1, &doc}};
    // The root has no file name, so there is no folder and file to save to, and the error comes
    // before the takes matter.
    w.path = "/";
    auto no_folder = write_project_files(w);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "There is no folder to save the project in");

    TempDir dir;
    // A plain file has the name of the takes' folder, so creating that folder must fail.
    write_text(dir / "S/Audio Files", "a file where the folder goes");
    w.path = dir / "S/S.dezoruv";
    auto blocked = write_project_files(w);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Could not create the project folder: ", 0), 0u)
        << blocked.error();

    // Both helpers add the ".dezoruv" ending if the path lacks it, so "a/S" and "a/S.dezoruv" lead
    // to the same names.
    EXPECT_EQ(project_temp_path("a/S.dezoruv"), "a/S.dezoruv.tmp");
    EXPECT_EQ(project_temp_path("a/S"), "a/S.dezoruv.tmp");
    EXPECT_EQ(project_switch_record_path("a/S.dezoruv"), "a/S.dezoruv.kept");
    EXPECT_EQ(project_switch_record_path("a/S"), "a/S.dezoruv.kept");
}

// A project whose folder is not there (a recent entry of a project moved since, a link to a folder
// removed since, something else in the folder's place) is not opened, says why, and changes nothing.
TEST(ProjectFile, OpeningWhereNoFolderIsSaysWhyAndChangesNothing) {
    TempDir dir;
    write_text(dir / "file", "a file");
    // Two links that cannot be followed: one to a folder that does not exist, the other to itself.
    // They give different system errors, ENOENT and ELOOP.
    std::filesystem::create_directory_symlink(dir / "gone", dir / "dangling");
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "empty");
    const struct {
        std::string path;
        std::string error;
    } places[] = {
        {"gone/S.dezoruv", "No such file or directory"},
        {"gone/above/S/S.dezoruv", "No such file or directory"},
        {"dangling/S.dezoruv", "No such file or directory"},
        {"file/S.dezoruv", "Not a directory"},
        {"loop/S.dezoruv", "Too many levels of symbolic links"},
        {"fifo/S.dezoruv", "Not a directory"},
        {"empty/S.dezoruv", "No such file or directory"},
    };
    for (const auto& place : places) {
        auto opened = open_project_files(dir / place.path, load_memory_budget());
        ASSERT_FALSE(opened) << place.path;
        EXPECT_EQ(opened.error(), place.error) << place.path;
        // Settling succeeds where the folder is missing or empty, because there is no switch to
        // finish. A file, a fifo or a looping link in the folder's place is an error for it too.
        EXPECT_EQ(settle_project_switch(dir / place.path).ok(), place.path.starts_with("empty") ||
                                                                               place.path.starts_with("gone") ||
                                                                               place.path.starts_with("dangling"))
            << place.path;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.str())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // These are the five entries the test made itself, so neither opening nor settling created
    // "gone" or removed anything.
    EXPECT_EQ(names, (std::vector<std::string>{"dangling", "empty", "fifo", "file", "loop"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}

}  // namespace
}  // namespace dz
