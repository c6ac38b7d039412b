// An open whose settle is itself killed, after each of its steps: the record stays until the last
// change, so the next open settles again, into the same version, whole, with nothing of the save
// left.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;

// The names below the project folder that belong to a save: its records, kept and temporary files.
std::set<std::string> of_a_save(const fs::path& folder) {
    std::set<std::string> left;
    for (const std::string& name : names_below(folder)) {
        if (name.ends_with(".kept") || name.find("{token}") != std::string::npos) left.insert(name);
    }
    return left;
}

TEST(ProjectSettleCrash, ASettleKilledAtAnyStepSettlesAgainIntoTheSameVersion) {
    const struct {
        const char* name;
        int step;            // the save of three takes over two killed after it
        bool without_kept;   // the takes it kept aside lost, as a backup that leaves out "*.old"
        int version;         // the version the open brings
    } cases[] = {
        {"undone: the kept takes go back", 12, false, 1},
        {"finished from the temporary files, the kept takes lost", 12, true, 2},
        {"finished after the switch: the kept takes go", 16, false, 2},
    };
    for (const auto& c : cases) {
        int steps = 0;
        for (int killed = 1;; ++killed) {
            SCOPED_TRACE(std::string(c.name) + ", the settle killed after its step " + std::to_string(killed));
            test::TempFolder root;
            const fs::path project = root / "S";
            const std::string path = cut_off_after(root.path(), c.step).path;
            ASSERT_FALSE(path.empty());
            if (c.without_kept) {
                move_out(project, [](const std::string& name) { return name.ends_with(".old"); }, root / "Left out");
            }
            const bool cut_off = test::kill_at_step([&](int) { return open_as_the_command_does(path).ok(); }, 0, killed);
            auto opened = open_as_the_command_does(path);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(whole_version(*opened), c.version);
            EXPECT_EQ(of_a_save(project), std::set<std::string>{});
            if (!cut_off) break;  // past its last step
            steps = killed;
        }
        // Its renames, removals and flushes, and its records' removals: a kill fell between each.
        EXPECT_GE(steps, 4) << c.name;
    }
}

}  // namespace
}  // namespace dz
