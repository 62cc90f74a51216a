// The door's configuration file: found by the program's own name in the
// current directory or along PATH, its first six significant lines are the
// settings and the seventh and later name one message file per message set.
// The readers return what they read; the caller owns the open file.
#ifndef KELPO_CONFIG_CONFIGURATION_H_
#define KELPO_CONFIG_CONFIGURATION_H_

#include <cstddef>
#include <cstdint>

#include "config/run_context.h"
#include "host/text_file.h"

namespace kelpo {

// Finds the configuration file for `program_path` and reads its settings
// into *out, leaving the file open as `file` for choose_message_file. False
// with *err when it cannot be found (err->path the name looked for) or
// opened (the full path as found). The file in the current folder is found
// whatever the folder's length; config_path keeps the full path to its
// capacity.
bool read_configuration(const char* program_path, text_file* file,
                        configuration* out, file_error* err);
// The settings are read in pieces of this many characters, the message file
// lines in pieces of the second; a longer line is read as several lines.
inline constexpr size_t k_setting_piece = 80;
inline constexpr size_t k_message_line_piece = 255;
inline constexpr int k_setting_count = 6;

// Reads the next significant line of `file` (pieces of 80 characters, or
// cap - 1 when that is less, cleaned by clean_value) into `dst` (capacity
// `cap`); false at the end of the file.
bool read_significant_line(text_file* file, char* dst, size_t cap);
// Whether a piece of the settings (as read_piece gave it, in `piece` of
// capacity `cap`) is a significant line: cleaned in place by clean_value,
// it is not empty.
bool significant_setting(char* piece, size_t cap);
// Takes significant line n (1 to k_setting_count) into *out: 1 the service
// interrupt, 2 to 4 the system file, directory and callbook paths, 5 and 6
// the directory and extended report flags. `line` may be changed.
void take_setting(int n, char* line, configuration* out);
// Reads the settings from where `file` stands (its start, for the door)
// into *out, as read_configuration does once it has found the file.
void read_settings(text_file* file, configuration* out);
// The next line of the message file list's reading: a piece of
// k_message_line_piece characters (into `piece`, capacity
// k_message_line_piece + 1) that is neither blank nor starts, past its
// blanks, with '#' or ';'. *text points at its first non-blank character.
// `place`, when given, follows the pieces' physical lines. False at the end
// of the file.
bool next_listed_line(text_file* file, char* piece, const char** text,
                      piece_place* place = nullptr);
// Reads the configuration file again (from the start of `file`, or opened
// anew from config.config_host when `file` is closed) and writes the message
// file line for `message_set` into `dst` (capacity `cap`, cut there), from
// its first non-blank character, comment and newline attached; a set
// beyond the last line, a negative set or none at all gets line 7, or the
// empty path when the file has no seventh line. Closes `file`. False with
// *err (the configuration, cannot_open) when it cannot be opened again.
bool choose_message_file(text_file* file, const configuration& config,
                         int message_set, char* dst, size_t cap,
                         file_error* err);
// Chooses and opens the message file for `message_set` as `message_file`.
// False with *err: the configuration as choose_message_file, or the message
// file (cannot_open) with its cleaned path.
bool open_message_file(text_file* config_file, const configuration& config,
                       int message_set, text_file* message_file,
                       file_error* err);

}  // namespace kelpo

#endif  // KELPO_CONFIG_CONFIGURATION_H_
