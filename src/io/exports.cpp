#include "io/exports.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "io/wav_writer.h"

namespace dz {
namespace {

// Whether the text holds any character other than Unicode white space.
bool has_non_blank(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return true;
    }
    return false;
}

}  // namespace

std::string sanitize_stem(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t begin = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        const bool keep = c >= 0 && (c == U' ' || c == U'-' || c == U'_' ||
                                     (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
        if (keep) {
            out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::string note_name(std::uint8_t note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return fmt::format("{}{}", kNames[note % 12], static_cast<int>(note / 12) - 1);
}

std::string region_file_name(const Doc& doc, const Marker& marker, std::size_t number, bool sampler) {
    std::string base = has_non_blank(marker.name) ? marker.name : fmt::format("{} {:02}", doc.title, number);
    if (sampler && marker.trigger_note && *marker.trigger_note <= 127)
        base = fmt::format("{} {}", base, note_name(*marker.trigger_note));
    return sanitize_stem(base) + ".wav";
}

Result<std::size_t> export_regions(const Doc& doc, const std::filesystem::path& folder, bool sampler) {
    const auto spans = doc.spans();
    const WavFormat format = WavFormat::of(doc.depth);
    std::size_t written = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const MarkerSpan& span = spans[k];
        const Marker& marker = doc.markers[static_cast<std::size_t>(span.index)];
        const std::filesystem::path path = folder / region_file_name(doc, marker, k + 1, sampler);
        // Views into the document's buffers: nothing is copied for the write.
        std::vector<std::span<const float>> views;
        views.reserve(doc.channels.size());
        for (const auto& channel : doc.channels) {
            const std::uint64_t size = channel.size();
            const std::uint64_t a = std::min(span.start, size);
            const std::uint64_t b = std::min(span.end, size);
            views.push_back(channel.samples().subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
        }
        auto status = write_wav(path, doc.sample_rate, std::span<const std::span<const float>>(views), format);
        if (!status) return Error{status.error()};
        ++written;
    }
    return written;
}

std::filesystem::path with_wav_extension(const std::filesystem::path& path) {
    const std::string text = path.native();
    const auto ext = path_extension(text);
    if (ext && ascii_lower(*ext) == "wav") return path;
    if (auto replaced = path_with_extension(text, "wav")) return std::filesystem::path(*replaced);
    return path;
}

}  // namespace dz
