// A project that names one minute of audio 400 times (some 8.5 GB of samples) opened in a
// process whose address space is limited as `ulimit -v` limits it: refused with the memory
// text, the open sample untouched, the process still running.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/project_commands.h"
#include "io/load_budget.h"
#include "project/project_file.h"
#include "project/project_test_util.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// The process's address space now, from /proc/self/status ("VmSize:  123456 kB").
std::uint64_t address_space_bytes() {
    std::ifstream in("/proc/self/status");
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key) {
        if (key == "VmSize:" && in >> kb) return kb * 1024;
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

// One take of a minute of 16-bit stereo at 44.1 kHz, named 400 times by its project.
std::string write_project_of_one_take_400_times(const fs::path& folder) {
    const std::string path = (folder / "Big/Big.dezoruv").string();
    Doc doc;
    doc.sample_rate = 44100;
    doc.depth = Depth::Int16;
    doc.channels.clear();
    for (int c = 0; c < 2; ++c) doc.channels.emplace_back(std::vector<float>(44100 * 60, 0.25f));
    return project_test::write_one_take_named(path, doc, 400) ? path : std::string();
}

// The opening runs in a fresh process of this test binary (named by this variable): a forked
// copy of a process that has threads could inherit a lock one of them held, and wait forever.
constexpr const char* kChildProject = "DZ_MEMORY_LIMIT_PROJECT";

// The child: under an address-space limit half a GiB above what it holds, opens the project.
// Its exit status says what happened (0 refused with the memory text, the sample untouched).
[[noreturn]] void open_under_limit(const std::string& path) {
    try {
        TestServices fakes;
        fakes.paths.config = fs::path(path).parent_path() / "cfg";
        AppState app(fakes.services());
        const DocPtr before = app.doc;
        const rlim_t limit = address_space_bytes() + (rlim_t{1} << 29);
        const struct rlimit cap {limit, limit};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
        const FileCommandOutcome outcome = open_project(app, path, true);
        const bool refused =
            outcome.message && *outcome.message == "Could not open " + path + ": " + std::string(kNotEnoughMemory);
        ::_exit(refused && app.doc == before && app.takes.empty() ? 0 : 1);
    } catch (...) {
        ::_exit(3);  // what escaped the command would have ended the program
    }
}

TEST(ProjectMemoryLimit, OneTakeNamed400TimesIsRefusedUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#else
    if (const char* child_path = std::getenv(kChildProject)) open_under_limit(child_path);

    test::TempFolder folder;
    const std::string path = write_project_of_one_take_400_times(folder.path());
    ASSERT_FALSE(path.empty());

    const std::string filter = "--gtest_filter=ProjectMemoryLimit.OneTakeNamed400TimesIsRefusedUnderAnAddressSpaceLimit";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kChildProject, path.c_str(), 1);
        ::execl("/proc/self/exe", "test_app", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(4);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the opening process ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 4) << "the test program could not be started again";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the open ended in an exception";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the project was not refused with the memory text, or the sample changed";
#endif
}

}  // namespace
}  // namespace dz
