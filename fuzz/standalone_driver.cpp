// Corpus driver for compilers without libFuzzer: runs LLVMFuzzerTestOneInput once on each file
// named on the command line (folders are walked), then reports how many inputs ran. An input that
// trips a check (a trap, an abort, a crash) ends the run, and the driver names it first.
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input running now, for the signal handler: plain storage, written before each input.
char running[4096] = "";

void name_the_input(int signal) {
    constexpr char kText[] = "the input that tripped a check: ";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)!::write(STDERR_FILENO, running, std::strlen(running));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::raise(signal);  // the handler was reset: the signal ends the driver as it would have
}

void run_file(const std::filesystem::path& path, std::size_t& count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = path.string();
    std::snprintf(running, sizeof running, "%s", name.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++count;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = name_the_input;
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGILL, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) ::sigaction(signal, &action, nullptr);
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (arg.string().rfind("-", 0) == 0) continue;  // libFuzzer options are ignored here
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec))
                if (entry.is_regular_file()) run_file(entry.path(), count);
        } else {
            run_file(arg, count);
        }
    }
    std::printf("ran %zu inputs\n", count);
    return 0;
}
