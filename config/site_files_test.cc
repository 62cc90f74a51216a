#include "config/site_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "testing/board_fixture.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

TEST(site_files, keyed_lines) {
  const struct {
    const char* line;
    bool keyed;
    const char* key;
    const char* value;
  } cases[] = {
      {"callsign = Q0BBS.#BRF.QQ.NA\n", true, "callsign", "Q0BBS.#BRF.QQ.NA\n"},
      {"  city\t=\tToulouse", true, "city", "Toulouse"},
      {"name=", true, "name", ""},
      {"data_dir = /x", true, "data_dir", "/x"},
      {"a_very_long_key_name = v", true, "a_very_long_k", "v"},  // cut at 14
      {"= value", false, "", ""},
      {"q1aw-3 board", false, "", ""},
      {"key value", false, "", ""},
      {"key: value", false, "", ""},
      {"\xe9t\xe9 = x", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    char key[14] = "";
    const char* value = nullptr;
    bool keyed = split_keyed_line(c.line, key, sizeof key, &value);
    EXPECT_EQ(keyed, c.keyed) << c.line;
    if (!keyed || !c.keyed) continue;
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// Read by key only when the file is the mailbox's configuration: named so,
// or holding its keys; a positional file never.
TEST(site_files, the_mailbox_configuration_by_its_keys_or_its_name) {
  std::string many_others;
  for (int i = 0; i < k_keyed_lines_looked_at; ++i) many_others += "x = y\n";
  const struct {
    const char* name;
    std::string text;
    bool keyed;
  } cases[] = {
      {"SYSTEM.TXT", "bfrbbs = board id\nC:\\BBS\n\nAnytown\n", false},
      {"SYSTEM.TXT", "callsign = Q0BBS\n", false},
      {"SYSTEM.TXT", "callsign = Q0BBS\nssid = 1\n", true},
      {"SYSTEM.TXT", "# set-up\n\nvers = 7\n  not a setting\nQRALOC = FN31\n",
       true},
      {"SYSTEM.TXT", "bfrbbs = board id\ncity = Here\nname = Bo\n", true},
      {"SYSTEM.TXT", "q1aw board\ncallsign = Q0BBS\ncity = Here\n", false},
      {"SYSTEM.TXT", "callsign = Q0BBS\n" + many_others + "city = Here\n",
       false},
      {"fbb.conf", "callsign = Q0BBS\n", true},
      {"FBB.CONF", "bfrbbs = board id\n", true},
      {"fbb.conf", "q1aw board\n", false},
      {"fbb.conf.old", "callsign = Q0BBS\n", false},
  };
  testing::temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text.substr(0, 40));
    const std::string path = dir.write(c.name, c.text);
    system_texts t;
    file_error err;
    ASSERT_TRUE(read_system_file(path.c_str(), &t, &err));
    EXPECT_EQ(t.keyed, c.keyed);
    std::remove(path.c_str());
  }
}

TEST(site_files, call_sign_at_a_record_start) {
  const struct {
    std::string bytes;
    bool call;
  } cases[] = {
      {std::string("Q1ABC\0", 6), true},   {std::string("q5usr\0", 6), true},
      {std::string("Q1A\0", 4), true},     {std::string("Q1\0", 3), false},
      {std::string("QQQQ\0", 5), false},   {std::string("1234\0", 5), false},
      {std::string("Q1ABC", 5), false},    // no end within the bytes
      {std::string("Q1ABC-\0", 7), false}, {std::string("Q1ABCDEFGH\0", 11), false},
      {std::string(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_call_sign(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size()),
              c.call)
        << c.bytes;
  }
}

TEST(site_files, caller_record_size_by_size_then_records) {
  // 19 records of 360 bytes or 18 of 380: the records decide.
  std::string narrow, wide;
  for (int i = 0; i < 19; ++i)
    narrow += testing::caller_record(
        std::string("Q").append(std::to_string(i)) + "AB", 0, "");
  for (int i = 0; i < 18; ++i)
    wide += testing::caller_record_380(
        std::string("Q").append(std::to_string(i)) + "AB", 0, "");
  ASSERT_EQ(narrow.size(), k_caller_head_size);
  ASSERT_EQ(wide.size(), k_caller_head_size);
  auto shape = [](const std::string& head, int64_t size) {
    return caller_record_size_by_shape(reinterpret_cast<const unsigned char*>(head.data()),
                                       head.size(), size);
  };
  EXPECT_EQ(shape(narrow, static_cast<int64_t>(narrow.size())), 360u);
  EXPECT_EQ(shape(wide, static_cast<int64_t>(wide.size())), 380u);
  // The size decides when it is whole records of one size only.
  EXPECT_EQ(shape("", 720), 360u);
  EXPECT_EQ(shape("", 760), 380u);
  // Nothing tells: an empty file, or records without call signs.
  EXPECT_EQ(shape("", 0), 0u);
  EXPECT_EQ(shape(std::string(k_caller_head_size, '\0'), k_caller_head_size), 0u);
}

// A system file or caller file that is a pipe, a device or a folder is
// refused at once, as a missing one is, and the error names the file.
TEST(site_files, board_files_that_are_not_regular_files) {
  testing::temp_dir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  for (const std::string& file :
       {dir.file("pipe"), std::string("/dev/zero"), dir.path()}) {
    system_texts system;
    file_error err;
    EXPECT_FALSE(read_system_file(file.c_str(), &system, &err)) << file;
    EXPECT_TRUE(err.failed);
    EXPECT_EQ(err.file, board_file::system_file);
    EXPECT_EQ(std::string(err.path), file);
  }
  // The caller file is the folder's INF.SYS.
  testing::temp_dir board;
  ASSERT_EQ(mkfifo(board.file("INF.SYS").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("folder/INF.SYS").c_str(), 0755), 0);
  for (const std::string& folder : {board.path() + "/", dir.file("folder/")}) {
    system_texts system;
    copy_text(system.caller_file_dir, k_path_capacity, folder.c_str());
    caller_texts caller;
    file_error err;
    EXPECT_FALSE(read_caller_record(system, "0", "", &caller, &err)) << folder;
    EXPECT_EQ(err.file, board_file::caller_file);
    EXPECT_EQ(std::string(err.path), folder + "INF.SYS");
  }
}

}  // namespace
}  // namespace kelpo
