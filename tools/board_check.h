// kelpo-board --check: the sysop's look at a board before callers come.
// Reads the configuration as the door finds it and every file it names,
// checks that each message number the door uses is there, asks the service
// for a known call and runs the door for a sample report. Every problem is
// named with its file and line.
#ifndef KELPO_TOOLS_BOARD_CHECK_H_
#define KELPO_TOOLS_BOARD_CHECK_H_

#include <string>

namespace kelpo::tools {

struct check_options {
  std::string board_dir;
  std::string door;  // empty: the door beside kelpo-board
  std::string record = "0";
  std::string call;  // a call the callbook holds; empty: the directory's first
  std::string callbook;  // the callbook file, for the age of its data
};

// Prints the findings; 0 when there is no problem, 1 otherwise.
int check_board(const check_options& options);

// The days from a YYYYMMDD date to `today` (days since 1970), or -1 when
// the date is not one.
long days_since(const std::string& yyyymmdd, long today);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_CHECK_H_
