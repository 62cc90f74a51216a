// kelpo: the callsign lookup door. The board runs it once per turn.
#include "driver/turn.h"

int main(int argc, char** argv) { kelpo::run_turn(argc, argv); }
