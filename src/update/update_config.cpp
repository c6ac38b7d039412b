// The update's configuration, the running bundle and the restart.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "update/install.h"
#include "update/update.h"

namespace dz {

UpdateConfig update_config_from_environment(GetEnvFunction getenv, std::string_view runtime_dir,
                                            std::string_view home_dir,
                                            std::optional<std::string> running_bundle) {
    UpdateConfig config;
    config.base_address = std::string(kDefaultUpdateBase);
    // A variable that is set but empty counts as unset.
    if (const char* base = getenv("DEZORUV_UPDATE_BASE"); base && *base) {
        config.base_address = base;
        while (config.base_address.ends_with('/')) config.base_address.pop_back();
    }
    config.work_parent = runtime_dir.empty() ? fmt::format("/tmp/dezoruv-update-{}", ::getuid())
                                             : std::string(runtime_dir);
    config.running_bundle = std::move(running_bundle);
    if (const char* places = getenv("DEZORUV_INSTALL_PLACES"); places && *places) {
        std::string_view rest(places);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            // Without a further colon, substr takes the whole rest. "/a::/b" gives "/a" and "/b",
            // the empty entry being skipped; a lone ":" leaves no fallback folders, because the
            // defaults belong to the other branch.
            const std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) config.fallback_folders.emplace_back(folder);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        config.fallback_folders.push_back("/opt");
        if (!home_dir.empty()) config.fallback_folders.push_back(path_append(home_dir, "Applications"));
    }
    return config;
}

std::optional<std::string> app_bundle_of(std::string_view executable) {
    // Only the bundle right around the program: an outer folder that happens to end in ".app"
    // is someone else's, and an update must never replace it.
    const auto bin = path_parent(executable);
    if (!bin || bin->empty() || path_file_name(*bin) != std::optional<std::string_view>("bin")) return std::nullopt;
    const auto bundle = path_parent(*bin);
    // "/opt/Dezoruv.app/bin/dezoruv" gives "/opt/Dezoruv.app";
    // "/opt/Dezoruv.app/tools/bin/dezoruv" gives none, since "tools" has no such extension.
    if (!bundle || bundle->empty() || path_extension(*bundle) != std::optional<std::string_view>("app"))
        return std::nullopt;
    return std::string(*bundle);
}

std::optional<std::string> running_app_bundle() {
    // Resolving the link yields the absolute, link-free path that app_bundle_of expects. Given a
    // null buffer, realpath allocates the result, so it is copied and then freed here.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved) return std::nullopt;
    const std::string executable(resolved);
    ::free(resolved);
    return app_bundle_of(executable);
}

Status restart_into_update(CommandRunner& runner, const std::optional<std::string>& installed_path,
                           const std::optional<std::string>& running_bundle) {
    // The installed path comes first: after an installation into a fallback folder, the running
    // bundle is still the old version.
    const std::optional<std::string>& bundle = installed_path ? installed_path : running_bundle;
    if (!bundle) return fail("Cannot find Dezoruv");
    return runner.spawn_detached({path_append(path_append(*bundle, "bin"), "dezoruv")});
}

}  // namespace dz
