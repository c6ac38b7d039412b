/*
 * Checks how the spans between a document's markers become WAV files, from the rules for a file
 * name up to the samples on disk. The name helpers are tested alone first, then export_regions
 * puts them together: a marker's name or the numbered title, cleaned, with a note for a sampler,
 * cut to 255 bytes. The export tests build a document with ramp_doc, region and point, write into
 * a fresh temporary folder and read the files back. The last two tests cover the file panel
 * descriptions and the fake panels that answer from a script.
 */
#include "io/exports.h"

#include <gtest/gtest.h>

#include <set>

#include "io/file_panels.h"
#include "io/wav_reader.h"
#include "io_test_util.h"
#include "support/fake_file_panels.h"

namespace dz {
namespace {

TEST(SanitizeStem, KeepsLettersNumbersBlanksHyphensUnderscores) {
    // A refused character becomes one underscore however many bytes it has: the drum emoji takes
    // four bytes and gives one, the "!" after it the second. Blanks at either end stay, and so
    // does an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Kick 01", "Kick 01"},
        {"Loop 1/2", "Loop 1_2"},
        {"a.b:c#d", "a_b_c_d"},
        {"tab\there", "tab_here"},
        {"  lead-in_x  ", "  lead-in_x  "},
        {"café straße x²", "café straße x²"},  // L and N categories, "²" is No
        {"日本語", "日本語"},
        {"drum 🥁!", "drum __"},
        {"C#4", "C_4"},
        {"..", "__"},
        {"a\xff" "b", "a_b"},  // a byte that is not UTF-8 is not a letter either
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_stem(in), out) << in;
}

// A name derived from a title is cut to the limit on a character boundary, and what it must
// keep stays whole.
TEST(FitFileName, CutsTheBaseOnACharacterBoundaryAndKeepsTheRest) {
    struct Case {
        std::string base, kept;
        std::size_t limit;
        std::string name;
        const char* why;
    };
    const std::string jamo_han = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";  // one letter of three jamo
    // Each mark takes two bytes, so the cluster has 1 + 10 * 2 = 21. The case below leaves room
    // for 5, which holds the letter and two marks.
    std::string ten_marks = "e";  // one letter under ten marks: one cluster of 21 bytes
    for (int k = 0; k < 10; ++k) ten_marks += "\u0301";
    // The limit counts bytes and includes the kept part: with ".wav" and a limit of 9 the base has
    // room for 5. "cafe" with its accent needs 6, so the whole accented letter goes and "caf"
    // remains.
    const std::vector<Case> cases = {
        {"Kick", ".wav", 255, "Kick.wav", "fits: unchanged"},
        {"", ".wav", 255, ".wav", "nothing to cut"},
        {"abcdef", ".wav", 8, "abcd.wav", "letters of one byte"},
        {"abcé", ".wav", 8, "abc.wav", "a letter of two bytes at the cut"},
        {"abéd", ".wav", 6, "ab.wav", "a letter of two bytes just after the cut"},
        {"a語語", ".wav", 9, "a語.wav", "a letter of three bytes at the cut"},
        {"cafe\u0301s", ".wav", 9, "caf.wav", "a letter and its mark stay together"},
        {"x" + jamo_han + "y", ".wav", 11, "x.wav", "jamo of one syllable stay together"},
        {ten_marks, ".wav", 9, "e\u0301\u0301.wav", "a first cluster longer than the room: cut between marks"},
        {"Kick", " - Take 1.wav", 10, " - Take 1.wav", "what must stay passes the limit alone"},
        {std::string(300, 'k'), " - Take 7 (2).wav", 255, std::string(238, 'k') + " - Take 7 (2).wav",
         "a limit of 255 bytes"},
    };
    for (const Case& c : cases) {
        const std::string name = fit_file_name(c.base, c.kept, c.limit);
        EXPECT_EQ(name, c.name) << c.why;
        // The limit may be passed in one case only, when the base is gone and the kept part alone
        // is too long: " - Take 1.wav" has 13 bytes against a limit of 10.
        EXPECT_TRUE(name.size() <= c.limit || name == c.kept) << c.why;
    }
}

TEST(NoteName, OctaveFromIntegerDivision) {
    // The octave is note / 12 - 1 and the letter comes from note % 12: 127 gives 10 - 1 = 9 and
    // remainder 7, a G.
    EXPECT_EQ(note_name(60), "C4");
    EXPECT_EQ(note_name(61), "C#4");
    EXPECT_EQ(note_name(0), "C-1");
    EXPECT_EQ(note_name(11), "B-1");
    EXPECT_EQ(note_name(36), "C2");
    EXPECT_EQ(note_name(127), "G9");
}

TEST(WavExtension, ReplacesOrAppends) {
    // A .wav in either case stays as typed; another extension is replaced even when it names no
    // audio format, as .v2 does.
    EXPECT_EQ(with_wav_extension("/x/take"), "/x/take.wav");
    EXPECT_EQ(with_wav_extension("/x/TAKE.WAV"), "/x/TAKE.WAV");
    EXPECT_EQ(with_wav_extension("/x/take.aif"), "/x/take.wav");
    EXPECT_EQ(with_wav_extension("/x/take.mp3"), "/x/take.wav");
    EXPECT_EQ(with_wav_extension("/x/take.v2"), "/x/take.wav");
}

Marker region(std::uint64_t pos, std::uint64_t end, std::string name, std::optional<std::uint8_t> note = {}) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = std::move(name);
    m.trigger_note = note;
    return m;
}
// Leaves end and the note at the Marker's defaults, so the length of its span follows from what
// comes after it.
Marker point(std::uint64_t pos, std::string name) {
    Marker m;
    m.pos = pos;
    m.name = std::move(name);
    return m;
}

Doc ramp_doc(std::uint64_t frames) {
    Doc doc;
    std::vector<float> a(frames), b(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Each frame has its own value, and a division by 65536 is exact in a float at these
        // lengths, so a sample read back tells which frame it was. The second channel is the
        // negative, which shows up swapped channels.
        a[i] = static_cast<float>(i) / 65536.0f;
        b[i] = -a[i];
    }
    doc.channels = {Channel(std::move(a)), Channel(std::move(b))};
    doc.title = "Beat";
    return doc;
}

TEST(ExportRegions, NamesAndRangesInBothModes) {
    Doc doc = ramp_doc(10000);
    doc.depth = Depth::Float32;
    doc.markers = {point(1000, "Intro"),                 // spans to the region start: 1000..5000
                   region(5000, 8000, "Kick", 36),       // 5000..8000
                   region(8000, 9000, "   ", 61),        // blank name: "Beat 03"
                   region(9000, 9500, "Loop 1/2"),       //
                   region(9500, 9600, "Snare", 200)};    // a note above 127 is no note
    struct Mode {
        bool sampler;
        std::vector<std::string> names;
    };
    // The number in "Beat 03" is the span's place among all spans, not a count of the unnamed
    // ones. The note is cleaned like the rest of the name, so C#4 becomes C_4. A marker without a
    // usable note has the same name in both modes.
    const std::vector<Mode> modes = {
        {false, {"Intro.wav", "Kick.wav", "Beat 03.wav", "Loop 1_2.wav", "Snare.wav"}},
        {true, {"Intro.wav", "Kick C2.wav", "Beat 03 C_4.wav", "Loop 1_2.wav", "Snare.wav"}},
    };
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
        {1000, 5000}, {5000, 8000}, {8000, 9000}, {9000, 9500}, {9500, 9600}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.sampler);
        // Both modes write some of the same names, such as Intro.wav, so each gets its own folder
        // and the count of files below stays exact.
        test::TempDir dir;
        auto written = export_regions(doc, dir.path(), mode.sampler);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, 5u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const auto bytes = test::read_file(dir / mode.names[k]);
            auto audio = decode_wav_bytes(bytes);
            ASSERT_TRUE(audio.ok()) << mode.names[k];
            ASSERT_EQ(audio->channels.size(), 2u);
            const auto [a, b] = ranges[k];
            ASSERT_EQ(audio->channels[0].size(), b - a) << mode.names[k];
            // Exact comparison works because the document's depth is Float32. The end of a span is
            // exclusive: the first file holds frames 1000 to 4999, so its last sample comes from b
            // - 1.
            EXPECT_EQ(audio->channels[0].front(), static_cast<float>(a) / 65536.0f);
            EXPECT_EQ(audio->channels[1].back(), -static_cast<float>(b - 1) / 65536.0f);
        }
    }
}

TEST(ExportRegions, NumbersEverySpanAndWritesInTheDocumentDepth) {
    Doc doc = ramp_doc(100);
    doc.depth = Depth::Int16;
    doc.title = "Drums";
    // The points stand at 0, 8 and so on up to 88. The last has no marker after it, so its span
    // runs to the end of the document, 12 frames.
    for (std::uint64_t i = 0; i < 12; ++i) doc.markers.push_back(point(i * 8, ""));
    test::TempDir dir;
    auto written = export_regions(doc, dir.path(), false);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, 12u);
    const auto twelfth = test::read_file(dir / "Drums 12.wav");
    // A frame is two channels of two bytes, so the file has 44 + 12 * 4 = 92 bytes.
    ASSERT_EQ(twelfth.size(), 44u + (100 - 88) * 4);  // 16-bit plain header: the Int16 depth
    EXPECT_TRUE(std::filesystem::exists(dir / "Drums 01.wav"));
}

// Names of 300 bytes are shortened to what a file name holds; the extension stays, so do the span's number of an unnamed span and, for a sampler,
// the note.
TEST(ExportRegions, LongNamesAreShortenedKeepingNumberNoteAndExtension) {
    Doc doc = ramp_doc(100);
    doc.title = std::string(300, 't');
    doc.markers = {region(0, 10, std::string(300, 'r'), 61), point(10, ""), point(20, " ")};
    // The kept part " 02.wav" has 7 bytes, which leaves 255 - 7 = 248 for the title. In the names
    // below ".wav" leaves 251, and " C_4.wav" with its 8 bytes leaves 247.
    const std::string second = std::string(248, 't') + " 02.wav", third = std::string(248, 't') + " 03.wav";
    const std::vector<std::pair<bool, std::set<std::string>>> modes = {
        {false, {std::string(251, 'r') + ".wav", second, third}},
        {true, {std::string(247, 'r') + " C_4.wav", second, third}},
    };
    for (const auto& [sampler, names] : modes) {
        SCOPED_TRACE(sampler);
        test::TempDir dir;
        auto written = export_regions(doc, dir.path(), sampler);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, 3u);
        // A set, because a folder is listed in no fixed order; it also fails on a file that should
        // not be there.
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            found.insert(entry.path().filename().string());
        EXPECT_EQ(found, names);
    }
}

TEST(ExportRegions, SameNameReplacedAndFirstFailureStops) {
    Doc doc = ramp_doc(100);
    doc.markers = {region(0, 10, "A"), region(20, 50, "A")};
    test::TempDir dir;
    auto written = export_regions(doc, dir.path(), false);
    ASSERT_TRUE(written.ok());
    // Counts the spans written, not the files left: both went to A.wav.
    EXPECT_EQ(*written, 2u);
    // Float samples in two channels take 8 bytes a frame after a header of 68, so the second span
    // gives 308 bytes where the first would give 148.
    EXPECT_EQ(test::read_file(dir / "A.wav").size(), 68u + 30 * 8);  // the later one wins

    // The second span's file name is taken by a folder: the export stops there.
    doc.markers = {region(0, 10, "one"), region(10, 20, "two"), region(20, 30, "three")};
    // A folder cannot be opened for writing as a file, so the second span fails whatever rights
    // the test runs with.
    std::filesystem::create_directory(dir / "two.wav");
    auto failed = export_regions(doc, dir.path(), false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Is a directory");
    // What was written before the failure stays on disk; nothing is rolled back.
    EXPECT_TRUE(std::filesystem::exists(dir / "one.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "three.wav"));
}

TEST(FilePanel, BuilderAndPanelsOfTheFlows) {
    FilePanel load;
    load.set_title("Load sample").add_filter("Audio and projects", {"wav", "mp3", "ogg", "flac", "dezoruv", "divu", "plx"});
    EXPECT_EQ(load.title, "Load sample");
    ASSERT_EQ(load.filters.size(), 1u);
    EXPECT_EQ(load.filters[0].extensions.size(), 7u);
    EXPECT_FALSE(load.directory.has_value());
    // A filter that lists dezoruv among other extensions leaves the flag on; the filter for
    // projects alone, further down, turns it off.
    EXPECT_TRUE(load.confirms_overwrite());  // the flag only matters for save panels

    FilePanel png;
    png.add_filter("PNG image", {"png"}).with_png_name();
    EXPECT_EQ(png.file_name, "waveform.png");
    EXPECT_FALSE(png.title.has_value());
    EXPECT_TRUE(png.confirms_overwrite());
    EXPECT_EQ(png.default_extension(), "png");

    FilePanel folder;
    // Sets the title and turns the overwrite question off in one call. With no filter there is no
    // extension to add by default.
    folder.with_regions_title();
    EXPECT_EQ(folder.title, "Export regions to folder");
    EXPECT_FALSE(folder.confirms_overwrite());
    EXPECT_EQ(folder.default_extension(), "");

    FilePanel project;
    project.add_filter("Dezoruv project (*.dezoruv)", {"dezoruv"}).set_directory("/music");
    EXPECT_EQ(project.directory, std::filesystem::path("/music"));
    EXPECT_FALSE(project.confirms_overwrite());
    // An empty path clears the folder set before instead of storing an empty one.
    project.set_directory("");
    EXPECT_FALSE(project.directory.has_value());
}

TEST(FakeFilePanels, RecordsCallsAndAnswersInOrder) {
    FakeFilePanels panels;
    // One queue serves every kind of panel: the answers go out in the order given here, whichever
    // call comes next.
    panels.answer("/tmp/a.wav").cancel().answer("/tmp/folder");
    FilePanel save;
    save.add_filter("Microsoft wave file (*.wav)", {"wav"}).set_file_name("x.wav");
    EXPECT_EQ(panels.save_file(save), std::filesystem::path("/tmp/a.wav"));
    EXPECT_EQ(panels.open_file(FilePanel{}), std::nullopt);
    // show takes the kind as an argument but draws on the same queue and is recorded like the
    // named calls.
    EXPECT_EQ(panels.show(PanelKind::PickFolder, FilePanel{}.with_regions_title()), std::filesystem::path("/tmp/folder"));
    EXPECT_EQ(panels.save_file(save), std::nullopt);  // nothing scripted: a cancel
    // Cancelled calls are recorded as well, both the scripted one and the one that found the queue
    // empty.
    ASSERT_EQ(panels.calls().size(), 4u);
    EXPECT_EQ(panels.calls()[0].kind, PanelKind::SaveFile);
    EXPECT_EQ(panels.calls()[0].panel, save);
    EXPECT_EQ(panels.calls()[1].kind, PanelKind::OpenFile);
    EXPECT_EQ(panels.calls()[2].kind, PanelKind::PickFolder);
    EXPECT_EQ(panels.calls()[2].panel.title, "Export regions to folder");
}

}  // namespace
}  // namespace dz
