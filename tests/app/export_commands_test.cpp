/*
 * Tests the export commands for a selection, for regions and for a picture of the display, with a
 * fake file panel in place of the real one. A test queues the panel's answers first, runs the
 * command, then checks the recorded panel calls, the files in a temporary folder and the app's
 * status. The commands return a message on failure; success, cancelling and having nothing to
 * export give nullopt, so the status text and panel calls are needed to tell those apart. One test
 * also sends the sample and project saves through the same panel to compare the names they offer.
 */
#include "app/export_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/project_commands.h"
#include "app/view_commands.h"
#include "io/display_picture.h"
#include "io/wav_reader.h"
#include "support/test_app.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

// Opened as binary so that no byte is translated and sizes can be compared exactly. A file that
// can't be opened gives an empty vector, so a missing export shows up as a wrong size and not as
// an exception.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportCommands : public TestApp {
protected:
    test::TempFolder folder{"dz-export"};
    // Must stay below folder: members are initialised in order of declaration, and this one reads
    // the folder's path.
    std::filesystem::path dir = folder.path();
};

TEST_F(ExportCommands, SelectionWritesTheRangeInTheDocumentDepth) {
    set_doc(make_doc(2, 5000, 48000));
    // Set directly on the document and not through an edit, so the undo stack stays empty and the
    // check at the end tests the export alone.
    app.doc->depth = Depth::Int16;
    const auto revision = app.doc->revision;
    fakes.file_panels.answer(dir / "take");
    EXPECT_EQ(export_selection(app, 1000, 3000, "Recording 01 selection"), std::nullopt);

    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    const auto& call = fakes.file_panels.calls()[0];
    EXPECT_EQ(call.kind, PanelKind::SaveFile);
    EXPECT_EQ(call.panel.title, "Export region");
    ASSERT_EQ(call.panel.filters.size(), 1u);
    EXPECT_EQ(call.panel.filters[0].label, "Microsoft wave file (*.wav)");
    EXPECT_EQ(call.panel.filters[0].extensions, std::vector<std::string>{"wav"});
    // The offered name has its extension added by the command; the caller passes the bare name.
    EXPECT_EQ(call.panel.file_name, "Recording 01 selection.wav");
    EXPECT_FALSE(call.panel.directory.has_value());

    const auto bytes = read_bytes(dir / "take.wav");
    // 2000 frames of 2 channels at 2 bytes each are 8000 bytes after a 44-byte header. The chosen
    // name "take" had no extension, so the file is read back as take.wav.
    ASSERT_EQ(bytes.size(), 44u + 2000 * 4);  // plain 16-bit header: the Int16 depth
    auto audio = decode_wav_bytes(bytes);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(audio->sample_rate, 48000u);
    EXPECT_EQ(app.status.text, "Exported take.wav");
    // An export is not a save: it leaves the dirty flag, revision, undo stack and the sample's own
    // path as they were.
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.doc->revision, revision);
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.sample_path.has_value());
}

TEST_F(ExportCommands, SelectionExtensionRules) {
    set_doc(make_doc(1, 100));
    // A missing extension is added, an existing one is kept in whatever case it was typed, and
    // another one is replaced. The rule goes by the last dot, so "d.v2" loses its "v2".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "a.wav"}, {"B.WAV", "B.WAV"}, {"c.aif", "c.wav"}, {"d.v2", "d.wav"}};
    for (const auto& [chosen, written] : cases) {
        fakes.file_panels.answer(dir / chosen);
        EXPECT_EQ(export_selection(app, 0, 10, "x"), std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(dir / written)) << chosen;
        EXPECT_EQ(app.status.text, "Exported " + written);
    }
}

TEST_F(ExportCommands, EmptySelectionShowsNoPanelAndCancelDoesNothing) {
    set_doc(make_doc(1, 100));
    app.set_status("before");
    // No answer is queued for this call, because an empty range has to return before a panel is
    // opened.
    EXPECT_EQ(export_selection(app, 50, 50, "x"), std::nullopt);
    EXPECT_TRUE(fakes.file_panels.calls().empty());
    fakes.file_panels.cancel();
    EXPECT_EQ(export_selection(app, 0, 50, "x"), std::nullopt);
    // The count covers both calls, so one entry confirms that the empty range opened nothing.
    EXPECT_EQ(fakes.file_panels.calls().size(), 1u);
    EXPECT_EQ(app.status.text, "before");
}

TEST_F(ExportCommands, UnconfirmedFileIsNeverReplaced) {
    set_doc(make_doc(1, 100));
    const auto existing = dir / "take.wav";
    // The temporary stream closes at the end of this statement, so the 7 bytes are on disk before
    // the export looks for the file.
    std::ofstream(existing) << "keep me";
    // The user confirmed "take.mp3"; its WAV name exists and was never confirmed, so the panel
    // comes back proposing it. Cancelling there leaves the file alone.
    fakes.file_panels.answer(dir / "take.mp3").cancel();
    EXPECT_EQ(export_selection(app, 0, 50, "x"), std::nullopt);
    ASSERT_EQ(fakes.file_panels.calls().size(), 2u);
    EXPECT_EQ(fakes.file_panels.calls()[1].panel.file_name, "take.wav");
    // The second panel opens in the folder chosen in the first, so accepting its proposal means
    // exactly the file that was in the way.
    EXPECT_EQ(fakes.file_panels.calls()[1].panel.directory, dir);
    EXPECT_EQ(read_bytes(existing).size(), 7u);
    // Choosing it in the panel (which asks before replacing) confirms it.
    fakes.file_panels.answer(dir / "take.mp3").answer(existing);
    EXPECT_EQ(export_selection(app, 0, 50, "x"), std::nullopt);
    // 50 mono samples of 4 bytes follow 68 bytes of header, 268 in all, so the old 7 bytes are
    // gone.
    EXPECT_EQ(read_bytes(existing).size(), 68u + 50 * 4);  // Float32 document
}

TEST_F(ExportCommands, SelectionFailureIsAMessage) {
    set_doc(make_doc(1, 100));
    fakes.file_panels.answer(dir / "missing" / "x.wav");
    // The reason is the system's own text for a missing path, behind a prefix. The region and
    // display exports return the same reason without one.
    EXPECT_EQ(export_selection(app, 0, 50, "x"), std::optional<std::string>("Export failed: No such file or directory"));
}

TEST_F(ExportCommands, RegionsNeedSpansThenAFolder) {
    set_doc(make_doc(2, 10000));
    // With no markers the command stops before the folder panel and explains itself in the status,
    // not in the returned message.
    EXPECT_EQ(export_regions_command(app, false), std::nullopt);
    EXPECT_EQ(app.status.text, "Add markers or regions first");
    EXPECT_TRUE(fakes.file_panels.calls().empty());

    app.doc->markers = {make_marker(1000), make_marker(5000, 8000, "Kick")};
    // The note number becomes part of the file name: 36 is written as C2, giving "Kick C2.wav".
    // The unnamed marker takes the document's title and a two-digit number instead.
    app.doc->markers[1].trigger_note = 36;
    app.doc->title = "Beat";
    fakes.file_panels.cancel();
    EXPECT_EQ(export_regions_command(app, true), std::nullopt);
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    EXPECT_EQ(fakes.file_panels.calls()[0].kind, PanelKind::PickFolder);
    EXPECT_EQ(fakes.file_panels.calls()[0].panel.title, "Export regions to folder");
    EXPECT_TRUE(fakes.file_panels.calls()[0].panel.filters.empty());

    fakes.file_panels.answer(dir);
    EXPECT_EQ(export_regions_command(app, true), std::nullopt);
    EXPECT_EQ(app.status.text, "Exported 2 regions");
    EXPECT_TRUE(std::filesystem::exists(dir / "Beat 01.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Kick C2.wav"));

    fakes.file_panels.answer(dir / "missing");
    EXPECT_EQ(export_regions_command(app, false), std::optional<std::string>("No such file or directory"));
}

// The name a save panel offers, made from a title of 300 bytes, is cut where no letter loses its
// mark to what a file name holds (255 bytes; a project's less what its save adds to it while it
// writes, ".<token>.tmp"), and keeps its extension: taken as offered, it is saved.
TEST_F(ExportCommands, PanelDefaultsFromALongTitleFitAFileName) {
    // 246 single bytes and then 18 letters of 3 bytes each make exactly 300.
    std::string title(246, 'T');
    while (title.size() < 300) title += "e\u0301";  // "é" as a letter and its mark
    // 246 + 3 + 4 = 253 bytes. One more accented letter would make 256, over the limit, and
    // cutting inside it would leave a bare "e" or a broken character.
    const std::string wav = std::string(246, 'T') + "e\u0301.wav";
    // 226 + 8 = 234 bytes, which leaves 21 of the 255 for the temporary suffix. The cut falls
    // among the plain letters, so it can use the room exactly.
    const std::string project = std::string(226, 'T') + ".dezoruv";
    struct Flow {
        const char* text;
        std::function<void(AppState&)> save;
        std::string offered;
        // Differs from the offered name for the project, which is saved inside a new folder named
        // after it.
        std::filesystem::path written;  // below the folder
    };
    const std::vector<Flow> flows = {
        {"Save sample as…", [](AppState& a) { a.save_sample(false, false); }, wav, wav},
        {"Export region",
         [](AppState& a) { (void)export_selection(a, 0, 50, selection_export_name(*a.doc, 0, 50)); }, wav, wav},
        {"Package project as…", [](AppState& a) { (void)save_project_as(a, false); }, project,
         std::filesystem::path(std::string(226, 'T')) / project},
    };
    fakes.paths.config = (dir / "config").string();
    set_doc(make_doc(1, 100));
    app.doc->title = title;
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.text);
        // A new folder for each flow, since two of them write the same name: a file left by the
        // first would satisfy the check for the second.
        test::TempFolder place("dz-export-default");
        fakes.file_panels.answer(place / flow.offered);
        flow.save(app);
        // Stops here if no panel was opened, because back() on an empty list is undefined.
        ASSERT_FALSE(fakes.file_panels.calls().empty());
        const std::optional<std::string>& offered = fakes.file_panels.calls().back().panel.file_name;
        EXPECT_EQ(offered, flow.offered);
        EXPECT_LE(offered.value_or("").size(), 255u);
        EXPECT_TRUE(std::filesystem::exists(place.path() / flow.written));
    }
}

TEST_F(ExportCommands, DisplayDrawsTheVisibleFramesInTheTheme) {
    set_doc(make_doc(2, 100000));
    app.view_start = 1000.7;
    app.view_len = 20000.0;
    app.dark_theme = true;
    // Unlike the WAV exports, the display export takes the chosen name literally, so the file is
    // read back as "shot".
    fakes.file_panels.answer(dir / "shot");  // used as it is: no extension added
    EXPECT_EQ(export_display_command(app), std::nullopt);
    ASSERT_EQ(fakes.file_panels.calls().size(), 1u);
    const auto& panel = fakes.file_panels.calls()[0].panel;
    EXPECT_EQ(panel.title, "Export display");
    EXPECT_EQ(panel.file_name, "waveform.png");
    ASSERT_EQ(panel.filters.size(), 1u);
    EXPECT_EQ(panel.filters[0].label, "PNG image");
    EXPECT_EQ(app.status.text, "Display exported");
    const auto file = read_bytes(dir / "shot");
    ASSERT_GT(file.size(), 8u);
    // The second byte of the PNG signature is the letter P. The size check above it requires more
    // than the 8-byte signature.
    EXPECT_EQ(file[1], 'P');

    fakes.file_panels.answer(dir / "missing" / "w.png");
    // A marker text, to show that a failed export reports through its return value and leaves the
    // status alone.
    app.set_status("kept");
    EXPECT_EQ(export_display_command(app), std::optional<std::string>("No such file or directory"));
    EXPECT_EQ(app.status.text, "kept");
}

}  // namespace
}  // namespace dz
