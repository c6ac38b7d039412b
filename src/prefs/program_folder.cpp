/*
 * Works out where the program's own files live. One function gathers the environment and the user
 * database entry into a plain struct; the folder rule reads only that struct, so its result
 * depends on nothing else. The file paths are then built from the folder.
 */
#include "prefs/program_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/path_rules.h"

namespace dz {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> in_folder(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::nullopt;
    return path_append(folder, name);
}

}  // namespace

HomeEnvironment current_home_environment() {
    HomeEnvironment environment;
    environment.xdg_config_home = env("XDG_CONFIG_HOME");
    environment.home = env("HOME");
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    // A user without an entry also yields 0, but leaves found null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        // pw_dir points into buffer, so the text is copied out.
        environment.user_database_home = std::string(found->pw_dir);
    }
    return environment;
}

std::optional<std::string> program_folder(const HomeEnvironment& environment) {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (environment.xdg_config_home && !environment.xdg_config_home->empty() &&
        environment.xdg_config_home->front() == '/') {
        return path_append(*environment.xdg_config_home, "dezoruv");
    }
    std::optional<std::string> home = environment.home;
    // An empty HOME counts as unset: with a database home of /home/u the result is
    // /home/u/.config/dezoruv.
    if (!home || home->empty()) home = environment.user_database_home;
    if (!home || home->empty()) return std::nullopt;
    return path_append(path_append(*home, ".config"), "dezoruv");
}

std::optional<std::string> recent_list_path(std::string_view config_dir) {
    return in_folder(config_dir, "recent.txt");
}

std::optional<std::string> prefs_path(std::string_view config_dir) {
    return in_folder(config_dir, "settings.json");
}

}  // namespace dz
