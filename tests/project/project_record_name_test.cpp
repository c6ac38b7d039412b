// Files under a record's name ("S.dezoruv.kept", beside the project file or in "Audio Files") that
// no save wrote whole: a settle, an open's or a save's, removes one only after it read it whole and
// found it the start of a record cut off while it was written; one larger than any record, or one it
// cannot read, is refused as no record, nothing is changed, and it stays byte for byte. A crafted
// record past the bound is refused from its size, unread.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project/project_file.h"
#include "project_test_util.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using project_test::bytes_read;
using project_test::write_text;

constexpr std::size_t kBound = std::size_t{16} << 20;  // the largest record a settle reads
constexpr std::string_view kToken = "0123456789abcdef";

std::string refusal_for(const fs::path& file) {
    return file.string() + " is a file, not a record, where a save keeps its record. It was left as it is: move it "
                           "away, then open or save the project again";
}

// `size` bytes that are no record: a stranger's file.
std::string strangers_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7919 + i / 4096) % 26);
    return bytes;
}

// The start of a record's text, then zeros up to `size`: a record a crash cut off while it was
// written, where the disk gave it room before its bytes.
std::string torn_record(std::size_t size) {
    std::string bytes = "dezoruv switch record 6\n" + std::string(kToken) + "\ndecid";
    bytes.resize(size, '\0');
    return bytes;
}

// A record of today's form of `takes` takes, whole but for its size.
std::string record_of_takes(std::size_t takes) {
    const std::string identity = "0 0 0 0";
    const std::string content = "5 00000000000000000000000000000000";
    std::string record = "dezoruv switch record 6\n" + std::string(kToken) + "\n";
    record += "deciding " + content + " " + identity + " S.dezoruv." + std::string(kToken) + ".tmp\ninto S.dezoruv\n";
    record += "was none\n";
    const std::string line = "take file " + content + " " + identity + " " + content + " " + identity + " Audio Files/";
    record.reserve(record.size() + takes * (line.size() + 20));
    for (std::size_t t = 0; t < takes; ++t) record += line + "Take " + std::to_string(t + 2) + ".wav\n";
    return record + "end\n";
}

// A project "S/S.dezoruv" of one take below `root`; its path.
std::string saved_project(const fs::path& root) {
    const std::string path = (root / "S/S.dezoruv").string();
    auto doc = project_test::audio_doc(1, 480);
    ProjectWrite write;
    write.path = path;
    write.takes = {{1, doc.get()}};
    EXPECT_TRUE(write_project_files(write));
    return path;
}

Status save_again(const std::string& path) {
    auto doc = project_test::audio_doc(1, 960);
    ProjectWrite write;
    write.path = path;
    write.takes = {{1, doc.get()}};
    return write_project_files(write);
}

Status open_project(const std::string& path) {
    auto opened = open_project_files(path, std::uint64_t{1} << 32);
    if (!opened) return Error{opened.error()};
    return Ok{};
}

TEST(RecordName, AFileIsRemovedOnlyWhenItWasReadWholeAsATornRecord) {
    const struct {
        const char* name;
        std::string bytes;
        bool in_audio_files;  // the record's copy in "Audio Files", else beside the project file
        bool refused;         // else it goes: it was read whole, and holds only a record's start
    } cases[] = {
        {"nothing", "", false, false},
        {"a torn header", "dezoruv switch rec", false, false},
        {"a torn record at the bound", torn_record(kBound), false, false},
        {"a torn record one byte past the bound", torn_record(kBound + 1), false, true},
        {"a stranger's bytes at the bound", strangers_bytes(kBound), false, true},
        {"a stranger's 1 MiB", strangers_bytes(std::size_t{1} << 20), false, true},
        {"a stranger's 17 MiB", strangers_bytes(std::size_t{17} << 20), false, true},
        {"a stranger's 17 MiB in Audio Files", strangers_bytes(std::size_t{17} << 20), true, true},
        {"zeros past the bound", std::string(kBound + 1, '\0'), false, true},
    };
    for (const auto& c : cases) {
        for (const bool open : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (open ? ", opened" : ", saved"));
            test::TempFolder root;
            const std::string path = saved_project(root.path());
            const fs::path file = root / (c.in_audio_files ? "S/Audio Files/S.dezoruv.kept" : "S/S.dezoruv.kept");
            write_text(file.string(), c.bytes);
            const auto before = test::folder_contents(root.path());
            const Status done = open ? open_project(path) : save_again(path);
            if (c.refused) {
                ASSERT_FALSE(done);
                EXPECT_EQ(done.error(), refusal_for(file));
                EXPECT_EQ(test::folder_contents(root.path()), before);
            } else {
                ASSERT_TRUE(done) << done.error();
                EXPECT_FALSE(fs::exists(file));
            }
        }
    }
}

// A crafted record of a million takes (over 100 MiB) is refused from its size: the open reads a small
// part of what a record at the bound would take.
TEST(RecordName, ARecordPastTheBoundIsRefusedUnread) {
    test::TempFolder root;
    const std::string path = saved_project(root.path());
    const fs::path file = root / "S/S.dezoruv.kept";
    write_text(file.string(), record_of_takes(1'000'000));
    const std::uintmax_t size = fs::file_size(file);
    ASSERT_GT(size, kBound);
    const auto before = test::folder_contents(root.path());
    const std::uint64_t read_before = bytes_read();
    const Status opened = open_project(path);
    const std::uint64_t read = bytes_read() - read_before;
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), refusal_for(file));
    EXPECT_LT(read, kBound / 16);
    EXPECT_EQ(test::folder_contents(root.path()), before);
    EXPECT_EQ(fs::file_size(file), size);
}

// Runs `work` in a child process that the mode bits of a file bind, root or not (root gives up the
// capabilities that let it pass them), and gives back what `work` returned; none when the child
// could not give them up.
std::optional<std::string> bound_by_mode_bits(const std::function<std::string()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
        const std::uint32_t passing = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective &= ~passing;
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        const std::string said = work();
        const bool written = ::write(pipe_ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char piece[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) said.append(piece, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return said;
}

// A file under the record's name that the opening user cannot read (EACCES): refused as no record,
// nothing changed, whoever opens. Root passes a file's mode bits, so the open runs in a child without
// the capabilities that let it. (An error of the disk, EIO, takes the same way: every error reading
// such a file but a passing lack of memory or of file descriptors refuses it as no record.)
TEST(RecordName, AFileThatCannotBeReadIsRefused) {
    for (const std::string& bytes : {std::string(), torn_record(100), strangers_bytes(1000)}) {
        SCOPED_TRACE(bytes.size());
        test::TempFolder root;
        const std::string path = saved_project(root.path());
        const fs::path file = root / "S/S.dezoruv.kept";
        write_text(file.string(), bytes);
        fs::permissions(file, fs::perms::none);
        const auto before = test::folder_contents(root.path());
        const std::optional<std::string> said = bound_by_mode_bits([&] {
            const Status opened = open_project(path);
            return opened ? std::string("opened") : opened.error();
        });
        if (!said) GTEST_SKIP() << "a child process could not give up the capabilities that pass mode bits";
        EXPECT_EQ(*said, refusal_for(file));
        EXPECT_EQ(test::folder_contents(root.path()), before);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::none);
    }
}

}  // namespace
}  // namespace dz
