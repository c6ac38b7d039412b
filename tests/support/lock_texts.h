// What a save or an open says when another window held the project's lock all the while it waited,
// byte for byte.
#pragma once
#include <string_view>

namespace dz::test {

inline constexpr std::string_view kSaveRunningOpen =
    "A save of this project is running in another window: open it again once it has finished";
inline constexpr std::string_view kSaveRunningSave =
    "A save of this project is running in another window: save again once it has finished";
inline constexpr std::string_view kOpeningOpen =
    "This project is being opened in another window: open it again once it has opened";
inline constexpr std::string_view kOpeningSave =
    "This project is being opened in another window: save again once it has opened";

}  // namespace dz::test
