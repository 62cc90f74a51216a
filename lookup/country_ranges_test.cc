#include "lookup/country_ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

using namespace std::string_literals;

std::string country_of(const testing::temp_dir& dir, const std::string& file,
                       const char* key) {
  dir.write("countrys", file);
  copy_text(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path, (dir.path() + "/").c_str());
  char out[512] = "";
  bool found = find_country(key, out, sizeof out);
  return found ? std::string(out) : std::string("-");
}

TEST(country_ranges, matching) {
  testing::temp_dir dir;
  const std::string name60(60, 'n');
  const struct {
    std::string file;
    const char* key;
    std::string expected;  // "-": none
  } cases[] = {
      {"QA    QL    Country One\n", "QK7Z", "Country One"},
      {"QA    QL    Country One\n", "QM7Z", "-"},
      {"QA    QL    Country One\n", "Q9", "-"},
      {"P     Q     Pland\n", "Q1AW", "Pland"},
      {"Q     QZZ   Qland\n", "QZZZZZ", "Qland"},
      {"            Anything  \n", "Q1AW", "Anything  "},  // blank ends match all
      {"QA    QL    One\nQ     QZZ   Two\n", "QB", "One"},  // first in file order
      {"Q0    Q0    Zero\nQ     QZZ   Two\n", "QB", "Two"},
      {"QA\tQL    One\nQ     QZZ   Two\n", "QB", "-"},     // a tab ends the file
      {"QA    QL\tOne\nQ     QZZ   Two\n", "QB", "-"},
      {"\nQ     QZZ   Two\n", "QB", "-"},                  // an empty line too
      {"QA    QL   \n", "QB", "-"},                        // short line
      {"QA    QL    \n", "QB", ""},                        // empty name
      {"Q     QZZ   " + name60 + "\n", "Q1", std::string(50, 'n')},
      // A line of more than 79 characters: its rest is the next line, which
      // ends the search.
      {"Q0    Q0    " + std::string(70, 'x') + "\nQ     QZZ   Two\n", "Q1", "-"},
      {"Q     QZZ   Two\r\n", "Q1", "Two"},
      // 78 characters and the line's end fit a piece; 79 do not, with LF or
      // CR LF alike.
      {"Q0    Q0    " + std::string(66, 'x') + "\nQ     QZZ   Two\n", "Q1", "Two"},
      {"Q0    Q0    " + std::string(66, 'x') + "\r\nQ     QZZ   Two\n", "Q1", "Two"},
      {"Q0    Q0    " + std::string(67, 'x') + "\nQ     QZZ   Two\n", "Q1", "-"},
      {"Q0    Q0    " + std::string(67, 'x') + "\r\nQ     QZZ   Two\n", "Q1", "-"},
      // A lone CR is a character; a 1A byte ends the file, a zero byte the
      // line's text.
      {"Q0    Q0    Zero\r\r\nQ     QZZ   Two\r\r\n", "QB", "Two\r"},
      {"QA    QL    One\x1aQ     QZZ   Two\n", "QM", "-"},
      {"Q     QZZ   Tw\x1ao\n", "Q1", "Tw"},
      {"Q     QZZ   Tw\0o\n"s, "Q1", "Tw"},
      {"Q\0    QZZ   Two\nQ     QZZ   Two\n"s, "Q1", "-"},
      {"Q     QZZ   Two", "Q1", "Two"},  // no line end at the file's end
      {"Q     QZZ   Two\r", "Q1", "Two\r"},
      {"", "Q1", "-"},
      {"A     Z     Low A\n", "", "-"},  // an empty key is below 'A'
      {"      Z     Any\n", "", "Any"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(country_of(dir, c.file, c.key), c.expected)
        << "key " << c.key << " file '" << c.file << "'";
  }
}

// A file larger than the reader's buffer is read piece by piece; its
// lines, long ones too, read the same.
TEST(country_ranges, a_large_file_reads_the_same) {
  testing::temp_dir dir;
  std::string file;
  while (file.size() < 40000) file += "Q0    Q0    " + std::string(50, 'z') + "\n";
  EXPECT_EQ(country_of(dir, file + "Q     QZZ   Far\n", "Q1"), "Far");
  EXPECT_EQ(country_of(dir, file + "Q     QZZ   " + std::string(68, 'x') + "\n", "Q1"),
            std::string(50, 'x'));
  EXPECT_EQ(country_of(dir, file + "Q0    Q0    " + std::string(67, 'x') +
                                "\nQ     QZZ   Far\n",
                       "Q1"),
            "-");
}

TEST(country_ranges, the_name_is_appended_within_capacity) {
  testing::temp_dir dir;
  dir.write("countrys", "Q     QZZ   Testland\n");
  copy_text(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path, (dir.path() + "/").c_str());
  char out[8] = "ab";
  EXPECT_TRUE(find_country("Q1", out, sizeof out));
  EXPECT_STREQ(out, "abTestl");
}

TEST(country_ranges, missing_file_is_named) {
  testing::temp_dir dir;
  std::string path = dir.path() + "/NOPE/";
  copy_text(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path, path.c_str());
  char out[16] = "";
  file_error err;
  EXPECT_FALSE(find_country("Q1", out, sizeof out, &err));
  EXPECT_TRUE(err.failed);
  EXPECT_EQ(err.file, board_file::countrys);
  EXPECT_EQ(std::string(err.path), path + "countrys");
}

}  // namespace
}  // namespace kelpo
