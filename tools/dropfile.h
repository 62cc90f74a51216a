// The caller's details from a board's drop file, for kelpo-board to build a
// one-caller board around the door. Two widely used layouts are read:
//
//   DOOR32.SYS  line 1 comm type, 2 handle, 3 baud rate, 4 board software,
//               5 user record, 6 real name, 7 handle (alias), 8 security
//               level, 9 minutes left, 10 emulation, 11 node number
//   DOOR.SYS    line 1 COM port ("COM0:" ...), 2 baud, 3 data bits, 4 node
//               number, ... 10 user's full name, 11 location (city, state),
//               ... 18 seconds left, 19 minutes left, ... 36 handle
//               (alias)
//
// Which one is told by the file's name (ignoring case) or, for another name,
// by its first line ("COMn:" opens a DOOR.SYS).
#ifndef KELPO_TOOLS_DROPFILE_H_
#define KELPO_TOOLS_DROPFILE_H_

#include <string>
#include <string_view>

namespace kelpo::tools {

// Drop files are a few hundred bytes; a longer file is not one.
inline constexpr size_t k_max_dropfile_size = 64 * 1024;
inline constexpr int k_max_minutes_left = 99999;

struct dropfile_caller {
  std::string name;    // real name, or the alias when asked for or when empty
  std::string city;    // DOOR.SYS only
  // The caller record's texts, written as the packet mailbox writes its
  // own: $U the handle, which an amateur board keeps as the call sign (the
  // real name when there is no handle), $I the first word of the real name.
  std::string record_call;
  std::string first_name;
  std::string node;    // as written; empty when the file has none
  // The caller's time left on the board, in seconds: DOOR32.SYS's minutes;
  // DOOR.SYS's seconds when they agree with its minutes (or it has no
  // minutes), else its minutes. -1 when the file gives none, or only 0 or
  // a text that is no number (a board that writes 0 cannot mean the caller
  // has no time for the door it starts). More than k_max_minutes_left
  // minutes count as that many.
  int seconds_left = -1;
  std::string format;  // "DOOR32.SYS" or "DOOR.SYS"
};

// `file_name` is the drop file's name (its folder ignored). False, with the
// reason, when the layout cannot be told or the file is too short for a name.
bool parse_dropfile(std::string_view bytes, const std::string& file_name,
                    bool use_alias, dropfile_caller* caller, std::string* err);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_DROPFILE_H_
