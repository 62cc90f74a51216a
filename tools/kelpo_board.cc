// kelpo-board: plays a board for one caller, running the door turn by turn
// in a board folder, and checks a board for its sysop.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/board_check.h"
#include "tools/board_session.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: kelpo-board BOARD_DIR [options]      play the board for one "
      "caller\n"
      "       kelpo-board --check BOARD_DIR [options]  check the board's "
      "files\n"
      "\n"
      "  --record N         the caller's record in INF.SYS (default 0)\n"
      "  --node N           the node number handed to the door (default: the "
      "drop\n"
      "                     file's, else 1)\n"
      "  --script FILE      read the caller's lines from FILE, not standard "
      "input\n"
      "  --door PATH        the door program (default: kelpo beside "
      "kelpo-board)\n"
      "  --lf               write LF for the door's CR LF when not on a "
      "terminal\n"
      "  --echo, --no-echo  repeat the caller's lines in the output or not\n"
      "                     (default: repeat them when not reading a "
      "terminal)\n"
      "  --dropfile FILE    take the caller from a DOOR32.SYS or DOOR.SYS (or "
      "the\n"
      "                     one in the folder FILE) and run the door in a "
      "private\n"
      "                     one-caller copy of the board\n"
      "  --alias            with --dropfile: the caller's alias, not the real "
      "name\n"
      "  --message-set N    with --dropfile: the caller's message set (default "
      "0)\n"
      "  --call CALL        with --check: a call the callbook holds\n"
      "  --callbook FILE    with --check: the callbook, for the age of its "
      "data\n");
  return 2;
}

bool digits(const std::string& s) {
  return !s.empty() && s.size() < 10 &&
         s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelpo::tools;
  std::vector<std::string> args(argv + 1, argv + argc);
  session_options play;
  check_options check;
  bool checking = false;
  std::string board;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= args.size()) return false;
      *dst = args[++i];
      return true;
    };
    std::string v;
    if (a == "--check") {
      checking = true;
    } else if (a == "--record" && value(&v) && digits(v)) {
      play.record = check.record = v;
    } else if (a == "--node" && value(&v) && digits(v)) {
      play.node = v;
    } else if (a == "--script" && value(&play.script)) {
    } else if (a == "--door" && value(&v)) {
      play.door = check.door = v;
    } else if (a == "--lf") {
      play.lf = true;
    } else if (a == "--echo") {
      play.echo = 1;
    } else if (a == "--no-echo") {
      play.echo = 0;
    } else if (a == "--dropfile" && value(&play.dropfile)) {
    } else if (a == "--alias") {
      play.use_alias = true;
    } else if (a == "--message-set" && value(&v) && digits(v) &&
               std::stoi(v) < 128) {
      play.message_set = std::stoi(v);
    } else if (a == "--call" && value(&check.call)) {
    } else if (a == "--callbook" && value(&check.callbook)) {
    } else if (!a.empty() && a[0] != '-' && board.empty()) {
      board = a;
    } else {
      std::fprintf(stderr, "kelpo-board: bad argument: %s\n", a.c_str());
      return usage();
    }
  }
  if (board.empty()) return usage();
  if (checking) {
    check.board_dir = board;
    return check_board(check);
  }
  play.board_dir = board;
  return play_board(play);
}
