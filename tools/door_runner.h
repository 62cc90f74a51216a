// Running the door for one turn as a board does: the door's path as argv[0],
// then the node, the turn number, an unused "0", the caller's record number
// and the caller's words; the board folder as the current directory; its
// standard output collected byte for byte and its exit status returned.
#ifndef KELPO_TOOLS_DOOR_RUNNER_H_
#define KELPO_TOOLS_DOOR_RUNNER_H_

#include <string>
#include <vector>

namespace kelpo::tools {

struct door_setup {
  std::string door;              // path of the door program
  std::string cwd;               // the folder the door runs in
  std::vector<std::string> env;  // "NAME=value", the whole environment
  std::string node = "1";
  std::string record = "0";
  bool quiet = false;  // standard error to /dev/null: it is the caller's
};

struct door_result {
  int status = -1;      // exit status; 128 + signal when killed; -1 not run
  std::string output;   // standard output as the door wrote it (CR LF)
  std::string failure;  // why the door could not be run
};

door_result run_door(const door_setup& setup, int turn,
                     const std::vector<std::string>& words);

// Block n of the caller's message file as the door prints it in this setup
// (its start-up run in a child process, in `cwd` with the environment's
// PATH, for `record`): for what kelpo-board says in the door's words when
// the door has nothing to say. Empty when the file has no block n, or when
// the start-up stopped on a board file.
std::string door_block(const door_setup& setup, int block);

// This process's environment with `dir` put first in PATH.
std::vector<std::string> environment_with_path(const std::string& dir);
// The door installed beside the running program: <its folder>/kelpo.
std::string door_beside_program();
// `door` made absolute, since it is started from the board folder; as it
// stands when it names nothing.
std::string absolute_door(const std::string& door);

// SIGINT, SIGTERM and SIGHUP set a flag instead of ending the process, so a
// running door is stopped and temporary files are removed first.
void catch_stop_signals();
bool stop_requested();

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_DOOR_RUNNER_H_
