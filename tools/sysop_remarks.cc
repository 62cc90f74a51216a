#include "tools/sysop_remarks.h"

#include <syslog.h>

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
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace kelpo::tools
