// The Snap menu: exclusive snap targets, each a filled circle while on.
#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

// The circle of "Snap off" is filled while the settings compare equal to a default Snap, so it
// needs no flag of its own. Each target's code is one below its digit key: key "3" sends code 2.
std::vector<MenuEntry> build_snap_menu(const AppState& app) {
    const Snap& snap = app.snap;
    auto target = [](std::string_view label, std::string_view key, std::uint32_t code, bool on) {
        return marked(label, key, Action::with_code(Action::ToggleSnap, code), MarkKind::Circle, on);
    };
    return {
        marked("Snap off", "0", Action::SnapOff, MarkKind::Circle, snap == Snap{}),
        target("Snap to grid", "1", 0, snap.grid),
        target("Snap to regions", "2", 1, snap.regions),
        target("Snap to samples", "3", 2, snap.samples),
        target("Snap to zero-crossing", "4", 3, snap.zero),
        target("Snap to pitch period", "5", 4, snap.pitch),
    };
}

}  // namespace dz
