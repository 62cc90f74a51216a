// kelpo-board add-caller: adds caller records to an INF.SYS, for a board
// that keeps one (a board run through --dropfile needs none). The file is
// replaced whole, so the door never reads half a record.
#ifndef KELPO_TOOLS_BOARD_CALLERS_H_
#define KELPO_TOOLS_BOARD_CALLERS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools {

struct new_caller {
  std::string name;  // $U: the caller's call sign or name
  int message_set = 0;
  std::string text_I;  // $I: in the sample texts, the caller's town
};

// A list of callers, "name<TAB>message set<TAB>text" a line; blank lines and
// lines starting with '#' are skipped. False with every bad line ("FILE:LINE:
// why") in `err`.
bool parse_caller_list(std::string_view bytes, const std::string& name,
                       std::vector<new_caller>* callers, std::string* err);

// The INF.SYS of the board in `board_dir`: in the folder that line 5 of the
// system file names (KELPO.CFG's setting 2), found as the door finds it.
bool board_caller_file(const std::string& board_dir, std::string* path,
                       std::string* err);

// Appends `callers` to the INF.SYS at `path` (made when it does not exist);
// `first` gets the number of the first new record. False, with nothing
// changed, when the file cannot be read, is not a whole number of records,
// or a text does not fit its field.
bool add_callers(const std::string& path, const std::vector<new_caller>& callers,
                 long* first, std::string* err);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_CALLERS_H_
