/*
 * Converts link messages to and from single text lines and collects a line from bytes that may
 * arrive in pieces. A reader is fed until it leaves NeedMore, by a line feed, by excess length or
 * by the end of the stream. Its completed line, which has no line feed, is what the parser
 * accepts.
 */
#include "link/wire.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "link/link_text.h"

namespace dz {

std::string format_link_line(const LinkMessage& message) {
    switch (message.kind) {
        case LinkMessage::Play: return fmt::format("PLAY {}\n", message.pid);
        case LinkMessage::Stop: return "STOP\n";
        case LinkMessage::Rewind: return "REWIND\n";
        case LinkMessage::Started: return fmt::format("STARTED {:.6f}\n", message.time);
        default: return {};
    }
}

std::optional<LinkMessage> parse_link_line(std::string_view line) {
    if (!is_valid_utf8(line)) return std::nullopt;
    const std::string_view text = trim_unicode_space(line);
    if (text == "STOP") return LinkMessage{LinkMessage::Stop, 0, 0.0};
    if (text == "REWIND") return LinkMessage{LinkMessage::Rewind, 0, 0.0};
    // The text is already trimmed, so a bare "PLAY" has no space left and is rejected here.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view keyword = text.substr(0, space);
    const std::string_view argument = trim_unicode_space(text.substr(space + 1));
    if (keyword == "STARTED") {
        if (const std::optional<double> time = parse_float64(argument))
            return LinkMessage{LinkMessage::Started, 0, *time};
    } else if (keyword == "PLAY") {
        if (const std::optional<std::uint32_t> pid = parse_plus_u32(argument))
            return LinkMessage{LinkMessage::Play, *pid, 0.0};
    }
    return std::nullopt;
}

LinkLineReader::State LinkLineReader::add(std::string_view bytes) {
    if (state_ != State::NeedMore) return state_;
    const std::size_t feed = bytes.find('\n');
    // Without a line feed, feed is npos and head is the whole chunk.
    const std::string_view head = bytes.substr(0, feed);
    // Never holds more than one byte beyond the limit, whatever a sender pushes.
    line_.append(head.substr(0, kMaxLinkLineBytes + 1 - line_.size()));
    // The one extra byte kept is the proof of excess: 64 bytes and then a line feed complete the
    // line, a 65th byte makes it TooLong.
    if (line_.size() > kMaxLinkLineBytes) {
        line_.clear();
        state_ = State::TooLong;
    } else if (feed != std::string_view::npos) {
        state_ = State::Complete;
    }
    return state_;
}

LinkLineReader::State LinkLineReader::end_of_stream() {
    // Only an unfinished line is completed, so TooLong survives the close.
    if (state_ == State::NeedMore) state_ = State::Complete;
    return state_;
}

}  // namespace dz
