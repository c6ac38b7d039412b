// Unpacking: what a good archive becomes on disk, and every hostile entry refused without a
// byte written outside the destination.
#include "update/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_folder.h"
#include "update/update_test_util.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Writes the archive to a file and unpacks it from that file's descriptor.
Status unpack(const fs::path& folder, const std::string& zip, const fs::path& destination) {
    // Each call overwrites a.zip, so a loop over several archives can share one folder.
    write_file(folder / "a.zip", zip);
    // The destination exists before extract_zip is called, with any missing parents made here.
    fs::create_directories(destination);
    const int fd = ::open((folder / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open the test archive");
    ::lseek(fd, 7, SEEK_SET);  // wherever the digest left it, unpacking reads from the start
    // The descriptor is opened and closed here, and the result is held in a variable so that the
    // file is closed on failure as well.
    Status result = extract_zip(fd, destination.string());
    ::close(fd);
    return result;
}

// Works on names alone, with nothing on disk: the target is followed from the folder that holds
// the link, and it may not climb above the archive's root at any step.
TEST(ArchiveTest, LinksMustStayInsideTheRoot) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    // From a/b/link, two steps up reach the root, so "../../c" is inside and a third step leaves
    // it. "x/../../y" at the top goes down once and up twice, which also leaves. "." parts count
    // for nothing, so ./a/./link lies one folder deep.
    const Case cases[] = {
        {"a/b/link", "../c", true},
        {"a/b/link", "../../c", true},
        {"a/b/link", "../../../c", false},
        {"link", "..", false},
        {"link", "x/../../y", false},
        {"a/link", "./x/../y", true},
        {"a/link", "/etc/passwd", false},
        {"a/link", "", false},
        {"./a/./link", "../b", true},
    };
    for (const Case& c : cases) EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

TEST(ArchiveTest, UnpacksFilesFoldersModesAndInnerLinks) {
    TempFolder folder("dz-archive");
    const fs::path out = folder / "out";
    // Asserted, because the lines below read what was unpacked.
    ASSERT_TRUE(unpack(folder.path(), make_zip(bundle_entries("Dezoruv 2/", "2")), out));
    EXPECT_EQ(bundle_version(out / "Dezoruv 2/Dezoruv.app"), "2");
    EXPECT_EQ(read_file(out / "Dezoruv 2/Dezoruv.app/share/dezoruv/version.txt"), "2\n");
    // read_symlink throws for anything but a link, so this also shows that the link was made as a
    // link, with its target text unchanged.
    EXPECT_EQ(fs::read_symlink(out / "Dezoruv 2/Dezoruv.app/bin/dezoruv-link"), "dezoruv");
}

TEST(ArchiveTest, HostileEntriesAreRefusedAndNothingLandsOutside) {
    TempFolder folder("dz-archive");
    // Sits beside the work folder, two levels above where the archive is unpacked.
    const std::string outside = (folder / "outside.txt").string();
    struct Case {
        const char* name;
        // Order matters for the link case: the link comes first and the next entry tries to write
        // through it. From work/unpacked/Dezoruv.app, "../../.." climbs to the temporary folder,
        // which is where outside.txt would appear.
        std::vector<ZipEntry> entries;
        std::string message_part;
    };
    const Case cases[] = {
        {"parent folder", {zip_file("../outside.txt", "x")}, "../outside.txt"},
        {"parent folder inside", {zip_file("Dezoruv.app/../../outside.txt", "x")}, "outside.txt"},
        {"absolute path", {zip_file(outside, "x")}, outside},
        {"link leading out", {zip_link("Dezoruv.app/evil", "../../.."), zip_file("Dezoruv.app/evil/outside.txt", "x")},
         "Dezoruv.app/evil links outside the archive"},
        {"absolute link", {zip_link("evil", folder.path().string())}, "evil links outside the archive"},
    };
    for (const Case& c : cases) {
        const fs::path out = folder / "work" / "unpacked";
        const Status result = unpack(folder.path(), make_zip(c.entries), out);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with("The download could not be unpacked: ")) << result.error();
        // The refusal must name the offending entry, not just fail.
        EXPECT_NE(result.error().find(c.message_part), std::string::npos) << c.name << ": " << result.error();
        EXPECT_FALSE(fs::exists(outside)) << c.name;
        // The archive and the work folder are the two things unpack itself makes here; any further
        // name was written by the unpacking.
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.zip", "work"})) << c.name;
        // Removes what a case unpacked before it was refused, so the next one starts with an empty
        // destination.
        fs::remove_all(folder / "work");
    }
}

TEST(ArchiveTest, NotAZipArchive) {
    TempFolder folder("dz-archive");
    const Status result = unpack(folder.path(), "this is no archive", folder / "out");
    // Guards the next line, which reads the error.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The download could not be unpacked: ")) << result.error();
}

TEST(ArchiveTest, UnpackingLeavesTheCallersWorkingFolderAlone) {
    TempFolder folder("dz-archive");
    // The working folder belongs to the whole process, so a change left behind would redirect
    // relative paths everywhere else in the program.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(unpack(folder.path(), make_zip({zip_file("a.txt", "x")}), folder / "out"));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(read_file(folder / "out" / "a.txt"), "x");
}

}  // namespace
}  // namespace dz
