#include "tools/caller_terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelpo::tools {

namespace {

int key_of(const termios& t, int index) {
  cc_t c = t.c_cc[index];
  return c == _POSIX_VDISABLE ? -1 : c;
}

}  // namespace

bool caller_terminal::take(int fd) {
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  echoed_ = (t.c_lflag & ECHO) != 0;
  interrupt_key_ = (t.c_lflag & ISIG) ? key_of(t, VINTR) : -1;
  end_of_file_key_ = (t.c_lflag & ICANON) ? key_of(t, VEOF) : -1;
  cfmakeraw(&t);
  // The line's own settings (speed, character size, parity) stay.
  t.c_cflag = saved_.c_cflag;
  // Input already typed is kept: the caller may type ahead.
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return false;
  }
  fd_ = fd;
  return true;
}

void caller_terminal::restore() {
  if (fd_ < 0) return;
  // At once, not after the output drains: a board that no longer reads
  // must not keep kelpo-board waiting. A terminal that hung up refuses,
  // and has no modes left to keep.
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  fd_ = -1;
}

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

}  // namespace kelpo::tools
