// Every stored record reads from an array of its values in field order as well as from an
// object, at every depth of the sidecar and the project file; an array that is too short names
// the record and its field count. The arrays are made from the writer's own output, so the
// test also shows that the writer puts the keys in field order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/sidecar.h"
#include "project/project_file.h"

namespace dz {
namespace {

// A JSON value kept as text: scalars and strings verbatim, arrays and objects as trees, so
// that a record can be turned into its array form without touching any number or string.
struct Node {
    enum class Kind { Scalar, Array, Object } kind = Kind::Scalar;
    std::string text;               // Scalar: the token as written (strings with quotes)
    std::vector<std::string> keys;  // Object: the keys as written
    std::vector<Node> items;
};

class TreeReader {
public:
    explicit TreeReader(std::string_view text) : s_(text) {}

    Node value() {
        blanks();
        Node n;
        const char c = s_.at(i_);
        if (c == '[' || c == '{') {
            n.kind = c == '[' ? Node::Kind::Array : Node::Kind::Object;
            const char close = c == '[' ? ']' : '}';
            ++i_;
            blanks();
            if (s_.at(i_) == close) {
                ++i_;
                return n;
            }
            for (;;) {
                if (n.kind == Node::Kind::Object) {
                    blanks();
                    n.keys.push_back(string_token());
                    blanks();
                    EXPECT_EQ(s_.at(i_), ':');
                    ++i_;
                }
                n.items.push_back(value());
                blanks();
                if (s_.at(i_++) == close) return n;
            }
        }
        if (c == '"') {
            n.text = string_token();
            return n;
        }
        const std::size_t from = i_;
        while (i_ < s_.size() && std::string_view(",]} \n").find(s_[i_]) == std::string_view::npos)
            ++i_;
        n.text = std::string(s_.substr(from, i_ - from));
        return n;
    }

private:
    void blanks() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    std::string string_token() {
        const std::size_t from = i_++;
        while (s_.at(i_) != '"') i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
        return std::string(s_.substr(from, i_ - from));
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

std::string compact(const Node& n) {
    if (n.kind == Node::Kind::Scalar) return n.text;
    const bool object = n.kind == Node::Kind::Object;
    std::string out(1, object ? '{' : '[');
    for (std::size_t k = 0; k < n.items.size(); ++k) {
        if (k > 0) out += ',';
        if (object) out += n.keys[k] + ':';
        out += compact(n.items[k]);
    }
    out += object ? '}' : ']';
    return out;
}

// Follows a path of keys and list indices ("takes", "1", "meta").
Node& at(Node& root, const std::vector<std::string>& path) {
    Node* n = &root;
    for (const std::string& step : path) {
        if (n->kind == Node::Kind::Array) {
            n = &n->items.at(std::stoul(step));
            continue;
        }
        std::size_t k = 0;
        while (k < n->keys.size() && n->keys[k] != '"' + step + '"') ++k;
        EXPECT_LT(k, n->keys.size()) << "no key " << step;
        n = &n->items.at(k);
    }
    return *n;
}

void to_array(Node& n) {
    ASSERT_EQ(n.kind, Node::Kind::Object);
    n.kind = Node::Kind::Array;
    n.keys.clear();
}

using Path = std::vector<std::string>;

// Every record of `text` at `records` in array form, the deepest first (paths stay valid: a
// record's keys are only dropped after the records inside it were found).
std::string all_as_arrays(std::string_view text, std::vector<Path> records) {
    Node root = TreeReader(text).value();
    std::stable_sort(records.begin(), records.end(),
                     [](const Path& a, const Path& b) { return a.size() > b.size(); });
    for (const Path& p : records) to_array(at(root, p));
    return compact(root);
}

// The record at `path` replaced by an empty array, and the column of its opening bracket (the
// reader places the error after the last character it took).
std::pair<std::string, std::size_t> emptied(std::string_view text, const Path& path) {
    Node root = TreeReader(text).value();
    Node& n = at(root, path);
    n = Node{};
    n.text = "\"@@\"";
    std::string out = compact(root);
    const std::size_t p = out.find("\"@@\"");
    out.replace(p, 4, "[]");
    return {out, p + 1};
}

Marker marker(std::uint64_t pos, std::optional<std::uint64_t> end, std::string name) {
    Marker m;
    m.pos = pos;
    m.end = end;
    m.name = std::move(name);
    return m;
}

DocMeta rich_meta() {
    DocMeta meta;
    meta.title = "Kick \"01\"";
    meta.comments = "line\nbreak";
    meta.filename = "kick.wav";
    meta.rate = 48000;
    meta.depth = Depth::Int16;
    meta.tempo = 97.5f;
    meta.beats = 4.0f;
    meta.tempo_synced = true;
    meta.downbeat = 12;
    meta.loops = {{0, 100}, {5, 7}};
    Marker region = marker(20, 40, "Region");
    region.info = "info";
    region.purpose = Purpose::SingleCycle;
    region.trigger_note = 60;
    Marker tempo = marker(50, std::nullopt, "");
    tempo.bpm = 140.5f;
    tempo.beats_per_bar = 3;
    tempo.ramp = true;
    meta.markers = {marker(10, std::nullopt, "Marker 1"), region, tempo};
    return meta;
}

Settings rich_settings() {
    Settings s;
    s.bpm = 133.25f;
    s.beats_per_bar = 7;
    s.metronome = true;
    s.time_fmt = TimeFormat::Samples;
    s.display = DisplayMode::Dual;
    s.wf_mode = WaveformMode::Overlay;
    s.spec.bands = 4096;
    s.spec.gradient = SpecGradient::Glacier;
    s.spec.draft = true;
    s.snap.zero = true;
    s.snap.pitch = true;
    s.rec_mode = RecMode::OnInput;
    s.rec_duration = RecDuration{RecDuration::Kind::Minutes, 2.5f};
    s.view_start = 10.5;
    s.view_len = 9000.0;
    s.selection = FrameSpan{3, 30};
    s.playhead = 44.0;
    return s;
}

ProjectV2 rich_project() {
    ProjectV2 p;
    p.current = 2;
    p.take_count = 3;
    p.takes = {TakeEntry{1, "Audio Files/Take 1.wav", rich_meta()}, TakeEntry{3, std::nullopt, {}}};
    p.shared_markers = SharedMarkers{44100, {marker(5, std::nullopt, "Shared")}};
    p.settings = rich_settings();
    return p;
}

const std::vector<Path> kMetaRecords{
    {"meta"}, {"meta", "markers", "0"}, {"meta", "markers", "1"}, {"meta", "markers", "2"}};

const std::vector<Path> kProjectRecords{
    {},
    {"takes", "0"},
    {"takes", "0", "meta"},
    {"takes", "0", "meta", "markers", "1"},
    {"takes", "1"},
    {"takes", "1", "meta"},
    {"shared_markers"},
    {"shared_markers", "markers", "0"},
    {"settings"},
    {"settings", "spec"},
    {"settings", "snap"},
};

TEST(RecordArrayForm, SidecarRecordsReadFromArraysInFieldOrder) {
    SampleFile file;
    file.len = 1000;
    file.rate = 48000;
    file.bpm = 97.5f;
    file.beats_per_bar = 3;
    file.meta = rich_meta();
    const std::string text = sample_file_json(file);

    std::vector<Path> records = kMetaRecords;
    records.push_back({});
    const std::string arrays = all_as_arrays(text, records);
    ASSERT_EQ(arrays.find('{'), std::string::npos) << arrays;
    auto read = parse_sample_file(arrays);
    ASSERT_TRUE(read) << read.error() << "\n" << arrays;
    EXPECT_EQ(*read, file);
    EXPECT_EQ(sample_file_json(*read), text);
}

TEST(RecordArrayForm, ProjectRecordsReadFromArraysInFieldOrder) {
    const ProjectV2 project = rich_project();
    const std::string text = project_json(project);
    const std::string arrays = all_as_arrays(text, kProjectRecords);
    auto read = parse_project_v2(arrays);
    ASSERT_TRUE(read) << read.error() << "\n" << arrays;
    EXPECT_EQ(*read, project);
    EXPECT_EQ(project_json(*read), text);
}

TEST(RecordArrayForm, AnEmptyArrayNamesTheRecordAndItsFieldCount) {
    struct Case {
        Path path;
        const char* expected;
    };
    const std::vector<Case> project_cases{
        {{}, "struct ProjectV2 with 7 elements"},
        {{"takes", "0"}, "struct TakeEntry with 3 elements"},
        {{"takes", "0", "meta"}, "struct DocMeta with 12 elements"},
        {{"takes", "0", "meta", "markers", "1"}, "struct Marker with 9 elements"},
        {{"shared_markers"}, "struct SharedMarkers with 2 elements"},
        {{"settings"}, "struct Settings with 25 elements"},
        {{"settings", "spec"}, "struct SpecSettings with 6 elements"},
        {{"settings", "snap"}, "struct Snap with 5 elements"},
    };
    const std::string project = project_json(rich_project());
    for (const Case& c : project_cases) {
        const auto [text, column] = emptied(project, c.path);
        auto read = parse_project_v2(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), "invalid length 0, expected " + std::string(c.expected) +
                                    " at line 1 column " + std::to_string(column))
            << text;
    }

    SampleFile file;
    file.meta = rich_meta();
    const auto [text, column] = emptied(sample_file_json(file), {});
    auto read = parse_sample_file(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid length 0, expected struct SampleFile with 7 elements at line 1 column " +
                                std::to_string(column));
}

TEST(RecordArrayForm, OlderProjectHeaderReadsAsAnArray) {
    // The header of the older single-file form is never written: its array is built by hand,
    // with the settings record (written by the program) taken from a project.
    Node project = TreeReader(project_json(rich_project())).value();
    const Node settings = at(project, {"settings"});
    const std::string header = R"([9,"Old","notes","old.wav",22050,"Float32",90.0,4.0,false,)"
                               R"(17,[[1,2]],[3,4],true,[[5,null,"M","","Basic",null]],)" +
                               compact(settings) + "]";
    auto read = parse_project_header(header);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->version, 9u);
    EXPECT_EQ(read->filename, "old.wav");
    EXPECT_EQ(read->rate, 22050u);
    EXPECT_EQ(read->tempo, 90.0f);
    EXPECT_EQ(read->downbeat, 17u);
    EXPECT_EQ(read->loops, (std::vector<Loop>{{1, 2}}));
    EXPECT_EQ(read->loop_pts, (Loop{3, 4}));
    EXPECT_TRUE(read->frozen);
    ASSERT_EQ(read->markers.size(), 1u);
    EXPECT_EQ(read->markers[0].name, "M");
    EXPECT_EQ(read->settings, rich_settings());

    auto empty = parse_project_header("[]");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "invalid length 0, expected struct Header with 15 elements at line 1 column 1");
}

}  // namespace
}  // namespace dz
