// UTF-8 validation and lossy decoding of byte strings (paths, file contents, link lines).
// Pure functions, any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace dz {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every maximal invalid subsequence replaced by one U+FFFD (the
// "maximal subpart" rule of the Unicode standard, as browsers decode): a lead byte followed by
// a valid but cut-off continuation is one replacement; a byte that can never start a sequence
// is one replacement of its own.
std::string utf8_lossy(std::string_view bytes);

// The text without Unicode white space (the White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either
// end. The text must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a character
// (for valid UTF-8: cut at a character boundary).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace dz
