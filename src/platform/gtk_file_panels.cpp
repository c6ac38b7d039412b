#include "platform/gtk_file_panels.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdint>
#include <new>
#include <string>

#include "base/memory_budget.h"
#include "base/path_rules.h"

namespace dz {
namespace {

// GTK starts once, on the first panel; without a display it never starts.
bool gtk_ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
    return ready;
}

// The first panel starts GTK's own threads (its main loop, font matching) and font caches, and
// the system's allocator may reserve 64 MiB of address space for every new thread that
// allocates: under an address-space limit the first panel took from about 180 MiB up to about
// 650 MiB more, later ones a few MiB (a thread's stack, closing the panel). GTK ends the
// program when it cannot start a thread, so a panel that might not fit in what the limit
// leaves is not shown: the command ends as running out of memory does (std::bad_alloc), with
// the window and the sample as they were. Without a limit nothing is refused.
constexpr std::uint64_t kFirstPanelAddressSpace = std::uint64_t{768} << 20;
constexpr std::uint64_t kLaterPanelAddressSpace = std::uint64_t{16} << 20;
bool panel_shown = false;

void make_sure_a_panel_fits() {
    const std::uint64_t need = panel_shown ? kLaterPanelAddressSpace : kFirstPanelAddressSpace;
    if (free_address_space_bytes() < need) throw std::bad_alloc();
}

// Lets the panel's windows go away before control returns to the caller.
void pump_events() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// "*.[wW][aA][vV]": GTK's patterns are case-sensitive, users' files are not.
std::string case_free_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char ch : extension) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (ch == '*' || ch == '?' || ch == '[' || ch == ']') {
            pattern += '[';
            pattern += ch;
            pattern += ']';
        } else {
            pattern += ch;
        }
    }
    return pattern;
}

bool ask_replace(const std::filesystem::path& path) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                               "A file named “%s” already exists. Do you want to replace it?",
                                               path.filename().c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), "Replace file");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    pump_events();
    return response == GTK_RESPONSE_ACCEPT;
}

struct Chosen {
    std::filesystem::path path;
    std::string filter_extension;  // first extension of the filter selected at the end
};

std::optional<Chosen> run_chooser(GtkFileChooserAction action, const FilePanel& panel,
                                  const std::optional<std::string>& name_override,
                                  const std::optional<std::filesystem::path>& folder_override) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                           : "_Open";
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        panel.title ? panel.title->c_str() : nullptr, nullptr, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    std::vector<std::pair<GtkFileFilter*, std::string>> filters;
    for (const auto& f : panel.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.label.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_free_pattern(ext).c_str());
        filters.emplace_back(filter, f.extensions.empty() ? std::string() : f.extensions.front());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    const auto folder = folder_override ? folder_override : panel.directory;
    if (folder && !folder->empty()) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        const auto name = name_override ? name_override : panel.file_name;
        if (name) gtk_file_chooser_set_current_name(chooser, name->c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, panel.confirms_overwrite() ? TRUE : FALSE);
    }
    std::optional<Chosen> chosen;
    panel_shown = true;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            chosen = Chosen{std::filesystem::path(file), {}};
            g_free(file);
            GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
            for (const auto& [filter, ext] : filters)
                if (filter == current) chosen->filter_extension = ext;
            if (!current && !filters.empty()) chosen->filter_extension = filters.front().second;
        }
    }
    g_object_unref(native);
    pump_events();
    return chosen;
}

}  // namespace

std::optional<std::filesystem::path> GtkFilePanels::open_file(const FilePanel& panel) {
    make_sure_a_panel_fits();
    if (!gtk_ready()) return std::nullopt;
    auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, panel, std::nullopt, std::nullopt);
    if (!chosen) return std::nullopt;
    return chosen->path;
}

std::optional<std::filesystem::path> GtkFilePanels::pick_folder(const FilePanel& panel) {
    make_sure_a_panel_fits();
    if (!gtk_ready()) return std::nullopt;
    auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel, std::nullopt, std::nullopt);
    if (!chosen) return std::nullopt;
    return chosen->path;
}

std::optional<std::filesystem::path> GtkFilePanels::save_file(const FilePanel& panel) {
    make_sure_a_panel_fits();
    if (!gtk_ready()) return std::nullopt;
    std::optional<std::string> name;
    std::optional<std::filesystem::path> folder;
    for (;;) {
        auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, panel, name, folder);
        if (!chosen) return std::nullopt;
        std::filesystem::path path = chosen->path;
        if (path_extension(path.native()) || chosen->filter_extension.empty()) return path;
        // A typed name without an extension gets the selected filter's. The panel only
        // confirmed the name as typed, so a file under the completed name is asked about here.
        path += "." + chosen->filter_extension;
        std::error_code ec;
        if (!panel.confirms_overwrite() || !std::filesystem::exists(path, ec) || ask_replace(path)) return path;
        name = path.filename().string();
        folder = path.parent_path();
    }
}

}  // namespace dz
