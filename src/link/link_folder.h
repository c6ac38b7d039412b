// The link folder and the peer files in it: where the folder lives, how it is made and checked,
// and how peer files are written, read, removed and scanned.
//
// The folder is private to the user: "$XDG_RUNTIME_DIR/dezoruv-link", or
// "/tmp/dezoruv-link-<uid>" without a runtime folder; made with mode 0700 and, before every use,
// checked (without following a link) to be a directory of this user that nobody else may
// enter. Peer files are written 0600 under a temporary name and renamed into place, never
// following a link. A scan deletes only this user's regular files, and only when their port
// refused the connection (a time-out proves nothing).
//
// Main thread, except `discover_link_peers`, which also runs on the peer scan's worker; the
// functions share no state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_net.h"
#include "link/peer_file.h"

namespace dz {

// The link folder for a runtime folder (empty when the system has none) and a user id.
std::string link_folder_path(std::string_view runtime_dir, std::uint32_t uid);

// Makes the folder (mode 0700; its parent must exist) when it is missing, and checks it: a
// directory, not a link, owned by this user. A folder of this user that others may enter is
// narrowed to 0700. False when the folder cannot be made or is not safe to use.
bool prepare_link_folder(const std::string& folder);

// Writes the peer file of process `pid` whole: a temporary file (0600, exclusive, not
// following links) renamed over "<folder>/<pid>". False on any failure (nothing is left
// behind but what was there before).
bool write_peer_file_text(const std::string& folder, std::uint32_t pid, std::string_view text);

// Whether this user's regular peer file of `pid` exists.
bool peer_file_present(const std::string& folder, std::uint32_t pid);

// The peer file of `pid` as it reads now (no connection is tried). Nothing when it is missing,
// not this user's regular file, or not a peer file.
std::optional<LinkPeer> read_peer_file(const std::string& folder, std::uint32_t pid);

// Removes this user's regular peer file of `pid`; errors are ignored.
void remove_peer_file(const std::string& folder, std::uint32_t pid);

// The other running windows, sorted by process id: every peer file of this user except that
// of `own_pid` whose port answers a probe. A file whose port refused the connection is
// deleted; one that did not answer is left and not listed; files that are not peer files
// (other names, a bad first line, not a regular file of this user) are left untouched and
// never listed. An unusable folder gives an empty list.
std::vector<LinkPeer> discover_link_peers(const std::string& folder, std::uint32_t own_pid,
                                          LinkNet& net);

}  // namespace dz
