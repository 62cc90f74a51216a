#include "lookup/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configuration.h"
#include "testing/board_fixture.h"

namespace kelpo {
namespace {

// Writes an index of `calls`, record numbers 10, 11, ...
void write_index(const testing::board& b, const std::vector<std::string>& calls) {
  std::vector<std::pair<std::string, int>> index;
  for (size_t i = 0; i < calls.size(); ++i) index.push_back({calls[i], 10 + static_cast<int>(i)});
  b.directory(index, {});
}

TEST(directory, binary_search_finds_every_key_and_no_other) {
  const std::vector<std::vector<std::string>> indexes = {
      {"Q1ABC"},
      {"Q1ABC", "Q2XYZ"},
      {"Q1ABC", "Q1ABD", "Q2XYZ", "Q8ZZ", "QK4MRX"},
      {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M"},
  };
  for (const auto& calls : indexes) {
    testing::board b;
    write_index(b, calls);
    std::string dir = b.dir.path();
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(find_directory_record(dir.c_str(), calls[i].c_str()), 10 + static_cast<int>(i))
          << calls[i] << " in an index of " << calls.size();
      // Absent keys just below, just above, and between neighbours.
      for (const std::string& absent :
           {calls[i] + "0", calls[i].substr(0, calls[i].size() - 1), std::string("0"),
            std::string("ZZZZZZ"), calls[i] + "\x7f"}) {
        bool present = false;
        for (const std::string& c : calls) present |= c == absent.substr(0, 6);
        if (present) continue;
        EXPECT_EQ(find_directory_record(dir.c_str(), absent.c_str()), -1)
            << absent << " in an index of " << calls.size();
      }
    }
  }
}

TEST(directory, search_key_is_six_characters_trimmed) {
  testing::board b;
  write_index(b, {"Q1AWXY", "Q2"});
  std::string dir = b.dir.path();
  EXPECT_EQ(find_directory_record(dir.c_str(), "Q1AWXYZ"), 10);
  EXPECT_EQ(find_directory_record(dir.c_str(), " Q2   "), 11);
  EXPECT_EQ(find_directory_record(dir.c_str(), ""), -1);
}

TEST(directory, empty_and_odd_sized_indexes) {
  testing::board b;
  b.write("WP_SYS.NDX", "");
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q1ABC"), -1);
  // A trailing part entry is not counted.
  b.write("WP_SYS.NDX", std::string("Q1ABC\0\x05\0\0\0Q2", 12));
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q1ABC"), 5);
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q2"), -1);
}

TEST(directory, text_of_a_record) {
  testing::board b;
  b.directory({}, {"zero", std::string(170, 't')});
  ASSERT_TRUE(open_text(&g_message_file, b.dir.file("MSG.TXT").c_str()));
  char reply[512] = "";
  std::string dir = b.dir.path();
  append_directory_text(reply, sizeof reply, dir.c_str(), 0);
  append_directory_text(reply, sizeof reply, dir.c_str(), 2);   // beyond the end
  append_directory_text(reply, sizeof reply, dir.c_str(), -5);  // before the start
  append_directory_text(reply, sizeof reply, dir.c_str(), 1);   // no end mark
  EXPECT_EQ(std::string(reply), "Dir zero\nDir " + std::string(162, 't') + "\n");
  close_text(&g_message_file);
}

}  // namespace
}  // namespace kelpo
