// kelpo-board --check for a board whose system file is the packet mailbox's
// own configuration (lines of "key = value", as the door tells them apart):
// the texts the door takes from it, the caller file in its data folder with
// the record layout the door reads there, and the mailbox's white pages.
// The findings go back to board_check as items to print.
#ifndef KELPO_TOOLS_BOARD_CHECK_FBB_H_
#define KELPO_TOOLS_BOARD_CHECK_FBB_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kelpo::tools {

struct check_item {
  enum kind_t { section, say, note, problem } kind;
  std::string text;
};

// The texts the door reads from a system file of "key = value" lines.
struct keyed_system {
  std::string text_O, text_c, text_V;
  std::string caller_dir;  // the data folder, '/' appended
};

// Whether `path` (resolved as the door resolves it) is a system file that
// the door reads by key; `sys`, when given, gets what it reads there.
bool read_keyed_system_file(const std::string& path,
                            keyed_system* sys = nullptr);

// What the door finds through the system file `name` (as KELPO.CFG line 2
// names it, relative to `board`): its texts, the caller file, its layout
// against its size and the call signs it holds, and caller record
// `record`. `message_files` is how many message files KELPO.CFG names.
std::vector<check_item> check_keyed_system_file(const std::string& board,
                                                const std::string& name,
                                                size_t message_files,
                                                const std::string& record);

// Whether the door looks for the mailbox's white pages in the directory
// folder `dir` (relative to `board`) of a board read by key: there is no
// WP_SYS.NDX there. Its wp.sys may still be missing; check_white_pages
// names it then.
bool holds_white_pages(const std::string& board, const std::string& dir);
// Checks them; `first` gets the first call sign with a home mailbox
// address, for a sample lookup (empty when there is none).
std::vector<check_item> check_white_pages(const std::string& board,
                                          const std::string& dir,
                                          std::string* first);

// Argument 1 as the board passes it for caller record `record`: the mailbox
// passes the caller's call sign and SSID ("Q5USR-0"), which picks the
// caller file's layout. "1" when the system file is not read by key or the
// record holds no call sign.
std::string door_node_for(const std::string& board,
                          const std::string& system_name,
                          const std::string& record);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_CHECK_FBB_H_
