// Every refusal of a cut-off save's record ends with the way out that always works, whatever
// happened to the files it waits for: the record and every entry it kept aside ("<name>.<token>.old")
// moved into the project's folder of what was set aside after a crash, where no save removes them,
// after which the project opens as its files stand. Following
// it does open the project, and leaves no record and nothing kept aside in it; the save's temporary
// files stay, where an open names one that holds a missing take, until the next save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


TEST(ProjectWayOut, EveryRefusalNamesAWayOutThatOpensTheProject) {
    const struct {
        const char* name;
        int step;  // killed after it: 10 take 2 kept aside, not yet replaced; 11 take 2 replaced
        // Changes the project, with the files of another project of the user's in `other`.
        void (*change)(const fs::path& project, const fs::path& other);
    } cases[] = {
        {"a take replaced since, before the switch", 11,
         [](const fs::path& project, const fs::path& other) {
             fs::copy_file(other / "Audio Files/Take 1.wav", project / "Audio Files/Take 1.wav",
                           fs::copy_options::overwrite_existing);
         }},
        {"the project file replaced since, its temporary file gone", 10,
         [](const fs::path& project, const fs::path& other) {
             for (const auto& entry : fs::directory_iterator(project)) {
                 if (entry.path().extension() == ".tmp") fs::remove(entry.path());
             }
             fs::copy_file(other / "S.dezoruv", project / "S.dezoruv", fs::copy_options::overwrite_existing);
         }},
        {"the copy of the record changed", 11,
         [](const fs::path& project, const fs::path&) {
             std::string copy = text_of(project / "Audio Files/S.dezoruv.kept");
             copy.replace(copy.rfind(" Audio Files/Take 1.wav\n"), 24, " Audio Files/Take 9.wav\n");
             write(project / "Audio Files/S.dezoruv.kept", copy);
         }},
        {"a kept take cut short", 11,
         [](const fs::path& project, const fs::path&) {
             for (const auto& entry : fs::directory_iterator(project / "Audio Files")) {
                 if (entry.path().extension() == ".old") fs::resize_file(entry.path(), 10);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        make_layout(root.path(), kLayouts[0]);
        const fs::path project = root / "S";
        const std::string path = (project / "S.dezoruv").string();
        ASSERT_TRUE(save_takes(path, 1));
        ASSERT_TRUE(test::kill_at_step([&](int v) { return save_takes(path, v); }, 2, c.step));
        const std::string record = text_of(project / "S.dezoruv.kept");
        const std::string token = record.substr(record.find('\n') + 1, 16);
        ASSERT_TRUE(save_takes((root / "Other/S.dezoruv").string(), 7));
        c.change(project, root / "Other");

        const auto before = test::folder_contents(project);
        auto refused = open_as_the_command_does(path);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("A save cut off by a crash can be neither finished nor undone: "))
            << refused.error();
        EXPECT_TRUE(refused.error().ends_with(
            " deleted and every file whose name ends in \"." + token + ".old\" is moved into the folder \"" +
            (project / "Recovered after a crash").string() +
            "\" (made where it is missing), where no save removes them; it then opens as its files stand, whichever "
            "save each take is from (the "
            "files ending in \".old\" hold the takes that save replaced; the takes it wrote stay under names ending in "
            "\"." + token + ".tmp\" until the next save moves them into that folder: rename one to its take's name to "
            "open the project with it)"))
            << refused.error();
        EXPECT_EQ(test::changed_names(before, test::folder_contents(project)), std::set<std::string>{});

        // Into the folder it names, inside the project: nothing it moves is lost.
        follow_the_way_out(project, {token}, project / "Recovered after a crash");
        const auto followed = test::folder_contents(project);
        auto opened = open_as_the_command_does(path);
        if (!opened) {
            // As the files stand, a take kept aside and not yet replaced is missing (and its new file,
            // under its temporary name, is named).
            EXPECT_NE(opened.error().find(" is missing its audio file ("), std::string::npos) << opened.error();
        }
        EXPECT_EQ(test::changed_names(followed, test::folder_contents(project)), std::set<std::string>{});
        for (const fs::path& folder : {project, project / "Audio Files"}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                EXPECT_FALSE(name.ends_with(".kept") || name.ends_with(".old")) << name;
            }
        }
    }
}

// Files of several saves in the way (entries kept aside under two tokens whose records are lost,
// and a record whose copy differs): one refusal names them all, changing nothing, and one round of
// its way out opens the project.
TEST(ProjectWayOut, OneRefusalNamesEverySaveInTheWay) {
    test::TempFolder root;
    const auto [path, token] = cut_off_after(root.path(), 10);
    ASSERT_FALSE(path.empty());
    const fs::path project = root / "S";
    std::string copy = text_of(project / "Audio Files/S.dezoruv.kept");
    copy.replace(copy.rfind(" Audio Files/Take 1.wav\n"), 24, " Audio Files/Take 9.wav\n");
    write(project / "Audio Files/S.dezoruv.kept", copy);
    const std::vector<std::string> lost = {"0123456789abcdef", "fedcba9876543210"};
    fs::copy_file(project / "Audio Files/Take 2.wav", project / ("Audio Files/Take 2.wav." + lost[0] + ".old"));
    fs::copy_file(project / "Audio Files/Take 2.wav", project / ("Audio Files/Take 1.wav." + lost[1] + ".old"));

    const auto before = test::folder_contents(project);
    auto refused = open_as_the_command_does(path);
    ASSERT_FALSE(refused);
    for (const std::string& named : {(project / "S.dezoruv.kept").string() + " and " +
                                         (project / "Audio Files/S.dezoruv.kept").string() + " differ",
                                     "every file whose name ends in \"." + token + ".old\"",
                                     "every file whose name ends in \"." + lost[0] + ".old\" or \"." + lost[1] +
                                         ".old\""}) {
        EXPECT_NE(refused.error().find(named), std::string::npos) << named << "\n" << refused.error();
    }
    EXPECT_EQ(test::changed_names(before, test::folder_contents(project)), std::set<std::string>{});

    follow_the_way_out(project, {token, lost[0], lost[1]}, project / "Recovered after a crash");
    const auto followed = test::folder_contents(project);
    // As its files stand: the old project file over the first take of the new save.
    auto opened = open_as_the_command_does(path);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(test::changed_names(followed, test::folder_contents(project)), std::set<std::string>{});
}

// The project folder copied after the switch and "Audio Files" while the takes were switched, the
// record and the kept takes left out: the project file names a take that lies only under the
// temporary name its save gave it. The open keeps that file, changes nothing, and says what brings
// the project back; done as it says, the project opens whole.
TEST(ProjectWayOut, AMissingTakesTemporaryFileIsKeptAndNamed) {
    test::TempFolder root;
    const auto [path, token] = cut_off_after(root.path(), 12);
    ASSERT_FALSE(path.empty());
    const fs::path project = root / "S";
    move_out(
        project, [](const std::string& name) { return name.ends_with(".kept") || name.ends_with(".old"); },
        root / "Left out");
    fs::rename(project / ("S.dezoruv." + token + ".tmp"), project / "S.dezoruv");

    const auto before = test::folder_contents(project);
    auto refused = open_as_the_command_does(path);
    ASSERT_FALSE(refused);
    const std::string temporary = (project / ("Audio Files/Take 3.wav." + token + ".tmp")).string();
    EXPECT_EQ(refused.error(), "Take 3 is missing its audio file (" + (project / "Audio Files/Take 3.wav").string() +
                                   "): No such file or directory. A save that was cut off left \"" + temporary +
                                   "\", which may hold it: rename \"" + temporary +
                                   "\" to \"Take 3.wav\" to open the project with it");
    EXPECT_EQ(test::changed_names(before, test::folder_contents(project)), std::set<std::string>{});

    fs::rename(temporary, project / "Audio Files/Take 3.wav");
    auto opened = open_as_the_command_does(path);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 2);
}

}  // namespace
}  // namespace dz
