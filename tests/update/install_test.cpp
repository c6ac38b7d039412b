// Finding the bundle, the writability probe, the swap with its roll-back, the install lock, the
// choice of install place and the permissions of what is installed.
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "support/temp_folder.h"
#include "update/download.h"
#include "update/sha256.h"
#include "update/update_test_util.h"

namespace dz {
namespace {

using test::bundle_version;
using test::make_bundle;
using test::names_in;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test gets its own temporary folder and
// can reuse names such as "apps" and "new".
class InstallTest : public ::testing::Test {
protected:
    // The argument must not start with a slash: joining an absolute path would replace the
    // temporary folder instead of extending it.
    fs::path path(const std::string& relative) const { return folder.path() / relative; }
    test::TempFolder folder{"dz-install"};
};

TEST_F(InstallTest, FindsTheBundleThroughFoldersWithoutExtensionOnly) {
    // Lies outside every searched root, so it can only be found by following one of the links made
    // below.
    make_bundle(path("elsewhere/Dezoruv.app"), "2");
    struct Case {
        const char* name;
        std::vector<std::string> bundles;  // folders named Dezoruv.app to make
        std::string link;                  // a link to "elsewhere" (or to its bundle) to make
        std::string link_target;
        std::string expected;              // relative path, or "" for none
    };
    const Case cases[] = {
        {"at the top", {"Dezoruv.app"}, {}, {}, "Dezoruv.app"},
        {"in a folder with a space and no dot", {"Dezoruv 2/Dezoruv.app"}, {}, {}, "Dezoruv 2/Dezoruv.app"},
        {"nested deeper", {"a/b c/Dezoruv.app"}, {}, {}, "a/b c/Dezoruv.app"},
        {"only inside a folder with an extension", {"x.bundle/Dezoruv.app"}, {}, {}, ""},
        {"the name is case sensitive", {"dezoruv.app"}, {}, {}, ""},
        {"a link is no bundle", {}, "Dezoruv.app", "elsewhere/Dezoruv.app", ""},
        {"a link to a folder is not searched", {}, "inner", "elsewhere", ""},
    };
    for (const Case& c : cases) {
        // The position in the table numbers the root, so each case searches a folder of its own,
        // untouched by the bundles of the others.
        const fs::path root = path("find-" + std::to_string(&c - cases));
        // Needed for the link cases, which make no bundle that would create the root.
        fs::create_directories(root);
        for (const std::string& b : c.bundles) make_bundle(root / b, "2");
        if (!c.link.empty()) fs::create_directory_symlink(path(c.link_target), root / c.link);
        const auto found = find_app_in_folder(root.string());
        // Finding nothing becomes "", which lets one comparison serve both outcomes.
        EXPECT_EQ(found.value_or(""), c.expected.empty() ? "" : (root / c.expected).string()) << c.name;
    }
    // A folder that does not exist yields no result and no exception.
    EXPECT_FALSE(find_app_in_folder(path("missing").string()));
}

TEST_F(InstallTest, WritabilityProbeLeavesNothingAndNeverFollowsALink) {
    fs::create_directories(path("apps"));
    EXPECT_TRUE(folder_is_writable(path("apps").string()));
    EXPECT_TRUE(names_in(path("apps")).empty());

    // A link planted under the probe's name is removed, not written through.
    const std::string probe = ".dezoruv-write-test-" + std::to_string(::getpid());
    // The name has to match the one the probe builds from the process id. The link dangles, as
    // "victim" does not exist, so writing through it would create that file, and the check below
    // would see it.
    fs::create_symlink(path("victim"), path("apps") / probe);
    EXPECT_TRUE(folder_is_writable(path("apps").string()));
    EXPECT_FALSE(fs::exists(path("victim")));
    EXPECT_TRUE(names_in(path("apps")).empty());

    EXPECT_FALSE(folder_is_writable(path("missing").string()));
    if (::geteuid() != 0) {  // root writes everywhere
        fs::create_directories(path("locked"));
        // Read and search without write for the owner: files can be listed but none made.
        fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(folder_is_writable(path("locked").string()));
    }
}

TEST_F(InstallTest, SwapReplacesTheBundleAndCleansUpLeftovers) {
    make_bundle(path("new/Dezoruv.app"), "2");
    // A relative link that stays inside the bundle; it has to arrive as a link with the same
    // target.
    fs::create_directory_symlink("bin", path("new/Dezoruv.app/programs"));
    make_bundle(path("apps/Dezoruv.app"), "1");
    // Junk of an earlier installation that failed.
    make_bundle(path("apps/.Dezoruv-new"), "junk");
    // With a bundle present at the target, this leftover is junk to be removed. When the target is
    // missing it counts as the only copy and is put back, as
    // ASwapCutShortIsRolledBackBeforeAnythingElse shows.
    make_bundle(path("apps/.Dezoruv-old"), "junk");

    ASSERT_TRUE(install_bundle_at(path("new/Dezoruv.app").string(), path("apps/Dezoruv.app").string()));
    EXPECT_EQ(bundle_version(path("apps/Dezoruv.app")), "2");
    EXPECT_EQ(fs::read_symlink(path("apps/Dezoruv.app/programs")), "bin");
    // Both working names must be gone, whether left from earlier or made by this swap.
    EXPECT_EQ(names_in(path("apps")), std::vector<std::string>{"Dezoruv.app"});
    EXPECT_EQ(bundle_version(path("new/Dezoruv.app")), "2");  // the source is copied, not moved

    // A target that does not exist yet is created, with its parents.
    ASSERT_TRUE(install_bundle_at(path("new/Dezoruv.app").string(), path("fresh/sub/Dezoruv.app").string()));
    EXPECT_EQ(bundle_version(path("fresh/sub/Dezoruv.app")), "2");
    EXPECT_EQ(names_in(path("fresh/sub")), std::vector<std::string>{"Dezoruv.app"});

    // "/" has no folder above it in which the working copies could be placed, so it is refused
    // with a message of its own.
    const Status no_parent = install_bundle_at(path("new/Dezoruv.app").string(), "/");
    EXPECT_EQ(no_parent.ok() ? "" : no_parent.error(), "Cannot find where Dezoruv is installed");
}

TEST_F(InstallTest, ALinkLeadingOutOfTheNewBundleIsNotCopied) {
    make_bundle(path("new/Dezoruv.app"), "2");
    // The target is followed from bin: one step up is the bundle, two steps up is "new", outside
    // it.
    fs::create_symlink("../../secret", path("new/Dezoruv.app/bin/secret"));
    make_bundle(path("apps/Dezoruv.app"), "1");
    const Status result = install_bundle_at(path("new/Dezoruv.app").string(), path("apps/Dezoruv.app").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not write to " + path("apps").string() + ": bin/secret links outside the bundle");
    // Copying comes before the old bundle is touched, so a refusal at that point leaves version 1
    // in place.
    EXPECT_EQ(bundle_version(path("apps/Dezoruv.app")), "1");
    // The half-made copy has been cleared away too.
    EXPECT_EQ(names_in(path("apps")), std::vector<std::string>{"Dezoruv.app"});
}

// Every step that can fail leaves a runnable bundle at the target: the old one, or the new one
// once it is in place.
TEST_F(InstallTest, AFailureAtAnyStepLeavesARunnableBundle) {
    struct Case {
        // The single step that is made to fail in this case.
        InstallStep step;
        std::string version_after;
        std::string message;  // "" for success
    };
    const std::string target = path("apps/Dezoruv.app").string();
    // Failures up to the copy name the folder, and failures of the two renames name the target. A
    // failed RemoveOld counts as success, because the new bundle is already in place by then.
    const Case cases[] = {
        {InstallStep::Lock, "1", "Could not write to " + path("apps").string() + ": injected"},
        {InstallStep::CopyNew, "1", "Could not write to " + path("apps").string() + ": injected"},
        {InstallStep::MoveOldAside, "1", "Could not replace " + target + ": injected"},
        {InstallStep::MoveNewIn, "1", "Could not replace " + target + ": injected"},
        {InstallStep::RemoveOld, "2", ""},
    };
    make_bundle(path("new/Dezoruv.app"), "2");
    for (const Case& c : cases) {
        // Each case needs version 1 back at the target and no remains of the case before, which
        // may have installed version 2.
        fs::remove_all(path("apps"));
        make_bundle(path("apps/Dezoruv.app"), "1");
        // The hook is asked at each step: a returned text makes that step fail with this text as
        // the reason, and nullopt lets it proceed.
        const InstallControl control{.faults = [&](InstallStep s) -> std::optional<std::string> {
            if (s == c.step) return "injected";
            return std::nullopt;
        }};
        const Status result = install_bundle_at(path("new/Dezoruv.app").string(), target, control);
        EXPECT_EQ(result.ok() ? "" : result.error(), c.message) << static_cast<int>(c.step);
        // For MoveNewIn, version 1 here means that the old bundle, already moved aside, was moved
        // back.
        EXPECT_EQ(bundle_version(target), c.version_after) << static_cast<int>(c.step);
        // Only the new copy's name is checked, as a failed RemoveOld may leave the old one behind.
        EXPECT_FALSE(fs::exists(path("apps/.Dezoruv-new"))) << static_cast<int>(c.step);
    }
}

TEST_F(InstallTest, ASwapCutShortIsRolledBackBeforeAnythingElse) {
    make_bundle(path("new/Dezoruv.app"), "2");
    make_bundle(path("apps/Dezoruv.app"), "1");
    const std::string target = path("apps/Dezoruv.app").string();

    // The new bundle cannot move in and the old one cannot move back: only ".Dezoruv-old"
    // holds the program.
    const auto both_renames_fail = [](InstallStep s) -> std::optional<std::string> {
        // MoveOldBack is the roll-back itself. Failing it as well leaves the target empty, much as
        // if the program had stopped between the two renames.
        if (s == InstallStep::MoveNewIn || s == InstallStep::MoveOldBack) return "injected";
        return std::nullopt;
    };
    // Naming only faults in the braces leaves the other settings of the control at their defaults.
    EXPECT_FALSE(install_bundle_at(path("new/Dezoruv.app").string(), target, {.faults = both_renames_fail}));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(bundle_version(path("apps/.Dezoruv-old")), "1");

    // The next installation first puts it back; when it then fails to copy, the old bundle
    // is in place again.
    const auto copy_fails = [](InstallStep s) -> std::optional<std::string> {
        // Failing right after the recovery separates the two: version 1 at the target below can
        // only come from the roll-back, not from a finished installation.
        if (s == InstallStep::CopyNew) return "injected";
        return std::nullopt;
    };
    EXPECT_FALSE(install_bundle_at(path("new/Dezoruv.app").string(), target, {.faults = copy_fails}));
    EXPECT_EQ(bundle_version(target), "1");
    EXPECT_EQ(names_in(path("apps")), std::vector<std::string>{"Dezoruv.app"});

    // A roll-back that cannot happen stops the installation and keeps the only copy.
    fs::rename(target, path("apps/.Dezoruv-old"));
    const auto move_back_fails = [](InstallStep s) -> std::optional<std::string> {
        if (s == InstallStep::MoveOldBack) return "injected";
        return std::nullopt;
    };
    EXPECT_FALSE(install_bundle_at(path("new/Dezoruv.app").string(), target, {.faults = move_back_fails}));
    // Had the installation gone on, clearing leftovers would have deleted the last runnable copy.
    EXPECT_EQ(bundle_version(path("apps/.Dezoruv-old")), "1");
    // Without a fault the same state recovers and then updates in one call, ending with version 2
    // and no working names.
    EXPECT_TRUE(install_bundle_at(path("new/Dezoruv.app").string(), target));
    EXPECT_EQ(bundle_version(target), "2");
    EXPECT_EQ(names_in(path("apps")), std::vector<std::string>{"Dezoruv.app"});
}

TEST_F(InstallTest, InstallPlaces) {
    make_bundle(path("unpacked/Dezoruv 2/Dezoruv.app"), "2");
    fs::create_directories(path("empty"));
    const std::string unpacked = path("unpacked").string();

    UpdateConfig places;
    // Folds the three outcomes into one string: a failure as "error: …", an empty inner value as
    // "in place", and otherwise the path of the new location. places is captured by reference, so
    // later changes to it count.
    const auto outcome = [&](const std::string& from = {}) -> std::string {
        auto result = install_update(from.empty() ? unpacked : from, places);
        if (!result) return "error: " + result.error();
        return result->value_or("in place");
    };

    // No running bundle has been set yet, and that is reported before anything is installed.
    EXPECT_EQ(outcome(), "error: Dezoruv is not running from an app bundle, so it cannot update itself");

    places.running_bundle = path("apps/Dezoruv.app").string();
    make_bundle(*places.running_bundle, "1");
    // A download without the bundle is refused, and the next line shows the running one untouched.
    EXPECT_EQ(outcome(path("empty").string()), "error: The download did not contain Dezoruv.app");
    EXPECT_EQ(bundle_version(*places.running_bundle), "1");

    EXPECT_EQ(outcome(), "in place");
    EXPECT_EQ(bundle_version(*places.running_bundle), "2");

    // The running bundle's folder is gone (so not writable): the first fallback folder that can
    // be made and written takes it.
    places.running_bundle = path("gone/Dezoruv.app").string();
    // The first entry would need a folder below bin/dezoruv, which is the program file, so it
    // cannot be made, not even by root. The search then moves on to the second entry, whose
    // folders do not exist yet.
    places.fallback_folders = {path("apps/Dezoruv.app/bin/dezoruv/cannot").string(), path("fallback/Applications").string()};
    EXPECT_EQ(outcome(), path("fallback/Applications/Dezoruv.app").string());
    EXPECT_EQ(bundle_version(path("fallback/Applications/Dezoruv.app")), "2");

    // With only the impossible folder left, there is nowhere to install, and the message tells the
    // user to move the app.
    places.fallback_folders = {path("apps/Dezoruv.app/bin/dezoruv/cannot").string()};
    EXPECT_EQ(outcome(), "error: Dezoruv is running from a temporary location. Move Dezoruv.app to your "
                         "Applications folder and open it from there, then try again.");
}

TEST_F(InstallTest, ALockHeldElsewhereIsWaitedForOnlyUntilTheDeadline) {
    make_bundle(path("new/Dezoruv.app"), "2");
    make_bundle(path("apps/Dezoruv.app"), "1");
    const std::string bundle = path("new/Dezoruv.app").string();
    const std::string target = path("apps/Dezoruv.app").string();
    InstallControl short_wait;
    // Keeps the busy case short: the lock is held throughout, so the full wait passes before the
    // error.
    short_wait.lock_wait_ms = 200;
    {
        // The lock is held until the end of this block, and the installation after it relies on
        // that release.
        const test::HeldLock held(path("apps"));
        ASSERT_TRUE(held.held());
        const Status busy = install_bundle_at(bundle, target, short_wait);
        EXPECT_EQ(busy.ok() ? "" : busy.error(),
                  "Could not write to " + path("apps").string() + ": another installation holds its lock");
        // Closing gives up at once, however long the deadline.
        const std::atomic<bool> closing{true};
        InstallControl closing_now;
        // The control stores only the address, so the flag has to outlive the call. It is already
        // true here, and lock_wait_ms stays at its default.
        closing_now.closing = &closing;
        const Status closed = install_bundle_at(bundle, target, closing_now);
        EXPECT_EQ(closed.ok() ? "" : closed.error(), "Dezoruv was closed before the update finished");
        // Neither attempt got past the lock, so the old bundle is unchanged and no working copy
        // was made.
        EXPECT_EQ(bundle_version(target), "1");
        EXPECT_EQ(names_in(path("apps")), std::vector<std::string>{"Dezoruv.app"});
    }
    // The same call with the same short wait now succeeds, so the lock alone was the obstacle.
    EXPECT_TRUE(install_bundle_at(bundle, target, short_wait));
    EXPECT_EQ(bundle_version(target), "2");
}

TEST_F(InstallTest, TheBundleIsTheAppFolderAroundBin) {
    struct Case {
        const char* executable;
        std::optional<std::string> bundle;
    };
    // The executable must lie directly in a folder bin, and that folder directly in a *.app
    // folder. Anything looser would match Projects.app in the third row, and an update would then
    // replace a user's own folder.
    const Case cases[] = {
        {"/opt/Dezoruv.app/bin/dezoruv", "/opt/Dezoruv.app"},
        {"/home/u/Projects.app/Dezoruv.app/bin/dezoruv", "/home/u/Projects.app/Dezoruv.app"},
        {"/home/u/Projects.app/tools/bin/dezoruv", std::nullopt},  // an outer *.app is not ours
        {"/home/u/Projects.app/bin/tools/dezoruv", std::nullopt},
        {"/opt/Dezoruv.app/dezoruv", std::nullopt},
        {"/usr/bin/dezoruv", std::nullopt},
        {"/bin/dezoruv", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app_bundle_of(c.executable), c.bundle) << c.executable;
    // Reads the real path of the process, in contrast to app_bundle_of, which is given one.
    EXPECT_FALSE(running_app_bundle());  // this test program lies in no bundle

    // Run from a bundle inside another *.app folder: only the inner bundle is replaced.
    make_bundle(path("Projects.app/Dezoruv.app"), "1");
    test::write_file(path("Projects.app/notes.txt"), "mine");
    make_bundle(path("unpacked/Dezoruv.app"), "2");
    UpdateConfig places;
    // The update's target is derived from an executable path, as it would be for a program started
    // there, so a wrong match would strike the outer folder.
    places.running_bundle = app_bundle_of(path("Projects.app/Dezoruv.app/bin/dezoruv").string());
    const auto installed = install_update(path("unpacked").string(), places);
    ASSERT_TRUE(installed) << installed.error();
    // The outer result says that it worked; the empty inner value says that no other location was
    // used.
    EXPECT_FALSE(*installed);  // in place
    EXPECT_EQ(bundle_version(path("Projects.app/Dezoruv.app")), "2");
    EXPECT_EQ(test::read_file(path("Projects.app/notes.txt")), "mine");
    EXPECT_EQ(names_in(path("Projects.app")), (std::vector<std::string>{"Dezoruv.app", "notes.txt"}));
}

// Restores the process's umask when it goes.
class ScopedUmask {
public:
    // umask sets the new mask and returns the previous one in a single call, which is the only
    // portable way to read it.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    // A copy would restore the mask a second time, possibly after someone else had changed it.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

TEST_F(InstallTest, NothingInstalledIsWritableByGroupOrOthers) {
    // With a mask of 0 the system takes no permission bits away, so whatever is missing from the
    // modes below was removed by the update code itself.
    const ScopedUmask open_mask(0);
    using test::ZipEntry;
    // Every entry asks for group and other write access. The bin and share folders have no entries
    // of their own, so their modes are chosen by the unpacking.
    const std::string zip = test::make_zip({
        {"Dezoruv.app/", ZipEntry::Kind::Folder, {}, 0777},
        test::zip_file("Dezoruv.app/bin/dezoruv", test::program_text("2"), 0777),  // bin/ made by the unpacking
        test::zip_file("Dezoruv.app/share/dezoruv/version.txt", "2\n", 0666),
        {"Dezoruv.app/plugins/", ZipEntry::Kind::Folder, {}, 0777},
    });
    // Answers any command with exit code 0 and the archive as its output, so no network is used.
    test::ScriptedRunner runner([&](const std::vector<std::string>&) -> Result<CommandOutput> {
        return CommandOutput{0, zip, ""};
    });
    UpdateConfig config;
    config.base_address = "https://updates.example.test";
    config.work_parent = path("work").string();
    // The parent folder does not exist, so the installation has to turn to the fallback and create
    // both of its folders.
    config.running_bundle = path("gone/Dezoruv.app").string();    // cannot be replaced
    config.fallback_folders = {path("fresh/Applications").string()};  // made by the installation
    // The digest is computed from the very bytes the runner hands out, so it matches the download.
    const UpdateInfo info{"1.11.0", "D.zip", sha256_hex({reinterpret_cast<const unsigned char*>(zip.data()), zip.size()}), {}};
    // Runs the whole chain from download to installation, so the modes below are those a user
    // would end up with.
    const DownloadOutcome outcome = download_and_install(runner, config, info);
    ASSERT_TRUE(outcome.state.is<UpdateState::Installed>()) << test::failure_of(outcome.state);
    const fs::path installed = path("fresh/Applications/Dezoruv.app");
    ASSERT_EQ(bundle_version(installed), "2");

    // lstat describes a link itself and not what it points to. A failed call gives 07777, which
    // equals none of the expected modes and also fails the write-bit check, so a missing file
    // cannot pass.
    const auto mode_of = [](const fs::path& p) {
        struct stat info {};
        return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777u;
    };
    // Folders made on the way to the fallback place follow the same rule as the bundle: 0755
    // despite the open mask.
    EXPECT_EQ(mode_of(path("fresh")), 0755u);
    EXPECT_EQ(mode_of(path("fresh/Applications")), 0755u);
    EXPECT_EQ(mode_of(installed), 0755u);
    // 0777 loses the two write bits and becomes 0755; 0666 becomes 0644 in the same way.
    EXPECT_EQ(mode_of(installed / "bin" / "dezoruv"), 0755u);
    EXPECT_EQ(mode_of(installed / "share/dezoruv/version.txt"), 0644u);
    std::size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(installed)) {
        // Links are skipped because Linux reports their mode as 0777 whatever is done, and it does
        // not govern access.
        if (entry.is_symlink()) continue;
        // 022 is the write bit of the group and that of others.
        EXPECT_EQ(mode_of(entry.path()) & 022u, 0u) << entry.path();
        ++checked;
    }
    // Guards against a loop that visits too little and so proves nothing. The iterator leaves out
    // the bundle folder itself, whose mode is checked above.
    EXPECT_EQ(checked, 6u);  // bin, bin/dezoruv, share, share/dezoruv, version.txt, plugins
}

}  // namespace
}  // namespace dz
