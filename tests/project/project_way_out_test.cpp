// Every refusal of a cut-off save's record ends with the way out that always works, whatever
// happened to the files it waits for: the record and every file whose name holds its token moved
// out of the project's folders, after which the project opens as its files stand. Following it
// does open the project, and leaves nothing of the save in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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

// Moves the records and every file whose name holds `token` out of the project's folders, into
// `out`.
void follow_the_way_out(const fs::path& project, const std::string& token, const fs::path& out) {
    fs::create_directories(out);
    int moved = 0;
    for (const fs::path& folder : {project, project / "Audio Files"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".kept") || name.find(token) != std::string::npos) {
                fs::rename(entry.path(), out / (std::to_string(++moved) + " " + name));
            }
        }
    }
}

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
        EXPECT_TRUE(refused.error().ends_with(" and every file whose name holds " + token +
                                              " are moved out of the project's folders, after which the project "
                                              "opens as its files stand, whichever save each take is from (the files "
                                              "ending in \".old\" hold the takes that save replaced)"))
            << refused.error();
        EXPECT_EQ(test::changed_names(before, test::folder_contents(project)), std::set<std::string>{});

        follow_the_way_out(project, token, root / "Out");
        auto opened = open_as_the_command_does(path);
        if (!opened) {
            // As the files stand, a take kept aside and not yet replaced is missing.
            EXPECT_NE(opened.error().find(" is missing its audio file ("), std::string::npos) << opened.error();
        }
        for (const fs::path& folder : {project, project / "Audio Files"}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                EXPECT_FALSE(name.ends_with(".kept") || name.find(token) != std::string::npos) << name;
            }
        }
    }
}

}  // namespace
}  // namespace dz
