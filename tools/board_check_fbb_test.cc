// kelpo-board --check on a board whose system file is the packet mailbox's
// own configuration: what it reads there, the caller file's layout against
// its size and call signs, the white pages, and a whole check end to end.
#include "tools/board_check_fbb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::tools {
namespace {

using kelpo::testing::bin_path;
using kelpo::testing::caller_record;
using kelpo::testing::caller_record_380;
using kelpo::testing::keyed_system_file;
using kelpo::testing::temp_dir;
using kelpo::testing::white_pages_record;

// The items of one kind, one a line, for finding words in them.
std::string of_kind(const std::vector<check_item>& items,
                    check_item::kind_t kind) {
  std::string text;
  for (const check_item& i : items) {
    if (i.kind == kind) text += i.text + "\n";
  }
  return text;
}

std::string records_380(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    bytes +=
        caller_record_380(std::string("Q").append(std::to_string(i)) + "USR",
                          i % 3, "Name" + std::to_string(i));
  }
  return bytes;
}

TEST(board_check_fbb, caller_file_layout_against_size_and_call_signs) {
  // Three 380-byte records padded to four of 360: the size says 360, the
  // call signs say 380.
  std::string padded = records_380(3) + std::string(300, '\0');
  std::string narrow;
  for (int i = 0; i < 4; ++i)
    narrow += caller_record(std::string("Q").append(std::to_string(i)) + "AB",
                            0, "Al");
  const struct {
    const char* name;
    std::string bytes;
    const char* said;     // in what is said
    const char* problem;  // in the problems; empty: none
    const char* note;     // in the notes; empty: none
  } cases[] = {
      {"64-bit records", records_380(3),
       "3 records of 380 bytes (the mailbox built for 64 bits", "", ""},
      {"a size of both kinds, told by the records", records_380(18),
       "18 records of 380 bytes", "", ""},
      {"32-bit records", narrow,
       "4 records of 360 bytes (the mailbox built for 32 bits", "", ""},
      {"neither size", records_380(3) + "x", "", "is a whole number of neither",
       ""},
      {"the size against the call signs", padded, "",
       "its size is whole 360-byte records, but call signs start 380-byte "
       "records",
       "3 records start with no call sign"},
      {"nothing tells", std::string(6840, '\0'), "", "",
       "neither its size nor its records tell"},
      {"no caller yet", "", "", "", "no caller record yet"},
      {"a record without a call", records_380(2) + std::string(380, '\0'),
       "3 records of 380 bytes", "", "1 records start with no call sign"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    dir.write("fbb.conf", keyed_system_file("."));
    dir.write("inf.sys", c.bytes);
    std::vector<check_item> items =
        check_keyed_system_file(dir.path(), "fbb.conf", 3, "0");
    std::string said = of_kind(items, check_item::say);
    std::string problems = of_kind(items, check_item::problem);
    std::string notes = of_kind(items, check_item::note);
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << "\n" << said;
    if (*c.problem) {
      EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << "\n"
                                                             << problems;
    } else {
      EXPECT_EQ(problems, "") << c.name;
    }
    if (*c.note) {
      EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << "\n"
                                                       << notes;
    } else {
      EXPECT_EQ(notes, "") << c.name;
    }
  }
}

TEST(board_check_fbb, texts_record_and_languages) {
  temp_dir dir;
  // The data folder counts from the board folder, where the door runs.
  dir.write("etc/fbb.conf", keyed_system_file("data"));
  dir.write("data/inf.sys", records_380(3));
  // Two message files: language 2 has none of its own.
  std::vector<check_item> items =
      check_keyed_system_file(dir.path(), "etc/fbb.conf", 2, "1");
  std::string said = of_kind(items, check_item::say);
  for (const char* part :
       {"$O 'Q0BBS' (callsign), $c 'Toulouse' (city), $V 'Jean-Paul'",
        "every '$' of the door's output goes out as '$$'",
        "data/inf.sys (in the data key's folder",
        "record 1: $U 'Q1USR', $I 'Name1', message set 1 when the "
        "mailbox passes 'Q1USR-0' as argument 1"}) {
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  }
  EXPECT_NE(of_kind(items, check_item::note).find("1 caller on language 2"),
            std::string::npos);
  EXPECT_EQ(door_node_for(dir.path(), "etc/fbb.conf", "1"), "Q1USR-0");
  EXPECT_EQ(door_node_for(dir.path(), "etc/fbb.conf", "3"), "1");
  items = check_keyed_system_file(dir.path(), "etc/fbb.conf", 2, "3");
  EXPECT_NE(
      of_kind(items, check_item::problem).find("record 3 is past the end"),
      std::string::npos);
  // A positional system file is not the mailbox's.
  dir.write("SYSTEM.TXT", "q1aw-3 board\nline2\nline3\nBoard\n./\n");
  EXPECT_FALSE(read_keyed_system_file(dir.file("SYSTEM.TXT")));
  EXPECT_EQ(door_node_for(dir.path(), "SYSTEM.TXT", "0"), "1");
}

TEST(board_check_fbb, files_named_in_lower_case_as_the_door_opens_them) {
  // The mailbox's files are lower case on disk; the door opens them by those
  // names, and the check names them so, upper case on disk or not.
  temp_dir dir;
  dir.write("fbb.conf", keyed_system_file("."));
  std::vector<check_item> items =
      check_keyed_system_file(dir.path(), "fbb.conf", 1, "0");
  EXPECT_NE(of_kind(items, check_item::problem)
                .find("./inf.sys: does not exist; the door stops with "
                      "\"Unable to open file ./inf.sys for reading.\""),
            std::string::npos)
      << of_kind(items, check_item::problem);
  dir.write("INF.SYS", records_380(1));
  dir.write("wp/WP.SYS", white_pages_record("Q5USR", "Robin", "Q0BBS"));
  items = check_keyed_system_file(dir.path(), "fbb.conf", 1, "0");
  EXPECT_EQ(of_kind(items, check_item::problem), "");
  EXPECT_NE(of_kind(items, check_item::say).find("./inf.sys: 1 records of 380"),
            std::string::npos)
      << of_kind(items, check_item::say);
  std::string first;
  EXPECT_TRUE(holds_white_pages(dir.path(), "wp"));
  EXPECT_EQ(check_white_pages(dir.path(), "wp", &first)[0].text.rfind(
                "wp/wp.sys: the packet mailbox's white pages", 0),
            0u);
}

TEST(board_check_fbb, white_pages) {
  temp_dir dir;
  std::string first;
  dir.write("wp/wp.sys",
            white_pages_record("Q2NO", "No", "") +
                white_pages_record("Q5USR", "Robin", "Q0BBS.#BRF.QQ.NA") +
                std::string(202, '\0'));
  EXPECT_TRUE(holds_white_pages(dir.path(), "wp"));
  std::vector<check_item> items = check_white_pages(dir.path(), "wp", &first);
  EXPECT_NE(of_kind(items, check_item::say)
                .find("3 records of 202 bytes (the mailbox built for 64 bits), "
                      "2 callers, "
                      "1 with a home mailbox address"),
            std::string::npos)
      << of_kind(items, check_item::say);
  EXPECT_EQ(first, "Q5USR");
  dir.write("wp/wp.sys",
            white_pages_record("Q5USR", "Robin", "Q0BBS", 194) + "xx");
  items = check_white_pages(dir.path(), "wp", &first);
  EXPECT_NE(of_kind(items, check_item::problem)
                .find("196 bytes is a whole number of neither"),
            std::string::npos);
  // With an index the folder is the board's own directory.
  dir.write("wp/WP_SYS.NDX", "");
  EXPECT_FALSE(holds_white_pages(dir.path(), "wp"));
}

// A mailbox board as the tests below use it: the door's folder `kelpo`
// whose system file is fbb's fbb.conf, fbb's inf.sys and wp/wp.sys.
void make_mailbox_board(const temp_dir& dir) {
  std::filesystem::copy(kelpo::testing::source_path("examples/board"),
                        dir.file("kelpo"),
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(dir.file("kelpo/WP_SYS.NDX"));
  std::filesystem::remove(dir.file("kelpo/WP.SYS"));
  dir.write("fbb/fbb.conf", keyed_system_file(dir.file("fbb")));
  dir.write("fbb/inf.sys", caller_record_380("Q0SYS", 0, "Jean") +
                               caller_record_380("Q5USR", 0, "Robin"));
  dir.write("fbb/wp/wp.sys",
            white_pages_record("Q5USR", "Robin", "Q0BBS.#BRF.QQ.NA"));
  dir.write("kelpo/KELPO.CFG", "102\n" + dir.file("fbb/fbb.conf") + "\n" +
                                   dir.file("fbb/wp") +
                                   "\n./\nYES\nNO\nKELPO.MSG\nKELPO.MSG\n");
}

kelpo::testing::run_result board_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bin_path("kelpo-board")};
  argv.insert(argv.end(), args.begin(), args.end());
  return kelpo::testing::run_program(argv, {"", {"PATH=/usr/bin:/bin"}, ""});
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(board_check_fbb, check_of_a_mailbox_board_end_to_end) {
  temp_dir dir;
  make_mailbox_board(dir);
  kelpo::testing::fake_service service(dir.file("kelpo"));
  std::string club = kelpo::testing::field_record(
      {{181, "Q5USR"}, {182, "E"}, {184, "ROBIN"}, {186, "HOOD $5"}});
  service.answers = {club, club};
  service.start();
  auto r = kelpo::testing::run_program(
      {bin_path("kelpo-board"), "--check", dir.file("kelpo"), "--record", "1"},
      {"", {"PATH=/usr/bin:/bin"}, ""});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* part : {
           "2 records of 380 bytes",
           "record 1: $U 'Q5USR', $I 'Robin'",
           "wp/wp.sys: the packet mailbox's white pages, no index: 1 records "
           "of 202 bytes",
           // The sample report as the mailbox gets it: its own call on
           // argument 1, '$' doubled, the home mailbox after the report.
           "  | ROBIN HOOD $$5",
           "  | Local note: Q0BBS.#BRF.QQ.NA",
           "ready: 0 problems",
       }) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

// fbb registers its own callers and runs the door itself: the tools that
// would write a caller record for the door refuse such a board, and leave
// every file as it was.
TEST(board_check_fbb, add_caller_and_dropfile_refuse_a_mailbox_board) {
  temp_dir dir;
  make_mailbox_board(dir);
  const std::string inf = kelpo::testing::read_file(dir.file("fbb/inf.sys"));
  const std::vector<std::string> door_folder = entries(dir.file("kelpo"));
  auto r = board_tool({"add-caller", dir.file("kelpo"), "Bob"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("fbb registers its callers itself"), std::string::npos)
      << r.err;
  EXPECT_EQ(kelpo::testing::read_file(dir.file("fbb/inf.sys")), inf);
  EXPECT_EQ(entries(dir.file("kelpo")), door_folder);

  dir.write("node4/door32.sys",
            "0\r\n-1\r\n38400\r\nA BBS\r\n12\r\nRosalind "
            "Thornbury\r\nROZ\r\n50\r\n60\r\n1\r\n4\r\n");
  r = board_tool({dir.file("kelpo"), "--dropfile", dir.file("node4")});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("fbb runs the door itself"), std::string::npos)
      << r.err;
  EXPECT_EQ(entries(dir.file("kelpo")), door_folder);
}

// The check reads the mailbox's files as the door does: missing white
// pages are named as the mailbox names them, and a FIFO in place of a
// file is named at once rather than waited on.
TEST(board_check_fbb, check_names_missing_and_odd_mailbox_files) {
  temp_dir dir;
  make_mailbox_board(dir);
  std::filesystem::remove(dir.file("fbb/wp/wp.sys"));
  auto r = board_tool({"--check", dir.file("kelpo"), "--record", "1"});
  EXPECT_NE(r.out.find("wp/wp.sys: does not exist"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("WP_SYS.NDX"), std::string::npos) << r.out;

  ASSERT_EQ(mkfifo(dir.file("fbb/wp/wp.sys").c_str(), 0644), 0);
  std::filesystem::remove(dir.file("fbb/inf.sys"));
  ASSERT_EQ(mkfifo(dir.file("fbb/inf.sys").c_str(), 0644), 0);
  r = board_tool({"--check", dir.file("kelpo"), "--record", "1"});
  EXPECT_NE(r.out.find("inf.sys: is a FIFO, not a regular file"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("wp/wp.sys: is a FIFO, not a regular file"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kelpo::tools
