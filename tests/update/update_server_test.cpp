// The update end to end against a local HTTPS server: the check, the download with its digest,
// the unpacking and the installation, through the real curl; every refusal and bound; and the
// window closing while curl or the install lock holds an update.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <map>

#include "platform/posix_command_runner.h"
#include "support/fake_repaint.h"
#include "support/temp_folder.h"
#include "update/download.h"
#include "update/sha256.h"
#include "update/tls_test_server.h"
#include "update/update.h"
#include "update/update_test_util.h"
#include "update/update_window_model.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace test;

// publish uses this name both in the manifest's file field and in the /downloads/ path, so a test
// that serves that path again replaces the archive the manifest points to.
constexpr const char* kArchiveName = "Dezoruv-1.11.0.zip";

std::string digest_of(const std::string& bytes) {
    return sha256_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Every file under a folder with its bytes (links as "-> target").
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Keys are paths relative to the root and the map is ordered, so two trees compare equal
    // exactly when names, kinds, link targets and bytes agree.
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // The error_code forms keep the walk from throwing. A missing root gives an empty map, and an
    // error midway ends the walk with what was gathered so far.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(root).string();
        // The link test must come first: is_regular_file follows links, so a link to a file would
        // otherwise be recorded with its target's bytes and look like a copy.
        if (it->is_symlink()) tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) tree[relative] = read_file(it->path());
        else tree[relative] = "(folder)";
    }
    return tree;
}

// Whether a file of that name exists anywhere under `root`.
bool found_anywhere(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == name) return true;
    return false;
}

// Each test gets its own folder, certificate and server. A test adjusts config first and calls
// make_handle after, because the handle is built from config as it stands then.
class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        certificate = make_test_certificate(folder.path());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on without
        // a certificate or server.
        ASSERT_TRUE(certificate.ok) << "the openssl command could not make a certificate";
        // curl trusts our certificate and talks to 127.0.0.1 directly.
        ::setenv("CURL_CA_BUNDLE", certificate.certificate.c_str(), 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        // The server needs the certificate made above, and its base address goes into config
        // below, so this order is fixed.
        server = std::make_unique<TlsTestServer>(certificate);
        ASSERT_TRUE(server->ok());
        config.base_address = server->base();
        config.work_parent = (folder / "work").string();
        config.running_bundle = (folder / "apps" / "Dezoruv.app").string();
        // The fallback folder is only named here, not created; names_in gives an empty list for it
        // until something is installed there.
        config.fallback_folders = {(folder / "fallback").string()};
        // The installed bundle is version "1" and the offered ones are "2", so bundle_version
        // tells at once whether a replacement took place.
        make_bundle(target(), "1");
    }

    // This is built from the folder and not from config.running_bundle, so it still names the
    // original bundle in tests that change or reset that setting.
    fs::path target() const { return folder / "apps" / "Dezoruv.app"; }

    // Offers version 1.11.0 as `file` with `zip`, under `digest` (the archive's own by default).
    void publish(const std::string& zip, std::optional<std::string> digest = std::nullopt,
                 const std::string& file = kArchiveName) {
        // With no digest given, the archive's own is used, so the checksum passes and a test
        // reaches the steps behind it. Tests that loop call this again on the same server and rely
        // on the newest answer for a path being the one sent.
        server->serve("/version.json", R"({"version": "1.11.0", "notes": ["Safer updates"], "files": {"linux-x86_64": {"file": ")" +
                                           file + R"(", "sha256": ")" + digest.value_or(digest_of(zip)) + R"("}}})");
        server->serve("/downloads/" + file, zip);
    }

    // The handle comes in a unique_ptr so that a test can close the window at a chosen moment with
    // reset().
    std::unique_ptr<UpdateHandle> make_handle() {
        return std::make_unique<UpdateHandle>(std::make_shared<PosixCommandRunner>(), repaint, config);
    }

    // Checks, then starts the download of what the check offered (the failure when nothing was).
    ::testing::AssertionResult check_and_start_download(UpdateHandle& handle) {
        // The check has to settle before the download starts, since the download needs the info
        // held by the Available state. The download itself is not waited for, which lets a caller
        // look at it or close the handle midway.
        handle.start_check();
        const UpdateState checked = settled_state(handle);
        const auto* available = checked.get<UpdateState::Available>();
        if (!available) return ::testing::AssertionFailure() << failure_of(checked);
        handle.start_download(available->info);
        return ::testing::AssertionSuccess();
    }

    // Checks, then installs what the check offered; the state at the end.
    UpdateState check_and_install(UpdateHandle& handle) {
        // When the check offered nothing, the snapshot still holds its outcome, so the caller's
        // failure_of shows the check's message.
        if (!check_and_start_download(handle)) return handle.snapshot();
        return settled_state(handle);
    }

    // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
    // server has stopped.
    TempFolder folder{"dz-update-server"};
    TlsCertificate certificate;
    std::unique_ptr<TlsTestServer> server;
    UpdateConfig config;
    std::shared_ptr<FakeRepaint> repaint = std::make_shared<FakeRepaint>();
};

// The bundle lies one level down, in "Dezoruv 2/", so it must be found inside the unpacked archive
// and moved out under its own name.
TEST_F(UpdateServerTest, InstallsInPlaceFromAFolderWithASpaceInTheArchive) {
    publish(make_zip(bundle_entries("Dezoruv 2/", "2")));
    auto handle = make_handle();

    handle->start_check();
    const UpdateState checked = settled_state(*handle);
    ASSERT_TRUE(checked.is<UpdateState::Available>()) << failure_of(checked);
    const auto offer = update_window_layout(checked, false, std::nullopt);
    EXPECT_EQ(offer.lines.front().text, "Dezoruv 1.11.0 is available");
    EXPECT_EQ(offer.lines.back().text, "\xE2\x80\xA2  Safer updates");

    handle->start_download(checked.get<UpdateState::Available>()->info);
    const UpdateState installed = settled_state(*handle);
    ASSERT_TRUE(installed.is<UpdateState::Installed>()) << failure_of(installed);
    // A path is reported only for an installation somewhere else; in place there is none, and the
    // window then shows the plain two-line text below.
    EXPECT_FALSE(handle->installed_update_path());
    const auto done = update_window_layout(installed, false, handle->installed_update_path());
    EXPECT_EQ(done.lines, (std::vector<UpdateLine>{{UpdateLineStyle::Plain, "Dezoruv 1.11.0 is installed."},
                                                   {UpdateLineStyle::Plain, "Restart Dezoruv to start using it."}}));
    EXPECT_EQ(done.buttons, (std::vector<std::string>{"Restart now", "Later"}));

    EXPECT_EQ(bundle_version(target()), "2");
    EXPECT_EQ(read_file(target() / "share/dezoruv/version.txt"), "2\n");
    // The link must arrive as a link with its relative target, not as a copy of the program.
    EXPECT_EQ(fs::read_symlink(target() / "bin/dezoruv-link"), "dezoruv");
    EXPECT_EQ(names_in(folder / "apps"), std::vector<std::string>{"Dezoruv.app"});  // no copies, no write test
    EXPECT_TRUE(names_in(folder / "work").empty());                                 // no work folder
    // One request for the manifest and then one for the archive: nothing is fetched twice or out
    // of order.
    EXPECT_EQ(server->requests(), (std::vector<std::string>{"/version.json", std::string("/downloads/") + kArchiveName}));
    // The four are Checking, Available, Installing and Installed. The comparison is "at least" so
    // that extra repaints do no harm.
    EXPECT_GE(repaint->now_count.load(), 4);  // every change of state woke the window
}

TEST_F(UpdateServerTest, DigestAndArchiveContents) {
    const std::string good = make_zip(bundle_entries("Dezoruv 2/", "2"));
    std::string changed = good;
    // Flipping the lowest bit of the middle byte keeps the size the same, so only the digest of
    // the good archive, published with it, can show the change.
    changed[changed.size() / 2] ^= 0x01;
    std::string upper = digest_of(good);
    // The cast to unsigned char is needed because toupper is undefined for negative values. Only
    // the letters a to f change; the digits stay.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // This absolute path lies outside the bundle but still inside the test's folder, so
    // found_anywhere would see a file written there.
    const std::string outside = (folder / "outside.txt").string();

    struct Case {
        const char* name;
        std::string zip;
        // Without a value, publish announces the archive's true digest, so such a case gets past
        // the checksum and has to be refused while unpacking or looking for the bundle.
        std::optional<std::string> digest;
        std::string expected;  // "installed" or the failure message (its start)
    };
    // In "Dezoruv.app/../../../outside.txt" the first ".." only cancels "Dezoruv.app"; the other
    // two climb two folders above the place of unpacking.
    const Case cases[] = {
        {"a changed byte", changed, digest_of(good), "The download did not match its checksum, so it was not installed"},
        {"an upper-case digest", good, upper, "installed"},
        {"no bundle in the archive", make_zip({zip_file("Dezoruv 2/readme.txt", "x")}), {},
         "The download did not contain Dezoruv.app"},
        {"the only bundle inside a folder with an extension", make_zip(bundle_entries("x.bundle/", "2")), {},
         "The download did not contain Dezoruv.app"},
        {"an entry climbing out", make_zip({zip_file("Dezoruv.app/../../../outside.txt", "x")}), {},
         "The download could not be unpacked: "},
        {"an absolute entry", make_zip({zip_file(outside, "x")}), {}, "The download could not be unpacked: "},
        {"a link leading out", make_zip({zip_link("Dezoruv.app/share", "../../../.."), zip_file("Dezoruv.app/share/outside.txt", "x")}),
         {}, "The download could not be unpacked: Dezoruv.app/share links outside the archive"},
    };
    for (const Case& c : cases) {
        // The old bundle is made anew for each case, because a case that installs leaves version
        // "2" behind.
        fs::remove_all(folder / "apps");
        make_bundle(target(), "1");
        const auto before = tree_of(target());
        publish(c.zip, c.digest);
        auto handle = make_handle();
        const UpdateState state = check_and_install(*handle);
        if (c.expected == "installed") {
            EXPECT_TRUE(state.is<UpdateState::Installed>()) << c.name << ": " << failure_of(state);
            EXPECT_EQ(bundle_version(target()), "2") << c.name;
        } else {
            // Only the start is compared, since the unpacking messages go on with details of the
            // entry.
            EXPECT_TRUE(failure_of(state).starts_with(c.expected)) << c.name << ": " << failure_of(state);
            EXPECT_EQ(tree_of(target()), before) << c.name;  // the old bundle byte for byte
        }
        // The search starts at the top of the test's folder, because the climbing, absolute and
        // linked entries would each put the file in a different place.
        EXPECT_FALSE(found_anywhere(folder.path(), "outside.txt")) << c.name;
        EXPECT_TRUE(names_in(folder / "work").empty()) << c.name;
        EXPECT_EQ(names_in(folder / "apps"), std::vector<std::string>{"Dezoruv.app"}) << c.name;
    }
}

TEST_F(UpdateServerTest, FallbackPlaceWhenTheRunningBundleCannotBeReplaced) {
    config.running_bundle = (folder / "read-only-mount" / "Dezoruv.app").string();  // its folder does not exist
    publish(make_zip(bundle_entries("", "2")));
    auto handle = make_handle();
    const UpdateState state = check_and_install(*handle);
    ASSERT_TRUE(state.is<UpdateState::Installed>()) << failure_of(state);
    const std::string placed = (folder / "fallback" / "Dezoruv.app").string();
    // The optional equals the string only when it holds a value, so this also checks that a path
    // was reported at all.
    EXPECT_EQ(handle->installed_update_path(), placed);
    EXPECT_EQ(bundle_version(placed), "2");
    const auto layout = update_window_layout(state, true, handle->installed_update_path());
    EXPECT_EQ(layout.lines.at(1).text,
              "This copy of Dezoruv could not be changed, so the new version was installed at " + placed + ".");
    EXPECT_EQ(layout.buttons, std::vector<std::string>{"OK"});  // unsaved work: no restart

    // The restart starts the new bundle's program, detached, without a shell.
    ScriptedRunner restarts;
    // The path of the fallback copy must win over the running bundle, which here does not even
    // exist. The scripted runner records the command and starts nothing.
    ASSERT_TRUE(restart_into_update(restarts, handle->installed_update_path(), config.running_bundle));
    EXPECT_EQ(restarts.spawned(), std::vector<std::vector<std::string>>{{placed + "/bin/dezoruv"}});
}

TEST_F(UpdateServerTest, NotRunningFromAnAppBundle) {
    // The fallback folder is still configured, but with no running bundle it must not be used
    // either, as the empty listing below shows.
    config.running_bundle.reset();
    publish(make_zip(bundle_entries("", "2")));
    auto handle = make_handle();
    EXPECT_EQ(failure_of(check_and_install(*handle)), "Dezoruv is not running from an app bundle, so it cannot update itself");
    EXPECT_TRUE(names_in(folder / "fallback").empty());
    EXPECT_EQ(bundle_version(target()), "1");
    ScriptedRunner restarts;
    const Status restart = restart_into_update(restarts, std::nullopt, std::nullopt);
    EXPECT_EQ(restart.ok() ? "" : restart.error(), "Cannot find Dezoruv");
}

TEST_F(UpdateServerTest, LeftoversOfEarlierRunsAreRemoved) {
    make_bundle(folder / "apps" / ".Dezoruv-new", "junk");
    make_bundle(folder / "apps" / ".Dezoruv-old", "junk");
    // The number in the folder name is a process id. 999999999 is above the highest id Linux can
    // give out, so no running process can have it.
    write_file(folder / "work" / "dezoruv-update-999999999-AbCdEf" / "stale.zip", "x");  // its process is gone
    write_file(folder / "work" / "dezoruv-update-1-AbCdEf" / "busy.zip", "x");           // pid 1 still runs
    // write_file created this folder with default permissions; the parent of work folders must be
    // private to the user, so it is narrowed to the owner before the update starts.
    fs::permissions(folder / "work", fs::perms::owner_all);
    publish(make_zip(bundle_entries("", "2")));
    auto handle = make_handle();
    const UpdateState state = check_and_install(*handle);
    ASSERT_TRUE(state.is<UpdateState::Installed>()) << failure_of(state);
    EXPECT_EQ(names_in(folder / "apps"), std::vector<std::string>{"Dezoruv.app"});
    // The folder of the running process 1 stays, while the stale one and this update's own are
    // gone.
    EXPECT_EQ(names_in(folder / "work"), std::vector<std::string>{"dezoruv-update-1-AbCdEf"});
}

TEST_F(UpdateServerTest, WorkFolderParentMustBePrivate) {
    fs::create_directories(folder / "shared");
    // Open to everyone, the folder must be refused, with a message that names it.
    fs::permissions(folder / "shared", fs::perms::all);
    const auto made = make_work_folder((folder / "shared").string());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "The folder " + (folder / "shared").string() + " is not private to this user");
    // A parent reached through a symbolic link is refused as well; only the refusal is checked
    // here, not its wording.
    fs::create_directory_symlink(folder / "apps", folder / "linked");
    EXPECT_FALSE(make_work_folder((folder / "linked").string()));
}

TEST_F(UpdateServerTest, Refusals) {
    TlsTestServer::Response huge;
    // The padding alone is exactly 1 MiB, so the 32 bytes of JSON around it carry the manifest
    // just past the limit.
    huge.body = std::make_shared<const std::string>("{\"version\": \"1.11.0\", \"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}");
    TlsTestServer::Response huge_streamed = huge;
    huge_streamed.send_length = false;
    // The digest "00" is no real SHA-256, but the file name has to be refused first, as the
    // expected message shows.
    const auto named = [](const std::string& file) {
        return R"({"version": "1.11.0", "files": {"linux-x86_64": {"file": ")" + file + R"(", "sha256": "00"}}})";
    };

    struct Case {
        const char* name;
        std::string base;  // "" for the server's
        std::optional<TlsTestServer::Response> manifest;
        std::optional<std::string> manifest_text;
        std::string expected;  // start of the failure message
        std::vector<std::string> requests;
        // The redirect cannot be written in the table: its target contains the port of a server
        // that is made inside the loop.
        bool redirect_to_http = false;
    };
    const Case cases[] = {
        {"plain http base", "http://127.0.0.1:" + std::to_string(server->port()), {}, named("a.zip"),
         "The update address must begin with https://", {}},
        {"redirect to http", "", {}, {}, "curl: (1) ", {"/version.json"}, true},
        {"encoded climb in the file name", "", {}, named("%2e%2e%2fDezoruv.zip"), "The update information names an invalid file",
         {"/version.json"}},
        {"glob in the file name", "", {}, named("Dezoruv-[1-9].zip"), "The update information names an invalid file",
         {"/version.json"}},
        {"manifest over 1 MiB", "", huge, {}, "The update information is larger than 1 MiB", {"/version.json"}},
        {"manifest streaming over 1 MiB", "", huge_streamed, {}, "The update information is larger than 1 MiB",
         {"/version.json"}},
        {"no manifest", "", TlsTestServer::Response{404, "Not Found", {}, std::make_shared<const std::string>("no"), true}, {},
         "curl: (22) The requested URL returned error: 404", {"/version.json"}},
    };
    for (const Case& c : cases) {
        // A new server for each case starts with no requests and no answers left from the case
        // before, so the request list can be compared exactly.
        TlsTestServer fresh(certificate);
        ASSERT_TRUE(fresh.ok());
        if (c.manifest) fresh.serve("/version.json", *c.manifest);
        if (c.manifest_text) fresh.serve("/version.json", *c.manifest_text);
        if (c.redirect_to_http) {
            TlsTestServer::Response moved{302, "Found", {}, std::make_shared<const std::string>(), true};
            // The target is the same port over plain http. curl must stop with its code 1,
            // unsupported protocol, without following, so the list of requests keeps a single
            // entry.
            moved.headers = {{"Location", "http://127.0.0.1:" + std::to_string(fresh.port()) + "/version.json"}};
            fresh.serve("/version.json", moved);
        }
        config.base_address = c.base.empty() ? fresh.base() : c.base;
        auto handle = make_handle();
        handle->start_check();
        const std::string message = failure_of(settled_state(*handle));
        EXPECT_TRUE(message.starts_with(c.expected)) << c.name << ": " << message;
        EXPECT_EQ(fresh.requests(), c.requests) << c.name;
    }
    EXPECT_TRUE(names_in(folder / "work").empty());
    EXPECT_EQ(bundle_version(target()), "1");
}

TEST_F(UpdateServerTest, TheUsersCurlConfigurationIsNotRead) {
    // A configuration that switches certificate checks off, in each place curl looks for one,
    // and a server whose certificate is no longer trusted.
    const fs::path home = folder / "home";
    write_file(home / ".curlrc", "insecure\n");
    write_file(home / "config" / ".curlrc", "insecure\n");
    // The variables are set in this process and inherited by the curl it starts; the ScopedEnv
    // objects put the old values back even when an assertion ends the test early.
    const ScopedEnv home_env("HOME", home.string());
    const ScopedEnv curl_home("CURL_HOME", home.string());
    const ScopedEnv config_home("XDG_CONFIG_HOME", (home / "config").string());
    // This takes away the trust SetUp gave the test certificate, so without "insecure" curl has to
    // reject the server.
    const ScopedEnv no_ca("CURL_CA_BUNDLE", std::nullopt);
    publish(make_zip(bundle_entries("", "2")));

    // A curl that reads the file takes the server...
    PosixCommandRunner runner;
    // This run is the control: it shows that the configuration really takes effect. If it did not,
    // the refusal below would prove nothing.
    const auto reading = runner.run({"curl", "-fsS", server->base() + "/version.json"});
    ASSERT_TRUE(reading.ok()) << reading.error();
    ASSERT_EQ(reading->exit_code, 0) << reading->standard_error;
    // ...ours refuses it.
    auto handle = make_handle();
    handle->start_check();
    const std::string message = failure_of(settled_state(*handle));
    // 60 is curl's exit code for a server certificate it could not verify.
    EXPECT_TRUE(message.starts_with("curl: (60) ")) << message;
    EXPECT_EQ(bundle_version(target()), "1");
}

TEST_F(UpdateServerTest, AManifestStreamedWithoutALengthIsCutOffAtOneMebibyte) {
    TlsTestServer::Response endless;
    // The body is a little over 64 MiB and its JSON is never closed, so the message about the size
    // shows that the limit acted before any parsing.
    endless.body = std::make_shared<const std::string>("{\"version\": \"1.11.0\", \"pad\": \"" + std::string(64 << 20, 'x'));
    endless.send_length = false;
    server->serve("/version.json", endless);
    auto handle = make_handle();
    handle->start_check();
    EXPECT_EQ(failure_of(settled_state(*handle)), "The update information is larger than 1 MiB");
    // curl was ended soon after the limit: most of the body was never sent.
    EXPECT_LT(server->body_bytes_sent(), std::size_t{16} << 20);
}

TEST_F(UpdateServerTest, DownloadAndUnpackingAreBounded) {
    // The limits are lowered to 262144 and 1048576 bytes so that small archives can pass them;
    // this must come before make_handle.
    config.download_max_bytes = 256 << 10;
    config.unpacked_max_bytes = 1 << 20;
    std::vector<ZipEntry> large = bundle_entries("", "2");
    // 512 KiB is twice the download limit but under the unpacked limit, so it must be the download
    // limit that refuses this archive.
    large.push_back(zip_file("Dezoruv.app/share/dezoruv/data", std::string(512 << 10, 'd')));
    std::vector<ZipEntry> bomb = bundle_entries("", "2");
    // 16 MiB of zeros deflate to some 16 KiB, which passes the download limit easily and then
    // unpacks to sixteen times what is allowed.
    bomb.push_back(zip_file("Dezoruv.app/share/dezoruv/zeros", std::string(16 << 20, '\0')));
    std::vector<ZipEntry> many = bundle_entries("", "2");
    // 20 files of 64 KiB make 1280 KiB against the limit of 1024 KiB, though each one alone is far
    // below it, so the sum over all files has to be counted.
    for (int i = 0; i < 20; ++i)
        many.push_back(zip_file("Dezoruv.app/share/dezoruv/part-" + std::to_string(i), std::string(64 << 10, '\0')));

    struct Case {
        const char* name;
        std::string zip;
        bool send_length;
        std::string expected;
    };
    const std::string too_big = "The download is larger than 256 KiB, so it was not installed";
    const std::string unpacks_too_big = "The download unpacks to more than 1 MiB, so it was not installed";
    const Case cases[] = {
        {"an archive over the limit, its length announced", make_zip(large, true), true, too_big},
        {"an archive over the limit, streamed without a length", make_zip(large, true), false, too_big},
        {"a small archive of zeros that unpacks past the limit", make_zip(bomb), true, unpacks_too_big},
        {"many files that add up past the limit", make_zip(many), false, unpacks_too_big},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder / "apps");
        make_bundle(target(), "1");
        const auto before = tree_of(target());
        publish(c.zip);
        TlsTestServer::Response archive;
        archive.body = std::make_shared<const std::string>(c.zip);
        archive.send_length = c.send_length;
        // This has to follow publish, which serves the same path in the plain way; the manifest
        // from publish stays and only the archive's answer is replaced.
        server->serve(std::string("/downloads/") + kArchiveName, archive);
        auto handle = make_handle();
        const UpdateState state = check_and_install(*handle);
        EXPECT_EQ(failure_of(state), c.expected) << c.name;
        const auto layout = update_window_layout(state, false, std::nullopt);
        EXPECT_EQ(layout.lines.at(1).text, c.expected) << c.name;  // the window says so
        EXPECT_EQ(tree_of(target()), before) << c.name;
        EXPECT_TRUE(names_in(folder / "work").empty()) << c.name;
        EXPECT_EQ(names_in(folder / "apps"), std::vector<std::string>{"Dezoruv.app"}) << c.name;
    }
}

// Whether `condition` came true within 30 s.
template <typename Condition>
bool wait_until(Condition condition) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pids of our child processes whose command is `name`.
std::vector<pid_t> children_named(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes, and processes that end during the walk, read as
        // an empty text and are skipped below.
        const std::string stat = read_file(entry.path() / "stat");
        // The text looks like "4321 (curl) S 1200 ...". A command name may itself contain
        // parentheses, so the first "(" and the last ")" bound it; here they are at 5 and 10,
        // which gives the four characters "curl".
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent = 0;
        // Reading starts behind the name: the state letter is skipped and not counted by sscanf,
        // so 1 means that the parent's pid was read.
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 || parent != ::getpid()) continue;
        if (stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(stat.substr(0, open)));
    }
    return found;
}

// Whether a file with at least one byte lies anywhere under `root`.
bool holds_data(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->file_size(ec) > 0) return true;
    return false;
}

TEST_F(UpdateServerTest, ClosingDuringAStalledDownloadEndsCurlAndRemovesItsOutput) {
    std::vector<ZipEntry> entries = bundle_entries("", "2");
    entries.push_back(zip_file("Dezoruv.app/share/dezoruv/data", std::string(1 << 20, 'd')));
    const std::string zip = make_zip(entries, true);
    publish(zip);
    TlsTestServer::Response stalled;
    stalled.body = std::make_shared<const std::string>(zip);
    // The server stops sending halfway, so curl stays alive with part of the archive on disk until
    // it is ended.
    stalled.stall_after = zip.size() / 2;
    server->serve(std::string("/downloads/") + kArchiveName, stalled);

    auto handle = make_handle();
    ASSERT_TRUE(check_and_start_download(*handle));
    // Bytes in the work folder show that curl has started and is writing; closing before that
    // would not test ending it.
    ASSERT_TRUE(wait_until([&] { return holds_data(folder / "work"); }));
    const std::vector<pid_t> curls = children_named("curl");
    // Exactly one child also means that the curl of the check has already been reaped.
    ASSERT_EQ(curls.size(), 1u);

    handle.reset();  // the window closes
    // Signal 0 sends nothing and only asks whether the pid exists. A process that had ended but
    // was not reaped would still be found, so ESRCH proves both. The check follows reset() at
    // once, so the handle must finish this before it returns.
    EXPECT_TRUE(::kill(curls[0], 0) != 0 && errno == ESRCH);  // ended and reaped
    EXPECT_TRUE(children_named("curl").empty());
    EXPECT_TRUE(names_in(folder / "work").empty());
    EXPECT_EQ(bundle_version(target()), "1");
}

TEST_F(UpdateServerTest, ClosingWhileAnotherProcessHoldsTheInstallLockDoesNotWaitForIt) {
    publish(make_zip(bundle_entries("", "2")));
    // With no fallback, the locked folder is the only place to install to, so the update cannot go
    // around the lock.
    config.fallback_folders.clear();
    // flock treats separately opened descriptors as rivals even within one process, so this lock
    // blocks the update just as another process's would.
    const HeldLock held(folder / "apps");
    ASSERT_TRUE(held.held());
    auto handle = make_handle();
    ASSERT_TRUE(check_and_start_download(*handle));
    // The archive arrives, then the installation waits for the lock (for 30 s).
    ASSERT_TRUE(wait_until([&] { return server->requests().size() == 2; }));
    // Installing covers the download as well, so the state alone does not show that the lock was
    // reached; the pause gives the update time to unpack and get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(handle->snapshot().is<UpdateState::Installing>());

    // The handle goes on a thread of its own, so a hang shows as a failure here.
    auto closed = std::async(std::launch::async, [&] { handle.reset(); });
    // 10 s is well below the 30 s wait for the lock, so a close that sat the lock out would fail
    // here.
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The other thread uses the local handle, and a failed EXPECT does not end the test, so the
    // close must be over before the folders are examined.
    closed.wait();
    EXPECT_EQ(bundle_version(target()), "1");
    EXPECT_EQ(names_in(folder / "apps"), std::vector<std::string>{"Dezoruv.app"});
    EXPECT_TRUE(names_in(folder / "work").empty());
}

TEST_F(UpdateServerTest, DownloadRefusesAPlainHttpBaseToo) {
    publish(make_zip(bundle_entries("", "2")));
    config.base_address = "http://127.0.0.1:" + std::to_string(server->port());
    PosixCommandRunner runner;
    // The download is called directly, without the check that would already refuse this address,
    // so it must test the address itself. The digest matches nothing served, but the refusal has
    // to come before that matters.
    const DownloadOutcome outcome =
        download_and_install(runner, config, UpdateInfo{"1.11.0", kArchiveName, digest_of("x"), {}});
    EXPECT_EQ(failure_of(outcome.state), "The update address must begin with https://");
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace dz
