#include "base/content_digest.h"

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "file_test_util.h"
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

}  // namespace
}  // namespace dz
