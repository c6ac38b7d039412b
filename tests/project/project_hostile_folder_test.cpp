// A project folder received from someone else (an archive, a shared folder) may hold a crafted
// record of a cut-off save, links to the user's folders and identities copied from the user's
// files by stat. Opening it and saving it touch nothing outside it: the user's folder beside it
// stays as it was, byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "project/project_file.h"
#include "project_test_util.h"
#include "support/file_identity.h"
#include "support/folder_contents.h"
#include "support/special_files.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using namespace project_test;
using test::identity_text;
namespace fs = std::filesystem;

constexpr std::string_view kToken = "5a5a5a5a5a5a5a5a";

// The user's folder ("home") and the received project ("P/P.dezoruv", with a folder link
// "P/link" to the user's folder shipped inside it).
struct Folders {
    fs::path home;
    fs::path project;
    std::string path;  // the project file as the user opens it
};

struct Crafted {
    const char* name;
    // Gives the record's text; may change the project folder first (the project file made a
    // link, say). "{home}", "{token}" and "{id <path>}" (the identity of a file, "{home}" and
    // "{project}" allowed in the path) are filled in.
    std::function<std::string(const Folders&)> record;
    // What the open does without a kept take shipped under the record's token (with one, it is
    // refused).
    enum class Open : std::uint8_t {
        AsItStands,    // the record goes alone and the project opens as its files stand
        Refused,       // nothing is touched and the open names the record
        NotAProject,   // the record goes alone, and the file the link ends at is no project
    } open;
};
using Open = Crafted::Open;

std::string filled(std::string text, const Folders& at) {
    const auto fill = [&](std::string& in, std::string_view word, const std::string& meaning) {
        for (std::size_t i; (i = in.find(word)) != std::string::npos;) in.replace(i, word.size(), meaning);
    };
    for (std::size_t i; (i = text.find("{id ")) != std::string::npos;) {
        std::size_t end = i + 1;
        for (int open = 1; open > 0; ++end) open += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
        std::string path = text.substr(i + 4, end - 1 - (i + 4));
        fill(path, "{home}", at.home.string());
        fill(path, "{project}", at.project.string());
        fill(path, "{token}", std::string(kToken));
        text.replace(i, end - i, identity_text(path));
    }
    fill(text, "{home}", at.home.string());
    fill(text, "{token}", std::string(kToken));
    return text;
}

// A take line that makes the stand matter: "Take 1.wav" of the project with a kept file under
// the token that the record proves by its own identity.
constexpr const char* kOwnTake = "take {id {project}/Audio Files/Take 1.wav.{token}.old} {id {project}/Audio Files/Take "
                                 "1.wav} Audio Files/Take 1.wav\n";

const Crafted kCrafted[] = {
    {"an earlier record naming a file of the user's by an absolute path, its identity copied",
     [](const Folders&) {
         return std::string("dezoruv switch record 2\n{token}\ndeciding {id {home}/draft.tmp} {home}/draft.tmp\n"
                            "into {home}/draft\n") +
                kOwnTake + "end\n";
     },
     Open::AsItStands},
    {"an earlier record naming the deciding temporary through a link inside the project",
     [](const Folders&) {
         return std::string("dezoruv switch record 2\n{token}\ndeciding {id {home}/draft.tmp} link/draft.tmp\n"
                            "into link/draft\n") +
                kOwnTake + "end\n";
     },
     Open::AsItStands},
    {"an earlier record with a take through that link, before the switch by the project's own temporary",
     [](const Folders& at) {
         write_text((at.project / "P.dezoruv.tmp").string(), "the project's own");
         return std::string("dezoruv switch record 2\n{token}\ndeciding {id {project}/P.dezoruv.tmp} P.dezoruv.tmp\n"
                            "into P.dezoruv\ntake 1 2 3 4 {id {home}/notes.tmp} link/notes\n") +
                kOwnTake + "end\n";
     },
     Open::AsItStands},
    {"a first-form record with a take through that link, before the switch",
     [](const Folders& at) {
         write_text((at.project / "P.dezoruv.tmp").string(), "the project's own");
         return std::string("dezoruv switch record 1\n{token}\nlink/mix.wav\nend\n");
     },
     Open::AsItStands},
    {"a first-form record with a take through that link, after the switch",
     [](const Folders&) { return std::string("dezoruv switch record 1\n{token}\nlink/mix.wav\nend\n"); },
     Open::AsItStands},
    // It proves the project's take is the file its save wrote, and names another project file:
    // refused, as a record of another file that cannot settle by its own.
    {"a record of today naming a file of the user's by an absolute path, with the token",
     [](const Folders&) {
         return std::string("dezoruv switch record 3\n{token}\ndeciding {id {home}/draft.{token}.tmp} "
                            "{home}/draft.{token}.tmp\ninto {home}/draft\n") +
                kOwnTake + "end\n";
     },
     Open::Refused},
    {"a record of today with a take through that link",
     [](const Folders&) {
         return std::string("dezoruv switch record 3\n{token}\ndeciding 1 2 3 4 P.dezoruv.{token}.tmp\ninto "
                            "P.dezoruv\ntake {id {home}/mix.wav.{token}.old} {id {home}/mix.wav} link/mix.wav\nend\n");
     },
     Open::Refused},
    {"a guessed identity and a name that leaves the folder",
     [](const Folders&) {
         return std::string("dezoruv switch record 2\n{token}\ndeciding 1 2 3 4 P.dezoruv.tmp\ninto P.dezoruv\n"
                            "take 1 2 3 4 5 6 7 8 ../home/mix.wav\nend\n");
     },
     Open::AsItStands},
    {"the project file a link to a file of the user's, an earlier record naming its temporary neighbour",
     [](const Folders& at) {
         fs::remove(at.path);
         fs::create_symlink(at.home / "draft", at.path);
         return std::string("dezoruv switch record 2\n{token}\ndeciding {id {home}/draft.tmp} {home}/draft.tmp\n"
                            "into {home}/draft\n") +
                kOwnTake + "end\n";
     },
     Open::NotAProject},
    {"the project file a link to a project of the user's, a record copying the token of its cut-off save",
     [](const Folders& at) {
         fs::remove(at.path);
         fs::create_symlink(at.home / "Other/Other.dezoruv", at.path);
         return std::string("dezoruv switch record 3\n{token}\ndeciding {id {home}/Other/Other.dezoruv.{token}.tmp} "
                            "{home}/Other/Other.dezoruv.{token}.tmp\ninto {home}/Other/Other.dezoruv\n") +
                kOwnTake + "end\n";
     },
     Open::Refused},
};

// The user's files: a draft with its temporary neighbours, notes being written, a mix with a
// file that looks kept under the record's token, and a project of their own whose last save a
// crash cut off (its record, its temporary project file under the token, a take kept aside).
void make_home(const fs::path& home) {
    write_text((home / "draft").string(), "my draft");
    write_text((home / "draft.tmp").string(), "my draft, being written");
    write_text((home / ("draft." + std::string(kToken) + ".tmp")).string(), "my draft, by its token");
    write_text((home / ("draft." + std::string(kToken) + ".old")).string(), "my old draft");
    write_text((home / "notes.tmp").string(), "my notes, being written");
    write_text((home / "mix.wav").string(), "my mix");
    write_text((home / ("mix.wav." + std::string(kToken) + ".old")).string(), "my older mix");
    const fs::path other = home / "Other";
    write_text((other / "Other.dezoruv").string(), "my project, old");
    write_text((other / ("Other.dezoruv." + std::string(kToken) + ".tmp")).string(), "my project, new");
    write_text((other / "Audio Files/Take 1.wav").string(), "my take, new");
    write_text((other / ("Audio Files/Take 1.wav." + std::string(kToken) + ".old")).string(), "my take, old");
    write_text((other / "Other.dezoruv.kept").string(),
               "dezoruv switch record 3\n" + std::string(kToken) + "\ndeciding " +
                   identity_text(other / ("Other.dezoruv." + std::string(kToken) + ".tmp")) + " Other.dezoruv." +
                   std::string(kToken) + ".tmp\ninto Other.dezoruv\ntake " +
                   identity_text(other / ("Audio Files/Take 1.wav." + std::string(kToken) + ".old")) + " " +
                   identity_text(other / "Audio Files/Take 1.wav") + " Audio Files/Take 1.wav\nend\n");
}

// Each crafted record is opened twice: as the table says, and with a kept take under its token
// shipped beside "Take 1.wav", which nothing there proves the save kept aside (or whose record is
// no record): then every one is refused, nothing is touched, and the message says how to bring
// the project back.
TEST(ProjectHostileFolder, ACraftedRecordTouchesNothingOutsideTheProject) {
    for (const Crafted& c : kCrafted) {
        for (const bool shipped_kept : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shipped_kept ? ", a kept take shipped under its token" : ""));
            TempDir dir;
            Folders at{dir / "home", dir / "P", dir / "P/P.dezoruv"};
            make_home(at.home);
            const auto one = audio_doc(1, 300);
            const auto two = audio_doc(2, 200);
            ProjectWrite w;
            w.path = at.path;
            w.takes = {{1, one.get()}, {2, two.get()}};
            ASSERT_TRUE(write_project_files(w));
            fs::create_directory_symlink(at.home, at.project / "link");
            // A kept take under the token, that the record proves as its own by identity.
            const fs::path shipped = at.project / ("Audio Files/Take 1.wav." + std::string(kToken) + ".old");
            write_text(shipped.string(), "shipped");
            const std::string record = filled(c.record(at), at);
            if (!shipped_kept) fs::remove(shipped);
            const fs::path record_path =
                at.project / (fs::is_symlink(at.path)
                                  ? fs::path(fs::read_symlink(at.path)).replace_extension("dezoruv.kept").filename()
                                  : fs::path("P.dezoruv.kept"));
            write_text(record_path.string(), record);
            const auto home = test::folder_contents(at.home);
            const auto project = test::folder_contents(at.project);

            // Opened as the open command does: the cut-off save settled (or left, and what it left
            // read), then the project file and the takes read.
            auto loaded = open_project_files(at.path, std::uint64_t{1} << 30);
            const Open open = shipped_kept ? Open::Refused : c.open;
            if (open == Open::Refused) {
                ASSERT_FALSE(loaded);
                EXPECT_TRUE(loaded.error().starts_with("A save cut off by a crash ")) << loaded.error();
                EXPECT_NE(loaded.error().find(" into the folder \"" + (at.project / "Recovered after a crash").string() +
                                              "\" (made where it is missing), where no save removes them; "),
                          std::string::npos)
                    << loaded.error();
                EXPECT_EQ(test::folder_contents(at.project), project);
            } else {
                EXPECT_FALSE(loaded.ok() && fs::exists(fs::symlink_status(record_path)));
                EXPECT_FALSE(!loaded.ok() && loaded.error().starts_with("A save cut off by a crash ")) << loaded.error();
                EXPECT_EQ(loaded.ok(), open == Open::AsItStands) << (loaded.ok() ? "" : loaded.error());
            }
            EXPECT_EQ(test::changed_names(home, test::folder_contents(at.home)), std::set<std::string>{});
            if (open != Open::AsItStands) continue;

            // Saved again from the window that opened it.
            const Status saved = write_project_files(w);
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(test::changed_names(home, test::folder_contents(at.home)), std::set<std::string>{});
        }
    }
}

// A received project whose file is a link to the user's own project file, with a crafted record
// of today's form that names, content and all, the temporary project file the user's own save
// (cut off before its record) left beside that file. The open settles the project's own takes as
// the record says, and changes nothing beside the user's file: that temporary file is the user's
// to settle, and stays for their next save.
TEST(ProjectHostileFolder, AnOpenChangesNothingBesideTheFileItsLinkLeadsTo) {
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const auto mine = audio_doc(1, 100);
    ProjectWrite own;
    own.path = (home / "Mine/Mine.dezoruv").string();
    own.takes = {{1, mine.get()}};
    ASSERT_TRUE(write_project_files(own));
    const fs::path temporary = home / ("Mine/Mine.dezoruv." + std::string(kToken) + ".tmp");
    write_text(temporary.string(), "my project, being saved");

    const auto one = audio_doc(1, 300);
    ProjectWrite w;
    w.path = dir / "P/P.dezoruv";
    w.takes = {{1, one.get()}};
    ASSERT_TRUE(write_project_files(w));
    fs::remove(w.path);
    fs::create_symlink(home / "Mine/Mine.dezoruv", w.path);
    const fs::path take = dir / "P/Audio Files/Take 1.wav";
    const fs::path kept = dir / ("P/Audio Files/Take 1.wav." + std::string(kToken) + ".old");
    fs::copy_file(take, kept);
    write_text(dir / "P/Mine.dezoruv.kept",
               "dezoruv switch record 6\n" + std::string(kToken) + "\ndeciding " + test::file_text(temporary) + " " +
                   temporary.string() + "\ninto " + (home / "Mine/Mine.dezoruv").string() + "\nwas " +
                   test::file_text(home / "Mine/Mine.dezoruv") + "\ntake " + test::entry_text(kept) + " " +
                   test::file_text(take) + " Audio Files/Take 1.wav\nend\n");
    const auto home_before = test::folder_contents(home);

    auto opened = open_project_files(w.path, std::uint64_t{1} << 32);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(test::changed_names(home_before, test::folder_contents(home)), std::set<std::string>{});
    EXPECT_EQ(names_in(dir / "P"), (std::vector<std::string>{"Audio Files", "P.dezoruv"}));
    EXPECT_EQ(names_in(dir / "P/Audio Files"), std::vector<std::string>{"Take 1.wav"});
}

// A folder the user made a link inside the project (the takes on another disk) is not gone
// through by a settle, which says so, nor written through by a save.
TEST(ProjectHostileFolder, ALinkedTakesFolderIsNeitherSettledNorWrittenThrough) {
    TempDir dir;
    const std::string path = dir / "P/P.dezoruv";
    const auto one = audio_doc(1, 300);
    ProjectWrite w;
    w.path = path;
    w.takes = {{1, one.get()}};
    ASSERT_TRUE(write_project_files(w));
    fs::rename(dir / "P/Audio Files", dir / "Disk");
    fs::create_directory_symlink(dir / "Disk", dir / "P/Audio Files");
    write_text(dir / ("Disk/Take 1.wav." + std::string(kToken) + ".old"), "kept aside");
    write_text(dir / "P/P.dezoruv.kept",
               "dezoruv switch record 3\n" + std::string(kToken) + "\ndeciding 1 2 3 4 P.dezoruv." +
                   std::string(kToken) + ".tmp\ninto P.dezoruv\ntake " +
                   identity_text(dir / ("Disk/Take 1.wav." + std::string(kToken) + ".old")) + " " +
                   identity_text(dir / "Disk/Take 1.wav") + " Audio Files/Take 1.wav\nend\n");
    const auto disk = test::folder_contents(dir / "Disk");

    const Status settled = settle_project_switch(path);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), "A save cut off by a crash can be neither finished nor undone: its record " +
                                   (dir / "P/P.dezoruv.kept") + " names " + (dir / "P/Audio Files/Take 1.wav") +
                                   ", which lies behind the link " + (dir / "P/Audio Files") +
                                   ". Nothing was changed. The project opens once " + (dir / "P/Audio Files") +
                                   " is a folder again, or once " + (dir / "P/P.dezoruv.kept") +
                                   " is deleted and every file whose name ends in \"." + std::string(kToken) +
                                   ".old\" is moved into the folder \"" + (dir / "P/Recovered after a crash") +
                                   "\" (made where it is missing), where no save removes them; it then opens as its "
                                   "files stand, whichever save "
                                   "each take is from (the files ending in \".old\" hold the takes that save replaced; "
                                   "the takes it wrote stay under names ending in \"." + std::string(kToken) +
                                   ".tmp\" until the next save moves them into that folder: rename one to its take's "
                                   "name to open the project with it)");
    fs::remove(dir / "P/P.dezoruv.kept");
    const Status saved = write_project_files(w);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              (dir / "P/Audio Files") + " is a link; the takes are saved only in a folder of the project itself. Put the "
                                        "folder itself in place of the link, or save with Package project as… into a "
                                        "new folder");
    EXPECT_EQ(test::folder_contents(dir / "Disk"), disk);
}

// Under the name a save keeps its record, anything but a regular file is no record: not read as
// one, not removed as none (a link, a FIFO, a socket or a folder a stranger put there), and neither
// is a file that holds something else than a record or the start of one (a record a crash cut off
// while it was written goes). The open and the save are refused with a message that names it and
// says what to do, and it stays as it is until the user moves it away.
TEST(ProjectHostileFolder, AnythingButAFileUnderTheRecordsNameIsLeftAndNamed) {
    const struct {
        const char* kind;
        void (*make)(const fs::path& at, const fs::path& home);
    } cases[] = {
        {"a link", [](const fs::path& at, const fs::path& home) { fs::create_symlink(home / "draft", at); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a socket", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_socket(at)); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"a file, not a record,", [](const fs::path& at, const fs::path&) { write_text(at.string(), "my notes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        const fs::path home = dir / "home";
        write_text((home / "draft").string(), "my draft");
        const std::string path = dir / "P/P.dezoruv";
        const auto one = audio_doc(1, 300);
        ProjectWrite w;
        w.path = path;
        w.takes = {{1, one.get()}};
        ASSERT_TRUE(write_project_files(w));
        const fs::path record = dir / "P/P.dezoruv.kept";
        c.make(record, home);
        const fs::file_type planted = fs::symlink_status(record).type();
        const auto home_before = test::folder_contents(home);
        const std::string refusal = record.string() + " is " + c.kind +
                                    " where a save keeps its record. It was left as it is: move it away, then open "
                                    "or save the project again";

        auto opened = open_project_files(path, std::uint64_t{1} << 32);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), refusal);
        const Status saved = write_project_files(w);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), refusal);
        EXPECT_EQ(fs::symlink_status(record).type(), planted);
        EXPECT_EQ(test::folder_contents(home), home_before);
        EXPECT_EQ(names_in(dir / "P/Audio Files"), std::vector<std::string>{"Take 1.wav"});

        fs::remove(record);
        ASSERT_TRUE(open_project_files(path, std::uint64_t{1} << 32));
        ASSERT_TRUE(write_project_files(w));
        EXPECT_EQ(names_in(dir / "P"), (std::vector<std::string>{"Audio Files", "P.dezoruv"}));
    }
}

// The bytes this process has read so far ("rchar" of /proc/self/io).
// Makes `file` a file of holes alone, as large as its file system lets it be up to 16 TiB; its size.
std::uint64_t make_sparse(const fs::path& file) {
    std::ofstream(file).flush();
    for (std::uint64_t size = std::uint64_t{16} << 40; size >= (std::uint64_t{1} << 30); size /= 2) {
        std::error_code ec;
        fs::resize_file(file, size, ec);
        if (!ec) return size;
    }
    return 0;
}

// A crafted record gives a take's file the size of a file of holes shipped under the take's
// temporary name, or under its own name: a settle reads a file only as a save writes one, with no
// holes, so the open costs a read of the bytes shipped and no more, and it opens as the files
// prove (the old version, whole) or refuses, changing nothing.
TEST(ProjectHostileFolder, AFileOfHolesIsNeverRead) {
    for (const bool under_its_own_name : {false, true}) {
        SCOPED_TRACE(under_its_own_name ? "under the take's own name" : "under its temporary name");
        test::TempFolder dir{"dz-sparse", test::TempFolder::On::Tmpfs};
        ASSERT_FALSE(dir.path().empty());
        const fs::path project = dir.path() / "P";
        const auto one = audio_doc(1, 300);
        ProjectWrite w;
        w.path = (project / "P.dezoruv").string();
        w.takes = {{1, one.get()}};
        ASSERT_TRUE(write_project_files(w));
        const fs::path take = project / "Audio Files/Take 1.wav";
        const std::string old_take = test::entry_text(take);
        const fs::path holes = under_its_own_name ? take : fs::path(take.string() + "." + std::string(kToken) + ".tmp");
        const std::uint64_t size = make_sparse(holes);
        ASSERT_GT(size, 0u);
        write_text((project / "P.dezoruv.kept").string(),
                   "dezoruv switch record 6\n" + std::string(kToken) + "\ndeciding 5 " + std::string(32, '0') +
                       " 0 0 0 0 P.dezoruv." + std::string(kToken) + ".tmp\ninto P.dezoruv\nwas " +
                       test::file_text(project / "P.dezoruv") + "\ntake " + old_take + " " + std::to_string(size) +
                       " " + std::string(32, '0') + " 0 0 0 0 Audio Files/Take 1.wav\nend\n");
        // What the folders hold, by name, kind and size (the file of holes is not read here either).
        const auto listing = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::recursive_directory_iterator(project)) {
                names.insert(entry.path().string() + " " + test::entry_text(entry.path()));
            }
            return names;
        };
        const auto before = listing();
        const std::uint64_t read_before = bytes_read();
        auto opened = open_project_files(w.path, std::uint64_t{1} << 30);
        const std::uint64_t read = bytes_read() - read_before;
        EXPECT_LT(read, std::uint64_t{1} << 20);
        if (under_its_own_name) {
            // Neither version is whole: the take in place is no file of the save.
            ASSERT_FALSE(opened);
            EXPECT_TRUE(opened.error().starts_with("A save cut off by a crash")) << opened.error();
            EXPECT_EQ(listing(), before);
        } else {
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(samples_of(opened->doc), samples_of(*one));
            EXPECT_TRUE(fs::exists(holes));  // not the save's new take: it stays
        }
    }
}

}  // namespace
}  // namespace dz
