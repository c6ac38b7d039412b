// The program's main: builds the window options, starts the window shell with the application
// creator, and runs the per-frame update until the window closes.
//
// Main thread only.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"

namespace dz {

// Runs the program with its arguments (the program's path first). Success once the window has
// closed; the shell's error when it could not start.
Status program_main(std::vector<std::string> args);

}  // namespace dz
