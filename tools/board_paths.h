// Paths in a board folder as the door sees them: backslashes are separators
// and names are matched ignoring ASCII case (through the door's own
// resolve_path), and the configuration file is searched for as the door
// searches for it.
#ifndef KELPO_TOOLS_BOARD_PATHS_H_
#define KELPO_TOOLS_BOARD_PATHS_H_

#include <string>

namespace kelpo::tools {

// `path` taken relative to `dir` unless it is absolute (after backslashes
// become separators); `dir` empty leaves it as it is.
std::string in_folder(const std::string& dir, const std::string& path);
// The host path `path` names, matched ignoring case; the path as written
// when it names nothing.
std::string resolved(const std::string& path);
bool is_regular(const std::string& path);
bool is_folder(const std::string& path);
// The folder part of a path, without its last separator ("." for none).
std::string folder_of(const std::string& path);
// An absolute form of an existing folder, or empty.
std::string absolute_folder(const std::string& dir);

// `path` without its "/./" steps: /srv/bbs/./countrys -> /srv/bbs/countrys.
std::string without_dot_folders(std::string path);

// Why `path` (resolved ignoring case) cannot be read, in the sysop's words:
// "does not exist", "cannot be read: permission denied", "cannot be read:
// the folder /srv/bbs cannot be entered (permission denied)", "is a folder,
// not a file", "is a FIFO, not a regular file"; empty when it can be read.
std::string why_unreadable(const std::string& path);
// The same for a folder that is to be entered: empty when it can be.
std::string why_not_enterable(const std::string& dir);

// Looks for the configuration file `name` as the door does when it runs in
// `cwd`: there first, then in each entry of `path_env` (':'-separated, empty
// entries skipped; a relative entry counts from `cwd`). Sets `found` to the
// path of the file found, absolute. False when it is nowhere.
bool find_configuration(const std::string& cwd, const std::string& name,
                        const std::string& path_env, std::string* found);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_PATHS_H_
