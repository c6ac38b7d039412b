// Without a display, every GTK panel reports a cancel at once (never blocks, never crashes).
#include "platform/gtk_file_panels.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace dz {
namespace {

TEST(GtkFilePanels, NoDisplayMeansCancel) {
    // Before GTK starts for the first time in this process.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    GtkFilePanels panels;
    FilePanel save;
    save.add_filter("Microsoft wave file (*.wav)", {"wav"}).set_file_name("take.wav");
    EXPECT_EQ(panels.save_file(save), std::nullopt);
    EXPECT_EQ(panels.open_file(FilePanel{}.set_title("Load sample")), std::nullopt);
    EXPECT_EQ(panels.pick_folder(FilePanel{}.with_regions_title()), std::nullopt);
}

}  // namespace
}  // namespace dz
