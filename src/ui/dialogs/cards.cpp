// The modal cards: the confirmation before a destructive command, the question on closing with
// unsaved work, and the message card for errors and notices. Main thread, inside a toolkit
// frame.
#include <array>

#include "app/app_state.h"
#include "app/dialog_texts.h"
#include "app/dispatch.h"
#include "app/load_path.h"
#include "app/project_commands.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

void draw_confirm(DialogFrame& f, const PendingDialog::Confirm& d) {
    const ConfirmCard card = confirm_card(d.message, d.action);
    const std::array<CardButton, 2> buttons = {CardButton{"Cancel", CardButtonKind::Secondary},
                                               CardButton{card.confirm_label, CardButtonKind::Destructive}};
    const std::optional<std::size_t> chosen =
        show_dialog_card(f.palette, CardContent{CardIcon::Warning, card.title, card.body, std::nullopt}, buttons, 1, 0,
                         f.keys);
    if (!chosen) return;
    if (*chosen == 1) f.actions.push_back(confirmed_action(d.action));
    f.keep_open = false;
}

void draw_confirm_close(DialogFrame& f) {
    AppState& app = f.app;
    const bool by_project = close_saves_project(app);
    const std::array<CardButton, 3> buttons = {
        CardButton{std::string(kDontSave), CardButtonKind::Quiet},
        CardButton{"Cancel", CardButtonKind::Secondary},
        CardButton{std::string(by_project ? kPackageProject : kSaveSampleEllipsis), CardButtonKind::Primary}};
    const std::optional<std::size_t> chosen = show_dialog_card(
        f.palette, CardContent{CardIcon::Warning, std::string(kCloseCardTitle), close_card_body(app), std::nullopt},
        buttons, 2, 1, f.keys);
    if (!chosen) return;
    f.keep_open = false;
    switch (*chosen) {
    case 0:
        app.closing = true;
        if (app.services.window) app.services.window->close();
        break;
    case 2:
        // The window closes at the next frame once the save succeeded; a cancelled panel or a
        // failure leaves it open (a failure reports itself, replacing this card).
        if (by_project)
            show_file_outcome(app, save_project(app, true));
        else
            app.save_sample(false, true);
        break;
    default: break;
    }
}

void draw_message(DialogFrame& f, const PendingDialog::Message& d) {
    const MessageCard card = message_card(d.text);
    const std::array<CardButton, 1> buttons = {CardButton{"OK", CardButtonKind::Primary}};
    if (show_dialog_card(f.palette, CardContent{card.icon, card.title, card.body, card.detail}, buttons, 0, 0, f.keys))
        f.keep_open = false;
}

}  // namespace dz
