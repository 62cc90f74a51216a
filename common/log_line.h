// The small layer shared by the programs that are not the door: the wording
// of a system error, the one line a remark takes in the log, and the clock
// that deadlines are measured on. Owns nothing but the program's log name.
#ifndef KELPO_COMMON_LOG_LINE_H_
#define KELPO_COMMON_LOG_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo::common {

// The text of errno value `e` ("No such file or directory").
std::string system_error(int e);

// The name that opens every log line ("kelpo-service"); set once at the
// start, before any thread logs.
void set_log_name(std::string_view name);

// Writes "<name>: <text>" and a newline on standard error in one write, so
// that lines stay whole when threads or processes share the log. A failed
// write has nowhere to be reported and is ignored.
void log_line(std::string_view text);

// Milliseconds on a clock that never steps back, for deadlines and ages.
int64_t monotonic_ms();

}  // namespace kelpo::common

#endif  // KELPO_COMMON_LOG_LINE_H_
