// An in-memory system clipboard.
#pragma once
#include <optional>
#include <string>

#include "base/clipboard.h"

namespace dz {

// Reading gives no text until set_text() or the test fills `contents`; an empty string still
// counts as text.
class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> text() override { return contents; }
    void set_text(const std::string& text) override { contents = text; }

    std::optional<std::string> contents;
};

}  // namespace dz
