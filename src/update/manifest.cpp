#include "update/manifest.h"

#include <fmt/format.h>

#include <charconv>

#include "base/path_rules.h"
#include "base/utf8.h"
#include "json/json_reader.h"
#include "update/run_command.h"
#include "update/text_rules.h"

namespace dz {
namespace {

using json::JsonReader;

UpdateState failed(std::string message) { return UpdateState{UpdateState::Failed{std::move(message)}}; }

// The value at `reader` as a string when it is one; otherwise the value is skipped. The text
// has been checked to be one well-formed JSON value, so a failed read means another type.
std::optional<std::string> string_or_skip(JsonReader& reader) {
    JsonReader probe = reader;
    std::string text;
    if (probe.read_string(text)) {
        reader = std::move(probe);
        return text;
    }
    (void)reader.skip_value();
    return std::nullopt;
}

// Walks the object at `reader`, calling `member(key, reader)` at each value (which must consume
// it); a value that is no object is skipped. Returns whether it was an object.
template <typename Member>
bool object_or_skip(JsonReader& reader, Member&& member) {
    JsonReader probe = reader;
    if (probe.read_map([&](std::string&& key) -> Status { return member(key, probe); })) {
        reader = std::move(probe);
        return true;
    }
    (void)reader.skip_value();
    return false;
}

struct ManifestFields {
    std::optional<std::string> version;      // a string `version` (the last one wins)
    std::optional<std::string> file;         // files / linux-x86_64 / file
    std::optional<std::string> sha256;       // files / linux-x86_64 / sha256
    std::vector<std::string> notes;          // string elements of `notes`
};

Status skip(JsonReader& reader) { return reader.skip_value(); }

bool read_fields(std::string_view text, ManifestFields& fields) {
    JsonReader reader(text);
    return object_or_skip(reader, [&](const std::string& key, JsonReader& r) -> Status {
        if (key == "version") {
            fields.version = string_or_skip(r);
        } else if (key == "files") {
            fields.file.reset();
            fields.sha256.reset();
            object_or_skip(r, [&](const std::string& system, JsonReader& rs) -> Status {
                if (system != kManifestSystemKey) return skip(rs);
                fields.file.reset();
                fields.sha256.reset();
                object_or_skip(rs, [&](const std::string& name, JsonReader& rf) -> Status {
                    if (name == "file") fields.file = string_or_skip(rf);
                    else if (name == "sha256") fields.sha256 = string_or_skip(rf);
                    else return skip(rf);
                    return Ok{};
                });
                return Ok{};
            });
        } else if (key == "notes") {
            fields.notes.clear();
            JsonReader probe = r;
            std::vector<std::string> lines;
            const Status array = probe.read_array([&](std::size_t) -> Status {
                if (auto line = string_or_skip(probe)) lines.push_back(std::move(*line));
                return Ok{};
            });
            if (array) {
                r = std::move(probe);
                fields.notes = std::move(lines);
            } else {
                return skip(r);
            }
        } else {
            return skip(r);
        }
        return Ok{};
    });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string_view rest = trim_unicode_space(valid);
    while (rest.starts_with('v')) rest.remove_prefix(1);
    std::uint32_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        if (i == 2 && part.find('.') != std::string_view::npos) return std::nullopt;
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        if (i < 2) rest.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

Status check_base_address(std::string_view base_address) {
    constexpr std::string_view kScheme = "https://";
    if (!base_address.starts_with(kScheme) || base_address.size() == kScheme.size())
        return fail("The update address must begin with https://");
    return Ok{};
}

std::vector<std::string> curl_arguments(int max_seconds) {
    // "-q" must come first: it keeps curl from reading the user's configuration files, which
    // could switch certificate checks off or add headers and credentials to our requests.
    return {"curl", "-q", "-fsSL", "--max-time", std::to_string(max_seconds),
            "--proto", "=https", "--proto-redir", "=https", "-g"};
}

Result<std::string> run_curl(CommandRunner& runner, const std::vector<std::string>& argv, const RunOptions& options,
                             std::string_view too_large) {
    Result<std::string> ran = run_command(runner, argv, options, too_large);
    // curl's own refusal of a size the server announced (--max-filesize, exit code 63).
    if (!ran && ran.error().starts_with("curl: (63)")) return fail(std::string(too_large));
    return ran;
}

UpdateState read_manifest(std::string_view bytes, std::string_view running_version) {
    const std::string text = utf8_lossy(bytes);
    if (!json::parse_json(text, [](JsonReader& r) { return r.skip_value(); }))
        return failed("The update information could not be read");

    ManifestFields fields;
    if (!read_fields(text, fields) || !fields.version)
        return failed("The update information has no version");
    const auto offered = parse_version(*fields.version);
    const auto running = parse_version(running_version);
    if (!offered || !running) return failed("The update information has an unreadable version");
    if (!(*offered > *running)) return UpdateState{UpdateState::UpToDate{}};

    if (!fields.file || !fields.sha256)
        return failed(fmt::format("Version {} is not available for this system yet", *fields.version));
    // The name goes into the download address and the work folder's path: a plain name only.
    if (!is_safe_archive_name(*fields.file)) return failed("The update information names an invalid file");

    UpdateInfo info;
    info.version = std::move(*fields.version);
    info.file = std::move(*fields.file);
    info.sha256 = ascii_lower(*fields.sha256);
    info.notes = std::move(fields.notes);
    return UpdateState{UpdateState::Available{std::move(info)}};
}

UpdateState check_for_update(CommandRunner& runner, const UpdateConfig& config, const std::atomic<bool>* stop) {
    if (Status address = check_base_address(config.base_address); !address) return failed(address.error());
    std::vector<std::string> argv = curl_arguments(15);
    argv.insert(argv.end(), {"--max-filesize", "1M", fmt::format("{}/version.json", config.base_address)});
    // curl knows the size in advance only when the server sends it; a body that streams past
    // the limit is cut off by the runner, which ends curl.
    constexpr std::string_view kTooLarge = "The update information is larger than 1 MiB";
    RunOptions options;
    options.output_limit = kManifestMaxBytes;
    options.stop = stop;
    Result<std::string> fetched = run_curl(runner, argv, options, kTooLarge);
    if (!fetched) return failed(fetched.error());
    if (fetched->size() > kManifestMaxBytes) return failed(std::string(kTooLarge));
    return read_manifest(*fetched);
}

}  // namespace dz
