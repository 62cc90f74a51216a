#include "common/log_line.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

namespace kelpo::common {

namespace {

std::string& log_name() {
  static std::string name = "kelpo";
  return name;
}

}  // namespace

std::string system_error(int e) { return std::strerror(e); }

void set_log_name(std::string_view name) { log_name() = name; }

void log_line(std::string_view text) {
  std::string line = log_name();
  line += ": ";
  line += text;
  line += '\n';
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

int64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kelpo::common
