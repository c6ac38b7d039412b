// Program entry: opens the main window and runs it until it closes.
//
// The application core (its creator and per-frame update) runs inside the shell through
// program_main.
#include <cstdio>
#include <string>
#include <vector>

#include "main/app_main.h"

int main(int argc, char** argv) {
    const dz::Status status = dz::program_main(std::vector<std::string>(argv, argv + argc));
    if (!status.ok()) {
        std::fprintf(stderr, "Error: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
