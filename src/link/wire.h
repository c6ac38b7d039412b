// The link's wire: one connection carries one line of ASCII text.
//
//   Play     "PLAY {pid}\n"          the recording window asks this window to play
//   Stop     "STOP\n"
//   Rewind   "REWIND\n"
//   Started  "STARTED {:.6f}\n"      the wall-clock second at which this window's playback
//                                    began to sound, answering a Play
//
// Formatting, the bounded line reader and the parser are pure code: the sockets (link_net.h)
// only move bytes. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz {

// A message between linked windows, passed by value.
struct LinkMessage {
    enum Kind : std::uint32_t { Play = 0, Stop = 1, Rewind = 2, Started = 3 };
    std::uint32_t kind = Play;
    std::uint32_t pid = 0;  // Play: the sender's process id
    double time = 0.0;      // Started: wall-clock second at which the sender's playback sounded
    bool operator==(const LinkMessage&) const = default;
};

// The line for a message, line feed included; empty for an unknown kind.
std::string format_link_line(const LinkMessage& message);

// A received line (its line feed, when there was one, left off) as a message. Dropped
// (nothing) when the bytes are not UTF-8 or the line is not one of the four forms: "STOP" and
// "REWIND" alone after trimming white space; "PLAY" and "STARTED", case as written, one space
// and an argument (trimmed): an unsigned 32-bit decimal with an optional "+" for Play, a float
// for Started (any float: whoever takes the time decides whether it is usable).
std::optional<LinkMessage> parse_link_line(std::string_view line);

// The longest line a connection may carry (the line feed not counted). Every line the program
// writes is shorter than 40 bytes.
inline constexpr std::size_t kMaxLinkLineBytes = 64;

// Gathers the bytes of one connection up to the first line feed, refusing more than
// kMaxLinkLineBytes before it. Bytes after the line feed are ignored.
class LinkLineReader {
public:
    enum class State { NeedMore, Complete, TooLong };

    // Adds received bytes. Once Complete or TooLong, further bytes change nothing.
    State add(std::string_view bytes);
    // The sender closed the connection: whatever arrived is the line.
    State end_of_stream();
    State state() const { return state_; }
    // The line without its line feed (valid once Complete).
    std::string_view line() const { return line_; }

private:
    std::string line_;
    State state_ = State::NeedMore;
};

}  // namespace dz
