// The caller's terminal, when a board hands its door one (a pseudo-terminal
// in the cooked modes a new one has): kelpo-board puts it in the modes of a
// raw connection for the conversation and owns putting them back.
#ifndef KELPO_TOOLS_CALLER_TERMINAL_H_
#define KELPO_TOOLS_CALLER_TERMINAL_H_

#include <termios.h>

namespace kelpo::tools {

class caller_terminal {
 public:
  caller_terminal() = default;
  ~caller_terminal() { restore(); }
  caller_terminal(const caller_terminal&) = delete;
  caller_terminal& operator=(const caller_terminal&) = delete;

  // When `fd` is a terminal, keeps its modes and sets those of a raw
  // connection: bytes pass unchanged both ways (no CR to LF, no LF to CR
  // LF, no line editing, all 8 bits), nothing is echoed and no key makes a
  // signal. False, with nothing changed, when `fd` is no terminal.
  bool take(int fd);
  // Puts the modes back as they were; nothing when they were not taken.
  void restore();

  // What the terminal did in its own modes, for kelpo-board to do in their
  // place: echo the typing, and the interrupt and end-of-file keys (-1 when
  // they had no such meaning).
  bool echoed() const { return echoed_; }
  int interrupt_key() const { return interrupt_key_; }
  int end_of_file_key() const { return end_of_file_key_; }

 private:
  int fd_ = -1;
  termios saved_{};
  bool echoed_ = false;
  int interrupt_key_ = -1, end_of_file_key_ = -1;
};

// Whether `a` and `b` are the same terminal.
bool same_terminal(int a, int b);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_CALLER_TERMINAL_H_
