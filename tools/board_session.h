// kelpo-board's play: one caller's whole conversation with the door, turn
// by turn, as a board runs it. Turn 0 opens it; each line the caller types
// is split at blanks into the words of the next turn; the door's exit status
// 1 asks for another turn, 0 and 2 end the conversation.
#ifndef KELPO_TOOLS_BOARD_SESSION_H_
#define KELPO_TOOLS_BOARD_SESSION_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kelpo::tools {

inline constexpr int k_default_idle_seconds = 300;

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
  // The longest wait for the caller to type (0: none); then the farewell.
  int idle_seconds = k_default_idle_seconds;
};

// Plays the conversation; returns kelpo-board's exit status: 0 when the
// door ended it (or the caller's input did), 1 when something failed.
int play_board(const session_options& options);

// A caller's line as typed on a raw connection: ends at LF or CR (an LF or
// NUL right after a CR belongs to it), backspace and DEL erase, NUL bytes are
// dropped, at most k_max_line bytes are kept.
inline constexpr size_t k_max_line = 1024;

// How a wait for the caller's line ended.
enum class line_end {
  line,         // a line was typed
  input_ended,  // the input ended: the caller hung up
  stopped,      // a stop signal, or the terminal's interrupt key
  idle,         // nothing was typed within the idle limit
  time_up,      // the caller's time on the board ran out
};

class line_reader {
 public:
  using clock = std::chrono::steady_clock;
  explicit line_reader(int fd) : fd_(fd) {}
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Echoes the typing to `fd` as a terminal would: each byte kept as it
  // comes (control bytes but tab not), an erase as BS blank BS, the end of
  // a line as CR LF.
  void echo_to(int fd) { echo_fd_ = fd; }
  // The terminal's own interrupt and end-of-file keys, which keep their
  // meaning in its raw modes (-1: none): the interrupt stops, end-of-file
  // on an empty line ends the input.
  void terminal_keys(int interrupt, int end_of_file) {
    interrupt_ = interrupt;
    end_of_file_ = end_of_file;
  }
  // The longest wait for the next byte (zero: none).
  void limit_idle(clock::duration idle) { idle_ = idle; }
  // When the caller's time is up (clock::time_point::max(): never).
  void limit_until(clock::time_point end) { deadline_ = end; }

  // A line typed before the end of the input is a line even without its
  // end; a line cut off by the idle limit or the caller's time is not.
  line_end next(std::string* line);

 private:
  // Waits for input within the limits; line_end::line when there is some.
  line_end wait();
  void echo(const char* bytes, size_t n);

  int fd_;
  int echo_fd_ = -1;
  int interrupt_ = -1, end_of_file_ = -1;
  clock::duration idle_{};
  clock::time_point deadline_ = clock::time_point::max();
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool after_cr_ = false, after_lf_ = false;
};

// The words of a line: split at blanks and tabs, empty words dropped.
std::vector<std::string> split_words(const std::string& line);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_SESSION_H_
