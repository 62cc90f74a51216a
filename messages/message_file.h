// The board's message file: every fixed wording the caller sees, as numbered
// blocks (runs of lines between separator lines starting with '#' or ';') and
// labels (single lines, numbered over every non-separator line), with '$'
// escapes replaced by texts of the run context.
#ifndef KELPO_MESSAGES_MESSAGE_FILE_H_
#define KELPO_MESSAGES_MESSAGE_FILE_H_

#include <cstddef>

#include "host/text_file.h"

namespace kelpo {

// The message file is read in pieces of this many characters: a longer
// line is several lines.
inline constexpr size_t k_message_piece = 255;

// The message file of the run, open from start-up to exit; the driver
// opens it (open_message_file), every reading below reads it.
extern text_file g_message_file;

// Finds where the blocks and labels of the message file start, which the
// first block or label shown does otherwise: a turn that has asked the
// service does it while the answer travels.
void index_message_file();
// Whether a line of the message file (a piece) separates blocks: it starts with '#' or ';', no
// blank skipped. Blocks are runs of other lines, labels each of them, both
// numbered from 1.
bool is_message_separator(const char* line);

// Writes block n, expanded, to standard output.
void print_block(int n);
// Appends block n, expanded, to `text` (capacity `cap`).
void append_block(char* text, size_t cap, int n);
// Appends label n, cut before its newline and any ';' or '#', expanded, and
// one blank.
void append_label(char* text, size_t cap, int n);
// Whether label n is a line of block 1, the block of labels that is never
// printed: a label added to the file later counts only there, so that an
// older file, whose line of that number is a line of a printed block,
// shows what it showed before.
bool label_in_first_block(int n);
// Appends `line` to `text` with its escapes replaced.
void expand_into(char* text, size_t cap, const char* line);
// Writes `line` to standard output with its escapes replaced.
void expand_to_output(const char* line);

}  // namespace kelpo

#endif  // KELPO_MESSAGES_MESSAGE_FILE_H_
