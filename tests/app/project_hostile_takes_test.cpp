// A project folder received from someone else may ship anything under the name of a take that
// the user's next save writes: a link to a file outside that is not there yet, a link to a file
// of the user's, a link to the name the save's own record takes, a FIFO or a socket. The user
// opens it with the open command, records a take, and packages the project, in place or through
// the panel. The save writes the new take as a file of the project, changes nothing outside the
// project folder, and the project opens whole afterwards.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "app/project_commands.h"
#include "app/takes_list.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/special_files.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

struct Shipped {
    const char* name;  // as a test's name
    // Puts the entry at `take` (the project's "Audio Files/Take 2.wav"); `root` holds the
    // project "P" and the user's folder "home".
    std::function<void(const fs::path& root, const fs::path& take)> make;
};

const Shipped kShipped[] = {
    {"ALinkToAFileOutsideNotThereYet",
     [](const fs::path& root, const fs::path& take) { fs::create_symlink(root / "home/new.wav", take); }},
    {"ALinkToAFileOfTheUsers",
     [](const fs::path& root, const fs::path& take) { fs::create_symlink(root / "home/mix.wav", take); }},
    {"ALinkToTheNameOfTheSavesRecord",
     [](const fs::path&, const fs::path& take) { fs::create_symlink("../P.dezoruv.kept", take); }},
    {"AFifo", [](const fs::path&, const fs::path& take) { ASSERT_EQ(::mkfifo(take.c_str(), 0600), 0); }},
    {"ASocket", [](const fs::path&, const fs::path& take) { ASSERT_TRUE(test::make_socket(take)); }},
};

void PrintTo(const Shipped& shipped, std::ostream* out) { *out << shipped.name; }

enum class Save : std::uint8_t { InPlace, ThroughThePanel };

class ProjectHostileTakes : public TestApp, public ::testing::WithParamInterface<std::tuple<Shipped, Save>> {
protected:
    ProjectHostileTakes() { fakes.paths.config = (config.path() / "config").string(); }

    // The user's folder: a mix, and the temporary file of a mix being written beside it.
    void make_home() {
        fs::create_directories(root / "home");
        write(root / "home/mix.wav", "my mix");
        write(root / "home/mix.wav.tmp", "my mix, being written");
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Everything outside the project folder, byte for byte: the user's folder, and what lies
    // beside it and the project.
    test::FolderContents outside() const {
        test::FolderContents contents = test::folder_contents(root / "home");
        for (const auto& entry : fs::directory_iterator(root.path())) {
            contents["/" + entry.path().filename().string()] = "(a name beside the project)";
        }
        return contents;
    }

    test::TempFolder root{"dz-hostile-takes"};
    test::TempFolder config{"dz-hostile-config"};
};

TEST_P(ProjectHostileTakes, ASaveWritesTheNewTakeAsAFileOfTheProjectAndNothingElse) {
    const auto& [shipped, save] = GetParam();
    make_home();
    const std::string path = (root / "P/P.dezoruv").string();
    {
        // The received project: one take.
        auto one = make_doc(1, 300);
        ProjectWrite w;
        w.path = path;
        w.takes = {{1, one.get()}};
        ASSERT_TRUE(write_project_files(w));
    }
    shipped.make(root.path(), root / "P/Audio Files/Take 2.wav");
    const auto before = outside();

    // Opened as the user opens it, a take recorded, then packaged.
    dispatch(Action::load_path(path));
    ASSERT_EQ(app.status.text, "Loaded project P.dezoruv");
    dispatch(Action(Action::NewTake));
    ASSERT_EQ(app.current_take_no, 2u);
    set_doc(make_doc(2, 250));
    app.dirty = true;
    if (save == Save::InPlace) {
        dispatch(Action(Action::SaveProject));
    } else {
        fakes.file_panels.answer(path);
        dispatch(Action(Action::SaveProjectAs));
    }
    EXPECT_TRUE(waiting_message(app).empty()) << waiting_message(app).front();
    EXPECT_EQ(app.status.text, "Saved project P.dezoruv with 2 takes");
    EXPECT_FALSE(app.dirty);

    EXPECT_EQ(test::changed_names(before, outside()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "home/new.wav")));
    // The project holds its files alone (read without opening any: a FIFO left would block).
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / "P")) {
        if (!entry.is_directory()) {
            files.insert(entry.path().lexically_relative(root / "P").string() +
                         (fs::is_regular_file(entry.symlink_status()) ? "" : " (not a file)"));
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"P.dezoruv", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav"}));

    // A fresh window opens it whole.
    TestServices other_fakes;
    other_fakes.paths.config = (config.path() / "other").string();
    AppState other(other_fakes.services());
    EXPECT_TRUE(open_project(other, path).quiet());
    EXPECT_EQ(other.status.text, "Loaded project P.dezoruv");
    EXPECT_EQ(other.current_take_no, 2u);
    EXPECT_EQ(other.doc->length(), 250u);
    EXPECT_EQ(other.doc->channel_count(), 2u);
    ASSERT_EQ(other.takes.size(), 1u);
    EXPECT_EQ(other.takes[0]->doc->length(), 300u);
}

INSTANTIATE_TEST_SUITE_P(
    Received, ProjectHostileTakes,
    ::testing::Combine(::testing::ValuesIn(kShipped), ::testing::Values(Save::InPlace, Save::ThroughThePanel)),
    [](const ::testing::TestParamInfo<std::tuple<Shipped, Save>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Save::InPlace ? "SavedInPlace" : "SavedThroughThePanel");
    });

}  // namespace
}  // namespace dz
