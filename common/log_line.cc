#include "common/log_line.h"

#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelpo::common {

namespace {

std::string& log_name() {
  static std::string name = "kelpo";
  return name;
}

bool g_system_log = false;

}  // namespace

std::string system_error(int e) {
  if (e == EACCES || e == EPERM) return "permission denied";
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

void set_log_name(std::string_view name) { log_name() = name; }

void log_to_system_log() {
  // openlog keeps the pointer: the name lives as long as the program.
  if (!g_system_log) openlog(log_name().c_str(), LOG_PID, LOG_USER);
  g_system_log = true;
}

bool logging_to_system_log() { return g_system_log; }

void log_line(std::string_view text) { log_line(text, {}); }

void log_line(std::string_view text, std::string_view opening) {
  if (g_system_log) {
    syslog(LOG_WARNING, "%.*s", static_cast<int>(text.size()), text.data());
    return;
  }
  std::string line;
  if (opening.empty()) {
    line = log_name();
    line += ": ";
  } else {
    line = opening;
  }
  line += text;
  // A terminal in a raw connection's modes (a sysop playing the board)
  // needs the CR itself.
  termios t;
  const bool raw = isatty(2) && tcgetattr(2, &t) == 0 && !(t.c_oflag & OPOST);
  line += raw ? "\r\n" : "\n";
  // What a program printed before must not come after its remark.
  std::fflush(stdout);
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

int64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kelpo::common
