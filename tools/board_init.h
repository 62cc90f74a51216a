// kelpo-board init: makes a complete, working board folder for the door
// (configuration, system file, caller file, English message file, country
// ranges, a list for the local directory's notes), writing nothing over an
// existing file, and tells the sysop what comes next.
#ifndef KELPO_TOOLS_BOARD_INIT_H_
#define KELPO_TOOLS_BOARD_INIT_H_

#include <string>

namespace kelpo::tools {

struct init_options {
  std::string board_dir;
  std::string name = "this board";  // $c
  std::string sysop = "the sysop";  // $V
  std::string call = "KELPO";       // $O, the board id
  std::string cty;                  // cty.dat; empty: the installed one
  bool itu = false;                 // the ITU table even with cty.dat
  std::string locator;              // the board's Maidenhead locator, or none
};

// The label every suggestion list starts with.
inline constexpr char k_suggestion_label[] =
    "Similar call signs in the callbook:";

// Makes the board and prints what it wrote and the next steps; returns
// kelpo-board's exit status (0 made, 1 refused or failed).
int init_board(const init_options& options);

// The English message file for a new board: the sample's, with label 32
// (the suggestions) put after label 31 when the sample has none.
bool english_message_file(const std::string& sample_dir, std::string* text,
                          std::string* err);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_INIT_H_
