// The memory one loaded file may take. Audio files are hostile input and a few hundred bytes of
// compressed silence can decode to gigabytes: a load whose samples would pass the budget is
// refused with kNotEnoughMemory instead of exhausting the machine (where the system would end
// the program rather than tell it).
//
// Any thread.
#pragma once
#include <cstdint>
#include <string_view>

namespace dz {

inline constexpr std::string_view kNotEnoughMemory = "There is not enough memory to load this file";

// The most bytes of 32-bit samples one load may produce: half the memory the machine can give
// this process (base/memory_budget.h), leaving room for edits, undo and the rest.
std::uint64_t load_memory_budget();

}  // namespace dz
