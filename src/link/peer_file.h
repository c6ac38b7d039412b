// Peer files: every running window keeps one small text file in the link folder, named by its
// process id in decimal, that tells the others its link port, the title of its sample, its
// tempo and its window position. Four lines of UTF-8, the last without a line feed:
//
//   <port>\n<title>\n<tempo>\n<x> <y>
//
// The title's line feeds are written as spaces; numbers in their shortest positional form
// ("120", "120.5"); an unknown position as "NaN NaN".
//
// This header is the pure part: the text, its parsing and the rule for when to rewrite it.
// Reading, writing and scanning the folder are link_folder.h. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dz {

// One other running window as found in the link folder.
struct LinkPeer {
    std::uint32_t pid = 0;      // the file's name
    std::string title{};        // line 2
    bool has_tempo = false;     // line 3 holds a number above 0
    float tempo = 0.0f;         // line 3, BPM
    bool has_position = false;  // line 4 holds two finite numbers
    float pos_x = 0.0f;
    float pos_y = 0.0f;
    std::uint16_t port = 0;     // line 1
};

// A window position (outer top-left corner, pixels).
using WindowPosition = std::pair<float, float>;

// The text of a peer file.
std::string format_peer_file(std::uint16_t port, std::string_view title, float tempo,
                             const std::optional<WindowPosition>& position);

// The process id a peer file's name stands for: a decimal u32 with one optional leading "+".
std::optional<std::uint32_t> parse_peer_file_name(std::string_view name);

// A peer file's text as a peer. Nothing when the text is not UTF-8 or its first line is not a
// decimal u16 (one optional "+"): such a file is never listed. Missing later lines leave an
// empty title, no tempo and no position.
std::optional<LinkPeer> parse_peer_file(std::uint32_t pid, std::string_view text);

// Whether a window position has moved enough to rewrite the peer file: both known and x or y
// differs by more than 4, or exactly one of them known.
bool peer_position_moved(const std::optional<WindowPosition>& written,
                         const std::optional<WindowPosition>& now);

}  // namespace dz
