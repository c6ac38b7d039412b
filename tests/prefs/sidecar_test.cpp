/*
 * Checks the .plx file that keeps markers and settings beside an audio file: its name, its reading
 * into a decoded document, and its writing. Most tests build a SampleFile with file_for, turn it
 * into text, sometimes damage that text, and read it against a document from decoded. Reading ends
 * as None, Applied or Warning, and the document must be unchanged unless the result is Applied.
 * The final tests cover replacement through a temporary file and the refusal to read anything but
 * regular files.
 */
#include "prefs/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "prefs/file_text.h"
#include "temp_folder.h"

namespace dz {
namespace {

// Stands for audio fresh from a decoder: silent stereo whose title and depth differ from those in
// file_for, so that a field wrongly taken from the sidecar shows up.
Doc decoded(std::uint64_t frames, std::uint32_t rate = 44100) {
    Doc doc;
    doc.channels = {Channel::zeros(frames), Channel::zeros(frames)};
    doc.sample_rate = rate;
    doc.title = "take";
    doc.depth = Depth::Int16;
    return doc;
}

// The length and rate match decoded when the same arguments are given, which is what lets the
// sidecar apply. The other fields get values that differ from the defaults, so that a field left
// unread is noticed.
SampleFile file_for(std::uint64_t frames, std::uint32_t rate = 44100) {
    Doc source = decoded(frames, rate);
    source.title = "other title";
    source.filename = "other.wav";
    source.depth = Depth::Float32;
    source.comments = "notes";
    source.tempo = 93.25f;
    source.beats = 8.0f;
    source.tempo_synced = true;
    source.frozen = true;
    source.downbeat = 5;
    source.loops = {{1, 2}};
    Marker m;
    m.pos = 3;
    m.name = "M";
    source.markers = {m};
    return SampleFile::for_doc(source, 101.5f, 3);
}

TEST(SidecarPath, Names) {
    EXPECT_EQ(sidecar_path("/a/take.wav"), "/a/take.plx");
    EXPECT_EQ(sidecar_path("/a/take"), "/a/take.plx");
    // Just the last extension is replaced, so the ".01" stays. A leading dot does not start an
    // extension, which is why the hidden name below keeps all its text.
    EXPECT_EQ(sidecar_path("/a/take.01.wav"), "/a/take.01.plx");
    EXPECT_EQ(sidecar_path("/a/.hidden"), "/a/.hidden.plx");
    EXPECT_EQ(sidecar_path("/a/loop.wave"), "/a/loop.plx");
    // The root has no file name to build a sidecar name from.
    EXPECT_FALSE(sidecar_path("/"));
}

// The audio file itself is not created in these tests, since reading needs its path just to find
// the sidecar. The folder member must stay first, because the two paths are initialised from it.
class ReadSidecar : public ::testing::Test {
protected:
    TempFolder folder;
    std::string audio = folder / "take.wav";
    std::string plx = folder / "take.plx";

    SidecarResult read(Doc& doc) { return read_sidecar(audio, doc); }
    // Both None and Applied come back as "(no warning)", so a test that must tell them apart has
    // to call read itself.
    std::string warning_for(std::string_view text) {
        TempFolder::write(plx, text);
        Doc doc = decoded(100);
        const Doc before = doc;
        SidecarResult r = read(doc);
        if (r.kind == SidecarResult::Kind::Warning) {
            EXPECT_EQ(doc, before);  // a warning never changes the document
        }
        return r.kind == SidecarResult::Kind::Warning ? r.warning : "(no warning)";
    }
};

TEST_F(ReadSidecar, NothingForAbsentFolderOrDanglingLink) {
    Doc doc = decoded(100);
    EXPECT_EQ(read(doc).kind, SidecarResult::Kind::None);
    std::filesystem::create_directory(plx);
    EXPECT_EQ(read(doc).kind, SidecarResult::Kind::None);
    std::filesystem::remove(plx);
    // The link exists as a directory entry but its target does not, and this counts as no sidecar,
    // not as a read failure.
    std::filesystem::create_symlink(folder / "missing", plx);
    EXPECT_EQ(read(doc).kind, SidecarResult::Kind::None);
    EXPECT_EQ(doc, decoded(100));
}

TEST_F(ReadSidecar, AppliesOnlyWhatBelongsToTheAudio) {
    TempFolder::write(plx, sample_file_json(file_for(100)));
    Doc doc = decoded(100);
    SidecarResult r = read(doc);
    ASSERT_EQ(r.kind, SidecarResult::Kind::Applied) << r.warning;
    EXPECT_EQ(r.bpm, 101.5f);
    EXPECT_EQ(r.beats_per_bar, 3u);
    EXPECT_EQ(doc.comments, "notes");
    EXPECT_EQ(doc.tempo, 93.25f);
    EXPECT_EQ(doc.beats, 8.0f);
    EXPECT_TRUE(doc.tempo_synced && doc.frozen);
    EXPECT_EQ(doc.downbeat, 5u);
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{1, 2}}));
    ASSERT_EQ(doc.markers.size(), 1u);
    EXPECT_EQ(doc.markers[0].name, "M");
    // Applying has to move the revision away from zero, so that the document counts as different
    // from the one that was decoded.
    EXPECT_NE(doc.revision, 0u);
    // Title, file name, rate and depth stay as decoded.
    EXPECT_EQ(doc.title, "take");
    EXPECT_EQ(doc.filename, "");
    EXPECT_EQ(doc.depth, Depth::Int16);
    EXPECT_EQ(doc.channels[0].size(), 100u);
}

TEST_F(ReadSidecar, WarningsInTheOrderOfTheChecks) {
    // The messages name the sidecar without its folder.
    const std::string damaged = "take.plx is damaged, so its markers and settings were left out";
    const std::string newer =
        "take.plx was made by a newer version of Dezoruv, so its markers and settings were left "
        "out";
    const std::string mismatch =
        "take.plx does not match this audio any more (it was changed outside Dezoruv), so its "
        "markers and settings were left out";
    const auto text = [](SampleFile f) { return sample_file_json(f); };

    // Version 0 is accepted like version 1. It is read directly below, because warning_for could
    // not show that the file was really applied.
    SampleFile version0 = file_for(100);
    version0.version = 0;
    EXPECT_EQ(warning_for("{"), damaged);
    {
        TempFolder::write(plx, text(version0));
        Doc doc = decoded(100);
        EXPECT_EQ(read(doc).kind, SidecarResult::Kind::Applied);
    }
    SampleFile version2 = file_for(100);
    version2.version = 2;
    EXPECT_EQ(warning_for(text(version2)), newer);
    // An unknown format name gets the newer-version text even though its version number is 1.
    SampleFile project = file_for(100);
    project.format = "dezoruv-project";
    EXPECT_EQ(warning_for(text(project)), newer);
    // A newer file for other audio still gives the newer-version text: that check comes first.
    SampleFile newer_and_longer = file_for(200);
    newer_and_longer.version = 7;
    EXPECT_EQ(warning_for(text(newer_and_longer)), newer);
    // One frame more is enough for a mismatch, and so is another rate with the same frame count.
    EXPECT_EQ(warning_for(text(file_for(101))), mismatch);
    EXPECT_EQ(warning_for(text(file_for(100, 48000))), mismatch);

    // The replaced text is exactly 12 characters long, quotes included. A version that is negative
    // or fractional makes the file damaged; it is not rounded or taken for an old one.
    std::string negative = text(file_for(100));
    negative.replace(negative.find("\"version\": 1"), 12, "\"version\": -1");
    EXPECT_EQ(warning_for(negative), damaged);
    std::string fractional = text(file_for(100));
    fractional.replace(fractional.find("\"version\": 1"), 12, "\"version\": 1.5");
    EXPECT_EQ(warning_for(fractional), damaged);
    // Cutting at the comma before "meta" and closing the object again leaves valid JSON, so the
    // warning comes from the missing field and not from a syntax error.
    std::string no_meta = text(file_for(100));
    no_meta = no_meta.substr(0, no_meta.find(",\n  \"meta\"")) + "\n}";
    EXPECT_EQ(warning_for(no_meta), damaged);
    std::string extra = text(file_for(100));
    // Index 1 is just after the opening brace. An unknown key with a nested value is skipped,
    // whereas text after the closing brace below is damage.
    extra.insert(1, "\n  \"extra\": [1, {\"a\": null}],");
    EXPECT_EQ(warning_for(extra), "(no warning)");
    EXPECT_EQ(warning_for(text(file_for(100)) + "\n x"), damaged);
}

TEST_F(ReadSidecar, UnreadableFileWarns) {
    // A sparse file beyond the size limit cannot be read whole.
    TempFolder::write(plx, "");
    // Extending by truncate makes a file one byte past the limit without writing the data to disk.
    ASSERT_EQ(::truncate(plx.c_str(), static_cast<off_t>(kMaxSidecarBytes) + 1), 0);
    Doc doc = decoded(100);
    SidecarResult r = read(doc);
    EXPECT_EQ(r.kind, SidecarResult::Kind::Warning);
    EXPECT_EQ(r.warning, "Could not read take.plx: the file is too large");
}

// What the writer writes, the reader reads: both stop at the same byte.
TEST_F(ReadSidecar, WriterAndReaderShareOneBound) {
    const SampleFile file = file_for(100);
    // The exact size of this text serves as the limit: at that size writing and reading both
    // succeed, and one byte less makes both refuse.
    const std::size_t size = sample_file_json(file).size();
    auto at_bound = sidecar_text(file, size);
    ASSERT_TRUE(at_bound) << at_bound.error();
    TempFolder::write(plx, *at_bound);
    Doc doc = decoded(100);
    EXPECT_EQ(read_sidecar(audio, doc, size).kind, SidecarResult::Kind::Applied);

    auto past = sidecar_text(file, size - 1);
    ASSERT_FALSE(past);
    // A result of 0 from rfind with start 0 means that the message begins with this text. The
    // rest, after the bracket, is left unchecked.
    EXPECT_EQ(past.error().rfind("the markers and settings are more than a .plx file may hold (", 0), 0u);
    Doc again = decoded(100);
    const SidecarResult refused = read_sidecar(audio, again, size - 1);
    EXPECT_EQ(refused.warning, "Could not read take.plx: the file is too large");
    EXPECT_EQ(again, decoded(100));

}

TEST_F(ReadSidecar, DocumentWithoutChannelsMatchesOnlyEmptyAudio) {
    SampleFile f = file_for(0);
    TempFolder::write(plx, sample_file_json(f));
    Doc empty;
    // A document with no channels has length 0 and so matches a sidecar for zero frames, while a
    // single frame of audio already does not.
    empty.channels.clear();
    EXPECT_EQ(read(empty).kind, SidecarResult::Kind::Applied);
    Doc some = decoded(1);
    EXPECT_EQ(read(some).kind, SidecarResult::Kind::Warning);
}

TEST_F(ReadSidecar, OutOfRangeNumbersEnterInRange) {
    std::string text = sample_file_json(file_for(100));
    // The counts 12, 14 and 53 are the lengths of the searched texts, so each replacement covers
    // its match exactly. The loops text depends on the writer's indentation and must change along
    // with it.
    text.replace(text.find("\"bpm\": 101.5"), 12, "\"bpm\": 5000");
    text.replace(text.find("\"tempo\": 93.25"), 14, "\"tempo\": 1e39");
    text.replace(text.find("\"loops\": [\n      [\n        1,\n        2\n      ]\n    ]"),
                 53, "\"loops\": [[9, 4], [1, 2]]");
    TempFolder::write(plx, text);
    Doc doc = decoded(100);
    SidecarResult r = read(doc);
    ASSERT_EQ(r.kind, SidecarResult::Kind::Applied) << r.warning;
    // A finite tempo that is too high is clamped to the limit, but 1e39 does not fit a float and
    // becomes the default 120.
    EXPECT_EQ(r.bpm, 999.999f);
    EXPECT_EQ(doc.tempo, 120.0f);
    // The reversed loop has its ends swapped to 4 and 9, and the list is then in order of
    // position, so the loop given second comes first.
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{1, 2}, {4, 9}}));
}

// The name ends in .wave to show that the writer derives loop.plx as the reader does. The whole
// text is compared, so a change in key order, indentation or number format fails here.
TEST(WriteSidecar, ExactTextThroughTemporaryFile) {
    TempFolder folder;
    SampleFile f = SampleFile::for_doc(decoded(3), 120.0f, 4);
    f.meta.title = "";
    ASSERT_TRUE(write_sidecar(folder / "loop.wave", f));
    EXPECT_FALSE(std::filesystem::exists(folder / "loop.plx.tmp"));
    EXPECT_EQ(TempFolder::read(folder / "loop.plx"), R"({
  "format": "dezoruv-sample",
  "version": 1,
  "len": 3,
  "rate": 44100,
  "bpm": 120.0,
  "beats_per_bar": 4,
  "meta": {
    "title": "",
    "comments": "",
    "filename": "",
    "rate": 44100,
    "depth": "Int16",
    "tempo": 120.0,
    "beats": 0.0,
    "tempo_synced": false,
    "downbeat": null,
    "loops": [],
    "frozen": false,
    "markers": []
  }
})");
}

TEST(WriteSidecar, StaleTemporaryLinkIsReplacedNotFollowed) {
    TempFolder folder;
    const std::string victim = folder / "victim.txt";
    TempFolder::write(victim, "keep");
    // A link left under the temporary name would send the new text into victim.txt if the writer
    // opened it and followed it.
    std::filesystem::create_symlink(victim, folder / "take.plx.tmp");
    ASSERT_TRUE(write_sidecar(folder / "take.wav", file_for(1)));
    EXPECT_EQ(TempFolder::read(victim), "keep");
    EXPECT_NE(TempFolder::read(folder / "take.plx").find("dezoruv-sample"), std::string::npos);
}

// A FIFO in place of settings.json, recent.txt or a sidecar would block the program on open
// until a writer came; a device would be read as if it were the file.
TEST(ReadFileBytes, OnlyRegularFilesAreReadAndNothingWaits) {
    TempFolder folder;
    const std::string fifo = folder / "settings.json";
    // No process opens the other end of this FIFO, so an ordinary blocking open for reading would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = read_file_bytes(fifo, 1u << 20);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error(), "not a regular file");
    // A device is refused by its kind, even though reading this one would simply give an empty
    // file.
    auto from_device = read_file_bytes("/dev/null", 1u << 20);
    ASSERT_FALSE(from_device);
    EXPECT_EQ(from_device.error(), "not a regular file");

    TempFolder::write(folder / "recent.txt", "a\nb");
    auto regular = read_file_bytes(folder / "recent.txt", 1u << 20);
    ASSERT_TRUE(regular) << regular.error();
    EXPECT_EQ(*regular, "a\nb");
}

TEST(WriteSidecar, FailureNamesTheReason) {
    // The folder does not exist, so the temporary file cannot be created, and the system's own
    // error text must reach the caller unchanged.
    Status s = write_sidecar("/nonexistent-folder-dz/take.wav", file_for(1));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "No such file or directory");
}

}  // namespace
}  // namespace dz
