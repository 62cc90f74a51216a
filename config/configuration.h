// The door's configuration file: found by the program's own name in the
// current directory or along PATH, its first six significant lines are the
// settings and the seventh and later name one message file per message set.
#ifndef KELPO_CONFIG_CONFIGURATION_H_
#define KELPO_CONFIG_CONFIGURATION_H_

#include <cstddef>

#include "host/text_file.h"

namespace kelpo {

// Finds the configuration file for `program_path`, sets config_path and
// reads the settings into the run context. Ends the process with its message
// and status 0 when the file cannot be found or opened. The file in the
// current folder is found whatever the folder's length; config_path keeps
// the full path to its capacity.
void load_configuration(const char* program_path);
// Reads the next significant line of `file` (pieces of 80 characters, or
// cap - 1 when that is less, cleaned by clean_value) into `dst` (capacity
// `cap`); false at the end of the file.
bool read_significant_line(text_file* file, char* dst, size_t cap);
// Reads the configuration file again and writes the message file line for
// the run's message set into `dst` (capacity `cap`, cut there), from its
// first non-blank character, comment and newline attached.
void select_message_file(char* dst, size_t cap);
// Chooses, opens and keeps the message file for the run.
void open_message_file();

// The configuration file's host path, as found on disk (names matched
// ignoring case); empty before load_configuration.
const char* config_host_path();

// The message file of the run, open from start-up to exit.
extern text_file g_message_file;

}  // namespace kelpo

#endif  // KELPO_CONFIG_CONFIGURATION_H_
