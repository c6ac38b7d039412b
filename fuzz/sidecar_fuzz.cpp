// Fuzz target: read_sidecar on an arbitrary sidecar file next to a decoded document. Whatever
// the bytes, the outcome is nothing, applied or a warning, and a document that was not applied
// is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_folder.h"
#include "prefs/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = dz::fuzz::private_folder("dz-sidecar-fuzz");
    const std::string audio = folder + "/take.wav";
    const std::string sidecar = folder + "/take.plx";
    if (FILE* f = std::fopen(sidecar.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    dz::Doc doc;
    doc.channels = {dz::Channel::zeros(100)};
    const dz::Doc before = doc;
    dz::SidecarResult result = dz::read_sidecar(audio, doc);
    if (result.kind != dz::SidecarResult::Kind::Applied && !(doc == before)) __builtin_trap();
    if (result.kind == dz::SidecarResult::Kind::Applied) {
        // An applied sidecar writes back to a text that reads again.
        dz::SampleFile again = dz::SampleFile::for_doc(doc, result.bpm, result.beats_per_bar);
        if (!dz::parse_sample_file(dz::sample_file_json(again))) __builtin_trap();
    }
    return 0;
}
