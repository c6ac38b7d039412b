// The link folder: where it lives, that it is private, how peer files are written, and what a
// scan lists, deletes and leaves alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "link/link_folder.h"
#include "support/fake_link_net.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte. A file that cannot be opened reads as an empty string, so
// comparing with non-empty text also proves that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next call looks at it.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat so that a symbolic link is reported as itself, not as its target. The result also
// holds the file type bits, which callers mask off with 0777.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(LinkFolder, LivesInTheRuntimeFolderElseInAPerUserTemporaryFolder) {
    EXPECT_EQ(link_folder_path("/run/user/1000", 1000), "/run/user/1000/dezoruv-link");
    // A trailing slash on the runtime folder must not give a double slash.
    EXPECT_EQ(link_folder_path("/run/user/1000/", 1000), "/run/user/1000/dezoruv-link");
    // Without a runtime folder the name carries the user id, since /tmp is shared by all users.
    EXPECT_EQ(link_folder_path("", 1000), "/tmp/dezoruv-link-1000");
}

TEST(LinkFolder, IsMadePrivateAndRefusedWhenItIsNotOurOwnDirectory) {
    test::TempFolder temp("dz-link");
    const std::string folder = temp / "dezoruv-link";
    ::umask(022);
    ASSERT_TRUE(prepare_link_folder(folder));
    // A plain mkdir with mode 0777 would give 0755 under this umask, so 0700 shows that group and
    // others are shut out whatever the umask allows.
    EXPECT_EQ(mode_of(folder) & 0777, 0700u);
    ASSERT_TRUE(prepare_link_folder(folder));  // again: it exists

    // Our own folder that others may enter is narrowed.
    ::chmod(folder.c_str(), 0777);
    ASSERT_TRUE(prepare_link_folder(folder));
    EXPECT_EQ(mode_of(folder) & 0777, 0700u);

    // A link to a folder, a file and a missing parent are refused; nothing is written there.
    const std::string elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string link = temp / "linked";
    fs::create_directory_symlink(elsewhere, link);
    // The target is an ordinary directory of our own, so it is the link itself that causes the
    // refusal.
    EXPECT_FALSE(prepare_link_folder(link));
    // Writing has to check the folder for itself and not count on an earlier prepare_link_folder
    // having succeeded.
    EXPECT_FALSE(write_peer_file_text(link, 5, "1\n\n0\nNaN NaN"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    write_file(temp / "plain", "x");
    EXPECT_FALSE(prepare_link_folder(temp / "plain"));
    // Only the last folder of the path is made; missing parents are not.
    EXPECT_FALSE(prepare_link_folder(temp / "missing" / "dezoruv-link"));
    EXPECT_FALSE(prepare_link_folder(""));

    // Giving a folder away takes root, so other users skip this part.
    if (::geteuid() == 0) {
        // Another user's folder, however open, is never used.
        const std::string theirs = temp / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ::chmod(theirs.c_str(), 0700);
        // The mode is already 0700 and root could write here anyway, which leaves the owner as the
        // only ground for refusing.
        EXPECT_FALSE(prepare_link_folder(theirs));
        EXPECT_FALSE(write_peer_file_text(theirs, 5, "x"));
    }
}

TEST(LinkFolder, PeerFilesAreWrittenPrivatelyAndNeverThroughALink) {
    test::TempFolder temp("dz-link");
    const std::string folder = temp / "dezoruv-link";
    ASSERT_TRUE(prepare_link_folder(folder));
    ASSERT_TRUE(write_peer_file_text(folder, 42, "5000\nA\n120\nNaN NaN"));
    EXPECT_EQ(read_file(fs::path(folder) / "42"), "5000\nA\n120\nNaN NaN");
    EXPECT_EQ(mode_of(fs::path(folder) / "42") & 0777, 0600u);
    // The new text is 13 bytes against 18 before. Overwriting in place without truncating would
    // leave the old tail "N NaN" behind.
    ASSERT_TRUE(write_peer_file_text(folder, 42, "5001\nB\n90\n1 2"));  // replaced whole
    EXPECT_EQ(read_file(fs::path(folder) / "42"), "5001\nB\n90\n1 2");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left

    // A link planted under the file's name is replaced, not written through.
    write_file(temp / "victim", "precious");
    fs::create_symlink(temp / "victim", fs::path(folder) / "43");
    ASSERT_TRUE(write_peer_file_text(folder, 43, "5002\n\n0\nNaN NaN"));
    EXPECT_EQ(read_file(temp / "victim"), "precious");
    // symlink_status looks at the entry itself. Following the link would find the regular file
    // "victim" and pass even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(folder) / "43")));
    // ... and so is one planted under the temporary name.
    fs::create_symlink(temp / "victim", fs::path(folder) / ".44.tmp");
    ASSERT_TRUE(write_peer_file_text(folder, 44, "5003\n\n0\nNaN NaN"));
    EXPECT_EQ(read_file(temp / "victim"), "precious");

    remove_peer_file(folder, 42);
    EXPECT_FALSE(peer_file_present(folder, 42));
    EXPECT_TRUE(peer_file_present(folder, 43));
}

// Gives each test a private link folder and a fake network that decides how a port answers a
// probe. The folder's path is built from temp, so temp must stay declared before it. If SetUp
// fails its assertion, the test body does not run.
class LinkScan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(prepare_link_folder(folder)); }
    fs::path file(const std::string& name) const { return fs::path(folder) / name; }

    test::TempFolder temp{"dz-link"};
    const std::string folder = temp / "dezoruv-link";
    FakeLinkNet net;
};

TEST_F(LinkScan, ListsLiveWindowsInProcessIdOrderAndDeletesOnlyRefusedOnes) {
    const std::uint16_t live_a = net.open_port();
    const std::uint16_t live_b = net.open_port();
    // The three kinds of port give the three outcomes of a probe: an open one answers and is
    // listed, a silent one is neither listed nor deleted, a closed one refuses and its file is
    // deleted.
    const std::uint16_t silent = 39999;
    net.add_silent_port(silent);
    const std::uint16_t closed = 39998;  // nobody listens: refused

    // The files are written out of id order, so the ascending result below does not come from the
    // order of writing.
    write_file(file("900"), std::to_string(live_a) + "\nNine hundred\n98\n10 20");
    write_file(file("400"), std::to_string(live_b) + "\nFour hundred\n0\nNaN NaN");
    // The plus sign is accepted in a file name, so this one is listed as process 500. It shares
    // its port with 900, and both are still listed.
    write_file(file("+500"), std::to_string(live_a) + "\nPlus\n120\nNaN NaN");
    write_file(file("600"), std::to_string(closed) + "\nGone\n120\nNaN NaN");
    write_file(file("700"), std::to_string(silent) + "\nHung\n120\nNaN NaN");
    // The scan below is told that its own id is 100. This port is live, so the file is left out
    // because of its id and not because of a failed probe.
    write_file(file("100"), std::to_string(live_a) + "\nMyself\n120\nNaN NaN");
    // Not peer files: left byte for byte and never listed.
    const std::vector<std::pair<std::string, std::string>> strangers = {
        {"abc", std::to_string(closed) + "\nx"},
        {"123abc", std::to_string(closed) + "\nx"},
        {"800", "port?\nBad first line"},
        {"4294967296", std::to_string(closed) + "\nToo big"},
        {".300.tmp", std::to_string(closed) + "\nA temporary"},
    };
    // Most of these name the closed port, so a scan that took one for a peer file would be refused
    // and delete it. 4294967296 is one more than a 32-bit id can hold.
    for (const auto& [name, text] : strangers) write_file(file(name), text);
    fs::create_symlink(temp / "nowhere", file("950"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(file("960").c_str(), 0600), 0);  // must not block the scan

    const std::vector<LinkPeer> peers = discover_link_peers(folder, 100, net);
    std::vector<std::uint32_t> pids;
    for (const LinkPeer& p : peers) pids.push_back(p.pid);
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{400, 500, 900}));
    // The check of the ids does not stop the test when it fails, so the size is asserted before
    // the list is indexed.
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0].title, "Four hundred");
    // A tempo of 0 in the file means that no tempo is known, just as "NaN NaN" means no position.
    EXPECT_FALSE(peers[0].has_tempo);
    EXPECT_FALSE(peers[0].has_position);
    EXPECT_EQ(peers[2].port, live_a);
    EXPECT_TRUE(peers[2].has_position);

    EXPECT_FALSE(fs::exists(file("600")));  // refused: its window has gone
    EXPECT_TRUE(fs::exists(file("700")));   // no answer proves nothing
    EXPECT_TRUE(fs::exists(file("100")));   // our own
    for (const auto& [name, text] : strangers) EXPECT_EQ(read_file(file(name)), text) << name;
    // The link's target does not exist, so fs::exists would report false even with the link still
    // in place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("950"))));
    EXPECT_TRUE(fs::is_fifo(file("960")));
}

TEST_F(LinkScan, NeverDeletesAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    write_file(file("600"), "39998\nTheirs\n120\nNaN NaN");
    ASSERT_EQ(::chown(file("600").c_str(), 65534, 65534), 0);
    // Nobody listens on 39998, which is the case where a file of our own would be deleted. Here
    // the owner alone keeps it.
    EXPECT_TRUE(discover_link_peers(folder, 100, net).empty());
    EXPECT_TRUE(fs::exists(file("600")));
    EXPECT_FALSE(read_peer_file(folder, 600));
}

TEST_F(LinkScan, AnUnusableFolderListsNothing) {
    EXPECT_TRUE(discover_link_peers(temp / "missing", 1, net).empty());
    ::chmod(folder.c_str(), 0755);  // someone opened it up: not used until it is narrowed again
    write_file(file("5"), std::to_string(net.open_port()) + "\nx");
    EXPECT_TRUE(discover_link_peers(folder, 1, net).empty());
    ASSERT_TRUE(prepare_link_folder(folder));
    // The same file is listed once the folder is private again, so the folder's mode was what hid
    // it, and the refused scan left the file alone.
    EXPECT_EQ(discover_link_peers(folder, 1, net).size(), 1u);
}

TEST_F(LinkScan, ReadsOnePeerFileWithoutProbing) {
    write_file(file("321"), "39998\nGone maybe\n121.5\n1 2");
    const std::optional<LinkPeer> peer = read_peer_file(folder, 321);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->tempo, 121.5f);
    // The peer is returned although nothing listens on its port: a successful read says what the
    // file holds, not that the window is still there.
    EXPECT_EQ(net.probes(), 0);
    EXPECT_FALSE(read_peer_file(folder, 322));
}

}  // namespace
}  // namespace dz
