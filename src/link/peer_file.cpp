/*
 * Writes and reads a peer file's text: port, title, tempo and position, one line each. Only
 * invalid UTF-8 or a bad port line makes the reader refuse the file; a missing or malformed later
 * line just leaves its fields at their defaults.
 */
#include "link/peer_file.h"

#include <cmath>
#include <vector>

#include "base/utf8.h"
#include "link/link_text.h"

namespace dz {

std::string format_peer_file(std::uint16_t port, std::string_view title, float tempo,
                             const std::optional<WindowPosition>& position) {
    std::string text = std::to_string(port);
    text += '\n';
    // A line feed inside the title would push the tempo and position down a line.
    for (char c : title) text += c == '\n' ? ' ' : c;
    text += '\n';
    text += positional_float_text(tempo);
    text += '\n';
    // A missing position goes out as "NaN NaN", which parse_peer_file reads as no position because
    // it is not finite.
    const float nan = std::nanf("");
    text += positional_float_text(position ? position->first : nan);
    text += ' ';
    text += positional_float_text(position ? position->second : nan);
    return text;
}

std::optional<std::uint32_t> parse_peer_file_name(std::string_view name) {
    if (!is_valid_utf8(name)) return std::nullopt;
    // The temporary names of write_peer_file_text, such as ".12.tmp", fail here on the dot, so a
    // half-written file is not scanned.
    return parse_plus_u32(name);
}

namespace {

// Lines split at line feeds, one carriage return dropped from the end of each; a final line
// feed starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

}  // namespace

std::optional<LinkPeer> parse_peer_file(std::uint32_t pid, std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.empty()) return std::nullopt;
    const std::optional<std::uint16_t> port = parse_plus_u16(lines[0]);
    if (!port) return std::nullopt;
    LinkPeer peer;
    peer.pid = pid;
    peer.port = *port;
    if (lines.size() > 1) peer.title = std::string(lines[1]);
    if (lines.size() > 2) {
        if (const std::optional<float> tempo = parse_float32(lines[2])) {
            peer.tempo = *tempo;
            // False for zero, a negative tempo and NaN, though the value itself is still stored.
            peer.has_tempo = *tempo > 0.0f;
        }
    }
    if (lines.size() > 3) {
        const std::string_view line = lines[3];
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::optional<float> x = parse_float32(line.substr(0, space));
            // Split at the first space only: a second one stays in this part and makes the parse
            // fail.
            const std::optional<float> y = parse_float32(line.substr(space + 1));
            if (x && y && std::isfinite(*x) && std::isfinite(*y)) {
                peer.has_position = true;
                peer.pos_x = *x;
                peer.pos_y = *y;
            }
        }
    }
    return peer;
}

bool peer_position_moved(const std::optional<WindowPosition>& written,
                         const std::optional<WindowPosition>& now) {
    if (written.has_value() != now.has_value()) return true;
    if (!written) return false;
    // Exactly 4 on an axis is not a move: from (100, 100), (104, 104) has not moved but (105, 100)
    // has.
    return std::fabs(now->first - written->first) > 4.0f || std::fabs(now->second - written->second) > 4.0f;
}

}  // namespace dz
