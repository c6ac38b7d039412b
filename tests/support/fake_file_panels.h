// Scripted file panels for tests: each shown panel is recorded and answered with the next
// scripted answer (a path, a cancel, or a choice made from the panel); with no answer left, a panel reports a cancel.
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "io/file_panels.h"

namespace dz {

class FakeFilePanels : public FilePanels {
public:
    struct Call {
        PanelKind kind;
        FilePanel panel;
    };

    // Queues the answer of the next panel.
    FakeFilePanels& answer(std::filesystem::path path) {
        answers_.emplace_back(std::move(path));
        return *this;
    }
    // Queues an answer made from the panel as it is shown (a name in the folder it offers, say).
    FakeFilePanels& answer_with(std::function<std::optional<std::filesystem::path>(const FilePanel&)> choose) {
        answers_.emplace_back(std::move(choose));
        return *this;
    }
    FakeFilePanels& cancel() {
        answers_.emplace_back(std::nullopt);
        return *this;
    }

    std::optional<std::filesystem::path> open_file(const FilePanel& panel) override {
        return take(PanelKind::OpenFile, panel);
    }
    std::optional<std::filesystem::path> save_file(const FilePanel& panel) override {
        return take(PanelKind::SaveFile, panel);
    }
    std::optional<std::filesystem::path> pick_folder(const FilePanel& panel) override {
        return take(PanelKind::PickFolder, panel);
    }

    const std::vector<Call>& calls() const { return calls_; }
    std::size_t pending_answers() const { return answers_.size(); }

private:
    std::optional<std::filesystem::path> take(PanelKind kind, const FilePanel& panel) {
        calls_.push_back(Call{kind, panel});
        if (answers_.empty()) return std::nullopt;
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        if (auto* choose = std::get_if<Chooser>(&answer)) return (*choose)(panel);
        return std::get<std::optional<std::filesystem::path>>(answer);
    }

    using Chooser = std::function<std::optional<std::filesystem::path>(const FilePanel&)>;
    std::deque<std::variant<std::optional<std::filesystem::path>, Chooser>> answers_;
    std::vector<Call> calls_;
};

}  // namespace dz
