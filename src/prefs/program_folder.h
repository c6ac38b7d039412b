// The program's own folder (settings.json, recent.txt) and the paths of the two files in it.
//
// The folder is "$XDG_CONFIG_HOME/dezoruv" when that variable holds an absolute path, else
// "$HOME/.config/dezoruv" when HOME is set and not empty, else the user database's home
// directory + "/.config/dezoruv"; with none of them there is no folder and the files are
// neither read nor written. Nothing here creates a folder.
//
// The platform's Paths implementation calls program_folder(current_home_environment()) for
// Paths::config_dir(); tests pass their own environment. Main thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dz {

// The inputs of the folder rule, as the process environment gives them (none when unset).
struct HomeEnvironment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> user_database_home;  // the current user's entry (getpwuid_r)
};

// Reads XDG_CONFIG_HOME, HOME and the current user's home directory.
HomeEnvironment current_home_environment();

// The program folder by the rule above; none when no home is known.
std::optional<std::string> program_folder(const HomeEnvironment& environment);

// "<folder>/recent.txt" and "<folder>/settings.json"; none for an empty folder (the
// Paths::config_dir() of a machine without a home).
std::optional<std::string> recent_list_path(std::string_view config_dir);
std::optional<std::string> prefs_path(std::string_view config_dir);

}  // namespace dz
