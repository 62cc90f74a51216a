// kelpo-board's play: one caller's whole conversation with the door, turn
// by turn, as a board runs it. Turn 0 opens it; each line the caller types
// is split at blanks into the words of the next turn; the door's exit status
// 1 asks for another turn, 0 and 2 end the conversation.
#ifndef KELPO_TOOLS_BOARD_SESSION_H_
#define KELPO_TOOLS_BOARD_SESSION_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kelpo::tools {

struct session_options {
  std::string board_dir;
  std::string door;  // empty: the door beside kelpo-board
  std::string record = "0";
  std::string node;      // empty: the drop file's node, else 1
  std::string script;    // caller's lines from this file; empty: stdin
  bool lf = false;       // CR LF to LF when standard output is no terminal
  int echo = -1;         // echo the caller's lines: -1 decide, 0 no, 1 yes
  std::string dropfile;  // build a one-caller board from this drop file,
                         // or from the DOOR32.SYS or DOOR.SYS in this folder
  bool use_alias = false;
  int message_set = 0;  // the caller's message set in drop file mode
};

// Plays the conversation; returns kelpo-board's exit status: 0 when the
// door ended it (or the caller's input did), 1 when something failed.
int play_board(const session_options& options);

// A caller's line as typed on a raw connection: ends at LF or CR (an LF or
// NUL right after a CR belongs to it), backspace and DEL erase, NUL bytes are
// dropped, at most k_max_line bytes are kept.
inline constexpr size_t k_max_line = 1024;

class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd) {}
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;
  // False at the end of the input or when a stop was requested.
  bool next(std::string* line);

 private:
  int fd_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool after_cr_ = false;
};

// The words of a line: split at blanks and tabs, empty words dropped.
std::vector<std::string> split_words(const std::string& line);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_SESSION_H_
