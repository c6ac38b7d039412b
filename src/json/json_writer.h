// The one JSON writer of the program: builds the pretty text of a record in memory.
//
// Layout: two-space indent, one member or element per line, a nested object or array opens on
// the line of its key, empty ones are written {} and [], no line ends in spaces and nothing
// follows the closing brace of the top-level value. Members are written in the order the
// caller writes them (records write their keys in declaration order). Floats use the float
// texts of json/float_text.h, a value that is not finite becomes null. The writer cannot fail.
//
//     JsonWriter w;
//     w.begin_object();
//     w.key("rate").write_u64(44100);
//     w.key("loops").begin_array();
//     ... w.end_array();
//     w.end_object();
//     std::string text = w.take();
//
// Main thread or any single thread; one writer per text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dz::json {

// Appends `text` as a JSON string: quote, backslash and the control bytes escaped (\b \t \n \f
// \r, others as \u00xx), every other byte (slash, 0x7F, UTF-8) unchanged.
void append_quoted(std::string& out, std::string_view text);

class JsonWriter {
public:
    JsonWriter() = default;
    // Writes into `buffer`'s storage (its text is cleared): a caller that renders often hands
    // its previous text back and so allocates nothing.
    explicit JsonWriter(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

    // Containers. A container is a value: at the top level, after key(), or as an element.
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    // Starts a member of the open object; the next call writes its value.
    JsonWriter& key(std::string_view name);

    // Values.
    JsonWriter& write_null();
    JsonWriter& write_bool(bool value);
    JsonWriter& write_u64(std::uint64_t value);
    JsonWriter& write_i64(std::int64_t value);
    JsonWriter& write_f32(float value);   // float text of the 32-bit value, null when not finite
    JsonWriter& write_f64(double value);  // float text of the 64-bit value, null when not finite
    JsonWriter& write_string(std::string_view text);
    // Absent values are written as null.
    JsonWriter& write_optional_string(const std::optional<std::string>& text);
    JsonWriter& write_optional_u64(std::optional<std::uint64_t> value);
    JsonWriter& write_optional_f32(std::optional<float> value);
    // An enum variant without data: its name as a string.
    JsonWriter& write_variant(std::string_view name) { return write_string(name); }
    // A pair (start, end) as a two-element array, one element per line.
    JsonWriter& write_pair(std::uint64_t start, std::uint64_t end);

    // The text so far (complete once every container is closed).
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    // Empties the writer for reuse, keeping its buffer.
    void clear();
    // Reserves room for a text of about `bytes` bytes.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

private:
    void before_value();
    // Opens or closes an object or an array: the bracket, its entry state and indentation.
    JsonWriter& open_container(char opening);
    JsonWriter& close_container(char closing);
    void newline_indent(std::size_t level);

    std::string out_;
    // One entry per open container: whether it holds an entry yet.
    std::vector<bool> has_entries_;
    bool after_key_ = false;
};

}  // namespace dz::json
