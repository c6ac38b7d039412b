/*
 * Runs three export commands, each as one blocking pass: check that there is a document and a
 * panel service, ask for a destination, hand the document's data to a writer, then set the status
 * line. An empty result stands for both success and cancel, so the status text is what tells them
 * apart. A returned string is an error to show. The selection export also loops on its panel until
 * the final file name is settled.
 */
#include "app/export_commands.h"

#include <filesystem>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "base/numeric.h"
#include "base/path_rules.h"
#include "io/display_picture.h"
#include "io/exports.h"
#include "io/file_panels.h"
#include "io/wav_writer.h"

namespace dz {
namespace {

// A panel that keeps coming back with names we cannot use is treated as a cancel.
constexpr int kMaxPanelRounds = 8;

}  // namespace

std::optional<std::string> export_selection(AppState& app, std::uint64_t start, std::uint64_t end,
                                            std::string_view default_name) {
    if (start >= end || !app.services.file_panels || !app.doc) return std::nullopt;
    FilePanel panel;
    panel.set_title("Export region")
        .add_filter("Microsoft wave file (*.wav)", {"wav"})
        .set_file_name(fit_file_name(default_name, ".wav", kMaxFileNameBytes));

    // The panel confirmed the name the user chose. When ending it in ".wav" names another
    // file that exists, that file was never confirmed: the panel comes back with the new name
    // so the user confirms (or changes) it there, instead of it being replaced silently.
    std::optional<std::filesystem::path> target;
    for (int round = 0; round < kMaxPanelRounds && !target; ++round) {
        const auto chosen = app.services.file_panels->save_file(panel);
        if (!chosen) return std::nullopt;
        const std::filesystem::path path = with_wav_extension(*chosen);
        std::error_code ec;
        // An unchanged path was already confirmed in the panel, so it passes without a disk check.
        // For example, "take" becomes "take.wav"; if that exists, the panel reopens proposing it,
        // and choosing it again makes both paths equal and ends the loop.
        if (path == *chosen || !std::filesystem::exists(path, ec)) {
            target = path;
        } else {
            panel.set_file_name(path.filename().string()).set_directory(path.parent_path());
        }
    }
    if (!target) return std::nullopt;

    const Doc& doc = *app.doc;
    // The views borrow the channels' samples without copying, so the document must stay unchanged
    // until write_wav returns.
    std::vector<std::span<const float>> views;
    views.reserve(doc.channels.size());
    for (const auto& channel : doc.channels) {
        const std::uint64_t size = channel.size();
        // Clamping both ends keeps subspan in bounds when a channel is shorter than the range.
        // With start 100 and end 500, a channel of 300 samples gives 100 to 300, and one of 50
        // gives an empty view.
        const std::uint64_t a = std::min(start, size);
        const std::uint64_t b = std::min(end, size);
        views.push_back(channel.samples().subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
    }
    auto written = write_wav(*target, doc.sample_rate, std::span<const std::span<const float>>(views),
                             WavFormat::of(doc.depth));
    if (!written) return fmt::format("Export failed: {}", written.error());
    app.set_status(fmt::format("Exported {}", file_name_text(target->native())));
    return std::nullopt;
}

std::optional<std::string> export_regions_command(AppState& app, bool sampler) {
    if (!app.doc) return std::nullopt;
    // Tested before the panel service, so the hint appears even when no panels are available.
    if (app.doc->spans().empty()) {
        app.set_status("Add markers or regions first");
        return std::nullopt;
    }
    if (!app.services.file_panels) return std::nullopt;
    FilePanel panel;
    panel.with_regions_title();
    const auto folder = app.services.file_panels->pick_folder(panel);
    if (!folder) return std::nullopt;
    auto written = export_regions(*app.doc, *folder, sampler);
    // The error text goes back as it is, without the "Export failed" prefix that export_selection
    // adds.
    if (!written) return written.error();
    app.set_status(fmt::format("Exported {} regions", *written));
    return std::nullopt;
}

std::optional<std::string> export_display_command(AppState& app) {
    if (!app.services.file_panels || !app.doc) return std::nullopt;
    FilePanel panel;
    panel.set_title("Export display").add_filter("PNG image", {"png"}).with_png_name();
    const auto path = app.services.file_panels->save_file(panel);
    if (!path) return std::nullopt;
    const std::uint64_t start = to_u64(app.view_start);
    // The sum is taken before truncation so that fractions carry: a start of 10.6 and a length of
    // 5.6 end at 16, not 15.
    const std::uint64_t end = to_u64(app.view_start + app.view_len);
    auto status = export_display_png(app.doc->channels, start, end, *path, app.dark_theme);
    if (!status) return status.error();
    app.set_status("Display exported");
    return std::nullopt;
}

}  // namespace dz
