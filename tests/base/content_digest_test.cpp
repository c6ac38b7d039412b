#include "base/content_digest.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "file_test_util.h"
#include "support/edited_in_place.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

Result<FileContent> content_of(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    return sum_file(fd.get());
}

// What the durable writer sums while it writes is what a reader of the finished file finds,
// however the bytes came: small writes gathered in its buffer, writes larger than the buffer
// that go straight to the file, and both mixed.
TEST(ContentDigest, TheWriterSumsWhatAReaderOfTheFileFinds) {
    const struct {
        const char* name;
        std::vector<std::size_t> writes;  // the sizes of the writes, in order
    } cases[] = {
        {"nothing", {}},
        {"one small write", {5}},
        {"many small writes past the buffer", std::vector<std::size_t>(300, 1000)},
        {"one write larger than the buffer", {3'000'000}},
        {"small and large mixed", {7, 200'000, 1, 65'535, 65'537, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        ReplaceFile file;
        ASSERT_TRUE(file.open(folder / "take.wav"));
        std::uint64_t total = 0;
        for (std::size_t size : c.writes) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((total + i) * 131 % 251);
            ASSERT_TRUE(file.write(bytes));
            total += size;
        }
        const FileContent written = file.content();
        ASSERT_TRUE(file.commit());
        auto read = content_of(folder / "take.wav");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, written);
        EXPECT_EQ(written.size, total);
    }
}

TEST(ContentDigest, FilesThatDifferInOneByteOrInLengthDiffer) {
    test::TempFolder folder;
    std::string text(100'000, 'a');
    test::write_text(folder / "a", text);
    text[54'321] = 'b';
    test::write_text(folder / "b", text);
    test::write_text(folder / "c", text + '\0');
    auto a = content_of(folder / "a");
    auto b = content_of(folder / "b");
    auto c = content_of(folder / "c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->size, b->size);
    EXPECT_NE(a->digest, b->digest);
    EXPECT_NE(b->digest, c->digest);
}

TEST(ContentDigest, ItsTextReadsBackAndNothingElseReadsAsOne) {
    const ContentDigest digest{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    EXPECT_EQ(digest.text(), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(ContentDigest::parse(digest.text()), digest);
    for (const char* text : {"", "0123456789abcdeffedcba987654321", "0123456789abcdeffedcba98765432100",
                             "0123456789ABCDEFfedcba9876543210", "0123456789abcdeffedcba987654321g",
                             " 123456789abcdeffedcba9876543210", "-123456789abcdeffedcba9876543210"}) {
        EXPECT_FALSE(ContentDigest::parse(text)) << text;
    }
}

// The content of the file at `path` read whole as the project reader reads a take, and remembered
// as it does: taken at the moment before the first byte is read, with the file as a stat shows it
// after.
FileContent read_whole(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ContentMoment taken = content_moment();
    auto content = sum_file(fd.get());
    struct stat info {};
    if (!content || ::fstat(fd.get(), &info) != 0) return {};
    remember_content(fd.get(), info, taken, *content);
    return *content;
}

// The content the durable writer remembers for the file it writes at `path`.
FileContent write_durably(const fs::path& path, const std::string& bytes) {
    ReplaceFile file;
    if (!file.open(path) || !file.write(bytes)) return {};
    const FileContent written = file.content();
    return file.commit() ? written : FileContent{};
}

// How a content comes to be remembered: written by the durable writer, or written by another
// program and read whole.
struct Taking {
    const char* name;
    std::function<FileContent(const fs::path&, const std::string&)> take;
};

const Taking kTakings[] = {
    {"written by the durable writer", write_durably},
    {"written by another program, read whole",
     [](const fs::path& path, const std::string& bytes) {
         test::write_text(path, bytes);
         return read_whole(path);
     }},
};

constexpr std::chrono::seconds kCoarseTimes[] = {std::chrono::seconds(1), std::chrono::seconds(2)};

// On a file system of coarse times, a file changed in the tick its content was taken in may have
// been changed after that moment and keep every time: a tool that edits it in place and sets its
// modification time back leaves nothing that tells. Its remembered content is not trusted, and
// the file is read again when it is asked for.
TEST(RememberedContent, AFileChangedInTheTickItsContentWasTakenInIsReadAgain) {
    for (const std::chrono::seconds granularity : kCoarseTimes) {
        const test::CoarseTimes coarse(granularity);
        for (const Taking& taking : kTakings) {
            SCOPED_TRACE(testing::Message() << taking.name << ", times " << granularity.count() << " s apart");
            bool within_one_tick = false;
            // What follows takes milliseconds; a tick that ends all the same is tried again.
            for (int attempt = 0; attempt < 5 && !within_one_tick; ++attempt) {
                test::TempFolder folder("dz-test", test::TempFolder::On::Tmpfs);
                const fs::path path = folder / "take.wav";
                test::wait_for_a_new_tick(granularity);
                const FileContent taken = taking.take(path, std::string(4096, 'a'));
                ASSERT_EQ(taken.size, 4096u);
                const struct stat before = test::stat_of(path);
                ASSERT_TRUE(test::edit_in_place(path, "edited"));
                const struct stat after = test::stat_of(path);
                within_one_tick = test::look_the_same(before, after, granularity);
                if (!within_one_tick) continue;
                EXPECT_EQ(remembered_content(after), std::nullopt);
            }
            EXPECT_TRUE(within_one_tick) << "the file was never taken and edited within one tick";
        }
    }
}

// A file last changed a tick before its content was taken is trusted: a change after that moment
// is stamped in a later tick and gives the file another status-change time, even with its
// modification time set back.
TEST(RememberedContent, AFileLastChangedATickBeforeItsContentWasTakenIsTrustedUntilItChanges) {
    for (const std::chrono::seconds granularity : kCoarseTimes) {
        SCOPED_TRACE(testing::Message() << "times " << granularity.count() << " s apart");
        const test::CoarseTimes coarse(granularity);
        test::TempFolder folder("dz-test", test::TempFolder::On::Tmpfs);
        const fs::path path = folder / "take.wav";
        test::write_text(path, std::string(4096, 'a'));
        test::wait_past_tick_of(test::stat_of(path).st_ctim, granularity);
        const FileContent taken = read_whole(path);
        const struct stat read = test::stat_of(path);
        EXPECT_EQ(remembered_content(read), taken);

        ASSERT_TRUE(test::edit_in_place(path, "edited"));
        const struct stat edited = test::stat_of(path);
        EXPECT_FALSE(test::look_the_same(read, edited, granularity));
        EXPECT_EQ(remembered_content(edited), std::nullopt);
    }
}

// On a file system that keeps nanoseconds (tmpfs; ext4 with its default inodes), a file the
// durable writer has just put in place is trusted at once: a save over the save before reads none
// of the takes it keeps aside. An edit right after it still shows: the kernel gives a change
// after a look at the file's times a later time.
TEST(RememberedContent, OnNanosecondTimesAFileJustWrittenIsTrustedAndAnEditRightAfterShows) {
    for (const auto on : {test::TempFolder::On::Tmpfs, test::TempFolder::On::TemporaryFolder}) {
        test::TempFolder folder("dz-test", on);
        SCOPED_TRACE(folder.path().string());
        const fs::path path = folder / "take.wav";
        const FileContent written = write_durably(path, std::string(4096, 'a'));
        const struct stat placed = test::stat_of(path);
        struct statfs system {};
        ASSERT_EQ(::statfs(folder.path().c_str(), &system), 0);
        if (system.f_type != TMPFS_MAGIC && (system.f_type != EXT4_SUPER_MAGIC || placed.st_ctim.tv_nsec == 0)) {
            continue;  // a folder on a file system of coarse times, or of times not known
        }
        EXPECT_EQ(remembered_content(placed), written);
        ASSERT_TRUE(test::edit_in_place(path, "edited"));
        EXPECT_EQ(remembered_content(test::stat_of(path)), std::nullopt);
    }
}

}  // namespace
}  // namespace dz
