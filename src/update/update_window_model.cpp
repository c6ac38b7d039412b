/*
 * Turns one snapshot of the update's state into lines, buttons and flags, and turns a frame's
 * click or key back into a request. The two functions meet only in the layout: the first appends
 * each button's label and request together, and the second looks the request up by the button's
 * index. Nothing is kept between calls, so the request must be read against the layout whose
 * buttons were shown. Button order matters, because Enter takes the first one.
 */
#include "update/update_window_model.h"

#include <fmt/format.h>

namespace dz {
namespace {

struct LayoutBuilder {
    UpdateWindowLayout layout;
    void line(std::string text, UpdateLineStyle style = UpdateLineStyle::Plain) {
        layout.lines.push_back({style, std::move(text)});
    }
    // Both lists grow here together, so index i names the same button in each; pushing to only one
    // would make clicks answer with another button's request.
    void button(std::string label, UpdateRequest request) {
        layout.buttons.push_back(std::move(label));
        layout.button_requests.push_back(request);
    }
};

}  // namespace

UpdateWindowLayout update_window_layout(const UpdateState& snapshot, bool unsaved_work,
                                        const std::optional<std::string>& installed_path) {
    LayoutBuilder b;
    // The branches are chosen at compile time for each state type, so each one may use fields that
    // only its own state has.
    std::visit(
        [&](const auto& state) {
            using S = std::decay_t<decltype(state)>;
            // Idle reads as checking too, so a window drawn before the check begins has no other
            // text.
            if constexpr (std::is_same_v<S, UpdateState::Idle> || std::is_same_v<S, UpdateState::Checking>) {
                b.line("Checking for a new version...");
            } else if constexpr (std::is_same_v<S, UpdateState::UpToDate>) {
                b.line(fmt::format("Dezoruv {} is the latest version.", kDezoruvVersion));
                b.button("OK", UpdateRequest::Close);
            } else if constexpr (std::is_same_v<S, UpdateState::Available>) {
                b.line(fmt::format("Dezoruv {} is available", state.info.version), UpdateLineStyle::Strong);
                b.line(fmt::format("You have {}.", kDezoruvVersion));
                for (const std::string& note : state.info.notes) b.line(fmt::format("\xE2\x80\xA2  {}", note));
                b.button("Update now", UpdateRequest::Update);
                b.button("Later", UpdateRequest::Close);
                b.layout.offered = state.info;
            } else if constexpr (std::is_same_v<S, UpdateState::Installing>) {
                b.line("Downloading and installing...", UpdateLineStyle::Progress);
                b.layout.installing = true;
            } else if constexpr (std::is_same_v<S, UpdateState::Installed>) {
                b.line(fmt::format("Dezoruv {} is installed.", state.version));
                if (installed_path)
                    b.line(fmt::format("This copy of Dezoruv could not be changed, so the new version was installed at {}.",
                                       *installed_path));
                // With unsaved work the sole button is OK, so Enter closes; otherwise Restart now
                // comes first and Enter restarts.
                if (unsaved_work) {
                    b.line("Save your work, then restart Dezoruv to use it.");
                    b.button("OK", UpdateRequest::Close);
                } else {
                    b.line("Restart Dezoruv to start using it.");
                    b.button("Restart now", UpdateRequest::Restart);
                    b.button("Later", UpdateRequest::Close);
                }
            } else if constexpr (std::is_same_v<S, UpdateState::Failed>) {
                b.line("The update did not finish", UpdateLineStyle::Warning);
                b.line(state.message);
                b.line(fmt::format("You can also download the latest version from {}.", kDownloadPage));
                b.button("OK", UpdateRequest::Close);
            }
        },
        snapshot.kind);
    // A member of a local is not moved implicitly on return; without the move the vectors and
    // strings would be copied.
    return std::move(b.layout);
}

UpdateRequest update_window_request(const UpdateWindowLayout& layout, std::optional<std::size_t> clicked,
                                    bool enter_pressed, bool escape_pressed) {
    // An index past the end falls through to the keys: with Update now and Later, 1 gives Close
    // and 2 counts as no click.
    if (clicked && *clicked < layout.button_requests.size()) return layout.button_requests[*clicked];
    // While checking or installing there are no buttons, so Enter does nothing.
    if (enter_pressed && !layout.button_requests.empty()) return layout.button_requests.front();
    if (escape_pressed && !layout.installing) return UpdateRequest::Close;
    return UpdateRequest::None;
}

}  // namespace dz
