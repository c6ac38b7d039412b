// The exact texts of a project file whose JSON is damaged, in both forms: the reader's own text
// and place after "The project file is damaged: ". In the older single-file form the place is
// counted within the header alone (the 21 bytes of magic and length before it do not count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project_file.h"

namespace dz {
namespace {

std::string older_form(std::string_view header) {
    std::string bytes(kLegacyProjectMagic);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(std::uint64_t(header.size()) >> (8 * i)));
    bytes.append(header);
    return bytes;
}

TEST(ProjectDamagedTexts, JsonErrorsCarryTheReadersTextAndPlace) {
    const std::string damaged = "The project file is damaged: ";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases{
        {"cut short", "{\"format\": ", damaged + "EOF while parsing a value at line 1 column 11"},
        {"second line", "{\n  \"format\": 5",
         damaged + "invalid type: integer `5`, expected a string at line 2 column 13"},
        {"repeated key", R"({"format": "dezoruv-project", "format": "x"})",
         damaged + "duplicate field `format` at line 1 column 38"},
        {"missing key", R"({"format": "dezoruv-project"})",
         damaged + "missing field `version` at line 1 column 28"},
        {"older form, empty header", older_form(""),
         damaged + "EOF while parsing a value at line 1 column 0"},
        {"older form, missing key", older_form("{}"),
         damaged + "missing field `version` at line 1 column 1"},
        {"older form, header on two lines", older_form("{\n\"version\": true}"),
         damaged + "invalid type: boolean `true`, expected u32 at line 2 column 15"},
    };
    for (const Case& c : cases) {
        auto loaded = read_project("/nowhere/P.dezoruv", c.bytes);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace dz
