/*
 * Cuts byte-string paths into components and answers questions about names, parents and equality
 * from that list, without touching the file system. Lookups of the file name, and of the stem and
 * extension taken from it, go through the component list, so repeated or trailing separators don't
 * affect them. Views returned here point into the caller's bytes, which must outlive them. Two
 * functions also rely on this to turn a view back into an offset by pointer subtraction.
 */
#include "base/path_rules.h"

#include <algorithm>

#include "base/utf8.h"

namespace dz {

namespace {

// Splits a file name at its last dot: (stem, extension). A name whose last dot is its first
// character keeps the whole name as stem and has no extension.
std::pair<std::string_view, std::optional<std::string_view>> split_at_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    // With "take." the dot is at 4 and substr(5) starts exactly at the end, which is valid and
    // gives an empty extension, not none.
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path) {
    std::vector<PathComponent> out;
    if (!path.empty() && path.front() == '/') {
        out.push_back({PathComponentKind::Root, path.substr(0, 1)});
    } else if (path == "." || path.substr(0, 2) == "./") {
        // Recorded here because the loop below drops every "." piece; "./a" thus gives CurrentDir,
        // then a.
        out.push_back({PathComponentKind::CurrentDir, path.substr(0, 1)});
    }
    std::size_t start = 0;
    // An index equal to the size is still a valid start: for "a/" the last round begins at 2,
    // finds an empty piece, drops it and moves start to 3, which ends the loop.
    while (start <= path.size()) {
        std::size_t stop = path.find('/', start);
        if (stop == std::string_view::npos) stop = path.size();
        const std::string_view piece = path.substr(start, stop - start);
        if (piece == "..") {
            out.push_back({PathComponentKind::ParentDir, piece});
        } else if (!piece.empty() && piece != ".") {
            out.push_back({PathComponentKind::Normal, piece});
        }
        start = stop + 1;
    }
    return out;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
    const auto components = path_components(path);
    if (components.empty() || components.back().kind != PathComponentKind::Normal) {
        return std::nullopt;
    }
    return components.back().text;
}

std::optional<std::string_view> path_stem(std::string_view path) {
    const auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return split_at_dot(*name).first;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return split_at_dot(*name).second;
}

std::optional<std::string_view> path_parent(std::string_view path) {
    const auto components = path_components(path);
    if (components.empty() || components.back().kind == PathComponentKind::Root) {
        return std::nullopt;
    }
    if (components.size() == 1) return path.substr(0, 0);
    const PathComponent& previous = components[components.size() - 2];
    // Ends at the previous component, not at the last separator: "a//b/" gives "a", and "/a" keeps
    // its root as "/".
    const auto end = static_cast<std::size_t>(previous.text.data() - path.data()) + previous.text.size();
    return path.substr(0, end);
}

std::optional<std::string> path_with_extension(std::string_view path, std::string_view extension) {
    const auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const std::string_view stem = split_at_dot(*name).first;
    // Cutting at the stem's end also drops whatever follows the name: "dir/take.mp3/" is cut at 4
    // + 4 = 8, giving "dir/take" before the new extension.
    const auto stem_end = static_cast<std::size_t>(stem.data() - path.data()) + stem.size();
    std::string out(path.substr(0, stem_end));
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

std::string path_append(std::string_view path, std::string_view piece) {
    std::string out(path);
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
    return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Kinds count as well as text, so "/a" and "a" differ, and ".." is compared as written:
    // "a/../b" is not "b".
    return path_components(a) == path_components(b);
}

std::string file_name_text(std::string_view path) {
    const auto name = path_file_name(path);
    return name ? utf8_lossy(*name) : std::string();
}

std::string stem_text(std::string_view path) {
    const auto stem = path_stem(path);
    return stem ? utf8_lossy(*stem) : std::string();
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // The explicit A-Z range keeps the result independent of the locale and leaves the bytes of
    // multi-byte UTF-8 characters intact.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace dz
