// A layout twin of the real program's dialogs, for the checks that drive it on a virtual
// display: the toolkit's layout is deterministic, so the same dialog code run in a toolkit
// context of the checking process, with the program's fonts, visuals and window size, tells
// where the program draws each control.
#pragma once
#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "ui/dialogs/dialogs.h"
#include "ui/frame.h"
#include "ui/screenshot/x11_program.h"

namespace dz_shot {

// Where the named controls of a dialog sit in a window of `width` × `height` pixels, in window
// pixels: the dialog drawn by this process's own copy of the dialog code.
struct Twin {
    dz::FakeAudioHost host;
    std::unique_ptr<dz::AppState> app;
    ImGuiContext* context = nullptr;

    Twin(int width, int height) {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(static_cast<float>(width) / dz::kUiZoom, static_cast<float>(height) / dz::kUiZoom);
        io.DeltaTime = 1.0f / 60.0f;
        (void)dz::load_ui_fonts(dz::kUiZoom);
        dz::apply_visuals(true);
        dz::AppServices services;
        services.audio_host = &host;
        app = std::make_unique<dz::AppState>(services);
        auto doc = std::make_shared<dz::Doc>();
        doc->channels = {dz::Channel::zeros(kFrames), dz::Channel::zeros(kFrames)};
        doc->title = "Stereo";
        app->doc = doc;
    }
    ~Twin() { ImGui::DestroyContext(context); }

    std::optional<std::pair<int, int>> centre_of(const std::string& name) {
        std::vector<dz::Action> actions;
        for (int i = 0; i < 4; ++i) {
            ImGui::NewFrame();
            dz::draw_dialogs(*app, dz::DialogKeys{}, actions);
            ImGui::Render();
        }
        const auto rect = dz::dialog_item_rect(name);
        if (!rect) return std::nullopt;
        return std::pair<int, int>{static_cast<int>((rect->left + rect->right) / 2.0f * dz::kUiZoom),
                                   static_cast<int>((rect->top + rect->bottom) / 2.0f * dz::kUiZoom)};
    }
};

}  // namespace dz_shot
