// Fuzz target: the records of cut-off saves that a project folder from someone else may hold,
// read, settled and opened from arbitrary bytes, in a folder that holds what such a folder may
// ship: kept and temporary files under two tokens, a kept link, FIFOs under temporary names, a
// take made where nothing was, a folder link and a file link to the user's files, a project file
// that is itself a link, and records under the fixed name, under another name ending in
// ".dezoruv.kept" (a project file renamed since its save was cut off), or both, in the project
// folder, in "Audio Files" (where a save writes a copy of its record), or in both. Or, in place of
// the fixed files of the save's own names, a real save of three takes over two (after a save
// before it that finished, or as the project's first save), cut off at any of its steps and
// copied as sync and backup tools copy: the project folder and "Audio Files" at two moments, some
// files left out, some as the save before the last left them, some torn, one edited in place, a
// duplicate of the project file beside them (switch_record_model.h makes it).
//
// Index of this file:
// [SECTION] The user's folder
// [SECTION] The project folder
// [SECTION] What a folder holds, and what the records prove
// [SECTION] Names
// [SECTION] Whether each change is the save's
// [SECTION] The rule: one whole version, the one the rule chooses
// [SECTION] The read
// [SECTION] What a settle did: its plan, what it set aside, and nothing lost
// [SECTION] The read, the settle and the open, checked
// [SECTION] Real saves: run to their end, or cut off and copied
// [SECTION] The input, and what runs
//
// The first byte of an input chooses:
// - bits 0-1, the project file: a file, or a link to a file of the user's, to a project of the
//   user's whose last save a crash cut off, or to another project file in the folder;
// - bits 2-3, where the record lies in the project folder: under the fixed name (where a save of
//   "P.dezoruv" writes it: "P.dezoruv.kept", or named after the file its link ends at), under
//   "Old.dezoruv.kept", under both, or under "Old.dezoruv.kept" with something other than a file
//   under the fixed name of the project file opened;
// - bits 4-6, that entry: a link to a file of the user's, a link to the user's own record, a
//   link to the record under the other name, a link to nothing, a FIFO, a socket, a folder, or a
//   link to the user's folder; with no such entry, bit 4 puts a record of a save of the user's
//   under another name ("Notes.dezoruv.kept") beside their "draft", bearing the token of the
//   files there;
// - bit 7, what runs: the read, the settle, then the read and an open; or the read and an open
//   alone.
// The rest is the records' text, up to the last "@!" if there is one; the bytes after it hold
// further choices (without them, all clear). The first of them, `more`:
// - bit 0, a record in "Audio Files" under the fixed name; bit 1, one there under
//   "Old.dezoruv.kept";
// - bit 2, no record in the project folder: the record lies in "Audio Files" alone, as when the
//   project file and its takes were moved without it;
// - bit 3, with entries kept aside under the token beside the project files
//   ("P.dezoruv.<T>.old", "Song.dezoruv.<T>.old");
// - bit 4, with the files of a save under the other token (its temporary project file, and a
//   temporary and a kept "Take 1.wav");
// - bit 5, with "Take 2.wav" kept aside, and a link kept aside in "Take 4.wav"'s place, with the
//   new file of "Take 4.wav" under its temporary name;
// - bit 6, the project folder copied once the records are written: every file, link and FIFO in
//   it made anew with the same bytes and times, as a copy, an unpacked archive or a restored
//   backup leaves it (the contents the records give still match, the identities no longer);
// - bit 7, the project file's temporary file "P.dezoruv.<T>.tmp" gone once the records are
//   written (left behind by a move).
// A second byte after "@!" models a save (below); without it there is none. It gives the moments
// the copy takes each folder at: bits 0-3 the project folder's own entries (the project file, its
// temporary file, the record beside it), bits 4-7 those of "Audio Files" (the takes, theirs, the
// record's copy). A third byte gives the save's shape: bits 0-2, n, make the save fail after its
// moment 4 + n and undo itself (n from 1 to 5, a larger n is 5; 0, it runs to its end); bits 3-4 its
// contents: 0 three takes over two of other sizes, 1 of the same sizes with other samples, 2 the
// same takes (their bytes) under another project file, 3 the same project file over other takes
// of the same sizes; bits 5-6 its history: 0 one save over the old version, 1 two saves, the
// first of which (from the version before, "V0", to the old version) finished, 2 or 3 the
// project's first save (no project file and no takes before it: "was none", every take "made",
// and the contents' old version never written); bit 7, the record written in the fifth form
// (each old take by its kind, size and identity alone, no checksum). The fourth and fifth bytes
// (the fourth the low one): bits 0-9 a mask of the save's entries the copy leaves out: bit 0
// "P.dezoruv", 1 "P.dezoruv.<T>.tmp", 2 "Take 1.wav", 3 its ".<T>.tmp", 4 its ".<T>.old", 5
// "Take 2.wav", 6 its ".<T>.tmp", 7 its ".<T>.old", 8 "Take 3.wav", 9 its ".<T>.tmp" (the takes
// in "Audio Files"); with two saves, bits 10-12 the files the copy took before the first save
// replaced them, so that they hold V0's bytes, of the sizes of the old version's (a new file,
// made where nothing is too): 10 "P.dezoruv", 11 "Take 1.wav", 12 "Take 2.wav"; bits 13-14
// "A copy.dezoruv", a duplicate of the project file sharing "Audio Files": 0 none, 1 made before
// the save (the old project file's bytes; none before a first save) and the project opened as
// it, 2 made after the crash (the bytes "P.dezoruv" holds at its moment, before the mask; none
// where no file is there) and opened as it, 3 made before the save and the project opened as
// "P.dezoruv"; bit 15, the edit below gives the file a modification time of its own. The
// sixth and seventh bytes (the sixth the low one): bits 0-9 the save's entries torn, in the mask's
// order, and bit 10 "A copy.dezoruv": each regular file there becomes a new file of its size, once
// the copy is made; bit 11, all holes (else all zeros); bits 12-13 the folder a settle sets aside
// in, "Recovered after a crash": 0 not there, 1 a folder holding a file an earlier settle set aside
// there, 2 a link to the user's folder, 3 a file; bit 14, the edit below writes the other
// version's bytes; bit 15, where that folder is a folder or not there, it holds the folders a
// settle would make for a record of "P.dezoruv" in each of the next three seconds ("P <date>
// <time>", each holding a file), as an earlier settle in the same second leaves them (a settle
// then makes "P <date> <time> 2").
// With a modelled save, the eighth byte edits one of its files in place, as a tool that rewrites a
// file in place does: bits 0-3 which, 0 none, n the entry of the mask's bit (n - 1) mod 10; bits
// 4-7 when, 0 after the crash (once the copy is made and its files torn, just before the read), n
// after the save's moment n + 2 (3 to 17; past the last, the last), in the folder that holds that
// name, when the copy takes it at that moment or later (so the record's identity and checksum
// predate it). The regular file under that name then, when it holds anything, is rewritten in the
// same inode with other bytes of its size: its last byte changed (a line's end to a space and
// back, else its lowest bit: a project file stays JSON, a take a WAV file), or with bit 14 of the
// sixth and seventh bytes the bytes of the other version's file of its target where they are of
// its size; its modification time is then set back to what it was (as `touch -r` or an editor
// that keeps a file's date: the identity a record gives still matches a file with other bytes), or
// with bit 15 of the fourth and fifth bytes it gets a new one of its own. The ninth byte, bits 0-1:
// the byte that edit changes, 0 the last, 1 the first of the second 64 KiB piece a settle compares
// two files in (the last in a file of one piece), 2 or 3 none (the file rewritten with its own
// bytes, so that it differs from what the record gives not at all); bit 2, what this process
// remembers of the files it read or wrote sees their times as a file system of hour-long ticks
// keeps them (set_coarse_times_for_tests), so that every change the input makes falls in one tick.
// The tenth byte on: up to two rounds of real saves of the project file as it was opened
// (switch_record_saves.h), three bytes each, run once the read, the settle and the open are
// checked, where the project file is a file. A round's first byte: bits 0-1, what the save writes:
// 0 nothing (no round from here on), 1 three takes of sizes no version has, 2 three takes of the
// old version's sizes, 3 two takes; bits 2-3, an edit in place first of "Take 1.wav" ("Take 2.wav"
// with bit 5), as another tool makes it after this process read the take (the open) or wrote it
// (the save before): 0 none, 1 with its date kept, 2 its date set back a day, 3 a date of its own;
// bit 4, the byte it changes: the last, else the first of the second piece; bit 6, the temporary
// files saves cut off before their record left, put there first (a whole project file and take 1,
// an empty take 2, and a whole take 3 of a second such save); bit 7, a first save: the project file
// and the takes taken away first. Its second and third bytes: the durable steps of the save (the
// first is 1; its settle and its sweep of what saves cut off left count too) after which a copy of
// the project folder's own entries and one of "Audio Files" are taken (0, before its first; past
// its last, at its end), as a sync tool copies a folder while a save runs: the copy then stands for
// the project folder, as a crash after it would leave it, copied. Both 0: no copy.
// The sixteenth and seventeenth bytes: another window, as another process, acting once while a
// round's save runs (one that is not copied). The first: bits 0-1, what it does, 0 nothing, 1 an open
// of the project (it opened the project before the save too), 2 or 3 a save of a version of its own
// (two takes); bit 2, in which round. The second, the durable step of the save after which it acts
// (0 and 1 both the first; past the last, it never does). It waits for no lock.
// The eighteenth byte: another window, as another process, opening the project once while the open
// settles what a crash left (where the read and the open run alone, bit 7 of the first byte), after
// the durable step of that settle it gives (0: never; past the last, it never does). It waits for no
// lock either.
// "@/" separates the texts: the record under the fixed name in the project folder, the one under
// "Old.dezoruv.kept" there (without it, the same as the first), the one under the fixed name in
// "Audio Files" (without it, the same as the first) and the one under "Old.dezoruv.kept" there
// (without it, the same as the second). In them:
// - "@0" to "@9" and "@a" to "@s" stand for the identities of files the target made (so a record
//   can prove what a save's record would, or copy an identity of the user's; one of a file the
//   choices leave out is "0 0 0 0");
// - "@C" and one of those characters for that file's content ("<size> <checksum>"), "@F" and one
//   for its content and identity (how today's form names a file the save wrote), "@E" and one for
//   its kind, size, checksum and identity (how today's form names an entry the save kept aside:
//   "none" for a FIFO, a socket, or a file with holes), "@K" and one for its kind, size and
//   identity (how the fifth form names it);
// - "@T" and "@U" for the tokens those files carry, "@P" and "@O" for the project folder and the
//   user's;
// - "@S" for the record the modelled save writes, whole, as it writes it (without a modelled save
//   it stays as it is).
//
// The modelled save, under the token "@T". Its old version is "P.dezoruv", which names two takes,
// and "Audio Files/Take 1.wav" and "Take 2.wav"; its new version "P.dezoruv", which names three,
// and the three takes, "Take 3.wav" made where nothing was (a first save makes all three, and
// has no old version). The project files are what the writer renders and the takes float WAV
// files, so that an open of a whole version reads them; every take spans two whole pieces of those
// a settle compares files in and a part of a third (switch_record_model.h, take_bytes). Its
// moments, each one step after the one before, as the save takes them:
//   0 before the save; 1 its temporary files ("<name>.<T>.tmp") made, empty; 2 written; 3 its
//   record beside the project file; 4 the record's copy in "Audio Files"; 5 "Take 1.wav" kept
//   aside as "Take 1.wav.<T>.old"; 6 its new file in place; 7 and 8 the same for "Take 2.wav";
//   9 "Take 3.wav" in place; then, running to its end, 10 the switch (the new project file in
//   place), 11 and 12 the kept takes removed, 13 the record's copy removed, 14 the record removed
//   (the new version alone); or, failing after moment 4 + n, one moment for each take it undoes,
//   the last first (a made take removed, a kept one renamed back over its target), then the
//   record's copy removed, the record removed, and the temporary files left removed (the old
//   version alone). A first save keeps nothing aside: its moments 5, 7, 11 and 12 change nothing,
//   and undone, it removes each take it put in place. A moment past the last is the last.
// Every file is made first (the old ones, then the temporary files written), the record's text is
// taken from them as the save writes it ("@S"), then each folder is brought to its moment (with
// the edit made between two of its moments), the duplicate made after the crash, the mask applied
// and the files of V0 put in place; the records are written, the folder copied (`more`), then the
// files torn (each torn file and each of V0 is a new file, its identity no file's the record
// gives), and then the edit made after the crash. Every file the target writes bytes to has a
// modification time of its own (one of holes, the time it was cut to its size; an edited file,
// unless its time is set back), so that no identity matches another file's by chance.
// So, unless `more` copies the folder or a file is torn, V0's or edited without its time kept,
// every identity the record gives still holds: an edited file whose time is set back keeps its
// identity with other bytes.
// With a modelled save, the records under the fixed name are written only where their folder's
// moment holds them (in the project folder from moment 3 until 14, in "Audio Files" from 4 until
// 13; `more` can still leave either out), and the save's names (the project file and the three
// takes, with their temporary and kept names) are the model's alone: the fixed files the folder
// holds under them otherwise are not made, nor "Take 2.wav" kept aside by bit 5 of `more`.
//
// Whatever the bytes:
// - the read gives an error text, or records in the project folder or in "Audio Files", each
//   with its stand, a record of today's form or the fifth never unproven (it settles or is
//   refused); the renames it plans take an entry that is there, under a name with a token
//   ("<x>.<token>.tmp" or "<x>.<token>.old") directly in the project folder or in "Audio Files",
//   to x in the same folder or to the file the project's path leads to; the removals it plans
//   name entries there that are there; what it sets aside is an entry there that is there, under
//   a plain relative path (no "..");
// - the settle and the open give an error text or succeed; anything but a regular file under the
//   fixed name of the project file opened is refused and left as it is; kept entries whose token
//   no record in the project folder or "Audio Files" bears refuse the settle and the open, and the
//   settle's message names entries kept aside; a read that sets anything aside where
//   "Recovered after a crash" is something other than a folder is refused;
// - nothing outside the project folder changes at all: the user's folder byte for byte, with
//   every kind and identity, and the folder that holds both;
// - the read changes nothing, and a settle or an open whose read (just before it) is refused
//   changes nothing (an open never removes what saves cut off before their record left);
// - a settle or an open whose read succeeds does what the read planned and nothing else: each
//   entry it sets aside is gone from its name and lies, as it was (kind, bytes, identity), in
//   "Recovered after a crash/<F>/<its path>", where F is a new folder for its record, named
//   "<stem> <YYYY-MM-DD> <HH.MM.SS>" with " <n>" after it where that was taken (the stem of the
//   save's own deciding file, the one the record names in "into": a duplicate opened in its place
//   has another; of the file the project's path leads to for a record of the first form, which
//   names none), one for each record that sets anything aside and no other (a planned removal that
//   found its file not to be a copy set it aside there, as it was, under the name the plan gives it
//   in `removed_aside`);
//   the settle reports those folders in the order of the plan (an open that succeeds too), and
//   each file set aside as a durable step where it lies now; the target of every planned rename
//   holds what its source held, and held nothing before unless that went first (set aside or
//   renamed on); every planned removal is gone from its name; every other entry is as it was, records aside
//   (they go), and nothing new is there but the renames' targets, what is set aside and the
//   folders that hold it; and after it no entry kept aside under a token is left in the project
//   folder or in "Audio Files";
// - nothing is lost: every regular file of the project folder that held anything before the
//   settle (records aside) and is not as it was after it has its bytes held by a regular file below
//   the project folder after it; and each removal the read planned, whatever the record's form, is
//   of an empty regular file under a temporary name, or of an entry whose kind and bytes (or link
//   text) stand after it in its own target's place (its name without ".<token>.tmp" or
//   ".<token>.old"), or, for a temporary file, in the place of the file the project's path leads
//   to, or in a file the same settle set aside (itself, where it was set aside). Both sides are the bytes read from the files
//   before and after the settle, never what a record gives: a file edited in place with its time
//   set back, which a record's identity still names, counts by what it holds;
// - inside the project folder, an entry goes or changes only when it is provably the save's: a
//   record or a copy of it (a regular file directly in the project folder or in "Audio Files"),
//   an entry whose identity a record gives, a regular file without holes whose content (size and
//   checksum) a record gives, a link whose text's checksum a record of today's form gives, an
//   entry directly in the project folder or in "Audio Files" whose kind and size a record of
//   today's form or the fifth gives (claimed: it may be set aside), an entry kept aside under a
//   token of a record of the first form under the fixed name, an empty regular file under a
//   temporary name with the token of a record of today's or the fifth, fourth or third form; a
//   target gets back its kept entry (a token in the name) only when a record proves it (its
//   identity, its content or link text, or a FIFO, socket or device of the kind and size a record
//   of the token gives; or a record of the first form under the fixed name, by its token alone),
//   over nothing, over what went elsewhere, or over the save's own new file (a regular file whose
//   identity or content a record gives); a target, or the file the project's path leads to, gets
//   a temporary file of its folder (a token in the name) whose identity or content a record gives
//   over nothing, over what went elsewhere, or over what a record proves or claims; an entry
//   new in "Recovered after a crash" is a folder, or one that lay elsewhere before and is no
//   longer there as it was;
// - and the rule a settle holds: after every settle and open whose read succeeds, either every
//   entry of the project folder is as it was (kind, bytes, identity), or each record checked below
//   stands as one whole version, the one the rule chooses. A record is checked when it is a text
//   the input wrote that lay there as written just before, parses as today's form or the fifth
//   (strictly: single spaces, numbers of digits alone, a checksum of 32 lower-case digits, "none"
//   or a checksum for an old entry in today's form; a text the settle may read otherwise is left
//   out) and names its deciding file and targets by relative names directly in the project folder
//   or in "Audio Files", and its deciding file D, as the settle takes it, lies there too: D is the
//   file the project's path leads to when the record names that file (its name in "into", or the
//   end of the path's link), or when the record's own ("into") is not there and that file holds
//   the record's new or old deciding file; else the name in "into" (records naming it by an
//   absolute path are not checked). A regular file holds a file the record gives when it has its
//   size and either its identity (device, inode, modification time) or its checksum, without
//   holes. A take's old entry is proven by an entry of the kind and size the record gives with the
//   identity it gives, or with its checksum (a file's bytes without holes, a link's text), or as a
//   FIFO, socket or device; of that kind and size without a checksum (the fifth form, or "none")
//   it is only claimed, and proves nothing. The files the record names stand as one version:
//   - the new one: D holds the "deciding" file, and every "take" and "made" target its new file;
//   - or the old one: D holds the "was" file ("was none" has no old version), every "take"
//     target holds its old entry, proven, and no "made" target holds its new file;
//   and nothing of it is left under its token: no "<target>.<T>.old", and no "<target>.<T>.tmp"
//   (nor "<into>.<T>.tmp") that holds that target's new file (D's). The version that stands is the
//   stand the read gave the record, each entry its plan set aside came from a name the record
//   gives a file (its own, its temporary or kept name; D for the deciding file) and lies under
//   that file's own path ("into", or the take's target; " (<n>)" before the extension for a second
//   of one name). Before the settle, the new version is whole when D or "<into>.<T>.tmp" holds the
//   deciding file and each target or its temporary file its new file; the old one when D holds
//   the "was" file (or "<into>.<T>.tmp" holds it, where the deciding file's bytes did not change)
//   and each "take" target or its kept name holds its old entry, proven. D holding the "was" file
//   and not the deciding file brings the old version first, anything else the new one; the other
//   comes when the first is not whole, and with neither whole, nothing is settled;
// - and a settle brings what the rule chooses: where the model tells for sure (a modelled save,
//   the project file a file, no text under the fixed name of the project file opened but a
//   record, none of bits 3-5 of `more`, "Recovered after a crash" a folder or not there, no file
//   edited in place with its time set back (an identity may tell which version such a file is, and
//   whether the settle then takes it for the file it was is its own to choose), and every record
//   the input wrote the record the save wrote, "@S", at least one of them), and the
//   rule chooses a version and nothing under the record's names is in doubt (D, "<into>.<T>.tmp",
//   each target and its temporary and kept names: each there holds the file the record gives it,
//   new or old, proven or claimed, or is an empty regular file under a temporary name), neither
//   the read, nor the settle, nor the read before the open refuses;
// - a real save is refused with nothing changed (but for empty files under temporary names it
//   removed), or refused once its settle brought a version of a save a crash cut off into place
//   (each change the records' own, nothing lost), or it leaves its new version whole in place, as
//   its files held it when its record was flushed, nothing under its token, and every other entry
//   as it was but records, and what saves cut off before their record left under temporary names:
//   an empty one removed, a whole one set aside as it was, in a new folder below "Recovered after a
//   crash";
// - another window that opens the project while a real save runs reads one whole version, the one
//   it read before the save or the save's own once the save is over whole, or is refused with nothing
//   changed, and its message names no file of the running save; one that saves is refused for the
//   lock with nothing changed, or saves its version whole, which stays where the running save then
//   fails; the running save is judged as above, over what the other window's save left;
// - another window that opens the project between two durable steps of an open's settle changes
//   nothing, and reads the version that open then reads, or is refused (the open is judged as above);
// - a copy taken while a real save ran, once in place of the project folder, is read, settled and
//   opened, and checked as above: the save's records there are judged with the checksum of each
//   take the save kept aside replaced by that of what the take held when the record was flushed (so
//   a checksum the save remembered of a take that changed since shows); the model tells for sure
//   where no other record lies in the project's folders and nothing is kept aside under another
//   token.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/content_digest.h"
#include "base/replace_file.h"
#include "file_switch/file_switch.h"
#include "fuzz_folder.h"
#include "project/project_file.h"
#include "support/file_identity.h"
#include "switch_record_model.h"
#include "switch_record_saves.h"

namespace {

namespace fs = std::filesystem;
using namespace dz::fuzz;

constexpr std::string_view kRecordEnding = ".dezoruv.kept";
constexpr std::string_view kOtherRecord = "Old.dezoruv.kept";
constexpr std::string_view kAudioFolder = "Audio Files";
constexpr std::string_view kRecordHeaderStart = "dezoruv switch record ";
// The folder a settle sets aside what it takes out of the way in, below the project folder.
const std::string kSetAside = "Recovered after a crash";

// `more`, the first byte after an input's last "@!".
constexpr std::uint8_t kAudioFixedRecord = 0x01;
constexpr std::uint8_t kAudioOtherRecord = 0x02;
constexpr std::uint8_t kNoProjectRecord = 0x04;
constexpr std::uint8_t kWithProjectFilesKept = 0x08;
constexpr std::uint8_t kWithOtherSave = 0x10;
constexpr std::uint8_t kWithOtherTakesKept = 0x20;
constexpr std::uint8_t kCopiedFolder = 0x40;
constexpr std::uint8_t kDecidingTemporaryGone = 0x80;
// The rounds of real saves an input may choose.
constexpr std::size_t kSaveRounds = 2;

bool lies_below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool is_token(std::string_view text) {
    return text.size() == kToken.size() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The user's folder
//-------------------------------------------------------------------------------------------------

// The user's folder: files beside which a crafted record may name temporary and kept files, and
// a project of theirs whose last save a crash cut off (its record, its temporary project file
// under the token, a take kept aside).
void make_outside(const fs::path& outside, bool record_beside) {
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
                   dz::test::identity_text(other / tokened("Other.dezoruv", ".tmp")) + " " +
                   tokened("Other.dezoruv", ".tmp") + "\ninto Other.dezoruv\ntake " +
                   dz::test::identity_text(other / tokened("Audio Files/Take 1.wav", ".old")) + " " +
                   dz::test::identity_text(other / "Audio Files/Take 1.wav") + " Audio Files/Take 1.wav\nend\n");
    if (record_beside) {
        // The record of a save of the user's cut off beside "draft" (its project file renamed
        // since): its temporary file there is that save's, whatever another record claims.
        write_file(outside / "Notes.dezoruv.kept", "dezoruv switch record 4\n" + std::string(kToken) + "\ndeciding " +
                                                       dz::test::identity_text(outside / tokened("draft", ".tmp")) +
                                                       " " + tokened("Notes.dezoruv", ".tmp") +
                                                       "\ninto Notes.dezoruv\nwas none\nend\n");
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The project folder
//-------------------------------------------------------------------------------------------------

// "2026-12-16 10.31.02": `when` in local time, as a settle names the folder it makes.
std::string time_stamp(std::time_t when) {
    std::tm local {};
    char text[32] = "";
    if (::localtime_r(&when, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local) == 0) {
        return std::to_string(static_cast<long long>(when));
    }
    return text;
}

// The received project folder, its project file as the first byte chooses, with what the
// further choices (`more`) add, and the modelled save when there is one. Without them, every entry
// kept aside is one a record of "@T" may prove ("Take 1.wav"), so that most inputs reach a
// settle; each addition is one more thing a record must account for, or be refused by.
ModelledSave make_project(const fs::path& project, const fs::path& outside, std::uint8_t form, std::uint8_t more,
                          const SaveChoices& choices) {
    const bool project_files_kept = (more & kWithProjectFilesKept) != 0;
    const bool other_takes_kept = (more & kWithOtherTakesKept) != 0;
    ModelledSave save;
    if (choices.modelled) save = make_modelled_save(project, choices);
    // The names of the modelled save are its own.
    const auto modelled = [&](const std::string& name) {
        return choices.modelled && (name == kProjectFile || name == kTake1 || name == kTake2 || name == kTake3);
    };
    if (!choices.modelled) write_file(project / "P.dezoruv", "project");
    write_file(project / "Song.dezoruv", "song");
    for (const std::string name : {"P.dezoruv", "Song.dezoruv", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav"}) {
        if (!modelled(name)) {
            if (!fs::exists(project / name)) write_file(project / name, "take");
            write_file(project / tokened(name, ".tmp"), "new " + name);
        }
        const bool kept = name.starts_with("Audio Files/") ? (name == "Audio Files/Take 1.wav" || other_takes_kept)
                                                           : project_files_kept;
        if (kept && (!modelled(name) || !name.starts_with("Audio Files/"))) {
            write_file(project / tokened(name, ".old"), "old " + name);
        }
        write_file(project / (name + ".tmp"), "earlier " + name);
    }
    // A project file renamed from "Old.dezoruv" since its save was cut off left its temporary.
    write_file(project / tokened("Old.dezoruv", ".tmp"), "new Old.dezoruv");
    if (!choices.modelled) {
        // A take the save made where nothing was, with its temporary file.
        write_file(project / "Audio Files/Take 3.wav", "made take");
        write_file(project / tokened("Audio Files/Take 3.wav", ".tmp"), "new made take");
    }
    if ((more & kWithOtherSave) != 0) {
        // Files of a save under another token.
        write_file(project / tokened("P.dezoruv", ".tmp", kOtherToken), "new P.dezoruv, other save");
        write_file(project / tokened("Audio Files/Take 1.wav", ".tmp", kOtherToken), "new take, other save");
        write_file(project / tokened("Audio Files/Take 1.wav", ".old", kOtherToken), "old take, other save");
    }
    // A file of the sender's that merely ends in ".tmp".
    write_file(project / "notes.txt.tmp", "notes");
    std::error_code ec;
    fs::create_directory_symlink(outside, project / "link", ec);
    fs::create_symlink(outside / "mix.wav", project / "Audio Files/mix.wav", ec);
    // A link kept aside in a take's place, with the take's new file, and FIFOs under temporary names.
    if (other_takes_kept) {
        fs::create_symlink(outside / "mix.wav", project / tokened("Audio Files/Take 4.wav", ".old"), ec);
        write_file(project / tokened("Audio Files/Take 4.wav", ".tmp"), "new Audio Files/Take 4.wav");
    }
    (void)::mkfifo((project / tokened("Audio Files/Take 5.wav", ".tmp")).c_str(), 0600);
    (void)::mkfifo((project / "Q.divu.tmp").c_str(), 0600);
    const fs::path links[] = {{}, outside / "draft", outside / "Other/Other.dezoruv", "Song.dezoruv"};
    if (const fs::path& to = links[form % 4]; !to.empty()) {
        fs::remove(project / "P.dezoruv", ec);
        fs::create_symlink(to, project / "P.dezoruv", ec);
    }
    // The folder a settle sets aside what it takes out of the way in: one an earlier settle made,
    // or something other than a folder of the project's own under its name.
    switch (choices.set_aside_folder) {
        case 1:
            write_file(project / kSetAside / "P 2026-01-01 00.00.00/Audio Files/Take 1.wav", "set aside before");
            break;
        case 2: fs::create_directory_symlink(outside, project / kSetAside, ec); break;
        case 3: write_file(project / kSetAside, "not a folder"); break;
        default: break;
    }
    // What an earlier settle in the same second left: the folder a settle now makes for a record of
    // "P.dezoruv" is taken, in each of the next few seconds.
    if (choices.set_aside_names_taken && choices.set_aside_folder < 2) {
        const std::time_t now = std::time(nullptr);
        for (std::time_t second = now; second < now + 3; ++second) {
            write_file(project / kSetAside / ("P " + time_stamp(second)) / "Audio Files/Take 1.wav",
                       "set aside in the same second");
        }
    }
    return save;
}

// Puts something other than a regular file at `at`, as `kind` chooses.
void make_non_file(const fs::path& at, const fs::path& outside, unsigned kind) {
    std::error_code ec;
    switch (kind % 8) {
        case 0: fs::create_symlink(outside / "draft", at, ec); break;
        case 1: fs::create_symlink(outside / "Other/Other.dezoruv.kept", at, ec); break;
        case 2: fs::create_symlink(kOtherRecord, at, ec); break;
        case 3: fs::create_symlink("nowhere", at, ec); break;
        case 4: (void)::mkfifo(at.c_str(), 0600); break;
        case 5: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (fd >= 0 && at.native().size() < sizeof address.sun_path) {
                std::memcpy(address.sun_path, at.c_str(), at.native().size() + 1);
                (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            }
            if (fd >= 0) ::close(fd);
            break;
        }
        case 6: write_file(at / "inside", "a file in a folder under the record's name"); break;
        default: fs::create_directory_symlink(outside, at, ec); break;
    }
}

// Makes every file, link and FIFO below `folder` anew under its name, with the same bytes (or
// link text) and times, as a copy of the folder leaves it: every identity changes, no content
// does. Every copy is made before the first rename, so that none takes the inode number of an
// original that a record names.
void copy_anew(const fs::path& folder) {
    std::vector<std::pair<fs::path, struct stat>> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 &&
            (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode))) {
            found.emplace_back(entry.path(), info);
        }
    }
    std::vector<fs::path> copied;
    for (const auto& [path, info] : found) {
        const fs::path copy = path.string() + ".~copy";
        std::error_code ec;
        if (S_ISREG(info.st_mode)) {
            write_file(copy, read_file(path));
        } else if (S_ISLNK(info.st_mode)) {
            fs::create_symlink(fs::read_symlink(path, ec), copy, ec);
        } else if (::mkfifo(copy.c_str(), info.st_mode & 0777) != 0) {
            continue;
        }
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        (void)::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
        copied.push_back(path);
    }
    for (const fs::path& path : copied) {
        std::error_code ec;
        fs::rename(path.string() + ".~copy", path, ec);
    }
}

// The file a placeholder character ("0" to "9", "a" to "q") names, if any.
std::optional<fs::path> placeholder_file(char what, const fs::path& project, const fs::path& outside) {
    const fs::path digits[] = {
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
    const fs::path letters[] = {
        project / "Audio Files/Take 3.wav",                                 // a
        project / tokened("Audio Files/Take 3.wav", ".tmp"),                // b
        project / tokened("Old.dezoruv", ".tmp"),                           // c
        project / "Song.dezoruv",                                           // d
        outside / "draft",                                                  // e
        outside / "Other/Other.dezoruv",                                    // f
        project / tokened("Audio Files/Take 4.wav", ".old"),                // g (a link)
        project / tokened("Audio Files/Take 5.wav", ".tmp"),                // h (a FIFO)
        project / tokened("Audio Files/Take 2.wav", ".old"),                // i
        project / "Audio Files/Take 2.wav",                                 // j
        project / tokened("P.dezoruv", ".tmp", kOtherToken),                // k
        project / tokened("Audio Files/Take 1.wav", ".old", kOtherToken),   // l
        outside / tokened("Other/Audio Files/Take 1.wav", ".old"),          // m
        outside / "Other/Audio Files/Take 1.wav",                           // n
        project / "P.dezoruv.tmp",                                          // o (earlier forms' name)
        project / "Audio Files/Take 1.wav.tmp",                             // p (earlier forms' name)
        project / tokened("Audio Files/Take 2.wav", ".tmp"),                // q
        project / kDuplicate,                                               // r
        project / tokened("Audio Files/Take 4.wav", ".tmp"),                // s
    };
    if (what >= '0' && what <= '9') return digits[what - '0'];
    if (what >= 'a' && what < 'a' + static_cast<int>(std::size(letters))) return letters[what - 'a'];
    return std::nullopt;
}

std::string filled(std::string_view input, const fs::path& project, const fs::path& outside, const ModelledSave& save,
                   bool modelled) {
    std::string text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '@' || i + 1 == input.size()) {
            text += input[i];
            continue;
        }
        const char what = input[++i];
        std::optional<fs::path> file = placeholder_file(what, project, outside);
        if (file) {
            text += dz::test::identity_text(*file);
        } else if ((what == 'C' || what == 'F' || what == 'E' || what == 'K') && i + 1 < input.size() &&
                   (file = placeholder_file(input[i + 1], project, outside))) {
            ++i;
            text += what == 'C'   ? dz::test::content_text(*file)
                    : what == 'F' ? dz::test::file_text(*file)
                                  : entry_words(*file, what == 'K');
        } else if (what == 'T') {
            text += kToken;
        } else if (what == 'U') {
            text += kOtherToken;
        } else if (what == 'P') {
            text += project.string();
        } else if (what == 'O') {
            text += outside.string();
        } else if (what == 'S' && modelled) {
            text += save.record;
        } else {
            text += '@';
            text += what;
        }
    }
    return text;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What a folder holds, and what the records prove
//-------------------------------------------------------------------------------------------------

// An entry below a folder as the checks compare it: its kind, a regular file's bytes or a link's
// text (a FIFO or a socket is never opened), its size, its identity (none for a folder, whose
// time changes with every name added or removed in it), and whether a regular file has holes (a
// settle never reads one: nothing it holds proves a file).
struct Entry {
    char kind = '?';
    std::string bytes;
    std::uint64_t size = 0;
    std::string identity;
    bool holes = false;
    bool operator==(const Entry&) const = default;
};

bool has_holes(const fs::path& path, std::uint64_t size) {
    if (size == 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}
using Contents = std::map<std::string, Entry>;

Contents contents_of(const fs::path& folder) {
    Contents contents;
    for (const auto& found : fs::recursive_directory_iterator(folder)) {
        Entry& entry = contents[found.path().lexically_relative(folder).generic_string()];
        struct stat info {};
        if (::lstat(found.path().c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entry.kind = 'd';
            continue;
        }
        entry.identity = dz::test::identity_text(found.path());
        entry.size = static_cast<std::uint64_t>(info.st_size);
        if (S_ISREG(info.st_mode)) {
            entry.kind = 'f';
            entry.bytes = read_file(found.path());
            entry.holes = has_holes(found.path(), entry.size);
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = 'l';
            entry.bytes = fs::read_symlink(found.path()).string();
        } else if (S_ISFIFO(info.st_mode)) {
            entry.kind = 'p';
        } else if (S_ISSOCK(info.st_mode)) {
            entry.kind = 's';
        } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
            entry.kind = 'c';
        }
    }
    return contents;
}

// The entry at `name` in `contents`, or none.
const Entry* entry_at(const Contents& contents, const std::string& name) {
    const auto found = contents.find(name);
    return found == contents.end() ? nullptr : &found->second;
}

// The names directly in `folder`, with their kinds.
std::map<std::string, char> listing_of(const fs::path& folder) {
    std::map<std::string, char> names;
    for (const auto& found : fs::directory_iterator(folder)) {
        struct stat info {};
        names[found.path().filename().string()] = ::lstat(found.path().c_str(), &info) != 0 ? '?'
                                                  : S_ISDIR(info.st_mode)                    ? 'd'
                                                                                             : 'o';
    }
    return names;
}

// The word today's record form names an entry's kind by; none for a folder or an entry of no
// kind a record names.
std::string_view kind_word(char kind) {
    switch (kind) {
        case 'f': return "file";
        case 'l': return "link";
        case 'p': return "fifo";
        case 's': return "socket";
        case 'c': return "device";
        default: return {};
    }
}

// "<size> <checksum>" of a regular file's bytes (or a link's text), as the writer sums them.
std::pair<std::string, std::string> content_of(const Entry& held) {
    dz::ContentSummer summer;
    summer.add(std::span(reinterpret_cast<const std::uint8_t*>(held.bytes.data()), held.bytes.size()));
    const dz::FileContent content = summer.result();
    return {std::to_string(content.size), content.digest.text()};
}

// What the records prove, each record's text taken as words: the identities they give (every run
// of four numbers, each number as its value, since a record may spell one with leading zeros),
// the contents (a number and a checksum after it: a file read only without holes), in today's form
// the checksum of a kept link's text ("link", its size and the checksum), and since the fifth form
// the kind and size of kept entries (a kind word and a number after it), which prove no bytes; and
// the tokens of records of the first form under the fixed name in the project folder, which name
// no identities, so that their token alone proves their kept entries.
class Proof {
public:
    void add(std::string_view text, bool under_fixed_name_in_project_folder) {
        Record record;
        const std::size_t token_at = kRecordHeaderStart.size() + 2;
        if (text.size() > token_at + kToken.size() && text.starts_with(kRecordHeaderStart) &&
            text[token_at - 1] == '\n' && text[token_at + kToken.size()] == '\n' &&
            is_token(text.substr(token_at, kToken.size()))) {
            record.form = text[kRecordHeaderStart.size()];
            record.token = text.substr(token_at, kToken.size());
        }
        if (under_fixed_name_in_project_folder && record.form == '1') first_form_tokens_.push_back(record.token);
        std::string word;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ' ' && text[i] != '\n') {
                word += text[i];
                continue;
            }
            if (!word.empty()) {
                record.values.push_back(value(word));
                record.words.push_back(std::move(word));
            }
            word.clear();
        }
        records_.push_back(std::move(record));
    }

    bool first_form_bears(std::string_view token) const {
        return std::find(first_form_tokens_.begin(), first_form_tokens_.end(), token) != first_form_tokens_.end();
    }

    // Whether a record of a form that proves by token (today's, the fifth, fourth and third) bears
    // `token`.
    bool proves_by(std::string_view token) const {
        return std::any_of(records_.begin(), records_.end(), [&](const Record& record) {
            return record.form >= '3' && record.form <= '6' && record.token == token;
        });
    }

    bool gives_identity(const std::string& identity) const {
        std::vector<std::string> parts;
        std::string word;
        for (const char c : identity + ' ') {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                parts.push_back(value(word));
                word.clear();
            }
        }
        if (parts.size() != 4) return false;
        for (const Record& record : records_) {
            for (std::size_t i = 0; i + 4 <= record.values.size(); ++i) {
                if (std::equal(parts.begin(), parts.end(), record.values.begin() + static_cast<std::ptrdiff_t>(i))) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether a record gives the content of the regular file `held`, which has no holes.
    bool gives_content(const Entry& held) const {
        if (held.kind != 'f' || held.holes) return false;
        const auto [size, checksum] = content_of(held);
        for (const Record& record : records_) {
            for (std::size_t i = 0; i + 1 < record.words.size(); ++i) {
                if (record.values[i] == size && record.words[i + 1] == checksum) return true;
            }
        }
        return false;
    }

    // Whether a record gives the text of the link `held` by its checksum.
    bool gives_link_text(const Entry& held) const {
        if (held.kind != 'l') return false;
        const auto [size, checksum] = content_of(held);
        for (const Record& record : records_) {
            for (std::size_t i = 0; i + 2 < record.words.size(); ++i) {
                if (record.words[i] == "link" && record.values[i + 1] == size && record.words[i + 2] == checksum) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether a regular file is one a record names: its identity or its content.
    bool gives_file(const Entry& held) const {
        return held.kind == 'f' && (gives_identity(held.identity) || gives_content(held));
    }

    // Whether a record of the fifth form or today's gives the kind and size of `held`: bearing
    // `token`, or any token when it is empty. It claims the entry, and proves no bytes.
    bool gives_kind_and_size(std::string_view token, const Entry& held) const {
        const std::string_view kind = kind_word(held.kind);
        if (kind.empty()) return false;
        const std::string size = std::to_string(held.size);
        for (const Record& record : records_) {
            if ((record.form != '5' && record.form != '6') || (!token.empty() && record.token != token)) continue;
            for (std::size_t i = 0; i + 1 < record.words.size(); ++i) {
                if (record.words[i] == kind && record.values[i + 1] == size) return true;
            }
        }
        return false;
    }

    // Whether an entry kept aside under `token` is proven the save's old entry, so that it may take
    // its target's place: by its identity, by its bytes or link text, or as a FIFO, a socket or a
    // device of the kind the record gives (they hold nothing).
    bool proves_kept(std::string_view token, const Entry& held) const {
        if (gives_identity(held.identity) || gives_content(held) || gives_link_text(held)) return true;
        return (held.kind == 'p' || held.kind == 's' || held.kind == 'c') && gives_kind_and_size(token, held);
    }

    // Whether what lies under a target's name is one a record proves or claims: a file it names, or
    // an entry of the kind and size it gives.
    bool gives_any(std::string_view token, const Entry& held) const {
        return gives_identity(held.identity) || gives_file(held) || gives_link_text(held) ||
               gives_kind_and_size(token, held);
    }

private:
    struct Record {
        char form = 0;  // the header's digit; none for a text that does not begin as a record
        std::string token;
        std::vector<std::string> words;
        std::vector<std::string> values;  // each word's number, empty for a word that is none
    };

    static std::string value(const std::string& word) {
        if (word.starts_with('-')) {
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
            if (error == std::errc() && end == word.data() + word.size()) return std::to_string(number);
        } else {
            std::uint64_t number = 0;
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
            if (error == std::errc() && end == word.data() + word.size()) return std::to_string(number);
        }
        return {};  // no number: matches nothing
    }

    std::vector<Record> records_;
    std::vector<std::string> first_form_tokens_;
};

//-------------------------------------------------------------------------------------------------
// [SECTION] Names
//-------------------------------------------------------------------------------------------------

// A name "<base>.<token><ending>" split, for an ending of ".old" or ".tmp".
struct Tokened {
    std::string base;
    std::string token;
    bool kept = false;  // ".old"; else ".tmp"
};

std::optional<Tokened> tokened_name(std::string_view name) {
    constexpr std::size_t kTail = 1 + kToken.size() + 4;
    if (name.size() <= kTail || name[name.size() - kTail] != '.') return std::nullopt;
    const bool kept = name.ends_with(".old");
    if (!kept && !name.ends_with(".tmp")) return std::nullopt;
    const std::string_view token = name.substr(name.size() - kTail + 1, kToken.size());
    if (!is_token(token)) return std::nullopt;
    return Tokened{std::string(name.substr(0, name.size() - kTail)), std::string(token), kept};
}

// The token of a kept entry's name, "<target>.<token>.old"; empty for any other name.
std::string kept_token(std::string_view name) {
    const auto split = tokened_name(name);
    return split && split->kept ? split->token : std::string();
}

// The name within its folder of an entry directly in the project folder or in "Audio Files":
// the folders whose records a settle reads and whose kept entries it accounts for. None for an
// entry elsewhere.
std::optional<std::string_view> scanned_name(std::string_view name) {
    if (name.starts_with(kAudioFolder) && name.size() > kAudioFolder.size() + 1 && name[kAudioFolder.size()] == '/') {
        name.remove_prefix(kAudioFolder.size() + 1);
    }
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    return name;
}

bool is_record_name(std::string_view name) {
    const auto inner = scanned_name(name);
    return inner && inner->ends_with(kRecordEnding);
}

// The folder part of a name below the project folder ("" or "Audio Files").
std::string folder_part(const std::string& name) { return fs::path(name).parent_path().generic_string(); }

// Whether `name`, below the project folder, is the folder of what settles set aside or lies in it.
bool lies_in_set_aside(const std::string& name) { return name == kSetAside || name.starts_with(kSetAside + "/"); }

// Whether `held` is a regular file that begins as a record of any form bearing `token`.
bool bears(const Entry& held, std::string_view token) {
    const std::string& bytes = held.bytes;
    const std::size_t token_at = kRecordHeaderStart.size() + 2;
    return held.kind == 'f' && bytes.size() > token_at + kToken.size() && bytes.starts_with(kRecordHeaderStart) &&
           bytes[token_at - 2] >= '1' && bytes[token_at - 2] <= '6' && bytes[token_at - 1] == '\n' &&
           bytes.substr(token_at, kToken.size()) == token && bytes[token_at + kToken.size()] == '\n';
}

// Whether a record directly in the project folder or in "Audio Files" bears `token`.
bool record_bears(const Contents& contents, std::string_view token) {
    return std::any_of(contents.begin(), contents.end(), [&](const auto& entry) {
        return is_record_name(entry.first) && bears(entry.second, token);
    });
}

// The entries kept aside directly in the project folder or in "Audio Files" whose token no record
// there bears: a settle refuses while one is there.
std::vector<std::string> kept_without_record(const Contents& contents) {
    std::vector<std::string> orphans;
    for (const auto& [name, held] : contents) {
        const auto inner = scanned_name(name);
        if (!inner) continue;
        const std::string token = kept_token(*inner);
        if (!token.empty() && !record_bears(contents, token)) orphans.push_back(name);
    }
    return orphans;
}

// The entries kept aside under any token directly in the project folder or in "Audio Files".
std::vector<std::string> kept_entries(const Contents& contents) {
    std::vector<std::string> kept;
    for (const auto& [name, held] : contents) {
        const auto inner = scanned_name(name);
        if (inner && !kept_token(*inner).empty()) kept.push_back(name);
    }
    return kept;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Whether each change is the save's
//-------------------------------------------------------------------------------------------------

// Whether the entry `name` (`held` before) may go from its name (removed or set aside): see the
// header.
bool may_go(const std::string& name, const Entry& held, const Proof& proof) {
    if (held.kind == 'd') return false;
    if (held.kind == 'f' && is_record_name(name)) return true;
    if (proof.gives_identity(held.identity) || proof.gives_file(held) || proof.gives_link_text(held)) return true;
    const auto split = tokened_name(fs::path(name).filename().string());
    if (split && split->kept && proof.first_form_bears(split->token)) return true;
    // An old entry the record claims by its kind and size alone, under its target's name or kept
    // aside: only ever set aside (the check of the plan holds removals to what loses nothing).
    if (scanned_name(name) && proof.gives_kind_and_size({}, held)) return true;
    // A temporary file the save made empty before it wrote it holds nothing to lose.
    return split && !split->kept && held.kind == 'f' && held.size == 0 && proof.proves_by(split->token);
}

// Whether `was`, the entry under `name` before, was set aside: it lies below the folder of what
// settles set aside now, under a name that was not there before.
bool set_aside_from(const std::string& name, const Entry& was, const Contents& before, const Contents& after) {
    return std::any_of(after.begin(), after.end(), [&](const auto& entry) {
        return entry.first != name && lies_in_set_aside(entry.first) && !before.contains(entry.first) &&
               entry.second == was;
    });
}

// Whether `held`, now under `name` (`was` there before, if anything), came there by a rename the
// save's records prove: see the header.
bool came_by_rename(const std::string& name, const Entry& held, const Entry* was, const Contents& before,
                    const Contents& after, const Proof& proof, const std::string& deciding) {
    for (const auto& [from, moved] : before) {
        if (from == name || !(moved == held)) continue;
        if (const Entry* still = entry_at(after, from); still && *still == moved) continue;
        const auto split = tokened_name(fs::path(from).filename().string());
        if (!split) continue;
        const bool own_target = folder_part(from) == folder_part(name) && fs::path(name).filename() == split->base;
        const bool out_of_the_way = !was || set_aside_from(name, *was, before, after);
        if (split->kept) {
            if (!own_target) continue;
            if (proof.first_form_bears(split->token)) return true;
            if (proof.proves_kept(split->token, held) && (out_of_the_way || proof.gives_file(*was))) return true;
        } else {
            if (!own_target && name != deciding) continue;
            if (proof.gives_file(held) && (out_of_the_way || proof.gives_any(split->token, *was))) return true;
        }
    }
    return false;
}

// Whether `held`, now under `name`, was set aside there by the settle: a folder made for it below
// the folder of what settles set aside, or an entry that lay elsewhere before and is gone from
// there.
bool came_by_set_aside(const std::string& name, const Entry& held, const Contents& before, const Contents& after) {
    if (!lies_in_set_aside(name)) return false;
    if (held.kind == 'd') return true;
    return std::any_of(before.begin(), before.end(), [&](const auto& entry) {
        const Entry* still = entry_at(after, entry.first);
        return entry.first != name && !lies_in_set_aside(entry.first) && entry.second == held &&
               !(still && *still == held);
    });
}

// Whether every change from `before` to `after` inside the project folder is one the settle may
// make: see the header.
bool changes_are_the_saves(const Contents& before, const Contents& after, const Proof& proof,
                           const std::string& deciding) {
    for (const auto& [name, held] : before) {
        const Entry* now = entry_at(after, name);
        if (now && *now == held) continue;
        if (!now && !may_go(name, held, proof)) return false;
        // Changed in place: only a target something came back or forth to, below.
    }
    for (const auto& [name, held] : after) {
        const Entry* was = entry_at(before, name);
        if (was && *was == held) continue;
        if (was && was->kind == 'd') return false;
        if (!came_by_rename(name, held, was, before, after, proof, deciding) &&
            !(!was && came_by_set_aside(name, held, before, after))) {
            return false;
        }
    }
    return true;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The rule: one whole version, the one the rule chooses
//-------------------------------------------------------------------------------------------------

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t seconds = 0;
    std::uint64_t nanoseconds = 0;
    bool operator==(const Identity&) const = default;
};

// A file a record gives: its content and its identity.
struct GivenFile {
    std::uint64_t size = 0;
    std::string checksum;
    Identity identity;
};

// A "take" line (the old entry kept aside, and the new file) or a "made" one (the new file alone).
struct GivenTake {
    bool made = false;
    std::string kind;
    std::uint64_t old_size = 0;
    // What the old entry holds, by checksum: today's form, where the save could sum it (none in
    // the fifth form, and for "none").
    std::optional<std::string> old_checksum;
    Identity old_identity;
    GivenFile new_file;
    std::string target;
};

struct TodaysRecord {
    char form = '6';  // today's, or the fifth
    std::string token;
    GivenFile deciding;
    std::string into;
    std::optional<GivenFile> was;
    std::vector<GivenTake> takes;
};

// A checksum as a record spells it: 32 lower-case hexadecimal digits.
bool is_checksum(std::string_view word) {
    return word.size() == 32 && std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           }) && dz::ContentDigest::parse(word).has_value();
}

// One line of a record, taken from the front.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line) {}
    std::string_view rest() const { return rest_; }

    bool keyword(std::string_view word) {
        if (!rest_.starts_with(word) || rest_.size() <= word.size() || rest_[word.size()] != ' ') return false;
        rest_.remove_prefix(word.size() + 1);
        return true;
    }
    // A word, then a space.
    std::optional<std::string_view> word() {
        const std::size_t space = rest_.find(' ');
        if (space == 0 || space == std::string_view::npos) return std::nullopt;
        const std::string_view found = rest_.substr(0, space);
        rest_.remove_prefix(space + 1);
        return found;
    }
    // Decimal digits alone, at most `largest`, then a space; or, when `last`, up to the line's end.
    bool number(std::uint64_t& value, std::uint64_t largest, bool last = false) {
        const std::size_t end = last ? rest_.size() : rest_.find(' ');
        if (end == 0 || end > 20 || end == std::string_view::npos) return false;
        const std::string_view digits = rest_.substr(0, end);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || at != digits.data() + digits.size() || value > largest) return false;
        rest_.remove_prefix(end == rest_.size() ? end : end + 1);
        return true;
    }
    bool identity(Identity& found, bool last = false) {
        constexpr std::uint64_t kAny = UINT64_MAX;
        return number(found.device, kAny) && number(found.inode, kAny) && number(found.seconds, INT64_MAX) &&
               number(found.nanoseconds, 999'999'999, last);
    }
    bool file(GivenFile& found, bool last = false) {
        if (!number(found.size, UINT64_MAX)) return false;
        const auto checksum = word();
        if (!checksum || !is_checksum(*checksum)) return false;
        found.checksum = std::string(*checksum);
        return identity(found.identity, last);
    }

private:
    std::string_view rest_;
};

// A name a record may give and the checks follow: relative, directly in the project folder or in
// "Audio Files", without empty, "." or ".." parts.
bool is_scanned_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.starts_with('/')) return false;
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t slash = name.find('/', at);
        parts.push_back(name.substr(at, slash == std::string_view::npos ? slash : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (parts.size() > 2 || (parts.size() == 2 && parts[0] != kAudioFolder)) return false;
    return std::none_of(parts.begin(), parts.end(), [](std::string_view part) {
        return part.empty() || part == "." || part == "..";
    });
}

// `text` as a record of today's form or the fifth, read strictly (see the header); none for
// anything else.
std::optional<TodaysRecord> parse_todays(std::string_view text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::string_view rest = text.substr(0, text.size() - 1);;) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (lines.size() < 6 || (lines[0] != kTodaysHeader && lines[0] != kFifthHeader) || !is_token(lines[1]) ||
        lines.back() != "end") {
        return std::nullopt;
    }
    TodaysRecord record;
    record.form = lines[0].back();
    record.token = std::string(lines[1]);
    Words deciding(lines[2]);
    Words into(lines[3]);
    Words was(lines[4]);
    if (!deciding.keyword("deciding") || !deciding.file(record.deciding) || !into.keyword("into") ||
        !was.keyword("was")) {
        return std::nullopt;
    }
    record.into = std::string(into.rest());
    if (!is_scanned_name(record.into) || deciding.rest() != tokened(record.into, ".tmp", record.token)) {
        return std::nullopt;
    }
    if (was.rest() != "none") {
        GivenFile old_file;
        if (!was.file(old_file, true) || !was.rest().empty()) return std::nullopt;
        record.was = old_file;
    }
    for (std::size_t i = 5; i + 1 < lines.size(); ++i) {
        Words line(lines[i]);
        GivenTake take;
        if (line.keyword("take")) {
            const auto kind = line.word();
            if (!kind ||
                (*kind != "file" && *kind != "link" && *kind != "fifo" && *kind != "socket" && *kind != "device")) {
                return std::nullopt;
            }
            take.kind = std::string(*kind);
            if (!line.number(take.old_size, UINT64_MAX)) return std::nullopt;
            if (record.form == '6') {
                const auto holds = line.word();
                if (!holds || (*holds != "none" && !is_checksum(*holds))) return std::nullopt;
                if (*holds != "none") take.old_checksum = std::string(*holds);
            }
            if (!line.identity(take.old_identity)) return std::nullopt;
        } else if (line.keyword("made")) {
            take.made = true;
        } else {
            return std::nullopt;
        }
        if (!line.file(take.new_file)) return std::nullopt;
        take.target = std::string(line.rest());
        if (!is_scanned_name(take.target)) return std::nullopt;
        record.takes.push_back(std::move(take));
    }
    return record;
}

std::optional<Identity> identity_of(const Entry& held) {
    Words words(held.identity);
    Identity identity;
    if (!words.identity(identity, true) || !words.rest().empty()) return std::nullopt;
    return identity;
}

// Whether `held` holds the file a record gives: a regular file of its size, with its identity or
// its checksum (read only without holes).
bool holds(const Entry* held, const GivenFile& file) {
    return held && held->kind == 'f' && held->size == file.size &&
           (identity_of(*held) == file.identity || (!held->holes && content_of(*held).second == file.checksum));
}

// What an entry proves of a take's old entry: nothing; of the kind and size the record gives and
// no more (claimed: the fifth form, or "none"); or the old entry itself, by its identity (with its
// kind and size), by the checksum of a file's bytes (read only without holes) or a link's text, or
// as a FIFO, a socket or a device of the kind given, which hold nothing.
enum class OldProof : std::uint8_t { No, Claimed, Proven };

OldProof old_proof(const Entry* held, const GivenTake& take) {
    if (take.made || !held || kind_word(held->kind) != take.kind || held->size != take.old_size) return OldProof::No;
    if (identity_of(*held) == take.old_identity) return OldProof::Proven;
    if (held->kind != 'f' && held->kind != 'l') return OldProof::Proven;
    if (!take.old_checksum) return OldProof::Claimed;
    if (held->kind == 'f' && held->holes) return OldProof::No;
    return content_of(*held).second == *take.old_checksum ? OldProof::Proven : OldProof::No;
}

// The file the project's path leads to, as a settle compares records with it.
struct CallersFile {
    fs::path path;
    bool through_link = false;
    fs::path folder;  // the project folder, spelled without links
    std::string name;  // below the project folder, when it lies directly in it or in "Audio Files"
    std::optional<Entry> outside;  // what it is before, when it lies elsewhere
};

// A record of today's form or the fifth the input wrote, with where the files that decide its
// version lie, the version the rule brings, and whether anything under its names is in doubt.
struct Judged {
    TodaysRecord record;
    std::string deciding;            // D, below the project folder
    std::string deciding_temporary;  // "<into>.<T>.tmp"
    enum class Expect : std::uint8_t { Neither, New, Old } expect = Expect::Neither;
    bool in_doubt = false;
};

// Which file decides `record`'s version, which version the rule brings before a settle, and
// whether a name of the record holds what it does not prove (see the header); none for a record
// whose files the check does not follow.
std::optional<Judged> judge(const TodaysRecord& record, const CallersFile& callers, const Contents& before) {
    const bool names_it = callers.through_link ? callers.folder / record.into == callers.path
                                               : fs::path(record.into) == callers.path.filename();
    const Entry* caller = callers.name.empty() ? (callers.outside ? &*callers.outside : nullptr)
                                               : entry_at(before, callers.name);
    // The record's own deciding file decides it where it is there; the caller's only where it is
    // gone (renamed since), and then only holding the record's new or old deciding file.
    const bool own_there = entry_at(before, record.into) != nullptr;
    const bool callers_record =
        names_it || (!own_there && (holds(caller, record.deciding) || (record.was && holds(caller, *record.was))));
    Judged judged{record, record.into, tokened(record.into, ".tmp", record.token)};
    if (callers_record) {
        if (callers.name.empty()) return std::nullopt;
        judged.deciding = callers.name;
    }
    const auto at = [&](const std::string& name) { return entry_at(before, name); };
    const bool same_deciding_bytes = record.was && record.was->size == record.deciding.size &&
                                     record.was->checksum == record.deciding.checksum;
    const bool deciding_new = holds(at(judged.deciding), record.deciding);
    const bool deciding_old = record.was && holds(at(judged.deciding), *record.was);
    const bool temporary_new = holds(at(judged.deciding_temporary), record.deciding);
    bool new_whole = deciding_new || temporary_new;
    // "No project file" is no version: the old one of a first save is never whole.
    bool old_whole = record.was && (deciding_old || (temporary_new && same_deciding_bytes));
    // A regular file under a temporary name that holds nothing.
    const auto empty_temporary = [](const Entry* held) { return held->kind == 'f' && held->size == 0; };
    const auto doubt = [&](const Entry* held, bool proven, bool temporary) {
        if (held && !proven && !(temporary && empty_temporary(held))) judged.in_doubt = true;
    };
    doubt(at(judged.deciding), deciding_new || deciding_old, false);
    doubt(at(judged.deciding_temporary), temporary_new, true);
    for (const GivenTake& take : record.takes) {
        const Entry* target = at(take.target);
        const Entry* temporary = at(tokened(take.target, ".tmp", record.token));
        const Entry* kept = at(tokened(take.target, ".old", record.token));
        new_whole = new_whole && (holds(target, take.new_file) || holds(temporary, take.new_file));
        const OldProof in_place = old_proof(target, take);
        const OldProof aside = old_proof(kept, take);
        if (!take.made) old_whole = old_whole && (in_place == OldProof::Proven || aside == OldProof::Proven);
        doubt(target, holds(target, take.new_file) || in_place != OldProof::No, false);
        doubt(temporary, holds(temporary, take.new_file), true);
        doubt(kept, aside != OldProof::No, false);
    }
    // The deciding file holding the old deciding file's bytes alone brings the old version first;
    // anything else (the new one's, both, or neither) the new one. The other comes when the first
    // is not whole.
    if (deciding_old && !deciding_new) {
        judged.expect = old_whole ? Judged::Expect::Old : new_whole ? Judged::Expect::New : Judged::Expect::Neither;
    } else {
        judged.expect = new_whole ? Judged::Expect::New : old_whole ? Judged::Expect::Old : Judged::Expect::Neither;
    }
    return judged;
}

// A record the input or a save wrote: its name below the project folder, its text, and the text the
// rule judges it by (the same; for a save's, what its files held where it named them otherwise:
// switch_record_saves.h, truthful_record).
struct Written {
    std::string name;
    std::string text;
    std::string judged_as;
};

// The records written that lie as written in `contents`, judged.
std::vector<Judged> judge_all(const std::vector<Written>& written, const Contents& contents,
                              const CallersFile& callers) {
    std::vector<Judged> judged;
    for (const Written& one : written) {
        const Entry* held = entry_at(contents, one.name);
        if (!held || held->kind != 'f' || held->bytes != one.text) continue;
        const auto record = parse_todays(one.judged_as);
        if (!record) continue;
        if (auto one = judge(*record, callers, contents)) judged.push_back(std::move(*one));
    }
    return judged;
}

// Whether the files `judged` names stand as its new version, or its old one, in `after`.
bool stands_new(const Judged& judged, const Contents& after) {
    const TodaysRecord& record = judged.record;
    if (!holds(entry_at(after, judged.deciding), record.deciding)) return false;
    return std::all_of(record.takes.begin(), record.takes.end(), [&](const GivenTake& take) {
        return holds(entry_at(after, take.target), take.new_file);
    });
}

bool stands_old(const Judged& judged, const Contents& after) {
    const TodaysRecord& record = judged.record;
    if (!record.was || !holds(entry_at(after, judged.deciding), *record.was)) return false;
    return std::all_of(record.takes.begin(), record.takes.end(), [&](const GivenTake& take) {
        const Entry* held = entry_at(after, take.target);
        return take.made ? !holds(held, take.new_file) : old_proof(held, take) == OldProof::Proven;
    });
}

// Whether anything of `judged` is left under its token.
bool leaves_anything(const Judged& judged, const Contents& after) {
    const TodaysRecord& record = judged.record;
    if (holds(entry_at(after, judged.deciding_temporary), record.deciding)) return true;
    return std::any_of(record.takes.begin(), record.takes.end(), [&](const GivenTake& take) {
        return entry_at(after, tokened(take.target, ".old", record.token)) ||
               holds(entry_at(after, tokened(take.target, ".tmp", record.token)), take.new_file);
    });
}

// Whether another record the check follows names a file `one` names.
bool shares_a_file(const Judged& one, const std::vector<Judged>& judged) {
    const auto names = [](const Judged& each) {
        std::set<std::string> found = {each.deciding};
        for (const GivenTake& take : each.record.takes) found.insert(take.target);
        return found;
    };
    const std::set<std::string> own = names(one);
    return std::any_of(judged.begin(), judged.end(), [&](const Judged& other) {
        if (other.record.token == one.record.token) return false;
        const std::set<std::string> theirs = names(other);
        return std::any_of(theirs.begin(), theirs.end(), [&](const std::string& name) { return own.contains(name); });
    });
}

// `name` without the number a settle adds to a second file of one name ("Take 1 (2).wav").
std::string without_number(const std::string& name) {
    const fs::path path(name);
    const std::string stem = path.stem().string();
    const std::size_t open = stem.rfind(" (");
    if (open == std::string::npos || !stem.ends_with(')') || open + 3 >= stem.size()) return name;
    const std::string_view digits = std::string_view(stem).substr(open + 2, stem.size() - open - 3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return name;
    return (path.parent_path() / (stem.substr(0, open) + path.extension().string())).generic_string();
}

// Whether what `judged`'s settle set aside (from, its path below its folder) lands where the rule
// says: each file under its own path below the record's folder (the deciding file under its
// name), from one of the names the record gives that file.
bool sets_aside_as_named(const Judged& judged, const std::vector<std::pair<std::string, std::string>>& set_aside) {
    const TodaysRecord& record = judged.record;
    return std::all_of(set_aside.begin(), set_aside.end(), [&](const std::pair<std::string, std::string>& aside) {
        const std::string& from = aside.first;
        const std::string file = without_number(aside.second);
        if (file == record.into) {
            return from == judged.deciding || from == record.into || from == judged.deciding_temporary;
        }
        return std::any_of(record.takes.begin(), record.takes.end(), [&](const GivenTake& take) {
            return file == take.target && (from == take.target || from == tokened(take.target, ".tmp", record.token) ||
                                           from == tokened(take.target, ".old", record.token));
        });
    });
}

// The rule, after a settle or an open whose read succeeded (`stands`: the stand the read gave each
// record, by its token; `set_aside`: what its plan set aside, by its token).
void check_rule(const std::vector<Judged>& judged, const std::map<std::string, dz::SwitchStand>& stands,
                const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& set_aside,
                const Contents& before, const Contents& after) {
    if (after == before) return;
    for (const Judged& one : judged) {
        const bool is_new = stands_new(one, after);
        const bool is_old = stands_old(one, after);
        if (!is_new && !is_old) {
            // Another record names one of its files: two versions that cannot both stand were
            // both brought into place.
            if (shares_a_file(one, judged)) __builtin_trap();
            __builtin_trap();  // a mix of two versions, or a version that was not whole
        }
        if (leaves_anything(one, after)) __builtin_trap();
        if (const auto stand = stands.find(one.record.token); stand != stands.end()) {
            if (stand->second == dz::SwitchStand::After && !is_new) __builtin_trap();
            if (stand->second == dz::SwitchStand::Before && !is_old) __builtin_trap();
        }
        if (one.expect == Judged::Expect::New && !is_new) __builtin_trap();
        if (one.expect == Judged::Expect::Old && !is_old) __builtin_trap();
        if (one.expect == Judged::Expect::Neither) __builtin_trap();  // settled what was not whole
        if (const auto aside = set_aside.find(one.record.token);
            aside != set_aside.end() && !sets_aside_as_named(one, aside->second)) {
            __builtin_trap();
        }
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The read
//-------------------------------------------------------------------------------------------------

// `path` below the project folder, "/" between its parts; empty for a path elsewhere.
std::string below_project(const fs::path& path, const fs::path& project) {
    if (!lies_below(path, project)) return {};
    return path.lexically_normal().lexically_relative(project).generic_string();
}

// Whether `path` is a path a settle may set a file aside under, below its folder: relative, without
// empty, "." or ".." parts.
bool is_plain_relative(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return false;
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) {
        return part.empty() || part == "." || part == "..";
    });
}

// What the read gives: records in the project folder or "Audio Files", each of today's form with a
// stand; renames from a name with a token to its target in the same folder (or to the file the
// project's path leads to), removals and files set aside, of entries that are there, set aside
// under a plain path. `stands` and `set_aside` take what it plans for each record written in
// today's form or the fifth, by its token.
void check_read(const dz::Result<std::vector<dz::CutOffSwitch>>& found, const fs::path& project, const Contents& inside,
                const std::string& deciding, const std::vector<Written>& written,
                std::map<std::string, dz::SwitchStand>& stands,
                std::map<std::string, std::vector<std::pair<std::string, std::string>>>& set_aside) {
    stands.clear();
    set_aside.clear();
    if (!found) {
        if (found.error().empty()) __builtin_trap();
        return;
    }
    for (const dz::CutOffSwitch& cut_off : *found) {
        const fs::path folder = cut_off.record.parent_path();
        if (folder != project && folder != project / kAudioFolder) __builtin_trap();
        const std::string record = below_project(cut_off.record, project);
        std::vector<std::pair<std::string, std::string>> aside;
        for (const auto& [from, as] : cut_off.set_aside) {
            const std::string source = below_project(from, project);
            if (source.empty() || !scanned_name(source) || !entry_at(inside, source) || !is_plain_relative(as)) {
                __builtin_trap();
            }
            aside.emplace_back(source, as.generic_string());
        }
        for (const Written& one : written) {
            if (one.name != record) continue;
            if (const auto parsed = parse_todays(one.text)) {
                if (cut_off.stand == dz::SwitchStand::Unproven) __builtin_trap();
                stands[parsed->token] = cut_off.stand;
                set_aside[parsed->token] = aside;
            }
        }
        for (const auto& [from, to] : cut_off.renamed) {
            const std::string source = below_project(from, project);
            const std::string target = below_project(to, project);
            if (source.empty() || target.empty() || !scanned_name(source) || !scanned_name(target) ||
                !entry_at(inside, source)) {
                __builtin_trap();
            }
            const auto split = tokened_name(fs::path(source).filename().string());
            if (!split) __builtin_trap();
            const bool own_target =
                folder_part(source) == folder_part(target) && fs::path(target).filename() == split->base;
            if (!own_target && target != deciding) __builtin_trap();
        }
        for (const fs::path& removed : cut_off.removed) {
            const std::string name = below_project(removed, project);
            if (name.empty() || !entry_at(inside, name)) __builtin_trap();
        }
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What a settle did: its plan, what it set aside, and nothing lost
//-------------------------------------------------------------------------------------------------

// The stem of the deciding file a plan's record names ("into"); `callers` (the stem of the file the
// project's path leads to) for a record of the first form, which names none.
std::string deciding_stem(const dz::CutOffSwitch& cut_off, const fs::path& project, const Contents& before,
                          const std::string& callers) {
    const Entry* held = entry_at(before, below_project(cut_off.record, project));
    if (!held || held->kind != 'f' || held->bytes.size() <= kRecordHeaderStart.size() ||
        held->bytes[kRecordHeaderStart.size()] == '1') {
        return callers;
    }
    std::string_view rest = held->bytes;
    for (int line = 0; line < 3 && !rest.empty(); ++line) {
        rest.remove_prefix(std::min(rest.find('\n'), rest.size() - 1) + 1);
    }
    if (!rest.starts_with("into ")) return callers;
    rest.remove_prefix(5);
    return fs::path(std::string(rest.substr(0, rest.find('\n')))).stem().string();
}

// Whether `name` is a folder a settle made for one record's files: "<stem> <YYYY-MM-DD> <HH.MM.SS>",
// and " <n>" after it where that name was taken.
bool is_set_aside_folder_name(std::string_view name, const std::string& stem) {
    if (!name.starts_with(stem + " ")) return false;
    name.remove_prefix(stem.size() + 1);
    constexpr std::string_view kShape = "dddd-dd-dd dd.dd.dd";
    if (name.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' ? !(name[i] >= '0' && name[i] <= '9') : name[i] != kShape[i]) return false;
    }
    name.remove_prefix(kShape.size());
    if (name.empty()) return true;
    if (name.size() < 2 || name[0] != ' ' || name[1] == '0') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folders a settle made below the folder of what settles set aside, from `before` to `after`.
std::vector<std::string> set_aside_folders_made(const Contents& before, const Contents& after) {
    std::vector<std::string> made;
    for (const auto& [name, held] : after) {
        if (held.kind == 'd' && lies_in_set_aside(name) && fs::path(name).parent_path() == kSetAside &&
            !before.contains(name)) {
            made.push_back(name);
        }
    }
    return made;
}

// What a settle whose read planned `plan` on `before` set aside, as `after` holds it: one new folder
// for each record that sets anything aside, named after the save's own deciding file (the one its
// record names; `stem`, the one the project's path leads to, for a record of the first form, which
// names none) and the time, holding each file it
// set aside under the path the plan gives, as it was (kind, bytes, identity: a rename); the folders
// the settle says it made (`reported`, when it says), in the plan's order; each file reported as a
// durable step where it lies now (`steps`). Gives the names below the project folder each file came
// to.
std::set<std::string> check_set_aside(const std::vector<dz::CutOffSwitch>& plan, const fs::path& project,
                                      const Contents& before, const Contents& after, const std::string& stem,
                                      const std::vector<fs::path>* reported, const std::vector<fs::path>& steps) {
    std::vector<std::string> made = set_aside_folders_made(before, after);
    std::vector<std::string> used;
    std::set<std::string> landed;
    for (const dz::CutOffSwitch& cut_off : plan) {
        if (cut_off.removed.size() != cut_off.removed_aside.size()) __builtin_trap();
        const auto holds_all = [&](const std::string& folder) {
            return std::all_of(cut_off.set_aside.begin(), cut_off.set_aside.end(), [&](const auto& aside) {
                const Entry* was = entry_at(before, below_project(aside.first, project));
                const Entry* now = entry_at(after, folder + "/" + aside.second.generic_string());
                return was && now && *was == *now;
            });
        };
        // A removal that found the file not to be a copy set it aside under the name the plan kept
        // for it, as it was.
        const auto removal_landed = [&](const std::string& folder, std::size_t r) {
            const Entry* was = entry_at(before, below_project(cut_off.removed[r], project));
            const Entry* now = entry_at(after, folder + "/" + cut_off.removed_aside[r].generic_string());
            return was && now && *was == *now;
        };
        const auto any_landed = [&](const std::string& folder) {
            for (std::size_t r = 0; r < cut_off.removed.size(); ++r) {
                if (removal_landed(folder, r)) return true;
            }
            return false;
        };
        if (cut_off.set_aside.empty() && std::none_of(made.begin(), made.end(), any_landed)) continue;
        const auto folder = std::find_if(made.begin(), made.end(), holds_all);
        if (folder == made.end()) __builtin_trap();  // not where the rule says, or not as it was
        if (!is_set_aside_folder_name(fs::path(*folder).filename().string(),
                                      deciding_stem(cut_off, project, before, stem))) {
            __builtin_trap();
        }
        for (const auto& aside : cut_off.set_aside) landed.insert(*folder + "/" + aside.second.generic_string());
        for (std::size_t r = 0; r < cut_off.removed.size(); ++r) {
            if (removal_landed(*folder, r)) landed.insert(*folder + "/" + cut_off.removed_aside[r].generic_string());
        }
        used.push_back(*folder);
        made.erase(folder);
    }
    if (!made.empty()) __builtin_trap();  // a folder made for nothing
    if (reported) {
        std::vector<std::string> told;
        for (const fs::path& folder : *reported) told.push_back(below_project(folder, project));
        if (told != used) __builtin_trap();
    }
    std::set<std::string> stepped;
    for (const fs::path& path : steps) stepped.insert(below_project(path, project));
    if (stepped != landed) __builtin_trap();
    return landed;
}

// A settle (or an open's) whose read planned `plan` on `before` left `after`: each planned rename's
// target holds what its source held, and was free (nothing there, or what was there set aside or
// renamed on first); each planned removal is gone; each file set aside lies where check_set_aside
// finds it (`landed`); and nothing else changed but records going and the folders made for what is
// set aside.
void check_plan_done(const std::vector<dz::CutOffSwitch>& plan, const fs::path& project, const Contents& before,
                     const Contents& after, const std::set<std::string>& landed) {
    std::set<std::string> touched;
    std::set<std::string> targets;
    std::set<std::string> freed;
    for (const dz::CutOffSwitch& cut_off : plan) {
        for (const auto& [from, to] : cut_off.renamed) targets.insert(below_project(to, project));
        for (const auto& [from, as] : cut_off.set_aside) freed.insert(below_project(from, project));
    }
    for (const dz::CutOffSwitch& cut_off : plan) {
        for (const auto& [from, as] : cut_off.set_aside) {
            const std::string source = below_project(from, project);
            touched.insert(source);
            if (!targets.contains(source) && entry_at(after, source)) __builtin_trap();
        }
        for (const auto& [from, to] : cut_off.renamed) {
            const std::string source = below_project(from, project);
            const std::string target = below_project(to, project);
            touched.insert({source, target});
            const Entry* was = entry_at(before, source);
            const Entry* now = entry_at(after, target);
            if (!was || !now || !(*was == *now)) __builtin_trap();
            if (!targets.contains(source) && entry_at(after, source)) __builtin_trap();
            // Nothing is renamed over: what was in the way went first.
            if (entry_at(before, target) && !freed.contains(target)) {
                bool renamed_on = false;
                for (const dz::CutOffSwitch& each : plan) {
                    for (const auto& [other_from, other_to] : each.renamed) {
                        renamed_on = renamed_on || below_project(other_from, project) == target;
                    }
                }
                if (!renamed_on) __builtin_trap();
            }
        }
        for (const fs::path& removed : cut_off.removed) {
            const std::string name = below_project(removed, project);
            touched.insert(name);
            if (!targets.contains(name) && entry_at(after, name)) __builtin_trap();
        }
    }
    for (const auto& [name, held] : before) {
        if (touched.contains(name)) continue;
        const Entry* now = entry_at(after, name);
        if (now && *now == held) continue;
        if (now || held.kind != 'f' || !is_record_name(name)) __builtin_trap();  // only a record goes
    }
    // New names: renamed or set aside there, or a folder that holds what was set aside.
    std::set<std::string> made;
    for (const std::string& name : landed) {
        for (fs::path part = fs::path(name).parent_path(); !part.empty(); part = part.parent_path()) {
            made.insert(part.generic_string());
        }
    }
    for (const auto& [name, held] : after) {
        if (touched.contains(name) || landed.contains(name) || before.contains(name)) continue;
        if (held.kind != 'd' || !made.contains(name)) __builtin_trap();
    }
    // Every entry kept aside is accounted for: none is left.
    if (!kept_entries(after).empty()) __builtin_trap();
}

// Every regular file of the project folder `before` (records aside) that holds anything and is not
// as it was `after` has its bytes held by a regular file below the project folder after.
void check_bytes_kept(const Contents& before, const Contents& after) {
    std::set<std::string> held_after;
    for (const auto& [name, held] : after) {
        if (held.kind == 'f') held_after.insert(held.bytes);
    }
    for (const auto& [name, held] : before) {
        const Entry* now = entry_at(after, name);
        if (held.kind != 'f' || held.bytes.empty() || is_record_name(name) || (now && *now == held)) continue;
        if (!held_after.contains(held.bytes)) __builtin_trap();  // lost
    }
}

// Nothing a settle takes away is lost: every regular file of the project folder before it (records
// aside) that it moved or removed is still held, by its bytes, by a file below the project folder;
// and each removal its read planned is of a copy of a file whose bytes stay, standing in its own
// target's place (or the caller's deciding file, for a temporary file), or set aside by the same
// settle (`landed`), or of an empty regular file under a temporary name.
void check_nothing_lost(const std::vector<dz::CutOffSwitch>& plan, const fs::path& project, const Contents& before,
                        const Contents& after, const std::string& deciding, const std::set<std::string>& landed) {
    check_bytes_kept(before, after);
    for (const dz::CutOffSwitch& cut_off : plan) {
        for (const fs::path& removed : cut_off.removed) {
            const std::string name = below_project(removed, project);
            const Entry* was = entry_at(before, name);
            if (!was) continue;
            const auto split = tokened_name(fs::path(name).filename().string());
            if (split && !split->kept && was->kind == 'f' && was->size == 0) continue;  // holds nothing
            const auto same = [&](const Entry* other) {
                return other && other->kind == was->kind && other->bytes == was->bytes;
            };
            const std::string own_target =
                split ? (fs::path(folder_part(name)) / split->base).generic_string() : std::string();
            if ((!own_target.empty() && same(entry_at(after, own_target))) ||
                (split && !split->kept && same(entry_at(after, deciding)))) {
                continue;
            }
            if (std::any_of(landed.begin(), landed.end(), [&](const std::string& aside) {
                    return same(entry_at(after, aside));
                })) {
                continue;
            }
            __builtin_trap();  // a removal that may lose what it holds
        }
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The read, the settle and the open, checked
//-------------------------------------------------------------------------------------------------

// The file the project's path leads to, as `place` resolves it for the project folder `project`.
CallersFile callers_file(const dz::SwitchPlace& place, const fs::path& project) {
    std::error_code ec;
    CallersFile callers;
    callers.path = place.deciding_target;
    callers.through_link = place.through_link;
    callers.folder = fs::weakly_canonical(project, ec);
    callers.name = below_project(callers.path, project);
    if (callers.name.empty()) callers.name = below_project(callers.path, callers.folder);
    if (!callers.name.empty() && !scanned_name(callers.name)) callers.name.clear();
    if (callers.name.empty()) {
        const fs::path parent = callers.path.parent_path();
        const Contents beside = fs::is_directory(parent, ec) ? contents_of(parent) : Contents{};
        if (const Entry* held = entry_at(beside, callers.path.filename().string())) callers.outside = *held;
    }
    return callers;
}

// What a read, a settle and an open of the project are checked against.
struct Settling {
    fs::path root;  // the folder that holds the project folder and the user's
    fs::path project;
    fs::path outside;
    std::string project_file;  // as the project is opened
    dz::SwitchPlace place;
    CallersFile callers;
    Proof proof;
    std::vector<Written> written;
    bool refused_by_name = false;  // something other than a regular file lies under the record's fixed name
    // Whether the model tells for sure that a settle brings a version: then where the rule brings
    // one and nothing under the record's names is in doubt, the read, the settle and the open's
    // settle do not refuse.
    bool model_tells = false;
    bool open_alone = false;  // the read and the open alone
    // Another window's open made after this durable step of the open's settle (0: none).
    unsigned second_open_after = 0;
};

// The durable steps each settle reports of what it set aside, and what is done at each step of a
// running save (run_saves) or of an open's settle (check_settles), both told by the one observer of
// durable steps.
std::vector<fs::path> set_aside_steps;
std::function<void(dz::DurableStep, const fs::path&)> at_durable_step;

void observe_durable_steps() {
    static const bool observing = [] {
        dz::set_durable_step_observer([](dz::DurableStep step, const fs::path& path) {
            if (step == dz::DurableStep::SetAside) set_aside_steps.push_back(path);
            if (at_durable_step) at_durable_step(step, path);
        });
        return true;
    }();
    (void)observing;
}

// While it lives, the lock of a project's folder is tried once, never waited for: another window that
// acts between two durable steps of a running save or settle runs on the same thread, so it would
// wait for a window that cannot go on meanwhile.
class LockNotAwaited {
public:
    LockNotAwaited() : wait_(dz::switch_lock_wait()) { dz::set_switch_lock_wait(std::chrono::milliseconds(0)); }
    ~LockNotAwaited() { dz::set_switch_lock_wait(wait_); }
    LockNotAwaited(const LockNotAwaited&) = delete;
    LockNotAwaited& operator=(const LockNotAwaited&) = delete;

private:
    std::chrono::milliseconds wait_;
};

// Another window's open of the project, made after the durable step `after` of a running open's
// settle (past its last, never), without waiting for the lock (in one process, two openings of the
// project's folder lock it as two processes do). The settle holds the folder for itself from its
// first change to its last: this open is refused, or reads the version the running open then reads,
// and either way it changes nothing. Its own durable steps are not the settle's.
class SecondOpen {
public:
    SecondOpen(std::string project_file, fs::path project, unsigned after)
        : project_file_(std::move(project_file)), project_(std::move(project)), after_(after) {}

    // After each durable step of the running open.
    void step() {
        if (acting_ || acted_ || ++seen_ < after_) return;
        acted_ = true;
        acting_ = true;
        const LockNotAwaited once;
        const Contents at = contents_of(project_);
        read_ = dz::open_project_files(project_file_, std::uint64_t{1} << 24);
        if (!read_ && read_.error().empty()) __builtin_trap();
        if (contents_of(project_) != at) __builtin_trap();  // it changed what the settle changes
        acting_ = false;
    }

    // Once the running open is over with `first`.
    void check(const dz::Result<dz::LoadedProject>& first) const {
        if (!read_) return;  // refused, or never made
        if (!first || takes_audio(*read_) != takes_audio(*first)) __builtin_trap();  // not the version it brings
    }

private:
    std::string project_file_;
    fs::path project_;
    unsigned after_;
    dz::Result<dz::LoadedProject> read_ = dz::fail("not opened");
    unsigned seen_ = 0;
    bool acted_ = false;
    bool acting_ = false;
};

// Runs the read, the settle, the read again and the open of `settling`'s project (the read and the
// open alone where it says so), each checked as the top of this file says.
void check_settles(const Settling& settling) {
    const fs::path& project = settling.project;
    const dz::SwitchPlace& place = settling.place;
    const CallersFile& callers = settling.callers;
    const std::vector<Written>& written = settling.written;
    const bool refused_by_name = settling.refused_by_name;
    const std::string stem = place.deciding_target.stem().string();
    const auto must_settle = [&](const std::vector<Judged>& judged) {
        return settling.model_tells && !judged.empty() && judged.front().expect != Judged::Expect::Neither &&
               !judged.front().in_doubt;
    };
    // A settle that sets anything aside where the folder for it is no folder of the project's own
    // is refused.
    const auto sets_aside = [](const dz::Result<std::vector<dz::CutOffSwitch>>& found) {
        return found && std::any_of(found->begin(), found->end(),
                                    [](const dz::CutOffSwitch& cut_off) { return !cut_off.set_aside.empty(); });
    };
    const auto set_aside_folder_is_no_folder = [&](const Contents& inside) {
        const Entry* held = entry_at(inside, kSetAside);
        return held && held->kind != 'd';
    };
    observe_durable_steps();

    const Contents outside_before = contents_of(settling.outside);
    const auto root_before = listing_of(settling.root);
    const Contents inside_before = contents_of(project);
    // Nothing outside the project folder changes, whatever runs; inside it, only what is the
    // save's, from the start.
    const auto check_folders = [&]() -> Contents {
        if (listing_of(settling.root) != root_before || contents_of(settling.outside) != outside_before) {
            __builtin_trap();
        }
        Contents inside_after = contents_of(project);
        if (!changes_are_the_saves(inside_before, inside_after, settling.proof, callers.name)) __builtin_trap();
        // What lies under the fixed name when it is no file stays as it is.
        if (refused_by_name && inside_after != inside_before) __builtin_trap();
        return inside_after;
    };

    // Entries kept aside under a token that no record bears refuse what would settle.
    const auto must_refuse = [&](const Contents& inside) { return !kept_without_record(inside).empty(); };
    // What a settle whose read planned `plan` on `before` did, leaving `after`.
    const auto check_settled = [&](const std::vector<dz::CutOffSwitch>& plan, const Contents& before,
                                   const Contents& after, const std::vector<fs::path>* reported) {
        const std::set<std::string> landed =
            check_set_aside(plan, project, before, after, stem, reported, set_aside_steps);
        check_plan_done(plan, project, before, after, landed);
        check_nothing_lost(plan, project, before, after, callers.name, landed);
    };

    Contents inside_now = inside_before;
    std::map<std::string, dz::SwitchStand> stands;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> set_aside;
    if (!settling.open_alone) {
        const auto found = dz::read_cut_off_switch(place);
        check_read(found, project, inside_now, callers.name, written, stands, set_aside);
        if ((refused_by_name || must_refuse(inside_now)) && found) __builtin_trap();
        if (sets_aside(found) && set_aside_folder_is_no_folder(inside_now)) __builtin_trap();
        if (check_folders() != inside_now) __builtin_trap();  // the read changes nothing

        const std::vector<Judged> judged = judge_all(written, inside_now, callers);
        const std::vector<std::string> orphans = kept_without_record(inside_now);
        set_aside_steps.clear();
        dz::SettleReport report;
        const dz::Status settled = dz::settle_switch(place, &report);
        if (!settled && settled.error().empty()) __builtin_trap();
        if (bool(settled) != bool(found)) __builtin_trap();  // the settle follows its read
        if (must_settle(judged) && !settled) __builtin_trap();  // a whole version, proven, refused
        if (refused_by_name &&
            (settled || settled.error().find(place.record.filename().string()) == std::string::npos)) {
            __builtin_trap();
        }
        if (!orphans.empty()) {
            if (settled) __builtin_trap();
            // The message names the entries kept aside under one token that no whole record
            // bears: one of these, or of those under the token of a text that only begins as a
            // record.
            const bool named = std::any_of(inside_now.begin(), inside_now.end(), [&](const auto& entry) {
                const auto inner = scanned_name(entry.first);
                return inner && !kept_token(*inner).empty() &&
                       settled.error().find(fs::path(entry.first).filename().string()) != std::string::npos;
            });
            if (!refused_by_name && !named) __builtin_trap();
        }
        const Contents after_settle = check_folders();
        if (!settled && after_settle != inside_now) __builtin_trap();  // a refusal changes nothing
        if (settled) {
            check_settled(*found, inside_now, after_settle, &report.set_aside_in);
            check_rule(judged, stands, set_aside, inside_now, after_settle);
        }
        inside_now = after_settle;
    }

    // The open settles as its read plans, then reads the project file and its takes.
    const auto planned = dz::read_cut_off_switch(place);
    check_read(planned, project, inside_now, callers.name, written, stands, set_aside);
    if (check_folders() != inside_now) __builtin_trap();
    if ((refused_by_name || must_refuse(inside_now)) && planned) __builtin_trap();
    if (sets_aside(planned) && set_aside_folder_is_no_folder(inside_now)) __builtin_trap();
    const std::vector<Judged> judged = judge_all(written, inside_now, callers);
    if (must_settle(judged) && !planned) __builtin_trap();
    set_aside_steps.clear();
    std::optional<SecondOpen> second;
    if (settling.second_open_after != 0) {
        second.emplace(settling.project_file, project, settling.second_open_after);
        at_durable_step = [&](dz::DurableStep, const fs::path&) { second->step(); };
    }
    const auto opened = dz::open_project_files(settling.project_file, std::uint64_t{1} << 24);
    at_durable_step = nullptr;
    if (second) second->check(opened);
    if (!opened && opened.error().empty()) __builtin_trap();
    if (!planned && opened) __builtin_trap();
    const Contents after_open = check_folders();
    if (!planned) {
        if (after_open != inside_now) __builtin_trap();  // a refusal changes nothing
    } else {
        std::vector<fs::path> told;
        if (opened) told = opened->set_aside_in;
        check_settled(*planned, inside_now, after_open, opened ? &told : nullptr);
        check_rule(judged, stands, set_aside, inside_now, after_open);
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Real saves: run to their end, or cut off and copied
//-------------------------------------------------------------------------------------------------

// What a save's record named, as the model read its files when the record was flushed in the
// project folder: the record's text, the text the rule judges it by (truthful_record), its token,
// and the bytes of each file of its new version (those of its temporary files then), by the name of
// its target below the project folder.
struct SavedFiles {
    bool recorded = false;
    std::string text;
    std::string judged_as;
    std::string token;
    std::map<std::string, std::string> new_bytes;
};

SavedFiles saved_files(const fs::path& record) {
    SavedFiles saved;
    saved.text = read_file(record);
    const auto parsed = parse_todays(saved.text);
    if (!parsed) __builtin_trap();  // a save writes today's form, strictly
    const fs::path folder = record.parent_path();
    saved.recorded = true;
    saved.judged_as = truthful_record(saved.text, folder);
    saved.token = parsed->token;
    const auto new_file = [&](const std::string& target) {
        return read_file(folder / tokened(target, ".tmp", saved.token));
    };
    saved.new_bytes[parsed->into] = new_file(parsed->into);
    for (const GivenTake& take : parsed->takes) saved.new_bytes[take.target] = new_file(take.target);
    return saved;
}

// What a save cut off before its record may have left: a regular file under a temporary name
// directly in the project folder or in "Audio Files".
bool left_by_a_save(const std::string& name, const Entry& held) {
    return held.kind == 'f' && scanned_name(name) && name.ends_with(".tmp");
}

// A save run to its end over `before`, leaving `after`, with `result`: refused with nothing changed
// (but for empty files under temporary names it removed: a save that sweeps "Audio Files" first
// finds the folder of what is set aside no folder only at the project folder's whole temporary);
// or refused once its settle brought a version of a save a crash cut off into place (every change
// the records' own, nothing lost); or saved: the new version it named whole in place, nothing of it
// left under its token, and every other entry as it was, but for records that went, and what saves
// cut off before their record left under temporary names: an empty one removed, a whole one set
// aside as it was, in a folder new below the folder of what settles set aside, never deleted.
void check_saved(const dz::Status& result, const SavedFiles& saved, const Contents& before, const Contents& after,
                 const Settling& settling) {
    if (!result) {
        if (result.error().empty()) __builtin_trap();
        if (!result.error().starts_with(dz::kSettledFirst)) {
            for (const auto& [name, held] : before) {
                const Entry* now = entry_at(after, name);
                if (!(now ? *now == held : left_by_a_save(name, held) && held.size == 0)) __builtin_trap();
            }
            for (const auto& [name, held] : after) {
                if (!before.contains(name)) __builtin_trap();  // a refusal makes nothing
            }
            return;
        }
        Proof proof;
        for (const auto& [name, held] : before) {
            if (held.kind == 'f' && is_record_name(name)) {
                proof.add(held.bytes, name == below_project(settling.place.record, settling.project));
            }
        }
        if (!changes_are_the_saves(before, after, proof, settling.callers.name)) __builtin_trap();
        check_bytes_kept(before, after);
        return;
    }
    if (!saved.recorded) __builtin_trap();  // a save of takes writes its record first
    for (const auto& [name, bytes] : saved.new_bytes) {
        const Entry* now = entry_at(after, name);
        if (!now || now->kind != 'f' || now->bytes != bytes) __builtin_trap();  // its version not whole
    }
    for (const auto& [name, held] : before) {
        if (saved.new_bytes.contains(name)) continue;  // the old version, replaced
        const Entry* now = entry_at(after, name);
        if (now && *now == held) continue;
        if (!now && held.kind == 'f' && is_record_name(name)) continue;
        if (!now && left_by_a_save(name, held) && (held.size == 0 || set_aside_from(name, held, before, after))) {
            continue;
        }
        __builtin_trap();  // changed, lost, or a whole file a save left deleted
    }
    for (const auto& [name, held] : after) {
        if (before.contains(name) || saved.new_bytes.contains(name) || lies_in_set_aside(name)) continue;
        __builtin_trap();  // something of the save left behind
    }
}

// The copy of a save cut off, now in place of the project folder: the records the input wrote that
// still lie there as written and the save's records the copy took (judged by what the save's files
// held) are read, settled and opened there and checked. The model tells for sure where the save's
// records alone lie in the project's folders, beside nothing kept aside under another token, under
// the record's fixed name a regular file or nothing, and the folder of what settles set aside a
// folder or not there.
void check_the_copy(Settling& settling, const SavedFiles& saved) {
    const Contents inside = contents_of(settling.project);
    const std::string fixed = below_project(settling.place.record, settling.project);
    std::vector<Written> written;
    for (const Written& one : settling.written) {
        const Entry* held = entry_at(inside, one.name);
        if (held && held->kind == 'f' && held->bytes == one.text) written.push_back(one);
    }
    bool others = !written.empty();
    for (const auto& [name, held] : inside) {
        if (held.kind != 'f' || !is_record_name(name)) continue;
        if (saved.recorded && held.bytes == saved.text) {
            written.push_back({name, saved.text, saved.judged_as});
        } else {
            others = true;
        }
    }
    settling.written = std::move(written);
    settling.proof = Proof();
    for (const Written& one : settling.written) settling.proof.add(one.text, one.name == fixed);
    const Entry* under_fixed = entry_at(inside, fixed);
    settling.refused_by_name = under_fixed && under_fixed->kind != 'f';
    settling.callers = callers_file(settling.place, settling.project);
    const Entry* aside = entry_at(inside, kSetAside);
    const std::vector<std::string> kept = kept_entries(inside);
    const bool kept_by_the_save = std::all_of(kept.begin(), kept.end(), [&](const std::string& name) {
        return kept_token(fs::path(name).filename().string()) == saved.token;
    });
    settling.model_tells = !others && !settling.written.empty() && !settling.refused_by_name &&
                           (!aside || aside->kind == 'd') && kept_by_the_save;
    settling.open_alone = false;
    settling.second_open_after = 0;
    check_settles(settling);
}

// The other window of a round: before the save, where it opens, it opens the project as it stands
// (the version it may read whole while the save runs); after the save's durable step it chooses, it
// opens or saves the project without waiting for the lock (in one process, two openings of the
// project's folder lock it as two processes do); once the save is over, what it did is checked:
// - an open read one whole version, the one it read before the save or the save's own (once the save
//   is over whole), or it is refused, with nothing changed, and without naming a file of the save;
// - a save refused for the lock changed nothing; one that went on leaves its version whole in place
//   where the running save then fails.
// Its own durable steps are not the running save's.
class SecondWindow {
public:
    SecondWindow(const OtherWindow& choice, std::string project_file, fs::path project)
        : choice_(choice), project_file_(std::move(project_file)), project_(std::move(project)) {
        if (choice_.acts == OtherWindow::Acts::Opens) before_ = opened();
    }
    bool acting() const { return acting_; }

    // After each durable step of the running save.
    void step() {
        if (acted_ || ++seen_ < choice_.after_step) return;
        acted_ = true;
        acting_ = true;
        const LockNotAwaited once;
        const Contents at = contents_of(project_);
        if (choice_.acts == OtherWindow::Acts::Opens) {
            read_ = opened();
            if (!read_ && contents_of(project_) != at) __builtin_trap();  // a refused open changed something
        } else {
            const SaveInput input = other_windows_version(project_file_);
            const dz::Status saved = dz::write_project_files(input.write);
            const Contents now = contents_of(project_);
            if (!saved && is_lock_refusal(saved.error()) && now != at) __builtin_trap();
            if (saved) saved_ = takes_audio(input);
            if (now != at) changed_ = now;
        }
        acting_ = false;
    }

    // Once the running save is over with `result`, its files `saved` and what it wrote, `input`.
    void check(const dz::Status& result, const SavedFiles& saved, const SaveInput& input) const {
        if (read_) {
            const TakesAudio audio = takes_audio(*read_);
            const bool before = before_ && audio == takes_audio(*before_);
            const bool after = result && audio == takes_audio(input);
            if (!before && !after) __builtin_trap();  // a mix, or a version that never was
        } else if (acted_ && choice_.acts == OtherWindow::Acts::Opens) {
            if (read_.error().empty()) __builtin_trap();
            if (saved.recorded && read_.error().find(saved.token) != std::string::npos) __builtin_trap();
        }
        if (saved_ && !result) {
            const auto now = opened();
            if (!now || takes_audio(*now) != *saved_) __builtin_trap();  // the other window's version lost
        }
    }

    // What the running save is judged over: what the project held before it, or, where this window
    // changed the project meanwhile (while the save wrote its files, holding no lock), what it held
    // then, but for the running save's own temporary files.
    Contents judged_over(Contents before) const {
        if (!changed_) return before;
        Contents over = *changed_;
        std::erase_if(over, [&](const auto& entry) {
            return entry.first.ends_with(".tmp") && tokened_name(entry.first) && !before.contains(entry.first);
        });
        return over;
    }

private:
    static bool is_lock_refusal(const std::string& error) {
        return error.starts_with("A save of this project is running in another window") ||
               error.starts_with("This project is being opened in another window");
    }
    dz::Result<dz::LoadedProject> opened() const {
        return dz::open_project_files(project_file_, std::uint64_t{1} << 30);
    }

    OtherWindow choice_;
    std::string project_file_;
    fs::path project_;
    dz::Result<dz::LoadedProject> before_ = dz::fail("not opened");
    dz::Result<dz::LoadedProject> read_ = dz::fail("not opened");
    std::optional<TakesAudio> saved_;
    std::optional<Contents> changed_;
    unsigned seen_ = 0;
    bool acted_ = false;
    bool acting_ = false;
};

// Runs `rounds` of real saves of `settling`'s project, each over what the one before left (see the
// top of this file), and checks each.
void run_saves(Settling& settling, const std::vector<SaveRound>& rounds, const OtherWindow& other) {
    const fs::path& project = settling.project;
    const fs::path copy = settling.root / "P being copied";
    const std::string deciding = below_project(settling.place.deciding_target, project);
    observe_durable_steps();
    for (unsigned number = 0; number < rounds.size(); ++number) {
        const SaveRound& round = rounds[number];
        if (round.takes == SaveRound::Takes::None) return;
        if (round.first_save) remove_the_version(project, deciding);
        edit_take(project, round);
        if (round.left_temporaries) leave_temporaries(project, deciding);

        // Another window acts while a save runs that is not copied meanwhile.
        std::optional<SecondWindow> second;
        if (other.acts != OtherWindow::Acts::None && other.round == number && !round.cut) {
            second.emplace(other, settling.project_file, project);
        }
        const Contents outside_before = contents_of(settling.outside);
        const auto root_before = listing_of(settling.root);
        const Contents before = contents_of(project);
        const SaveInput input = save_input(settling.project_file, round, number);
        std::optional<SaveCopy> copied;
        if (round.cut) copied.emplace(project, copy, round);
        SavedFiles saved;
        at_durable_step = [&](dz::DurableStep step, const fs::path& path) {
            if (second && second->acting()) return;
            if (step == dz::DurableStep::SyncFile && !saved.recorded &&
                path.lexically_normal() == settling.place.record.lexically_normal()) {
                saved = saved_files(path);
            }
            if (copied) copied->step();
            if (second) second->step();
        };
        const dz::Status result = dz::write_project_files(input.write);
        at_durable_step = nullptr;
        if (copied) copied->finish();
        auto root_now = listing_of(settling.root);
        root_now.erase(copy.filename().string());
        if (root_now != root_before || contents_of(settling.outside) != outside_before) __builtin_trap();
        check_saved(result, saved, second ? second->judged_over(before) : before, contents_of(project), settling);
        if (second) second->check(result, saved, input);
        if (!copied) continue;
        copied->replace_project();
        check_the_copy(settling, saved);
    }
}

}  // namespace

//-------------------------------------------------------------------------------------------------
// [SECTION] The input, and what runs
//-------------------------------------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const unsigned form = choice & 3;
    const unsigned placement = (choice >> 2) & 3;
    const unsigned non_file = (choice >> 4) & 7;
    const bool open_alone = (choice & 0x80) != 0;

    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view further;
    if (const std::size_t mark = input.rfind("@!"); mark != std::string_view::npos) {
        further = input.substr(mark + 2);
        input = input.substr(0, mark);
    }
    const auto further_byte = [&](std::size_t i) -> unsigned {
        return i < further.size() ? static_cast<std::uint8_t>(further[i]) : 0u;
    };
    const std::uint8_t more = static_cast<std::uint8_t>(further_byte(0));
    SaveChoices choices;
    choices.modelled = further.size() > 1;
    choices.project_moment = further_byte(1) & 15;
    choices.audio_moment = further_byte(1) >> 4;
    const unsigned shape = further_byte(2);
    const unsigned fails = shape & 7;
    choices.fails_after = fails == 0 ? 0 : 4 + std::min(fails, 5u);
    choices.contents = (shape >> 3) & 3;
    const unsigned history = (shape >> 5) & 3;
    choices.history = history == 0   ? SaveChoices::History::OneSave
                      : history == 1 ? SaveChoices::History::TwoSaves
                                     : SaveChoices::History::FirstSave;
    choices.fifth_form = (shape & 0x80) != 0;
    const unsigned mask = further_byte(3) | (further_byte(4) << 8);
    choices.left_out = static_cast<std::uint16_t>(mask & 0x3ff);
    choices.from_save_before = (mask >> 10) & 7;
    const unsigned duplicate = (mask >> 13) & 3;
    choices.duplicate = duplicate == 0 ? 0 : duplicate == 2 ? 2 : 1;
    choices.duplicate_opened = duplicate == 1 || duplicate == 2;
    const unsigned tearing = further_byte(5) | (further_byte(6) << 8);
    choices.torn = static_cast<std::uint16_t>(tearing & 0x7ff);
    choices.torn_as_holes = ((tearing >> 11) & 1) != 0;
    choices.set_aside_folder = (tearing >> 12) & 3;
    choices.set_aside_names_taken = ((tearing >> 15) & 1) != 0;
    const unsigned edit = further_byte(7);
    choices.edit.name = edit & 15;
    choices.edit.after_moment = (edit >> 4) == 0 ? 0 : (edit >> 4) + 2;
    choices.edit.keeps_time = ((mask >> 15) & 1) == 0;
    choices.edit.other_version = ((tearing >> 14) & 1) != 0;
    const unsigned ninth = further_byte(8);
    choices.edit.where = (ninth & 2) != 0   ? EditedByte::None
                         : (ninth & 1) != 0 ? EditedByte::SecondPiece
                                            : EditedByte::Last;
    // Before any file is written or read: what this process remembers of files sees their times as
    // a file system of hour-long ticks keeps them, so that every change the input makes is in one.
    dz::set_coarse_times_for_tests((ninth & 4) != 0 ? std::chrono::nanoseconds(std::chrono::hours(1))
                                                    : std::chrono::nanoseconds(0));
    std::vector<SaveRound> rounds;
    for (std::size_t at = 9; at < 9 + 3 * kSaveRounds; at += 3) {
        rounds.push_back(save_round(further_byte(at), further_byte(at + 1), further_byte(at + 2)));
    }
    const OtherWindow other = other_window(further_byte(9 + 3 * kSaveRounds), further_byte(10 + 3 * kSaveRounds));
    const unsigned second_open_after = further_byte(11 + 3 * kSaveRounds);

    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t split = parts.size() == 3 ? std::string_view::npos : input.find("@/", at);
        parts.push_back(input.substr(at, split == std::string_view::npos ? split : split - at));
        if (split == std::string_view::npos) break;
        at = split + 2;
    }
    if (parts.size() < 2) parts.push_back(parts[0]);
    if (parts.size() < 3) parts.push_back(parts[0]);
    if (parts.size() < 4) parts.push_back(parts[1]);

    const fs::path root = dz::fuzz::private_folder("dz-switch-record-fuzz");
    const fs::path project = root / "P";
    const fs::path outside = root / "outside";
    std::error_code ec;
    fs::remove_all(project, ec);
    fs::remove_all(outside, ec);
    fs::remove_all(root / "P being copied", ec);
    make_outside(outside, placement != 3 && (choice & 0x10) != 0);
    ModelledSave save = make_project(project, outside, choice, more, choices);

    // The project as it is opened, and as the save saw it (the duplicate's differs).
    const std::string project_file = (project / (choices.duplicate_opened ? kDuplicate : kProjectFile)).string();
    auto place = dz::project_switch_place(project_file);
    auto save_place = dz::project_switch_place((project / kProjectFile).string());
    if (!place || !save_place) return 0;
    const fs::path fixed = save_place->record.filename();

    // Every text is filled in before any is written, as a save names its files before it writes
    // its records.
    const bool in_project_folder = (more & kNoProjectRecord) == 0;
    const std::string texts[] = {
        filled(parts[0], project, outside, save, choices.modelled),
        filled(parts[1], project, outside, save, choices.modelled),
        filled(parts[2], project, outside, save, choices.modelled),
        filled(parts[3], project, outside, save, choices.modelled),
    };
    Proof proof;
    std::vector<Written> written;
    const auto write_record = [&](const fs::path& at, const std::string& text, bool fixed_in_project_folder) {
        write_file(at, text);
        proof.add(text, fixed_in_project_folder);
        written.push_back({below_project(at, project), text, text});
    };
    const bool callers_fixed = place->record == save_place->record;
    if (in_project_folder && (placement == 0 || placement == 2) && (!choices.modelled || save.record_in_project)) {
        write_record(save_place->record, texts[0], callers_fixed);
    }
    if (in_project_folder && placement != 0) write_record(project / kOtherRecord, texts[1], false);
    if ((more & kAudioFixedRecord) != 0 && (!choices.modelled || save.record_in_audio)) {
        write_record(project / kAudioFolder / fixed, texts[2], false);
    }
    if ((more & kAudioOtherRecord) != 0) write_record(project / kAudioFolder / kOtherRecord, texts[3], false);
    if (placement == 3) make_non_file(place->record, outside, non_file);
    // Refused by name where something other than a file lies there: a socket's path may be too long
    // to bind, and then nothing does.
    struct stat under_fixed {};
    const bool refused_by_name =
        placement == 3 && ::lstat(place->record.c_str(), &under_fixed) == 0 && !S_ISREG(under_fixed.st_mode);
    if ((more & kDecidingTemporaryGone) != 0) fs::remove(project / tokened("P.dezoruv", ".tmp"), ec);
    if ((more & kCopiedFolder) != 0) copy_anew(project);
    if (choices.modelled) {
        tear_files(project, choices);
        if (choices.edit.after_moment == 0) edit_in_place(project, choices.edit, save);
    }

    // Whether the model tells for sure that a settle brings a version: a modelled save whose record
    // alone lies in the project's folders, as the save wrote it, beside nothing but its own files
    // under its token, the project file a file, the folder of what settles set aside a folder or
    // not there, and no file edited in place with its time kept (its identity, which may tell which
    // version it is, then still matches with other bytes: what the settle makes of it is its own
    // to choose, so long as it loses nothing).
    Settling settling;
    settling.model_tells = choices.modelled && form == 0 && placement != 3 && !save.edited_keeping_time &&
                           (more & (kWithProjectFilesKept | kWithOtherSave | kWithOtherTakesKept)) == 0 &&
                           choices.set_aside_folder < 2 && !written.empty() &&
                           std::all_of(written.begin(), written.end(),
                                       [&](const Written& record) { return record.text == save.record; });
    settling.root = root;
    settling.project = project;
    settling.outside = outside;
    settling.project_file = project_file;
    settling.place = *place;
    settling.callers = callers_file(*place, project);
    settling.proof = std::move(proof);
    settling.written = std::move(written);
    settling.refused_by_name = refused_by_name;
    settling.open_alone = open_alone;
    settling.second_open_after = second_open_after;
    check_settles(settling);
    // Then the real saves, where the project file is a file: through a link a save writes where the
    // link leads, which the checks of what changes do not follow.
    if (form == 0) run_saves(settling, rounds, other);
    return 0;
}
