// The numbering of a message file as the door counts it, and the numbers the
// door uses. A separator line starts with '#' or ';' (no blank skipped); a
// block is a run of other lines, a label any one of them; both are numbered
// from 1 over the pieces of 255 characters the door reads.
#ifndef KELPO_TOOLS_MESSAGE_NUMBERS_H_
#define KELPO_TOOLS_MESSAGE_NUMBERS_H_

#include <string>
#include <vector>

#include "messages/message_file.h"
#include "tools/board_text.h"

namespace kelpo::tools {

inline constexpr size_t k_message_piece = kelpo::k_message_piece;

struct message_numbering {
  std::vector<text_piece> labels;        // label n is labels[n - 1]
  std::vector<int> label_block;          // block number of each label
  std::vector<std::vector<int>> blocks;  // block n: its label numbers
};

message_numbering number_messages(const std::vector<text_piece>& pieces);

struct message_use {
  bool block;  // block or label
  int number;
  const char* use;
  // A file may leave it out (or blank, for a label): the door then shows
  // nothing in its place.
  bool optional = false;
  // A label the door takes only as a line of block 1, so that an older
  // file's line of that number, in a printed block, counts as none.
  bool first_block = false;
  // A label that may well be blank: it then adds nothing (the zone line's
  // continent and distance in English).
  bool blank_ok = false;
};

// Every block and label number the door reads, with what it is for.
const std::vector<message_use>& messages_in_use();

// What a sysop should hear about one message file: numbers the door uses
// that are missing (problems), and doubtful entries (notes): labels cut at
// ';' or '#', label lines that also belong to a block the door prints,
// escapes that print nothing, a prompt that ends its line. Each names the
// file and line.
void check_message_file(const std::string& name, const message_numbering& m,
                        std::vector<std::string>* problems,
                        std::vector<std::string>* notes);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_MESSAGE_NUMBERS_H_
