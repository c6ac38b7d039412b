// Fuzz target: a save of the window's project in which one call of the C library fails, as the bytes
// choose: which call (numbered from the save's first), with which error, where the save goes, how
// many takes it writes, who saves into which folder, and whether another program puts its file into
// the project's folders, before which call. The save runs in a child process, and its check is the
// rule (tests/app/failing_calls/failing_save.h, rule_broken): the save fails, says the system's reason
// in its own words and leaves the folders as they were, or it succeeds and the project is whole; the
// stranger's file stays, with the folders that hold it; what a save leaves only where it could not
// finish after its switch, the next open settles away.
//
// The bytes of an input, in order (an input shorter than six bytes runs nothing):
// 0. bits 0-1 where the save goes: 0 or 3 a new folder "S", 1 "S" there and empty, 2 over an earlier
//    save in "S" (Package project); bits 2-3 the takes, 1 to 3 (0: 2); bit 4 nobody saves (where the
//    runner is root); bits 5-6 the mode of "Songs", the folder "S" is in: 0755, 0300, 0333 or 1733;
// 1, 2. the call that fails, numbered from 1, low byte first (0, or past the save's last call: none);
// 3. its error, modulo the list below (0: the call's usual one);
// 4. bits 0-1 the stranger's file: 0 or 3 none, 1 in "S", 2 in "S/Audio Files";
// 5. how many calls before the failing one the stranger puts it (0: just before it).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/failing_calls/failing_save.h"
#include "fuzz_folder.h"

namespace {

using namespace dz::failing_save;

constexpr int kErrors[] = {0, EIO, ENOSPC, EDQUOT, EMFILE, ENFILE, ENOMEM, EACCES, EROFS, EINTR};
constexpr mode_t kSongsModes[] = {0755, 0300, 0333, 01733};

World world_of(const std::uint8_t* data) {
    World w;
    constexpr Start kStarts[] = {Start::NewFolder, Start::FolderWithoutAudio, Start::EarlierSave, Start::NewFolder};
    w.start = kStarts[data[0] & 3];
    w.takes = (data[0] >> 2) & 3;
    if (w.takes == 0) w.takes = 2;
    w.user = (data[0] & 0x10) && ::geteuid() == 0 ? User::Nobody : User::Runner;
    w.songs_mode = kSongsModes[(data[0] >> 5) & 3];
    w.fail_at = data[1] | (std::uint64_t{data[2]} << 8);
    w.error = kErrors[data[3] % std::size(kErrors)];
    constexpr Stranger kStrangers[] = {Stranger::None, Stranger::InProject, Stranger::InAudio, Stranger::None};
    w.stranger = kStrangers[data[4] & 3];
    if (w.stranger != Stranger::None) w.stranger_at = w.fail_at > data[5] ? w.fail_at - data[5] : 1;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    static const fs::path root = [] {
        const fs::path folder = dz::fuzz::private_folder("dz-failing-save-fuzz", true);
        ::chmod(folder.c_str(), 0755);  // another user reaches the cases
        return folder;
    }();
    static std::size_t cases = 0;
    const World w = world_of(data);
    const Judged judged = run_case(w, root, ++cases);
    if (!judged.broken.empty()) {
        std::fprintf(stderr, "%s\n  it said: %s\n  the rule broken: %s\n", world_text(w).c_str(),
                     judged.outcome.said.c_str(), judged.broken.c_str());
        std::abort();
    }
    return 0;
}
