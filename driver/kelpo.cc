// kelpo: the callsign lookup door. The board runs it once per turn.
#include "driver/turn.h"
#include "host/version.h"

int main(int argc, char** argv) {
  // A board passes at least four arguments, so a lone --version is a
  // sysop's question and never a turn.
  if (kelpo::answer_version(argc, argv, "kelpo")) return 0;
  kelpo::run_turn(argc, argv);
}
