// The one place that removes a file that may hold data (switch_removal.cpp): a file goes as a copy
// only once it was read whole beside the file that keeps its bytes and the two were found the same,
// however many pieces the reading takes; and as an empty file only when it is empty.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "base/unique_fd.h"
#include "file_switch/file_switch_internal.h"
#include "support/temp_folder.h"

namespace dz {
namespace file_switch_internal {

// How a failed expectation names a removal's outcome.
void PrintTo(Removal removal, std::ostream* out) {
    switch (removal) {
        case Removal::Removed: *out << "Removed"; break;
        case Removal::Missing: *out << "Missing"; break;
        case Removal::Held: *out << "Held"; break;
        case Removal::Kept: *out << "Kept"; break;
    }
}

}  // namespace file_switch_internal
namespace {

using file_switch_internal::Removal;
using file_switch_internal::remove_if_copy;
using file_switch_internal::remove_if_empty;
using test::read_text;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

// The comparison reads both files in pieces of this many bytes.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// `size` bytes that differ from piece to piece and from byte to byte, so that a comparison that
// skips or repeats a piece cannot match by chance.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// A folder holding "copy" and "kept", and the folder held open as the removal takes it.
class SwitchRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        fd.reset(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd);
    }
    Removal remove_copy() { return remove_if_copy(fd.get(), "copy", fd.get(), "kept"); }

    TempFolder folder{"dz-switch-removal"};
    UniqueFd fd;
};

// Files of more than one piece, of a size that is no multiple of one, that differ in one byte (or
// not at all): a file goes only where every piece is the same.
TEST_F(SwitchRemoval, RemovesACopyOnlyWhenEveryPieceHoldsTheSameBytes) {
    struct Case {
        const char* what;
        std::size_t size;
        std::optional<std::size_t> differing;  // the byte that differs; none for a copy
        Removal expected;
    };
    constexpr std::size_t kTwoPiecesAndMore = 2 * kPiece + 4321;
    const Case cases[] = {
        {"the same bytes", kTwoPiecesAndMore, std::nullopt, Removal::Removed},
        {"only the last byte differs", kTwoPiecesAndMore, kTwoPiecesAndMore - 1, Removal::Kept},
        {"only the first byte of the second piece differs", kTwoPiecesAndMore, kPiece, Removal::Kept},
        {"only the last byte of the first piece differs", kTwoPiecesAndMore, kPiece - 1, Removal::Kept},
        {"only the first byte differs", kTwoPiecesAndMore, 0, Removal::Kept},
        {"only the first byte of the third piece differs", kTwoPiecesAndMore, 2 * kPiece, Removal::Kept},
        {"exactly two pieces, the same bytes", 2 * kPiece, std::nullopt, Removal::Removed},
        {"exactly two pieces, only the last byte differs", 2 * kPiece, 2 * kPiece - 1, Removal::Kept},
        {"less than a piece, only the last byte differs", 1000, 999, Removal::Kept},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string kept = patterned(each.size);
        std::string copy = kept;
        if (each.differing) copy[*each.differing] = static_cast<char>(copy[*each.differing] ^ 0x5a);
        write_text(folder / "kept", kept);
        write_text(folder / "copy", copy);

        EXPECT_EQ(remove_copy(), each.expected);
        // Compared whole, not printed: the files are hundreds of kilobytes.
        EXPECT_TRUE(read_text(folder / "kept") == kept) << "the file that keeps the bytes changed";
        if (each.expected == Removal::Kept) {
            EXPECT_TRUE(read_text(folder / "copy") == copy) << "the file that is no copy lost what it holds";
        } else {
            EXPECT_FALSE(fs::exists(folder / "copy"));
        }
    }
}

// What is never removed as a copy: a file of another size, one the name of the file that keeps the
// bytes does not lead to as a regular file, and one a running save holds; two names of one file
// are one file, and nothing under the name is nothing removed.
TEST_F(SwitchRemoval, RemovesACopyOnlyBesideARegularFileThatKeepsItsBytes) {
    const std::string bytes = patterned(kPiece + 7);

    write_text(folder / "kept", bytes);
    write_text(folder / "copy", bytes + "x");
    EXPECT_EQ(remove_copy(), Removal::Kept) << "one byte more";

    write_text(folder / "copy", bytes);
    fs::remove(folder / "kept");
    EXPECT_EQ(remove_copy(), Removal::Kept) << "nothing keeps the bytes";
    fs::create_symlink("copy", folder / "kept");
    EXPECT_EQ(remove_copy(), Removal::Kept) << "a link is never followed";
    fs::remove(folder / "kept");

    fs::create_hard_link(folder / "copy", folder / "kept");
    EXPECT_EQ(remove_copy(), Removal::Removed) << "two names of one file";
    EXPECT_EQ(read_text(folder / "kept"), bytes);
    EXPECT_EQ(remove_copy(), Removal::Missing);

    write_text(folder / "copy", bytes);
    {
        const UniqueFd held(::open((folder / "copy").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        EXPECT_EQ(remove_copy(), Removal::Held);
    }
    EXPECT_EQ(remove_copy(), Removal::Removed);
}

TEST_F(SwitchRemoval, RemovesOnlyAnEmptyRegularFileAsEmpty) {
    write_text(folder / "empty", "");
    EXPECT_EQ(remove_if_empty(fd.get(), "empty"), Removal::Removed);
    EXPECT_FALSE(fs::exists(folder / "empty"));
    EXPECT_EQ(remove_if_empty(fd.get(), "empty"), Removal::Missing);

    write_text(folder / "one byte", "x");
    EXPECT_EQ(remove_if_empty(fd.get(), "one byte"), Removal::Kept);
    EXPECT_EQ(read_text(folder / "one byte"), "x");

    fs::create_symlink("nowhere", folder / "link");
    EXPECT_EQ(remove_if_empty(fd.get(), "link"), Removal::Kept);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link")));
}

}  // namespace
}  // namespace dz
