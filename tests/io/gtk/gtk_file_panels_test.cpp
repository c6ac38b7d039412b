// Without a display, every GTK panel reports a cancel at once (never blocks, never crashes).
// Under an address-space limit that leaves GTK too little to start, a panel refuses as running
// out of memory does, before GTK starts (which it could not survive).
#include "platform/gtk_file_panels.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "support/address_space_limit.h"
#include "support/sanitizer_build.h"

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

TEST(GtkFilePanels, TooLittleAddressSpaceForGtkIsRefusedAsRunningOutOfMemory) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    if (::getenv("DZ_PANEL_LIMIT_CHILD")) {
        // In the child: 64 MiB above what it maps, far less than GTK's first panel takes.
        if (!test::limit_address_space(std::uint64_t{64} << 20)) ::_exit(2);
        GtkFilePanels panels;
        int refused = 0;
        for (const PanelKind kind : {PanelKind::OpenFile, PanelKind::SaveFile, PanelKind::PickFolder}) {
            try {
                panels.show(kind, FilePanel{}.set_title("Save sample"));
            } catch (const std::bad_alloc&) {
                ++refused;
            }
        }
        ::_exit(refused == 3 ? 0 : 1);
    }
    EXPECT_EQ(test::run_test_in_child("GtkFilePanels.TooLittleAddressSpaceForGtkIsRefusedAsRunningOutOfMemory",
                                      {{"DZ_PANEL_LIMIT_CHILD", "1"}}),
              0);
}

}  // namespace
}  // namespace dz
