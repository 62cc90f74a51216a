// kelpo-board's remarks for the sysop: on standard error, or in the system
// log (identity kelpo-board) once told that standard error is the caller's
// terminal, so that a caller never reads one.
#ifndef KELPO_TOOLS_SYSOP_REMARKS_H_
#define KELPO_TOOLS_SYSOP_REMARKS_H_

#include <string>

namespace kelpo::tools {

// From now on remarks go to the system log.
void remarks_to_system_log();
bool remarks_in_system_log();

// One remark, a line as standard error shows it ("kelpo-board: ..." or
// "[kelpo-board] ...", without its newline); the log gets it without that
// opening, as the identity says it.
void remark(const std::string& line);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_SYSOP_REMARKS_H_
