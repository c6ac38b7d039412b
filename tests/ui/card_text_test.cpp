// The cards' text measured with the program's fonts: long paths and names in a message's title
// and detail break so that every line fits its width, with nothing lost and no UTF-8 character
// cut, and the card holds every line; the short texts of the cards break at spaces as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/dialog_texts.h"
#include "base/utf8.h"
#include "imgui_context.h"
#include "platform/ui_fonts.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/imgui_painter.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// The sizes and widths the card lays its texts out at.
constexpr float kTitleSize = 15.5f, kBodySize = 13.0f, kDetailSize = 11.5f;
constexpr float kDetailWidth = kCardTextWidth - 20.0f;

// A message of an open refused because of what lies under the name of the save's record: a
// title whose path just fits a line of its own, a detail whose path fits no line.
constexpr std::string_view kFifoTitle = "Could not open /tmp/window-checks/C/fifo-open/P/P.dezoruv";
constexpr std::string_view kFifoDetail =
    "/tmp/x/a-rather-long-folder-name/P/P.dezoruv.kept is a FIFO where a save keeps its record. It was left as "
    "it is: move it away, then open or save the project again";

// Keeps the shapes drawn, measuring text with the program's fonts.
class FontRecordingPainter : public RecordingPainter {
public:
    explicit FontRecordingPainter(const Painter& fonts) : fonts_(fonts) {}
    Point measure_in(FontFamily family, std::string_view text, float size) const override {
        return fonts_.measure_in(family, text, size);
    }

private:
    const Painter& fonts_;
};

// The text without its spaces and line breaks: what a wrap must keep, in order.
std::string squeezed(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0xC0u; }

ViewRect rect_of(const PaintedShape& s) { return {s.points[0].x, s.points[0].y, s.points[1].x, s.points[1].y}; }

// A bare toolkit frame with the program's fonts, and a painter measuring with them.
class CardTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_ui_fonts(kUiZoom).ok());
        context.begin_frame();
        fonts.emplace(ImGui::GetWindowDrawList());
    }
    void TearDown() override {
        fonts.reset();
        context.end_frame();
    }
    float width_of(FontFamily family, std::string_view text, float size) const {
        return fonts->measure_in(family, text, size).x;
    }

    BareImGui context;
    std::optional<ImDrawListPainter> fonts;
};

TEST_F(CardTextTest, WordsWiderThanTheLineBreakInsideItWithNothingLostAndNoCharacterCut) {
    const std::string umlauts = "/tmp/\u00dcberspielungen/Aufnahme\u2014\u00c4/\u2026";
    // A name of two- and three-byte characters with no '/' to break after: only cuts between
    // characters can make it fit.
    const std::string name = repeated("\u00c4\u00f6\u00fc\u00df\u2014\u2026\u00e9", 12);
    struct Case {
        FontFamily family;
        float size, width;
        std::string text;
        std::vector<std::string> first_lines;  // what the wrap must start with
        bool cuts_between_wide_characters;     // some line must end between two multi-byte ones
    };
    std::vector<Case> cases = {
        // The path moves under the words before it and fits there whole.
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, std::string(kFifoTitle),
         {"Could not open", "/tmp/window-checks/C/fifo-open/P/P.dezoruv"}, false},
        // Too wide for any line: cut just after its last '/' that fits.
        {FontFamily::Monospace, kDetailSize, kDetailWidth, std::string(kFifoDetail),
         {"/tmp/x/a-rather-long-folder-name/P/", "P.dezoruv.kept is a FIFO where a save keeps its"}, false},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, "Could not open " + umlauts + name + ".dezoruv", {}, true},
        {FontFamily::Monospace, kDetailSize, kDetailWidth, umlauts + name + " is a FIFO", {}, true},
        {FontFamily::Proportional, kBodySize, 40.0f, umlauts + " " + umlauts, {}, false},
        {FontFamily::Proportional, kBodySize, kCardTextWidth,
         "Could not read /home/someone/Samples/" + repeated("a-long-folder-name-", 6) + "/take.wav\nsecond line", {},
         false},
    };
    // Characters wider than the stand-in the fonts measure a cut-off character as: at these
    // widths a cut inside one of them would fit where the whole one does not.
    const std::string wide = repeated("\u2014\u2192\u00c6\u2026", 10);
    for (float width : {37.0f, 53.0f, 71.0f})
        cases.push_back({FontFamily::Proportional, kBodySize, width, wide, {}, true});
    for (const Case& c : cases) {
        const std::vector<std::string> lines = wrap_text(*fonts, c.family, c.text, c.size, c.width);
        SCOPED_TRACE(c.text);
        EXPECT_GT(lines.size(), 1u);
        EXPECT_EQ(squeezed(joined(lines)), squeezed(c.text));
        bool cut_between_wide = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(width_of(c.family, lines[i], c.size), c.width) << lines[i];
            EXPECT_TRUE(is_valid_utf8(lines[i])) << lines[i];
            if (i + 1 < lines.size() && !lines[i].empty() && !lines[i + 1].empty())
                cut_between_wide |= is_continuation(lines[i].back()) && is_lead(lines[i + 1].front());
        }
        if (c.cuts_between_wide_characters) {
            EXPECT_TRUE(cut_between_wide);
        }
        ASSERT_GE(lines.size(), c.first_lines.size());
        for (std::size_t i = 0; i < c.first_lines.size(); ++i) EXPECT_EQ(lines[i], c.first_lines[i]);
    }
}

TEST_F(CardTextTest, TheCardsShortTextsBreakAtSpacesAsAGreedyWrap) {
    const ConfirmCard discard = confirm_card("Discard the current sample?", Action(Action::New));
    const ConfirmCard take = confirm_card("Delete this take? It cannot be brought back.",
                                          Action::with_index(Action::DeleteTake, 1));
    const ConfirmCard replace =
        confirm_card("Replace \"Song\"? A project of that name is already there.", Action(Action::SaveProjectTo));
    const MessageCard exported = message_card("Display exported");
    const MessageCard failed = message_card("Could not export the display: /home/someone/Song.png: os error 28");
    const std::string close_body =
        "\"Jam\" has changes that have not been saved. They will be lost if you don\u2019t save them.";
    struct Case {
        FontFamily family;
        float size, width;
        std::string text;
    } cases[] = {
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, discard.title},
        {FontFamily::Proportional, kBodySize, kCardTextWidth, discard.body},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, take.title},
        {FontFamily::Proportional, kBodySize, kCardTextWidth, take.body},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, replace.title},
        {FontFamily::Proportional, kBodySize, kCardTextWidth, replace.body},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, std::string(kCloseCardTitle)},
        {FontFamily::Proportional, kBodySize, kCardTextWidth, close_body},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, exported.title},
        {FontFamily::SemiBold, kTitleSize, kCardTextWidth, failed.title},
        {FontFamily::Monospace, kDetailSize, kDetailWidth, failed.detail.value_or("")},
    };
    std::size_t most_lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> lines = wrap_text(*fonts, c.family, c.text, c.size, c.width);
        most_lines = std::max(most_lines, lines.size());
        // Lines joined by single spaces give the text back; each fits, and none could have
        // taken the next line's first word.
        std::string back;
        for (const std::string& line : lines) back += (back.empty() ? "" : " ") + line;
        EXPECT_EQ(back, c.text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(width_of(c.family, lines[i], c.size), c.width) << lines[i];
            if (i + 1 == lines.size()) continue;
            const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
            EXPECT_GT(width_of(c.family, lines[i] + " " + next_word, c.size), c.width) << lines[i];
        }
    }
    EXPECT_GT(most_lines, 1u);  // the close card's body takes two lines
}

TEST_F(CardTextTest, TheCardHoldsEveryLineOfALongMessage) {
    const std::array<CardButton, 1> ok = {CardButton{"OK", CardButtonKind::Primary}};
    const DialogPalette palette = DialogPalette::for_theme(true);
    const MessageCard fifo = message_card(std::string(kFifoTitle) + ": " + std::string(kFifoDetail));
    const ConfirmCard discard = confirm_card("Discard the current sample?", Action(Action::New));
    struct Case {
        CardContent content;
        std::size_t title_lines;
    } cases[] = {
        {CardContent{fifo.icon, fifo.title, fifo.body, fifo.detail}, 2},
        {CardContent{CardIcon::Warning, discard.title, discard.body, std::nullopt}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.title);
        FontRecordingPainter p(*fonts);
        paint_dialog_card(p, ViewRect{0.0f, 0.0f, 1200.0f, 800.0f}, palette, c.content, ok);
        ASSERT_GE(p.shapes.size(), 3u);
        const ViewRect card = rect_of(p.shapes[2]);
        const float column_left = card.left + 22.0f + 40.0f + 16.0f;  // margin, icon square, gap
        std::optional<ViewRect> box, button;  // the detail box, the OK button
        for (const PaintedShape& s : p.of(Kind::RectFilled)) {
            if (s.color == palette.quiet_fill) box = rect_of(s);
            if (s.color == palette.accent) button = rect_of(s);
        }
        ASSERT_TRUE(button);
        EXPECT_EQ(box.has_value(), c.content.detail.has_value());

        // The column's texts top to bottom: each inside the column (a detail line inside its
        // box), under the one before it, and above the button row.
        std::vector<std::string> title;
        float bottom = card.top;
        for (const PaintedShape& s : p.of(Kind::Text)) {
            if (s.text == "OK") continue;
            const Point size = fonts->measure_in(s.family, s.text, s.width);
            const float left = s.points[0].x, top = s.points[0].y;
            EXPECT_GE(left, column_left) << s.text;
            EXPECT_LE(left + size.x, column_left + kCardTextWidth) << s.text;
            EXPECT_LE(left + size.x, card.right - 22.0f) << s.text;
            EXPECT_GE(top, bottom) << s.text;
            bottom = top + size.y;
            EXPECT_LE(bottom, button->top) << s.text;
            if (s.family == FontFamily::SemiBold) {
                EXPECT_FALSE(box && top >= box->top) << s.text;
                title.push_back(s.text);
            }
            if (s.family == FontFamily::Monospace) {
                ASSERT_TRUE(box);
                EXPECT_LE(left + size.x, box->right - 10.0f) << s.text;
                EXPECT_LE(bottom, box->bottom) << s.text;
            }
        }
        EXPECT_EQ(title.size(), c.title_lines);
        EXPECT_EQ(squeezed(joined(title)), squeezed(c.content.title));
        if (c.title_lines == 1) {
            EXPECT_EQ(title[0], c.content.title);  // a title that fits is drawn whole
        }
        EXPECT_LE(button->bottom, card.bottom - 18.0f);
    }
}

}  // namespace
}  // namespace dz
