/*
 * Builds the file name for an exported take and looks for a free one by probing the folder, one
 * numbered candidate after another. Nothing is created here, so a second call before the file is
 * written returns the same path.
 */
#include "takes/take_export.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/replace_file.h"
#include "io/exports.h"

namespace dz {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string take_export_base(std::string_view title) {
    std::string_view base = trim(title);
    // Tested after trimming, so a title of blanks alone also becomes "Untitled".
    if (base.empty()) base = "Untitled";
    return sanitize_stem(base);
}

Result<std::filesystem::path> free_take_path(const std::filesystem::path& folder, std::string_view base,
                                             std::uint32_t number) {
    const std::size_t limit = file_name_limit(folder);
    for (std::uint32_t n = 1; n <= kMaxTakeNameTries; ++n) {
        // The ending is kept apart from the base so that shortening cannot cut the counter: take 3
        // tries " - Take 3.wav", then " - Take 3 (2).wav".
        const std::string kept = n == 1 ? fmt::format(" - Take {}.wav", number)
                                        : fmt::format(" - Take {} ({}).wav", number, n);
        std::filesystem::path path = folder / fit_file_name(base, kept, limit);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return path;
            return fail(system_error_text(errno));
        }
    }
    return fail(fmt::format("The folder already holds {} files named after this take", kMaxTakeNameTries));
}

}  // namespace dz
