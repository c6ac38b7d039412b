// Reads every embedded file by name and compares it with the file it was made from.
// Arguments: pairs of <name> <file>. Prints each mismatch and exits 1 when there is one.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "embedded.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s <name> <file>...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), {}};
        const auto blob = dz::assets::embedded(argv[i]);
        if (file.empty() || !std::ranges::equal(blob, file)) {
            std::printf("FAILED: \"%s\" holds %zu bytes, %s has %zu\n", argv[i], blob.size(), argv[i + 1],
                        file.size());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
