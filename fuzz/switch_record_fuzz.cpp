// Fuzz target: the record of a cut-off save's switch, which lies in a project folder that may
// come from someone else, read and settled from arbitrary bytes in a folder that holds what such
// a folder may ship: kept and temporary files under a token, a folder link and a file link to
// the user's files beside it, and a project file that is itself a link.
//
// The first byte of an input chooses the project file: a file, or a link to a file of the user's,
// to a project of the user's whose last save a crash cut off, or to another file in the folder.
// The rest is the record, in which "@0" to "@9" stand for the identities of files the target
// made (so a record can prove what a save's record would, or copy an identity of the user's),
// "@T" for the token those files carry, "@P" and "@O" for the project folder and the user's.
//
// Whatever the bytes: the read gives an error text, nothing, or only files below the project
// folder and the deciding temporary beside the file the project's own link leads to; the settle
// gives an error text or settles; and nothing outside the project folder changes but a temporary
// file of the project file itself, under a token, beside the file its link leads to (the
// project's own, which a cut-off save through the link leaves there), and that only where no
// record of another save lies beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/file_switch.h"
#include "fuzz_folder.h"
#include "project/project_file.h"
#include "support/file_identity.h"
#include "support/folder_contents.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef";

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string tokened(const std::string& name, std::string_view ending) {
    return name + "." + std::string(kToken) + std::string(ending);
}

bool lies_below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The user's folder: files beside which a crafted record may name temporary and kept files, and
// a project of theirs whose last save a crash cut off (its record, its temporary project file
// under the token, a take kept aside).
void make_outside(const fs::path& outside) {
    for (const std::string name : {"draft", "mix.wav"}) {
        write_file(outside / name, "mine: " + name);
        write_file(outside / (name + ".tmp"), "mine");
        write_file(outside / tokened(name, ".tmp"), "mine");
        write_file(outside / tokened(name, ".old"), "mine");
    }
    const fs::path other = outside / "Other";
    write_file(other / "Other.dezoruv", "my project, old");
    write_file(other / tokened("Other.dezoruv", ".tmp"), "my project, new");
    write_file(other / "Audio Files/Take 1.wav", "my take, new");
    write_file(other / tokened("Audio Files/Take 1.wav", ".old"), "my take, old");
    write_file(other / "Other.dezoruv.kept",
               "dezoruv switch record 3\n" + std::string(kToken) + "\ndeciding " +
                   dz::test::identity_text(other / tokened("Other.dezoruv", ".tmp")) + " " + tokened("Other.dezoruv", ".tmp") +
                   "\ninto Other.dezoruv\ntake " + dz::test::identity_text(other / tokened("Audio Files/Take 1.wav", ".old")) +
                   " " + dz::test::identity_text(other / "Audio Files/Take 1.wav") + " Audio Files/Take 1.wav\nend\n");
}

// The received project folder, its project file as the first byte chooses.
void make_project(const fs::path& project, const fs::path& outside, std::uint8_t form) {
    write_file(project / "P.dezoruv", "project");
    write_file(project / "Song.dezoruv", "song");
    for (const std::string name : {"P.dezoruv", "Song.dezoruv", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav"}) {
        if (!fs::exists(project / name)) write_file(project / name, "take");
        write_file(project / tokened(name, ".tmp"), "new " + name);
        write_file(project / tokened(name, ".old"), "old " + name);
        write_file(project / (name + ".tmp"), "earlier " + name);
    }
    std::error_code ec;
    fs::create_directory_symlink(outside, project / "link", ec);
    fs::create_symlink(outside / "mix.wav", project / "Audio Files/mix.wav", ec);
    const fs::path links[] = {{}, outside / "draft", outside / "Other/Other.dezoruv", "Song.dezoruv"};
    if (const fs::path& to = links[form % 4]; !to.empty()) {
        fs::remove(project / "P.dezoruv", ec);
        fs::create_symlink(to, project / "P.dezoruv", ec);
    }
}

std::string filled(std::string_view input, const fs::path& project, const fs::path& outside) {
    const fs::path files[] = {
        project / tokened("P.dezoruv", ".tmp"),
        project / "P.dezoruv",
        project / tokened("Audio Files/Take 1.wav", ".old"),
        project / "Audio Files/Take 1.wav",
        project / tokened("Audio Files/Take 1.wav", ".tmp"),
        outside / "draft.tmp",
        outside / tokened("draft", ".tmp"),
        outside / tokened("mix.wav", ".old"),
        outside / "mix.wav",
        outside / tokened("Other/Other.dezoruv", ".tmp"),
    };
    std::string text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '@' || i + 1 == input.size()) {
            text += input[i];
            continue;
        }
        const char what = input[++i];
        if (what >= '0' && what <= '9') {
            text += dz::test::identity_text(files[what - '0']);
        } else if (what == 'T') {
            text += kToken;
        } else if (what == 'P') {
            text += project.string();
        } else if (what == 'O') {
            text += outside.string();
        } else {
            text += '@';
            text += what;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path root = dz::fuzz::private_folder("dz-switch-record-fuzz");
    const fs::path project = root / "P";
    const fs::path outside = root / "outside";
    std::error_code ec;
    fs::remove_all(project, ec);
    fs::remove_all(outside, ec);
    make_outside(outside);
    make_project(project, outside, data[0]);
    auto before = dz::test::folder_contents(outside);

    auto place = dz::project_switch_place((project / "P.dezoruv").string());
    if (!place) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    write_file(place->record, filled(input, project, outside));

    auto found = dz::read_cut_off_switch(*place);
    if (!found && found.error().empty()) __builtin_trap();
    if (found && *found) {
        for (const auto& [target, kept] : (*found)->kept) {
            if (!lies_below(target, project) || kept.parent_path() != target.parent_path()) __builtin_trap();
        }
        for (const fs::path& temporary : (*found)->temporaries) {
            if (!lies_below(temporary, project) && temporary.parent_path() != place->deciding_target.parent_path())
                __builtin_trap();
        }
    }
    const dz::Status settled = dz::settle_switch(*place);
    if (!settled && settled.error().empty()) __builtin_trap();
    auto after = dz::test::folder_contents(outside);
    const fs::path beside = place->deciding_target.parent_path();
    if (place->through_link && lies_below(beside, outside) && !fs::exists(beside / place->record.filename())) {
        // The project file's own temporary files beside it.
        const std::string own = (beside / place->deciding_target.filename()).lexically_relative(outside).string();
        for (auto* files : {&before, &after}) {
            std::erase_if(*files, [&](const auto& entry) {
                const std::string& name = entry.first;
                return name.size() == own.size() + 1 + kToken.size() + 4 && name.starts_with(own + ".") &&
                       name.ends_with(".tmp");
            });
        }
    }
    if (after != before) __builtin_trap();
    return 0;
}
