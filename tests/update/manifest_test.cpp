// The manifest's verdicts, the version rule, the archive-name rule and run_command's messages.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "platform/posix_command_runner.h"
#include "update/run_command.h"
#include "update/text_rules.h"
#include "update/update_test_util.h"

namespace dz {
namespace {

using test::ScriptedRunner;

// Feeds hand-written manifests and canned command outcomes to the update code and compares the
// resulting state, value or message with the expected one. Most tests are tables whose rows run
// through a single check, with the row's name or input printed on failure. ScriptedRunner stands
// in for curl, so no network is used; only the last test starts real programs. The manifest
// expectations assume a running version of 1.10.0 on linux-x86_64.
struct ManifestCase {
    const char* name;
    std::string json;
    std::string expected;  // "UpToDate", "Available", or the failure message
};

// Flattens a state to text so one table column can hold both outcomes and messages. A state that
// is neither UpToDate nor Available goes to failure_of.
std::string verdict(const UpdateState& state) {
    if (state.is<UpdateState::UpToDate>()) return "UpToDate";
    if (state.is<UpdateState::Available>()) return "Available";
    return test::failure_of(state);
}

// A fragment without the outer braces, so each test can splice it in beside its own keys. The
// upper-case digest is deliberate input: read_manifest is expected to accept it.
const std::string kFiles = R"("files": {"linux-x86_64": {"file": "Dezoruv-1.11.0.zip", "sha256": "ABCDEF0123"}})";

TEST(ManifestTest, VerdictsOnManifests) {
    // The version is judged before the files: 1.10.0 is not newer, so even "files": 3 passes as
    // UpToDate, while 1.10.1 without files fails. The message quotes the version untrimmed, which
    // is why " 1.11.0 " gives two spaces on each side. Only white space may follow the top-level
    // object.
    const ManifestCase cases[] = {
        {"equal version with a leading v, files not looked at", R"({"version": "v1.10.0", "files": 3})", "UpToDate"},
        {"older version", R"({"version": "1.9.99"})", "UpToDate"},
        {"newer version without files", R"({"version": "1.10.1"})",
         "Version 1.10.1 is not available for this system yet"},
        {"newer version for macOS only", R"({"version": " 1.11.0 ", "files": {"macos": {"file": "a.zip", "sha256": "00"}}})",
         "Version  1.11.0  is not available for this system yet"},
        {"digest that is not a string", R"({"version": "1.11.0", "files": {"linux-x86_64": {"file": "a.zip", "sha256": 5}}})",
         "Version 1.11.0 is not available for this system yet"},
        {"two-part version", R"({"version": "2.0"})", "The update information has an unreadable version"},
        {"pre-release suffix", R"({"version": "1.11.0-beta"})", "The update information has an unreadable version"},
        {"four parts", R"({"version": "1.11.0.1"})", "The update information has an unreadable version"},
        {"number version", R"({"version": 2})", "The update information has no version"},
        {"no version", R"({"files": {}})", "The update information has no version"},
        {"array at the top", R"(["1.11.0"])", "The update information has no version"},
        {"string at the top", R"("1.11.0")", "The update information has no version"},
        {"second value after the object", R"({"version": "1.11.0"} {})", "The update information could not be read"},
        {"text after the object", "{\"version\": \"1.11.0\"} x", "The update information could not be read"},
        {"cut off", R"({"version": "1.11.0")", "The update information could not be read"},
        {"empty", "", "The update information could not be read"},
        {"white space after the object", "{\"version\": \"1.11.0\", " + kFiles + "}\r\n\t ", "Available"},
        {"unknown keys ignored", R"({"x": [1, {"y": null}], "version": "1.11.0", )" + kFiles + "}", "Available"},
    };
    for (const ManifestCase& c : cases) EXPECT_EQ(verdict(read_manifest(c.json)), c.expected) << c.name;
}

TEST(ManifestTest, ArchiveNamesMustBePlainZipNames) {
    // Path separators, percent signs, brackets, spaces, a double dot, a bare ".zip" and an
    // upper-case extension are each enough for refusal.
    const char* refused[] = {"../x.zip", "a/b.zip", "a\\b.zip", "%2e%2e%2fx.zip", "Dezoruv-[1-9].zip",
                             "a..zip", "Dezoruv 1.11.zip", "Dezoruv.tar.gz", ".zip", "x.ZIP", "x.zip?y=1"};
    for (const char* name : refused) {
        // The backslash must be doubled for JSON. Left single, \b would be read as the backspace
        // escape, and the row would test a control character instead of a path separator. The
        // std::string around name makes == compare text rather than pointers.
        const std::string json = std::string(R"({"version": "1.11.0", "files": {"linux-x86_64": {"file": ")") +
                                 (std::string(name) == "a\\b.zip" ? "a\\\\b.zip" : name) + R"(", "sha256": "00"}}})";
        EXPECT_EQ(verdict(read_manifest(json)), "The update information names an invalid file") << name;
    }
    // Single dots, hyphens and underscores stay allowed, so the rule does not reject ordinary
    // release names.
    EXPECT_TRUE(is_safe_archive_name("Dezoruv-1.11.0_linux.x86-64.zip"));
}

TEST(ManifestTest, OfferedVersionKeepsItsTextLowerCasesTheDigestAndTakesStringNotes) {
    // The 7 among the notes is dropped without failing the manifest, and the two strings around it
    // keep their order.
    const UpdateState state = read_manifest(
        R"({"notes": ["Faster loading", 7, "Fixes"], "version": "v1.11.0", "files": {"linux-x86_64": {"file": "D-1.11.0.zip", "sha256": "ABCdef09"}}})");
    const auto* available = state.get<UpdateState::Available>();
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(available, nullptr) << test::failure_of(state);
    EXPECT_EQ(available->info.version, "v1.11.0");
    EXPECT_EQ(available->info.file, "D-1.11.0.zip");
    EXPECT_EQ(available->info.sha256, "abcdef09");
    EXPECT_EQ(available->info.notes, (std::vector<std::string>{"Faster loading", "Fixes"}));

    // Notes that are a string instead of an array count as no notes; the update is still offered.
    const UpdateState plain_notes = read_manifest(R"({"version": "1.11.0", "notes": "one line", )" + kFiles + "}");
    ASSERT_TRUE(plain_notes.is<UpdateState::Available>());
    EXPECT_TRUE(plain_notes.get<UpdateState::Available>()->info.notes.empty());
}

TEST(ManifestTest, InvalidUtf8IsReplacedBeforeReading) {
    // \xE9 starts a multi-byte UTF-8 sequence that the closing quote cuts short. It becomes
    // U+FFFD, the bytes EF BF BD, and the update is still offered.
    const std::string json = "{\"version\": \"1.11.0\", \"notes\": [\"caf\xE9\"], " + kFiles + "}";
    const UpdateState state = read_manifest(json);
    ASSERT_TRUE(state.is<UpdateState::Available>()) << test::failure_of(state);
    EXPECT_EQ(state.get<UpdateState::Available>()->info.notes.front(), "caf\xEF\xBF\xBD");
}

TEST(ManifestTest, VersionRule) {
    struct Case {
        const char* text;
        std::optional<Version> expected;
    };
    // Any run of lower-case v is skipped, white space is trimmed at the ends only, and each number
    // may carry one plus sign. A part must fit 32 bits: 4294967295 is accepted, one more is
    // refused rather than wrapped.
    const Case cases[] = {
        {"1.2.3", Version{1, 2, 3}},
        {"vv1.2.3", Version{1, 2, 3}},
        {"\xE2\x80\x83 v1.2.3\n", Version{1, 2, 3}},  // Unicode white space trimmed
        {"+1.+2.+3", Version{1, 2, 3}},
        {"4294967295.0.0", Version{4294967295u, 0, 0}},
        {"4294967296.0.0", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1..3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1.2. 3", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    EXPECT_LT(*parse_version("1.10.0"), *parse_version("1.10.1"));
    EXPECT_LT(*parse_version("1.9.0"), *parse_version("1.10.0"));  // numbers, not text
}

TEST(ManifestTest, CheckFetchesTheManifestOverHttpsOnly) {
    auto runner = std::make_shared<ScriptedRunner>([](const std::vector<std::string>&) -> Result<CommandOutput> {
        return CommandOutput{0, R"({"version": "1.10.0"})", {}};
    });
    UpdateConfig config;
    config.base_address = "https://updates.example.test/dezoruv";
    EXPECT_TRUE(check_for_update(*runner, config).is<UpdateState::UpToDate>());
    // Stops here if nothing ran, since ran()[0] below needs an element.
    ASSERT_EQ(runner->ran().size(), 1u);
    // Pins the whole argument list, order included: curl honours -q only as its first argument.
    // --proto-redir keeps redirects on https too, and -g stops curl from expanding brackets in the
    // address.
    EXPECT_EQ(runner->ran()[0],
              (std::vector<std::string>{"curl", "-q", "-fsSL", "--max-time", "15", "--proto", "=https", "--proto-redir",
                                        "=https", "-g", "--max-filesize", "1M",
                                        "https://updates.example.test/dezoruv/version.json"}));

    for (const char* base : {"http://updates.example.test", "HTTPS://x", "https://", "file:///etc", "updates.example"}) {
        config.base_address = base;
        EXPECT_EQ(test::failure_of(check_for_update(*runner, config)), "The update address must begin with https://")
            << base;
    }
    EXPECT_EQ(runner->ran().size(), 1u);  // nothing fetched from those
}

TEST(ManifestTest, AManifestThatStreamsPastOneMebibyteIsRefused) {
    ScriptedRunner runner([](const std::vector<std::string>&) -> Result<CommandOutput> {
        // The padding alone is 1,048,576 bytes and the JSON around it adds 32, so the output is
        // just over the limit. The scripted runner ignores --max-filesize, so the refusal has to
        // come from check_for_update itself.
        return CommandOutput{0, "{\"version\": \"1.11.0\", \"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}", {}};
    });
    UpdateConfig config;
    config.base_address = "https://updates.example.test";
    EXPECT_EQ(test::failure_of(check_for_update(runner, config)), "The update information is larger than 1 MiB");
}

TEST(RunCommandTest, MessagesForEachOutcome) {
    struct Case {
        const char* name;
        Result<CommandOutput> outcome;
        std::string expected;  // "ok:<stdout>" or the error
    };
    // On exit code 0 the error text is ignored; otherwise it is trimmed and becomes the message,
    // or "curl failed" if nothing remains. The explicit lengths 3 and 6 keep the zero byte, at
    // which a plain literal would end.
    const Case cases[] = {
        {"success keeps the bytes", CommandOutput{0, std::string("a\0b", 3), "noise"}, std::string("ok:a\0b", 6)},
        {"error text trimmed", CommandOutput{22, "", "  curl: (22) The requested URL returned error: 404\n"},
         "curl: (22) The requested URL returned error: 404"},
        {"silent failure", CommandOutput{7, "", " \n"}, "curl failed"},
        {"killed", CommandOutput{128 + 9, "", ""}, "curl failed"},
        {"invalid UTF-8 replaced", CommandOutput{1, "", "bad \xFF"}, "bad \xEF\xBF\xBD"},
        {"not started", fail("could not run curl: No such file or directory"),
         "Could not run curl: No such file or directory"},
    };
    for (const Case& c : cases) {
        ScriptedRunner runner([&](const std::vector<std::string>&) { return c.outcome; });
        Result<std::string> got = run_command(runner, {"curl", "-fsSL"});
        // Both branches yield text; the "ok:" prefix keeps a success from matching an expected
        // error.
        EXPECT_EQ(got ? "ok:" + *got : got.error(), c.expected) << c.name;
    }
}

TEST(RunCommandTest, ReallyRunsAProgramWithoutAShell) {
    PosixCommandRunner runner;
    // A shell would split this at the semicolon and run echo; getting the text back unchanged
    // shows it arrived as one argument.
    Result<std::string> echoed = run_command(runner, {"printf", "%s", "a b; echo c"});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, "a b; echo c");
    Result<std::string> missing = run_command(runner, {"dezoruv-no-such-program"});
    ASSERT_FALSE(missing);
    // Only the start is compared, as the reason after the colon may differ between systems.
    EXPECT_TRUE(missing.error().starts_with("Could not run dezoruv-no-such-program: ")) << missing.error();
}

}  // namespace
}  // namespace dz
