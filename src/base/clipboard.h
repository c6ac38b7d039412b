// Clipboard seam: the system clipboard for text. Main thread only.
#pragma once
#include <optional>
#include <string>

namespace dz {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

}  // namespace dz
