// The path rules the program's commands use, on byte-string paths with "/" separators:
// file name, stem, extension, parent, extension replacement and component-wise equality.
//
// Components: a leading "/" is the root; a leading "." (the whole path, or before a "/") is a
// current-folder component; every other "." and every empty piece (repeated or trailing "/")
// is dropped; ".." is a parent component; anything else is a normal name. So "a//b/./c/" has
// the components a, b, c. Pure functions, any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

enum class PathComponentKind { Root, CurrentDir, ParentDir, Normal };

struct PathComponent {
    PathComponentKind kind;
    std::string_view text;  // a view into the path the component came from
    bool operator==(const PathComponent& other) const {
        return kind == other.kind && text == other.text;
    }
};

// The components of `path` in order (views into `path`).
std::vector<PathComponent> path_components(std::string_view path);

// The last component when it is a normal name; none for "", "/", "." or a path ending in "..".
// "dir/song.wav/" and "dir/song.wav/." give "song.wav".
std::optional<std::string_view> path_file_name(std::string_view path);

// The file name without its extension: the text before its last "."; a name whose only "." is
// its first character (".hidden"), or a name without ".", is its own stem. None without a file
// name.
std::optional<std::string_view> path_stem(std::string_view path);

// The text after the file name's last "." (may be empty: "take." has the extension ""); none
// when the stem is the whole name or there is no file name.
std::optional<std::string_view> path_extension(std::string_view path);

// The path without its last component; none when the path ends in the root or is empty.
// A relative single name has the empty parent "" ("song.wav" -> "").
std::optional<std::string_view> path_parent(std::string_view path);

// The path with its extension replaced by `extension` (appended when there is none; removed
// when `extension` is empty): "take.mp3" -> "take.wav", "take.v2" -> "take.wav",
// "take" -> "take.wav". None when the path has no file name.
std::optional<std::string> path_with_extension(std::string_view path, std::string_view extension);

// Appends `piece` as one component: a separator is added unless the path is empty or already
// ends in "/"; the piece never replaces what is before it (an absolute piece is appended too),
// and an empty piece adds only the separator.
std::string path_append(std::string_view path, std::string_view piece);

// Whether two paths are equal component by component: repeated separators, "." components
// (other than a leading one) and a trailing separator make no difference; letter case does.
bool paths_equal(std::string_view a, std::string_view b);

// The file name as text, invalid UTF-8 replaced by U+FFFD; empty when there is no file name.
std::string file_name_text(std::string_view path);
// The stem as text, invalid UTF-8 replaced by U+FFFD; empty when there is no stem.
std::string stem_text(std::string_view path);

// ASCII lower case (other bytes unchanged), for extension checks such as "WAV" == "wav".
std::string ascii_lower(std::string_view text);

}  // namespace dz
