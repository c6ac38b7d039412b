// ActionsUi: the user-interface side of a frame for tests that drive update_frame. Its layout
// appends the actions the test gave it, as the window's controls would, in every frame it
// lays out.
#pragma once
#include <utility>
#include <vector>

#include "app/frame_update.h"

namespace dz {

class ActionsUi final : public FrameUi {
public:
    explicit ActionsUi(std::vector<Action> actions = {}) : actions_(std::move(actions)) {}
    void layout(AppState&, FrameInput&, std::vector<Action>& actions) override {
        actions.insert(actions.end(), actions_.begin(), actions_.end());
    }

private:
    std::vector<Action> actions_;
};

}  // namespace dz
