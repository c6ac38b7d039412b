// The GTK save panel on a real (virtual) display, driven by xdotool from a second thread:
// a typed name without an extension gets the filter's extension, Escape cancels, and a file
// that exists under the completed name is never handed back without the user's consent.
// Run under xvfb-run (CTest does so); skipped without a display or without xdotool.
#include "platform/gtk_file_panels.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include "support/temp_folder.h"

namespace dz {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Waits for a visible window with exactly this title, focuses it and sends the keys.
void drive(const std::string& title, const std::string& actions) {
    const std::string find = "xdotool search --sync --onlyvisible --name '^" + title + "$'";
    run("timeout 20 " + find + " windowfocus --sync");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    run("xdotool " + actions);
}

class GtkWindowPanels : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (!run("command -v xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_FALSE(dir.empty());
        panel.set_title("Export region").add_filter("Microsoft wave file (*.wav)", {"wav"}).set_file_name("x.wav");
        panel.set_directory(dir);
    }
    test::TempFolder folder{"dz-gtk"};
    std::filesystem::path dir = folder.path();
    FilePanel panel;
    GtkFilePanels panels;
};

TEST_F(GtkWindowPanels, TypedNameGetsTheExtensionAndEscapeCancels) {
    std::thread typist([] { drive("Export region", "key ctrl+a type take && xdotool key Return"); });
    const auto chosen = panels.save_file(panel);
    typist.join();
    EXPECT_EQ(chosen, dir / "take.wav");

    std::thread escaper([] { drive("Export region", "key Escape"); });
    EXPECT_EQ(panels.save_file(panel), std::nullopt);
    escaper.join();
}

TEST_F(GtkWindowPanels, ExistingFileUnderTheCompletedNameIsAskedAbout) {
    std::ofstream(dir / "take.wav") << "keep";
    // Type "take", accept; the question "Replace file" defaults to Cancel (Return); the panel
    // comes back with take.wav proposed; Escape cancels it.
    std::thread typist([] {
        drive("Export region", "key ctrl+a type take && xdotool key Return");
        drive("Replace file", "key Return");
        drive("Export region", "key Escape");
    });
    const auto chosen = panels.save_file(panel);
    typist.join();
    EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
}  // namespace dz
