// Fuzzes the board check's numbering of a message file (read_text_pieces,
// number_messages) and its findings about it (check_message_file), against
// the door's reading of the same file (append_block, append_label). Beyond
// memory safety it checks that the blocks and labels the tools count are the
// ones the door prints, with the texts the tools say they read, and that a
// number is reported missing exactly when the file lacks it.
//
// Input: the message file. Inputs of sizes 3 mod 4 are put behind comment
// lines that fill the text reader's buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "host/text_file.h"
#include "messages/message_file.h"
#include "tools/board_text.h"
#include "tools/message_numbers.h"

using namespace kelpo;

namespace {

// Appends `line`, expanded by the door, to `text` as the door appends to a
// reply.
void append_expanded(std::string* text, const std::string& line) {
  char out[k_reply_capacity] = {};
  append_bytes(out, sizeof out, text->data(), text->size());
  expand_into(out, sizeof out, line.c_str());
  *text = out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  const bool padded = size % 4 == 3;
  std::string file = padded ? fuzz::comment_padding(size) : std::string();
  file.append(reinterpret_cast<const char*>(data), size);
  fuzz::write_file("KELPO.MSG", file);
  const std::string path = fuzz::private_path("KELPO.MSG");

  std::vector<tools::text_piece> pieces;
  fuzz::check(tools::read_text_pieces(path, tools::k_message_piece, &pieces),
              "the message file opens");
  tools::message_numbering m = tools::number_messages(pieces);
  fuzz::check(m.label_block.size() == m.labels.size(),
              "a block for each label");
  size_t counted = 0;
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    fuzz::check(!m.blocks[b].empty(), "no empty block");
    for (int label : m.blocks[b]) {
      fuzz::check(label == static_cast<int>(counted) + 1,
                  "a block's labels follow each other");
      fuzz::check(m.label_block[counted] == static_cast<int>(b) + 1,
                  "a label's block holds it");
      ++counted;
    }
  }
  fuzz::check(counted == m.labels.size(), "every label in a block");

  std::vector<std::string> problems, notes;
  tools::check_message_file("KELPO.MSG", m, &problems, &notes);
  size_t missing = 0;
  for (const tools::message_use& u : tools::messages_in_use()) {
    size_t have = u.block ? m.blocks.size() : m.labels.size();
    if (!u.optional && static_cast<size_t>(u.number) > have) ++missing;
  }
  // One problem more when a separator splits labels 1 to 31.
  size_t split = 0;
  for (size_t k = 1; k < m.labels.size() && k < 31; ++k) {
    if (m.label_block[k] != m.label_block[k - 1]) split = 1;
  }
  fuzz::check(problems.size() == missing + split,
              "a problem for each number missing, one for split labels, and "
              "no other");

  // The door's blocks and labels: a few the door uses, the last ones and the
  // first one beyond them. Behind the padding every search reads the
  // buffer's worth more, so fewer of them.
  fuzz::check(open_text(&g_message_file, path.c_str()), "message file opens");
  const int blocks = static_cast<int>(m.blocks.size());
  const int labels = static_cast<int>(m.labels.size());
  std::vector<int> block_numbers = {1, 4, blocks, blocks + 1};
  std::vector<int> label_numbers = {1, 13, 27, labels, labels + 1};
  if (padded) {
    block_numbers = {blocks};
    label_numbers = {labels};
  }
  for (int n : block_numbers) {
    if (n < 1) continue;
    std::string expected;
    if (n <= blocks) {
      for (int label : m.blocks[static_cast<size_t>(n - 1)]) {
        append_expanded(&expected,
                        m.labels[static_cast<size_t>(label - 1)].text);
      }
    }
    char reply[k_reply_capacity] = {};
    append_block(reply, sizeof reply, n);
    fuzz::check(expected == reply, "the door prints the block the tools count");
  }
  for (int n : label_numbers) {
    if (n < 1) continue;
    std::string expected;
    if (n <= labels) {
      // What the board check says the label reads.
      std::string line =
          tools::cut_at_newline(m.labels[static_cast<size_t>(n - 1)].text);
      append_expanded(&expected, line.substr(0, line.find_first_of(";#")));
      append_expanded(&expected, " ");
    }
    char reply[k_reply_capacity] = {};
    append_label(reply, sizeof reply, n);
    fuzz::check(expected == reply,
                "the door's label is the one the tools read");
  }
  close_text(&g_message_file);
  return 0;
}
