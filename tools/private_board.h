// A one-caller board for kelpo-board's drop file mode: a private temporary
// folder (mode 0700, removed with the object) holding an INF.SYS with the
// caller's one record, a copy of the board's system file whose caller folder
// is this one, and a copy of the configuration that names that system file
// and reaches every other file of the real board through a link "board".
// The service's sockets are linked in too, as the door looks for them beside
// its configuration file.
#ifndef KELPO_TOOLS_PRIVATE_BOARD_H_
#define KELPO_TOOLS_PRIVATE_BOARD_H_

#include <string>

#include "tools/board_config.h"

namespace kelpo::tools {

inline constexpr char k_board_link[] = "board";
inline constexpr char k_private_system_file[] = "SYSTEM.TXT";
// The copy's first line, a comment shorter than the door's 80-character
// pieces.
inline constexpr char k_private_config_header[] =
    "; A copy of the board's configuration for one caller, by kelpo-board";
static_assert(sizeof k_private_config_header <= k_setting_piece);

// The configuration text of the private board: setting 2 names the copied
// system file, relative paths of the real board are reached through the
// link. False when the board's configuration lacks a line the door needs, or
// a rewritten line would not fit the piece the door reads it in (80
// characters for a setting, 255 for a message file), so that the door would
// read it as two lines.
bool private_configuration(const board_config& config, std::string* text,
                           std::string* err);

class private_board {
 public:
  private_board() = default;
  ~private_board();
  private_board(const private_board&) = delete;
  private_board& operator=(const private_board&) = delete;

  // `board_dir` must be absolute; `config_name` is the name the door looks
  // for ("KELPO.CFG").
  bool create(const std::string& board_dir, const std::string& config_name,
              const std::string& caller_call, const std::string& first_name,
              int message_set, std::string* err);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_PRIVATE_BOARD_H_
