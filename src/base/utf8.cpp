/*
 * Checks, repairs, trims and shortens UTF-8 text held in byte strings. Validation and lossy
 * conversion walk the input through one strict decoder step, so they agree on what is malformed:
 * one stops there, the other substitutes and goes on. Trimming uses a separate, unchecked decoder
 * and so expects well-formed text. Trimming and shortening return views into the caller's bytes,
 * which must outlive the result; nothing here keeps state between calls.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace dz {

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trusts the lead byte alone: a stray continuation byte such as 0x80 counts as the start of two
// bytes.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Needs `length` bytes readable from `at`, and checks none of them. For example E3 80 80 gives 0x3
// << 12 with two zero groups, which is U+3000, a space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}


// Length of the well-formed sequence starting at `i`, or 0 when it is not one; `consumed`
// receives the length of the maximal subpart (at least 1) in that case.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2;
        lower = 0xA0;  // no overlong forms
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2;
        upper = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        need = 3;
        lower = 0x90;  // no overlong forms
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3;
        upper = 0x8F;  // nothing above U+10FFFF
    } else {
        consumed = 1;
        return 0;
    }
    // On a failure `j` stands at the offending byte, which is not consumed, so it is examined
    // again as a possible lead. In E2 82 41, `consumed` is 2 and 41 survives as a letter.
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || byte(j) < lower || byte(j) > upper) {
            consumed = j - i;
            return 0;
        }
        // Only the first continuation byte has a narrowed range; later ones may be anything from
        // 80 to BF.
        lower = 0x80;
        upper = 0xBF;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t len = sequence_at(bytes, i, consumed);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t len = sequence_at(bytes, i, consumed);
        if (len == 0) {
            out += kReplacementCharacter;
            // `consumed` is at least 1 here, so the loop always advances.
            i += consumed;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        // The clamp keeps the decoder inside the text when the last sequence is cut short.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
        if (!is_unicode_space(decode_at(text, 0, n))) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        // Steps back over continuation bytes to the lead of the last character, stopping at the
        // first byte of the text.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_space(decode_at(text, start, text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The first byte left out must not continue a character that starts before it; a character
    // is at most four bytes, so at most three steps back.
    std::size_t cut = max_bytes;
    // `text[cut]` exists because the text is longer than `max_bytes`. With 61 E2 82 AC and a limit
    // of 3, the cut moves from 3 to 1, leaving just 61.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    return text.substr(0, cut);
}

}  // namespace dz
