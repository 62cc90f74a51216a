// The entry routine of the door: start-up in its fixed order, the decision
// of what this turn is, and the exit status the board acts on (0, 1 or 2).
#ifndef KELPO_DRIVER_TURN_H_
#define KELPO_DRIVER_TURN_H_

#include "host/release.h"

namespace kelpo {

// The banner's version: the release number, which must fit the run
// context's version text.
inline constexpr const char* k_version = k_release;

// Runs one turn for the command line and ends the process.
[[noreturn]] void run_turn(int argc, char** argv);
// Upper-cases `text` and acts on it: a single-letter command or a lookup.
[[noreturn]] void handle_command(char* text);

}  // namespace kelpo

#endif  // KELPO_DRIVER_TURN_H_
