#include "messages/message_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

// Opens `bytes` as the run's message file.
class message_file_test : public ::testing::Test {
 protected:
  void use(const std::string& bytes) {
    close_text(&g_message_file);
    ASSERT_TRUE(
        open_text(&g_message_file, dir_.write("MSG.TXT", bytes).c_str()));
  }
  void TearDown() override { close_text(&g_message_file); }

  static std::string block(int n) {
    char text[4096] = "";
    append_block(text, sizeof text, n);
    return text;
  }
  static std::string label(int n) {
    char text[512] = "";
    append_label(text, sizeof text, n);
    return text;
  }

 private:
  testing::temp_dir dir_;
};

TEST_F(message_file_test, blocks_and_labels_are_numbered_over_the_same_lines) {
  use("; comment\nA\nB\n#\n\n#\nC $$\n;\nD ; note\n");
  // Blocks: A B, the empty line, C, D. Labels: every non-separator line.
  const struct {
    int n;
    std::string block, label;
  } cases[] = {
      {-1, "", ""},    {0, "", ""},       {1, "A\nB\n", "A "},
      {2, "\n", "B "}, {3, "C $\n", " "}, {4, "D ; note\n", "C $ "},
      {5, "", "D  "},  {6, "", ""},       {1000, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block(c.n), c.block) << "block " << c.n;
    EXPECT_EQ(label(c.n), c.label) << "label " << c.n;
  }
}

// Lines are read in pieces of 255 characters, the newline among them, by
// the search and the reading alike: a line of 254 characters is one label,
// one of 255 is two (the second, its newline alone, blank), and the labels
// after it are numbered on from there. Blocks are not split by the pieces.
TEST_F(message_file_test, long_lines_are_pieces_of_255_characters) {
  const struct {
    size_t length;
    std::vector<std::string> labels;  // from label 1, "after" and "next" last
  } cases[] = {
      {253, {std::string(253, 'x') + " ", "after ", "next "}},
      {254, {std::string(254, 'x') + " ", "after ", "next "}},
      {255, {std::string(255, 'x') + " ", " ", "after ", "next "}},
      {256, {std::string(255, 'x') + " ", "x ", "after ", "next "}},
      {510,
       {std::string(255, 'x') + " ", std::string(255, 'x') + " ", " ", "after ",
        "next "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a line of " + std::to_string(c.length) + " characters");
    use("#\n" + std::string(c.length, 'x') + "\nafter\n#\nnext\n");
    for (size_t n = 0; n < c.labels.size(); ++n) {
      EXPECT_EQ(label(static_cast<int>(n + 1)), c.labels[n])
          << "label " << n + 1;
    }
    EXPECT_EQ(label(static_cast<int>(c.labels.size() + 1)), "");
    EXPECT_EQ(block(1), std::string(c.length, 'x') + "\nafter\n");
    EXPECT_EQ(block(2), "next\n");
  }
}

TEST_F(message_file_test, escapes_take_the_run_texts) {
  use("#\n[$U][$I][$O][$c][$V][$W][$$][$x][$\n");
  copy_text(g_run.caller.text_U, sizeof g_run.caller.text_U, "ALICE");
  copy_text(g_run.caller.text_I, sizeof g_run.caller.text_I, "Boston");
  copy_text(g_run.system.text_O, sizeof g_run.system.text_O, "Q1AW");
  copy_text(g_run.system.text_c, sizeof g_run.system.text_c, "Anytown $U");  // not again
  copy_text(g_run.system.text_V, sizeof g_run.system.text_V, "Sam");
  EXPECT_EQ(block(1), "[ALICE][Boston][Q1AW][Anytown $U][Sam][\n][$][][");
  g_run = run_context{};
}

// A message file larger than the reader's buffer, with blocks and labels
// on both sides of its edge and a CR LF across it.
TEST_F(message_file_test, entries_beyond_the_buffer) {
  std::string bytes;
  int blocks = 0;
  while (bytes.size() < 100000) {
    ++blocks;
    bytes += "#\r\nblock " + std::to_string(blocks) + " " +
             std::string(200, 'x') + "\r\n";
  }
  use(bytes);
  for (int n : {1, 2, 150, 151, blocks}) {
    EXPECT_EQ(block(n), "block " + std::to_string(n) + " " +
                            std::string(200, 'x') + "\n");
    EXPECT_EQ(label(n),
              "block " + std::to_string(n) + " " + std::string(200, 'x') + " ");
  }
  EXPECT_EQ(block(blocks + 1), "");
  // After a search past the buffer, the top still reads right.
  EXPECT_EQ(label(1), "block 1 " + std::string(200, 'x') + " ");
}

// The first blocks and labels are found without reading; those beyond them
// by reading on: labels far into a long first block, blocks after it.
TEST_F(message_file_test, entries_beyond_the_first_many) {
  std::string bytes = "#\n";
  for (int i = 1; i <= 100; ++i) bytes += "label " + std::to_string(i) + "\n";
  for (int i = 2; i <= 80; ++i)
    bytes += "#\nblock " + std::to_string(i) + "\nmore\n";
  use(bytes);
  for (int n : {1, 63, 64, 65, 90, 100}) {
    EXPECT_EQ(label(n), "label " + std::to_string(n) + " ") << n;
  }
  EXPECT_EQ(label(101), "block 2 ");
  EXPECT_EQ(label(102), "more ");
  for (int n : {2, 64, 65, 80}) {
    EXPECT_EQ(block(n), "block " + std::to_string(n) + "\nmore\n") << n;
  }
  EXPECT_EQ(block(81), "");
  EXPECT_EQ(label(100 + 2 * 79 + 1), "");
  EXPECT_EQ(label(100 + 2 * 79), "more ");
  EXPECT_EQ(block(1).substr(0, 16), "label 1\nlabel 2\n");
}

// Fewer than the indexed number of blocks, more labels: the first pass
// reaches the file's end, and the labels past those it indexed are still
// found by reading on.
TEST_F(message_file_test, many_labels_in_few_blocks) {
  std::string bytes = "#\n";
  for (int i = 1; i <= 73; ++i) bytes += "label " + std::to_string(i) + "\n";
  for (int i = 2; i <= 18; ++i) bytes += "#\nblock " + std::to_string(i) + "\n";
  use(bytes);
  for (int n : {64, 65, 73}) {
    EXPECT_EQ(label(n), "label " + std::to_string(n) + " ") << n;
  }
  EXPECT_EQ(label(74), "block 2 ");
  EXPECT_EQ(label(73 + 17), "block 18 ");
  EXPECT_EQ(label(73 + 18), "");
  EXPECT_EQ(block(18), "block 18\n");
  EXPECT_EQ(block(19), "");
}

TEST_F(message_file_test, appended_text_keeps_to_its_capacity) {
  use("#\n" + std::string(250, 'a') + "\n" + std::string(250, 'b') + "\n");
  char small[8] = "xy";
  append_block(small, sizeof small, 1);
  EXPECT_EQ(std::string(small), "xyaaaaa");
  char one[1] = "";
  append_label(one, sizeof one, 1);
  EXPECT_EQ(std::string(one), "");
}

}  // namespace
}  // namespace kelpo
