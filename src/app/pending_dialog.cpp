// The pending-dialog slot and the openers that fill in item identities. Main thread only.
#include <utility>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"

namespace dz {

MarkerKey marker_key(const Marker& marker) { return MarkerKey{marker.pos, marker.end}; }

// The bound is checked first, so an index left over from a longer list gives false. Only position
// and end are compared: a renamed marker still matches.
bool marker_matches(const Doc& doc, std::uint64_t index, const MarkerKey& key) {
    return index < doc.markers.size() && marker_key(doc.markers[index]) == key;
}

// Replaces whatever dialog was pending with a newly allocated one.
void set_pending_dialog(AppState& app, PendingDialog::Kind kind) {
    app.pending_dialog = std::make_shared<PendingDialog>(PendingDialog{std::move(kind)});
}

// Needs a document. An index past the end changes nothing, neither the name being edited nor the
// pending dialog.
void show_marker_editor(AppState& app, std::uint64_t index) {
    if (index >= app.doc->markers.size()) return;
    const Marker& item = app.doc->markers[index];
    app.marker_name_edit = item.name;
    PendingDialog::EditMarker dialog;
    dialog.index = index;
    dialog.key = marker_key(item);
    set_pending_dialog(app, std::move(dialog));
}

namespace {

// The span items of the document in position order and their keys.
void span_items(const Doc& doc, std::vector<std::uint64_t>& items, std::vector<MarkerKey>& keys) {
    for (const MarkerSpan& span : doc.spans()) {
        // Both lists grow in the same pass, so an item and its key share one index, and each key
        // can later be checked against its marker.
        items.push_back(span.index);
        keys.push_back(marker_key(doc.markers[span.index]));
    }
}

}  // namespace

PendingDialog::RenameAll rename_all_dialog(const Doc& doc, bool quick) {
    PendingDialog::RenameAll dialog;
    span_items(doc, dialog.items, dialog.keys);
    dialog.quick = quick;
    return dialog;
}

PendingDialog::TriggerNotes trigger_notes_dialog(const Doc& doc) {
    PendingDialog::TriggerNotes dialog;
    span_items(doc, dialog.items, dialog.keys);
    return dialog;
}

}  // namespace dz
