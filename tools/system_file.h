// The board's system file as the door reads it, with where each piece
// starts: the door's pieces (k_system_piece characters) and its rule for a
// counted line (counts_as_system_line), for the check's line numbers and
// for the one-caller copy that replaces counted line 5.
#ifndef KELPO_TOOLS_SYSTEM_FILE_H_
#define KELPO_TOOLS_SYSTEM_FILE_H_

#include <string>
#include <vector>

#include "config/run_context.h"
#include "config/site_files.h"
#include "tools/board_text.h"

namespace kelpo::tools {

using kelpo::k_system_line_c;
using kelpo::k_system_line_caller_dir;
using kelpo::k_system_line_O;
using kelpo::k_system_line_V;
using kelpo::k_system_piece;

struct system_file {
  std::vector<text_piece> pieces;
  std::vector<size_t> counted;  // counted line n is pieces[counted[n - 1]]
  // The file's bytes as they are on disk, up to where the door stops reading
  // (the end, or the first 1A byte), and the offset in them at which each
  // piece starts: with_caller_dir copies them.
  std::string bytes;
  std::vector<size_t> starts;
  // The last piece is still open: neither ended by a newline nor a full
  // piece, so a byte written after it would join it.
  bool open_end = false;
};

// False when the file cannot be opened or read.
bool read_system_file(const std::string& path, system_file* file);

// The system file at `path` as the door reads it (kelpo::read_system_file,
// by key or by its counted lines); false with *err naming the file and why.
bool door_system_file(const std::string& path, system_texts* out,
                      std::string* err);

// The raw piece of counted line n, or null when the file is shorter.
const text_piece* counted_line(const system_file& file, int n);
// The door's texts of the counted lines (take_system_line), each at the
// door's capacity.
system_texts system_file_texts(const system_file& file);
std::string system_text_O(const system_file& file);
std::string system_caller_dir(const system_file& file);
// $c and $V before the door cuts them to their capacity, to tell a text
// that was cut.
std::string system_text_c(const system_file& file);
std::string system_text_V(const system_file& file);

// The bytes of `file` (as read_system_file gave it) with counted line 5
// replaced by `dir` and every other byte kept, so that the door reads the
// same pieces from it as from the board's file; blank lines are added when
// the file has fewer lines. `dir` must be a value the door reads back as it
// stands: fewer than 254 characters, unchanged by clean_value, without a 1A
// byte.
std::string with_caller_dir(const system_file& file, const std::string& dir);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_SYSTEM_FILE_H_
