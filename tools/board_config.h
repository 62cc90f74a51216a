// A board's configuration file read by the door's own reading (its pieces,
// its rule for a significant line, its settings and its list of message
// files), with the physical line each value came from.
#ifndef KELPO_TOOLS_BOARD_CONFIG_H_
#define KELPO_TOOLS_BOARD_CONFIG_H_

#include <string>
#include <vector>

#include "config/configuration.h"

namespace kelpo::tools {

using kelpo::k_message_line_piece;
using kelpo::k_setting_count;
using kelpo::k_setting_piece;

struct config_value {
  std::string value;  // cleaned: comment and surrounding white space removed
  int line = 0;       // physical line in the file
};

struct board_config {
  std::string path;
  std::vector<config_value> settings;       // significant lines 1 to 7
  std::vector<config_value> message_files;  // message set k: message_files[k]
  std::vector<int> split_lines;  // lines that reach the settings in two pieces
  kelpo::configuration door;     // the settings as the door takes them
};

bool read_board_config(const std::string& path, board_config* config,
                       std::string* err);

// Setting n (1 to 6) as it stands, empty when the file has no such line.
std::string setting(const board_config& config, int n);
// Settings 5 and 6: on when the value, upper-cased, is exactly "YES".
bool setting_on(const board_config& config, int n);
// The interrupt of setting 1, as the door reads it (low 16 bits, signed).
int service_interrupt(const board_config& config);
// The message file the door opens for `message_set`, as choose_message_file
// chooses it: line 7 + k for set k when there is one, line 7 otherwise;
// empty when there is no line 7.
std::string message_file_for(const board_config& config, int message_set);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_CONFIG_H_
