/*
 * Reads the clocks, the clipboard text, the standard folders and the open-file limit from the C++
 * library, SDL and POSIX. The folder methods look up variables through the stored `getenv_` on
 * every call, so a changed environment shows at the next one. The user database is read directly,
 * past that function, so a replaced `getenv_` does not affect it.
 */
#include "platform/system_services.h"

#include <SDL.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "prefs/program_folder.h"

namespace dz {

double SystemClock::monotonic_seconds() const {
    using namespace std::chrono;
    // Steady time has an arbitrary start: only differences between two readings mean something.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::unix_seconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> SdlClipboard::text() {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (!text) return std::nullopt;
    std::string copy(text);
    // SDL allocated this text, so it goes back through SDL_free once copied.
    SDL_free(text);
    return copy;
}

void SdlClipboard::set_text(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

namespace {

std::optional<std::string> process_getenv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string user_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes then serve.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with `found` null, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    // The path points into `buffer`; the returned string copies it before the buffer goes.
    return found->pw_dir;
}

bool absolute(const std::optional<std::string>& path) { return path && !path->empty() && (*path)[0] == '/'; }

}  // namespace

SystemPaths::SystemPaths() : getenv_(process_getenv) {}

SystemPaths::SystemPaths(GetEnv getenv) : getenv_(std::move(getenv)) {}

std::string SystemPaths::config_dir() const {
    HomeEnvironment environment;
    environment.xdg_config_home = getenv_("XDG_CONFIG_HOME");
    environment.home = getenv_("HOME");
    const std::string database_home = user_database_home();
    if (!database_home.empty()) environment.user_database_home = database_home;
    return program_folder(environment).value_or(std::string());
}

std::string SystemPaths::runtime_dir() const {
    const auto runtime = getenv_("XDG_RUNTIME_DIR");
    return absolute(runtime) ? *runtime : std::string();
}

std::string SystemPaths::home_dir() const {
    const auto home = getenv_("HOME");
    if (home && !home->empty()) return *home;
    return user_database_home();
}

void raise_open_file_limit() {
    struct rlimit files {};
    // With soft 1024 and hard 4096 the soft limit becomes 4096; equal limits return here.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace dz
