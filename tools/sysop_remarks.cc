#include "tools/sysop_remarks.h"

#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace kelpo::tools {

namespace {

bool g_to_log = false;

std::string without_opening(const std::string& line) {
  for (const char* opening : {"kelpo-board: ", "[kelpo-board] "}) {
    std::string o(opening);
    if (line.compare(0, o.size(), o) == 0) return line.substr(o.size());
  }
  return line;
}

}  // namespace

void remarks_to_system_log() {
  if (!g_to_log) openlog("kelpo-board", LOG_PID, LOG_USER);
  g_to_log = true;
}

bool remarks_in_system_log() { return g_to_log; }

void remark(const std::string& line) {
  if (g_to_log) {
    syslog(LOG_WARNING, "%s", without_opening(line).c_str());
    return;
  }
  std::fflush(stdout);
  // A terminal in a raw connection's modes (the sysop's, playing the board)
  // needs the CR itself.
  termios t;
  bool raw = isatty(2) && tcgetattr(2, &t) == 0 && !(t.c_oflag & OPOST);
  std::fprintf(stderr, "%s%s", line.c_str(), raw ? "\r\n" : "\n");
}

}  // namespace kelpo::tools
