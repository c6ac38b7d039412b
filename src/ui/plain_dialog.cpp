/*
 * Shows the dialog waiting in app.pending_dialog as a card in the middle of the main viewport, and
 * turns its buttons into queued actions, a save or a window close. Each frame takes the dialog out
 * of the state, draws it, and puts it back only while it is still wanted. The close question's
 * save label and its save action both ask close_saves_project, so the button does what it says.
 */
#include "ui/plain_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/load_path.h"
#include "app/project_commands.h"

namespace dz {

bool close_saves_project(const AppState& app) {
    if (app.project_path) return true;
    // A slot in the list may be empty, so the list's size decides nothing: one filled slot is
    // enough.
    for (const auto& take : app.takes)
        if (take) return true;
    return false;
}

std::string close_save_label(const AppState& app) {
    return close_saves_project(app) ? "Package project\xE2\x80\xA6" : "Save sample\xE2\x80\xA6";
}

std::string close_card_body(const AppState& app) {
    std::string name = "this project";
    if (app.project_path) {
        const std::string file = std::filesystem::path(*app.project_path).filename().string();
        // The stem ends at the last dot: "a.b.ext" gives "a.b". A name whose only dot comes first,
        // such as ".ext", is kept whole. A path without a file name leaves "this project" and does
        // not fall back to the document's title.
        const std::size_t dot = file.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
        if (!stem.empty()) name = "\"" + stem + "\"";
    } else if (app.doc && !app.doc->title.empty()) {
        name = "\"" + app.doc->title + "\"";
    }
    return fmt::format("{} has changes that have not been saved. They will be lost if you don\xE2\x80\x99t save them.",
                       name);
}

void close_card_save(AppState& app) {
    if (close_saves_project(app)) show_file_outcome(app, save_project(app, true));
    else app.save_sample(false, true);
}

void draw_plain_dialog(AppState& app, std::vector<Action>& actions) {
    // Moving the dialog out leaves app.pending_dialog empty during the draw, so one found there at
    // the end was set meanwhile.
    std::shared_ptr<PendingDialog> dialog = std::move(app.pending_dialog);
    if (!dialog) {
        app.dialog_edit_open = false;
        return;
    }
    bool keep = true;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Dezoruv##dialog", nullptr, flags)) {
        if (const auto* message = dialog->get<PendingDialog::Message>()) {
            ImGui::TextUnformatted(message->text.c_str());
            if (ImGui::Button("OK")) keep = false;
        } else if (const auto* confirm = dialog->get<PendingDialog::Confirm>()) {
            ImGui::TextUnformatted(confirm->message.c_str());
            if (ImGui::Button("OK")) {
                actions.push_back(confirm->action.kind() == Action::New ? Action(Action::NewConfirmed)
                                                                        : confirm->action);
                keep = false;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) keep = false;
        } else if (dialog->is<PendingDialog::ConfirmClose>()) {
            ImGui::TextUnformatted("Save before quitting?");
            ImGui::TextUnformatted(close_card_body(app).c_str());
            if (ImGui::Button("Don\xE2\x80\x99t Save")) {
                keep = false;
                app.closing = true;
                if (app.services.window) app.services.window->close();
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) keep = false;
            ImGui::SameLine();
            if (ImGui::Button(close_save_label(app).c_str())) {
                keep = false;
                close_card_save(app);
            }
        } else {
            ImGui::TextUnformatted("This window is not available yet.");
            if (ImGui::Button("Close")) keep = false;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) keep = false;
    }
    // The toolkit wants End for every Begin, even one that returned false.
    ImGui::End();
    // A button may have raised a new dialog, such as the message of a failed save. That one stays
    // and the old one is dropped.
    if (keep && !app.pending_dialog) app.pending_dialog = std::move(dialog);
}

}  // namespace dz
