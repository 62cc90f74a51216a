// The small layer shared by the programs that are not the door: the wording
// of a system error, the one line a remark takes in the log (standard error,
// or the system log when standard error is a caller's terminal), and the
// clock that deadlines are measured on. Owns the program's log name.
#ifndef KELPO_COMMON_LOG_LINE_H_
#define KELPO_COMMON_LOG_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo::common {

// The words of errno value `e`, as every message of these programs puts
// them after a colon: lower-case ("no such file or directory"), and
// "permission denied" for both EACCES and EPERM.
std::string system_error(int e);

// The name that opens every log line ("kelpo-service") and names the
// program in the system log; set once at the start, before any thread logs.
void set_log_name(std::string_view name);

// From now on log lines go to the system log under the log name, without
// their opening: for a program whose standard error is a caller's terminal,
// so that a caller never reads a remark meant for the sysop.
void log_to_system_log();
bool logging_to_system_log();

// One log line: `opening` (by default "<name>: ") and `text` on standard
// error in one write, so that lines stay whole when threads or processes
// share the log; on a terminal in a raw connection's modes the line ends
// with CR LF. A failed write has nowhere to be reported and is ignored.
void log_line(std::string_view text);
void log_line(std::string_view text, std::string_view opening);

// Milliseconds on a clock that never steps back, for deadlines and ages.
int64_t monotonic_ms();

}  // namespace kelpo::common

#endif  // KELPO_COMMON_LOG_LINE_H_
