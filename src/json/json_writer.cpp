/*
 * Builds indented JSON text by appending to one string, with no tree in between. Each value,
 * scalar or container, first passes through before_value(), which writes whatever separator its
 * place needs. The place is known from a stack with one flag per open container, plus a flag that
 * key() sets and the next value clears. Opening and closing calls must therefore pair up, and each
 * key must be followed by exactly one value.
 */
#include "json/json_writer.h"

#include <cassert>
#include <charconv>

#include "json/float_text.h"

namespace dz::json {

namespace {

// 24 characters hold any 64-bit integer with its sign.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    // to_chars writes no terminating zero, so `end` alone marks where the digits stop.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Unescaped bytes are copied in runs. For a"b, the quote at i = 1 flushes a and sets `run` to
    // 2; the append after the loop then adds b.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void JsonWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void JsonWriter::before_value() {
    // key() has already written the comma, line break and indentation for this member, so its
    // value follows on the same line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_entries_.empty()) return;  // the top-level value
    // An array element.
    if (has_entries_.back()) out_ += ',';
    has_entries_.back() = true;
    newline_indent(has_entries_.size());
}

JsonWriter& JsonWriter::key(std::string_view name) {
    assert(!has_entries_.empty() && !after_key_ && "key() belongs inside an object");
    if (has_entries_.back()) out_ += ',';
    has_entries_.back() = true;
    newline_indent(has_entries_.size());
    // Quoted directly, since write_string() would run before_value() and add a second separator.
    append_quoted(out_, name);
    out_ += ": ";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::open_container(char opening) {
    before_value();
    out_ += opening;
    // Pushed only after before_value(), which must see the parent's flag and depth.
    has_entries_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close_container(char closing) {
    assert(!has_entries_.empty() && !after_key_);
    const bool had = has_entries_.back();
    // Popped before indenting so the bracket lines up with the line that opened it: closing at
    // depth 2 leaves 1, hence two spaces. An empty container skips the line break.
    has_entries_.pop_back();
    if (had) newline_indent(has_entries_.size());
    out_ += closing;
    return *this;
}

JsonWriter& JsonWriter::begin_object() { return open_container('{'); }
JsonWriter& JsonWriter::end_object() { return close_container('}'); }
JsonWriter& JsonWriter::begin_array() { return open_container('['); }
JsonWriter& JsonWriter::end_array() { return close_container(']'); }

JsonWriter& JsonWriter::write_null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::write_bool(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::write_u64(std::uint64_t value) {
    before_value();
    append_integer(out_, value);
    return *this;
}

JsonWriter& JsonWriter::write_i64(std::int64_t value) {
    before_value();
    append_integer(out_, value);
    return *this;
}

JsonWriter& JsonWriter::write_f32(float value) {
    before_value();
    append_float_text(out_, value);
    return *this;
}

JsonWriter& JsonWriter::write_f64(double value) {
    before_value();
    append_float_text(out_, value);
    return *this;
}

JsonWriter& JsonWriter::write_string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

JsonWriter& JsonWriter::write_optional_string(const std::optional<std::string>& text) {
    return text ? write_string(*text) : write_null();
}

JsonWriter& JsonWriter::write_optional_u64(std::optional<std::uint64_t> value) {
    return value ? write_u64(*value) : write_null();
}

JsonWriter& JsonWriter::write_optional_f32(std::optional<float> value) {
    return value ? write_f32(*value) : write_null();
}

JsonWriter& JsonWriter::write_pair(std::uint64_t start, std::uint64_t end) {
    begin_array();
    write_u64(start);
    write_u64(end);
    return end_array();
}

void JsonWriter::clear() {
    out_.clear();
    // Drops containers left open, so a half-written text cannot affect the next one's commas or
    // indentation.
    has_entries_.clear();
    after_key_ = false;
}

}  // namespace dz::json
