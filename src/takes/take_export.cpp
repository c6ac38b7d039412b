#include "takes/take_export.h"

#include <fmt/format.h>

#include <system_error>

#include "io/exports.h"

namespace dz {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    // Any answer other than "not found" (including an error) counts as taken.
    return !(ec ? ec == std::errc::no_such_file_or_directory
                : st.type() == std::filesystem::file_type::not_found);
}

}  // namespace

std::string take_export_stem(std::string_view title, std::uint32_t number) {
    std::string_view base = trim(title);
    if (base.empty()) base = "Untitled";
    return fmt::format("{} - Take {}", sanitize_stem(base), number);
}

std::filesystem::path free_take_path(const std::filesystem::path& folder, std::string_view stem) {
    std::filesystem::path path = folder / fmt::format("{}.wav", stem);
    for (std::uint64_t n = 2; taken(path); ++n) path = folder / fmt::format("{} ({}).wav", stem, n);
    return path;
}

}  // namespace dz
