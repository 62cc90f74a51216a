// The sysop tools' view of a board's text files: the pieces the door reads
// (through its own read_piece, so text mode and piece lengths agree) with the
// physical line each starts on, and std::string forms of the door's helpers.
#ifndef KELPO_TOOLS_BOARD_TEXT_H_
#define KELPO_TOOLS_BOARD_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo {
struct text_file;
}

namespace kelpo::tools {

struct text_piece {
  std::string text;  // as the door sees it: cut at a zero byte, newline kept
  int line = 0;      // physical line (from 1) on which the piece starts
  bool had_zero = false;  // the piece held a zero byte that cut it short
  bool newline = false;   // the piece ended with a newline (even when cut)
};

// Reads `path` (resolved as the door resolves it) in pieces of at most `max`
// characters. False when the file cannot be opened.
bool read_text_pieces(const std::string& path, size_t max,
                      std::vector<text_piece>* pieces);

// The next piece of an open text file, read as the door reads it; `line` is
// the physical line it starts on and moves on past a newline. `length` gets
// the characters read (more than piece->text holds when a zero byte cut
// it). False at the end of the file.
bool next_text_piece(text_file* file, size_t max, int* line, text_piece* piece,
                     size_t* length);

// The whole of a file, opened as the door opens it (open_binary: a folder,
// a FIFO or a device is refused at once, never waited on); false (with the
// reason in `err`) when it cannot be read. For files a tool reads whole;
// the white pages are read record by record instead.
bool read_bytes(const std::string& path, std::string* bytes, std::string* err);

// The lines of a text file's bytes, one at a time, split at LF and without
// it (a CR before it stays); `number` is the line's, from 1.
struct text_lines {
  std::string_view bytes;
  size_t pos = 0;
  int number = 0;
  explicit text_lines(std::string_view b) : bytes(b) {}
  bool next(std::string_view* line);
};

// The door's helpers on std::string values.
std::string clean_value(std::string_view text);
std::string cut_at_comment(std::string_view text);
std::string cut_at_non_alnum(std::string_view text);
std::string trim_blanks(std::string_view text);
std::string cut_at_newline(std::string_view text);
std::string upper_case(std::string_view text);
int32_t decimal_value(std::string_view text);
std::string config_name_from_program(std::string_view program_path);
// compare_prefix over `b` as a text ended by a zero byte.
int compare_prefix(std::string_view a, std::string_view b, size_t n);

// Bytes shown in a message: printable ASCII as it stands, others as \xNN.
std::string printable(std::string_view bytes);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_TEXT_H_
