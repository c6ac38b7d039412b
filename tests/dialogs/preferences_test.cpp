// The Preferences window over scripted frames: controls that write their fields at once, the
// pre- and post-roll rows, the time signature and theme choices, Escape with a list open,
// and the update check that hands over to the Software update window.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "dialog_frames.h"
#include "toolbar/device_pickers.h"
#include "toolbar/record_options.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {
namespace {

class PreferencesTest : public DialogFrames {
protected:
    PreferencesTest() {
        pickers.input_part = [](AppState& a, Layout& ui) { draw_record_toolbar(a, ui, false); };
        pickers.output_picker = draw_output_picker;
    }
    void open() {
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Desk", 2, 48000));
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Studio", 4, 48000));
        fakes.audio_host.default_output = "Desk";
        dispatch(Action::OpenPreferences);
        show();
    }

    // The scroll area that holds the sections.
    static ImGuiWindow* scroll_area() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string_view(w->Name).find("##prefs_scroll") != std::string_view::npos) return w;
        return nullptr;
    }
    // The toolkit id of a picker control drawn in the scroll area under its id text.
    static ImGuiID picker_id(std::string_view id_text) {
        const ImGuiWindow* area = scroll_area();
        return area ? ImHashStr(id_text.data(), id_text.size(), area->ID) : 0;
    }
    // Where a picker control lies: the pointer walks down the scroll area until the toolkit
    // reports the control hovered.
    std::optional<Point> find_picker(std::string_view id_text) {
        const ImGuiID id = picker_id(id_text);
        const ImGuiWindow* area = scroll_area();
        if (!area || id == 0) return std::nullopt;
        for (float y = area->Pos.y; y < area->Pos.y + area->Size.y; y += 3.0f) {
            frame({PointerMovedEvent{{area->Pos.x + 60.0f, y}}});
            if (GImGui->HoveredId == id) return Point{area->Pos.x + 60.0f, y};
        }
        return std::nullopt;
    }
    void click_at(Point at) {
        frame({PointerMovedEvent{at}, button(at, true)});
        frame({button(at, false)});
        settle();
    }
    // The centre of row `row` of the open drop-down list.
    static Point list_row(int row) {
        const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
        const float pitch = ImGui::GetTextLineHeightWithSpacing();
        return {list->Pos.x + 20.0f,
                list->DC.CursorStartPos.y + pitch * static_cast<float>(row) + ImGui::GetTextLineHeight() / 2.0f};
    }
    static bool list_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }
};

TEST_F(PreferencesTest, OpeningRefreshesTheDeviceListsAndShowsThePickers) {
    open();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Preferences"});
    EXPECT_EQ(app.output_devices, (std::vector<std::string>{"Desk", "Studio"}));
    EXPECT_EQ(app.input_devices, (std::vector<std::string>{"Desk", "Studio"}));
    // The output picker under its own ids, beside the input part.
    EXPECT_TRUE(find_picker(output_combo_id("pref_output")));
    // Picking an input only records the choice; the frame reopens the input.
    const std::optional<Point> input = find_picker(kInputDeviceComboId);
    ASSERT_TRUE(input);
    click_at(*input);
    ASSERT_TRUE(list_open());
    click_at(list_row(2));  // "Default input", "Desk", "Studio"
    EXPECT_EQ(app.input_device, "Studio");
    EXPECT_FALSE(app.engine.has_input());
    EXPECT_TRUE(app.pending_dialog);
}

TEST_F(PreferencesTest, PostRollRowShowsItsOwnAmountAndPreRollClampsToItsUnit) {
    app.postroll_same = true;
    app.postroll_value = 3.0;
    app.postroll_unit = TimeUnit::Seconds;
    app.preroll_unit = TimeUnit::Seconds;
    open();
    EXPECT_FALSE(dialog_item_rect("postroll_amount"));
    click("Post-roll is the same as the pre-roll");
    EXPECT_FALSE(app.postroll_same);
    EXPECT_TRUE(dialog_item_rect("postroll_amount"));
    EXPECT_EQ(app.postroll_value, 3.0);
    EXPECT_EQ(app.postroll_unit, TimeUnit::Seconds);

    // 90 typed into the Seconds amount: clamped to 60, and Enter closes the window.
    const Point at = centre("preroll_amount");
    frame({PointerMovedEvent{at}, button(at, true)});
    frame({button(at, false)});
    frame({button(at, true, 2)});
    frame({button(at, false, 2)});
    Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    key(Key::A, ctrl);
    type("90");
    key(Key::Enter);
    EXPECT_EQ(app.preroll_value, 60.0);
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(PreferencesTest, UnitSwitchKeepsTheAmountWithinTheNewLimit) {
    app.preroll_value = 30.0;
    app.preroll_unit = TimeUnit::Seconds;
    open();
    click("preroll_unit");
    click("preroll_unit/Bars");
    EXPECT_EQ(app.preroll_unit, TimeUnit::Bars);
    EXPECT_EQ(app.preroll_value, 16.0);
}

TEST_F(PreferencesTest, BeatsPerBarThemeAndTapeWriteAtOnce) {
    app.dark_theme = false;
    app.beats_per_bar = 4;
    open();
    click("pref_beats");
    EXPECT_TRUE(dialog_item_rect("pref_beats/7/4"));
    EXPECT_FALSE(dialog_item_rect("pref_beats/8/4"));
    EXPECT_FALSE(dialog_item_rect("pref_beats/2/4"));
    click("pref_beats/7/4");
    EXPECT_EQ(app.beats_per_bar, 7u);
    EXPECT_TRUE(app.dirty);

    // Light while light is shown still records the choice.
    EXPECT_FALSE(app.theme_chosen);
    click("Light");
    EXPECT_FALSE(app.dark_theme);
    EXPECT_TRUE(app.theme_chosen);
    click("Dark");
    EXPECT_TRUE(app.dark_theme);

    const bool tape = app.tape_effect;
    click("Tape start and stop");
    EXPECT_EQ(app.tape_effect, !tape);
    click("Done");
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(PreferencesTest, EscapeWithTheOutputListOpenClosesTheWindow) {
    open();
    const std::optional<Point> output = find_picker(output_combo_id("pref_output"));
    ASSERT_TRUE(output);
    click_at(*output);
    ASSERT_TRUE(list_open());
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    // The next dialog's first Escape is its own.
    set_pending_dialog(app, PendingDialog::InsertSilence{});
    show();
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(PreferencesTest, CheckForUpdatesNowHandsOverToTheUpdateWindow) {
    open();
    click("Check for updates now");
    EXPECT_FALSE(app.pending_dialog);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind(), Action::CheckForUpdates);
    dispatch(actions[0]);
    EXPECT_TRUE(dialog<PendingDialog::SoftwareUpdate>());
}

TEST(PreferencesScrollTest, AreaHeightFollowsTheScreen) {
    EXPECT_EQ(preferences_scroll_height(250.0f), 200.0f);  // a window smaller than 300 points
    EXPECT_EQ(preferences_scroll_height(800.0f), 700.0f);
    EXPECT_EQ(preferences_scroll_height(600.01f), 500.0f);
}

}  // namespace
}  // namespace dz
