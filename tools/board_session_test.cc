// The pieces of kelpo-board that read what a caller, a board and a sysop
// hand it: caller lines, drop files, configuration, system and message files.
#include "tools/board_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/configuration.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "testing/temp_dir.h"
#include "tools/board_config.h"
#include "tools/board_text.h"
#include "tools/dropfile.h"
#include "tools/message_numbers.h"
#include "tools/private_board.h"
#include "tools/system_file.h"

namespace kelpo::tools {
namespace {

using namespace std::string_literals;

using kelpo::testing::temp_dir;

std::vector<std::string> lines_of(const std::string& input) {
  temp_dir dir;
  int fd = open(dir.write("in", input).c_str(), O_RDONLY);
  line_reader reader(fd);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(&line) == line_end::line) lines.push_back(line);
  close(fd);
  return lines;
}

TEST(line_reader, takes_lines_as_a_raw_connection_sends_them) {
  using v = std::vector<std::string>;
  struct row {
    std::string input;
    v lines;
  } rows[] = {
      {"q1abc\n", {"q1abc"}},
      {"q1abc\r\nh\r\n", {"q1abc", "h"}},
      {"q1abc\r\0h\r\0"s, {"q1abc", "h"}},
      {"q1abc\rh\r", {"q1abc", "h"}},
      {"q1abc\n\rh\n\r", {"q1abc", "h"}},
      // A dropped byte pairs with nothing: two Enters stay two.
      {"\r\n\r\n", {"", ""}},
      {"\n\r\n\r", {"", ""}},
      {"\n\r\r", {"", ""}},
      // The pair split between two reads of the buffer.
      {std::string(4095, 'x') + "\n\rb\n", {std::string(k_max_line, 'x'), "b"}},
      {"\n\n", {"", ""}},
      {"last line without newline", {"last line without newline"}},
      {"q1abx\bc\n", {"q1abc"}},
      {"\b\x7fq\x7f"
       "b\n",
       {"b"}},
      {"q1\0abc\n"s, {"q1abc"}},
      {"", {}},
      {std::string(5000, 'x') + "\nb\n", {std::string(k_max_line, 'x'), "b"}},
  };
  for (const row& r : rows) EXPECT_EQ(lines_of(r.input), r.lines) << r.input;
}

// On a terminal kelpo-board echoes as the terminal did: each byte kept,
// erases as BS blank BS, the end of a line as CR LF; NUL and the LF of CR LF
// show nothing. The terminal's interrupt key stops, its end-of-file key on
// an empty line ends the input.
TEST(line_reader, echoes_and_keeps_the_terminals_keys) {
  struct row {
    std::string input;
    std::vector<std::string> lines;
    std::string echo;
    line_end end;
  } rows[] = {
      {"q1abc\r\nh\r\0"s, {"q1abc", "h"}, "q1abc\r\nh\r\n",
       line_end::input_ended},
      {"q1abx\bc\r", {"q1abc"}, "q1abx\b \bc\r\n", line_end::input_ended},
      {"\b\x7f\x1bq\x7f\x7f\n", {""}, "q\b \b\r\n", line_end::input_ended},
      {"q1\x03"
       "abc\r",
       {}, "q1", line_end::stopped},
      {"q1\x04"
       "abc\r\x04zz\r",
       {"q1abc"}, "q1abc\r\n", line_end::input_ended},
  };
  for (const row& r : rows) {
    temp_dir dir;
    int in = open(dir.write("in", r.input).c_str(), O_RDONLY);
    int echo = open(dir.file("echo").c_str(), O_WRONLY | O_CREAT, 0600);
    line_reader reader(in);
    reader.echo_to(echo);
    reader.terminal_keys(0x03, 0x04);
    std::vector<std::string> lines;
    std::string line;
    line_end end;
    while ((end = reader.next(&line)) == line_end::line) lines.push_back(line);
    close(in);
    close(echo);
    EXPECT_EQ(lines, r.lines) << r.input;
    EXPECT_EQ(kelpo::testing::read_file(dir.file("echo")), r.echo) << r.input;
    EXPECT_EQ(end, r.end) << r.input;
  }
}

// A caller who types nothing, or whose time runs out, ends the wait; what
// they began to type is no line.
TEST(line_reader, a_wait_ends_at_the_idle_limit_and_at_the_callers_time) {
  using namespace std::chrono_literals;
  for (bool idle : {true, false}) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "q1a", 3), 3);
    line_reader reader(p[0]);
    if (idle) {
      reader.limit_idle(50ms);
      reader.limit_until(line_reader::clock::now() + 1h);
    } else {
      reader.limit_idle(1h);
      reader.limit_until(line_reader::clock::now() + 50ms);
    }
    std::string line = "x";
    EXPECT_EQ(reader.next(&line), idle ? line_end::idle : line_end::time_up);
    EXPECT_EQ(line, "");
    close(p[0]);
    close(p[1]);
  }
  // A time already up ends the wait before anything is read.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "q1abc\n", 6), 6);
  line_reader reader(p[0]);
  reader.limit_until(line_reader::clock::now() - 1s);
  std::string line;
  EXPECT_EQ(reader.next(&line), line_end::time_up);
  close(p[0]);
  close(p[1]);
}

TEST(split_words, splits_at_blanks_and_tabs) {
  using v = std::vector<std::string>;
  EXPECT_EQ(split_words("q1aw x"), (v{"q1aw", "x"}));
  EXPECT_EQ(split_words("  q1aw \t  x  "), (v{"q1aw", "x"}));
  EXPECT_EQ(split_words("   "), v{});
  EXPECT_EQ(split_words(""), v{});
}

TEST(dropfile, reads_the_callers_name_city_and_node) {
  std::string door32 =
      "0\r\n-1\r\n38400\r\nSome BBS 1.0\r\n7\r\nAlden Whitcombe\r\n"
      "Q1ABC\r\n100\r\n60\r\n1\r\n3\r\n";
  std::string doorsys;
  const char* lines[] = {"COM0:",       "0", "8", "2", "115200",
                         "Y",           "N", "Y", "Y", "Imogen Travers",
                         "Penwick, OH", "",  "",  "",  "100"};
  for (const char* l : lines) doorsys += std::string(l) + "\r\n";
  for (int i = 16; i <= 35; ++i) doorsys += "x\r\n";
  doorsys += "Birchwood\r\n";  // line 36: the alias
  struct row {
    std::string bytes, file;
    bool alias;
    const char *name, *city, *node, *format;
    // The caller record's $U and $I: the handle and the real name's first
    // word, whichever name was asked for.
    const char *record_call, *first_name;
  } rows[] = {
      {door32, "/bbs/node3/DOOR32.SYS", false, "Alden Whitcombe", "", "3",
       "DOOR32.SYS", "Q1ABC", "Alden"},
      {door32, "door32.sys", true, "Q1ABC", "", "3", "DOOR32.SYS", "Q1ABC",
       "Alden"},
      {door32, "dropfile", false, "Alden Whitcombe", "", "3", "DOOR32.SYS",
       "Q1ABC", "Alden"},
      {doorsys, "DOOR.SYS", false, "Imogen Travers", "Penwick, OH", "2",
       "DOOR.SYS", "Birchwood", "Imogen"},
      {doorsys, "other.name", true, "Birchwood", "Penwick, OH", "2", "DOOR.SYS",
       "Birchwood", "Imogen"},
      {door32.substr(0, door32.find("Q1ABC")), "DOOR32.SYS", false,
       "Alden Whitcombe", "", "", "DOOR32.SYS", "Alden Whitcombe", "Alden"},
  };
  for (const row& r : rows) {
    dropfile_caller c;
    std::string err;
    ASSERT_TRUE(parse_dropfile(r.bytes, r.file, r.alias, &c, &err))
        << r.file << err;
    EXPECT_EQ(c.name, r.name) << r.file;
    EXPECT_EQ(c.city, r.city) << r.file;
    EXPECT_EQ(c.node, r.node) << r.file;
    EXPECT_EQ(c.format, r.format) << r.file;
    EXPECT_EQ(c.record_call, r.record_call) << r.file;
    EXPECT_EQ(c.first_name, r.first_name) << r.file;
  }
}

// The caller's time left: DOOR32.SYS line 9 in minutes, DOOR.SYS line 18
// in seconds when it agrees with line 19 in minutes, else line 19.
TEST(dropfile, reads_the_callers_time_left) {
  auto door32 = [](const std::string& minutes) {
    return "0\r\n-1\r\n38400\r\nA BBS\r\n7\r\nAlden Whitcombe\r\nQ1ABC\r\n"
           "100\r\n" +
           minutes + "\r\n1\r\n3\r\n";
  };
  auto doorsys = [](const std::string& seconds, const std::string& minutes) {
    std::string bytes = "COM0:\r\n";
    for (int i = 2; i <= 9; ++i) bytes += "1\r\n";
    bytes += "Imogen Travers\r\n";
    for (int i = 11; i <= 17; ++i) bytes += "x\r\n";
    return bytes + seconds + "\r\n" + minutes + "\r\n";
  };
  const struct {
    std::string bytes;
    const char* file;
    int seconds_left;
  } rows[] = {
      {door32("60"), "DOOR32.SYS", 3600},
      {door32(" 5 "), "DOOR32.SYS", 300},
      {door32("+2"), "DOOR32.SYS", 120},
      {door32("0"), "DOOR32.SYS", -1},
      {door32("-5"), "DOOR32.SYS", -1},
      {door32("ten"), "DOOR32.SYS", -1},
      {door32("10 min"), "DOOR32.SYS", -1},
      {door32(""), "DOOR32.SYS", -1},
      {door32("99999999999999999999"), "DOOR32.SYS", 60 * k_max_minutes_left},
      {doorsys("7560", "126"), "DOOR.SYS", 7560},
      {doorsys("7590", "126"), "DOOR.SYS", 7590},
      {doorsys("30", "0"), "DOOR.SYS", 30},
      {doorsys("99999", "126"), "DOOR.SYS", 7560},  // no agreement: minutes
      {doorsys("0", "126"), "DOOR.SYS", 7560},
      {doorsys("x", "126"), "DOOR.SYS", 7560},
      {doorsys("45", "x"), "DOOR.SYS", 45},
      {doorsys("0", "0"), "DOOR.SYS", -1},
      {doorsys("", ""), "DOOR.SYS", -1},
  };
  for (const auto& r : rows) {
    dropfile_caller c;
    std::string err;
    ASSERT_TRUE(parse_dropfile(r.bytes, r.file, false, &c, &err)) << err;
    EXPECT_EQ(c.seconds_left, r.seconds_left) << r.bytes;
  }
}

TEST(dropfile, refuses_what_it_cannot_read) {
  dropfile_caller c;
  std::string err;
  EXPECT_FALSE(parse_dropfile("hello\nworld\n", "notes.txt", false, &c, &err));
  EXPECT_NE(err.find("neither a DOOR32.SYS nor a DOOR.SYS"), std::string::npos);
  EXPECT_FALSE(parse_dropfile("0\n-1\n38400\n", "DOOR32.SYS", false, &c, &err));
  EXPECT_NE(err.find("no caller's name"), std::string::npos) << err;
  EXPECT_FALSE(parse_dropfile("", "DOOR.SYS", false, &c, &err));
  EXPECT_FALSE(parse_dropfile("COM0:\n" + std::string(100000, 'x'), "DOOR.SYS",
                              false, &c, &err));
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
}

board_config config_of(const std::string& text) {
  temp_dir dir;
  board_config config;
  std::string err;
  EXPECT_TRUE(read_board_config(dir.write("KELPO.CFG", text), &config, &err))
      << err;
  return config;
}

TEST(board_config, counts_lines_as_the_door_does) {
  board_config c = config_of(
      "; comment\n102 ; interrupt\n\n  SYS.TXT  \n.\n./ # cd\nyes\nYES!\n"
      "MSG0.TXT ; set 0\n   # not counted\nMSG1.TXT\n");
  EXPECT_EQ(service_interrupt(c), 102);
  EXPECT_EQ(setting(c, 2), "SYS.TXT");
  EXPECT_EQ(setting(c, 4), "./");
  EXPECT_TRUE(setting_on(c, 5));
  EXPECT_FALSE(setting_on(c, 6));
  ASSERT_EQ(c.message_files.size(), 2u);
  EXPECT_EQ(message_file_for(c, 0), "MSG0.TXT");
  EXPECT_EQ(message_file_for(c, 1), "MSG1.TXT");
  EXPECT_EQ(message_file_for(c, 2), "MSG0.TXT");
  EXPECT_EQ(message_file_for(c, -1), "MSG0.TXT");

  // A value of 100 characters is two settings to the first reader and one
  // line to the second.
  board_config l = config_of("102\n" + std::string(100, 'S') +
                             "\n.\n./\nYES\nYES\nM.TXT\nN.TXT\n");
  EXPECT_EQ(l.split_lines, std::vector<int>{2});
  EXPECT_EQ(setting(l, 3), std::string(20, 'S'));
  EXPECT_EQ(message_file_for(l, 0), "M.TXT");

  // A zero byte shortens a line's text, not the line: it is no split.
  board_config z = config_of(
      std::string("102\nSYS\0.TXT\nA\n./\nYES\nYES\n", 26) +
      std::string(70, 'M'));
  EXPECT_TRUE(z.split_lines.empty());
  EXPECT_EQ(setting(z, 2), "SYS");
  EXPECT_EQ(z.settings[6].line, 7);
  EXPECT_EQ(message_file_for(z, 0), std::string(70, 'M'));
}

TEST(private_board, configuration_reaches_the_real_board_through_its_link) {
  board_config c =
      config_of("102\nSYSTEM.TXT\n.\n./\nYES\nNO\nKELPO.MSG\n/abs/ES.MSG\n");
  std::string text, err;
  ASSERT_TRUE(private_configuration(c, &text, &err)) << err;
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "102\nSYSTEM.TXT\nboard/.\nboard/./\nYES\nNO\nboard/KELPO.MSG\n/"
            "abs/ES.MSG\n");
  board_config shorter = config_of("102\nSYSTEM.TXT\n.\n./\nYES\n");
  EXPECT_FALSE(private_configuration(shorter, &text, &err));
  board_config wide =
      config_of("102\nS\n" + std::string(76, 'd') + "\n./\nYES\nNO\nM\n");
  EXPECT_FALSE(private_configuration(wide, &text, &err));
  EXPECT_NE(err.find(":3: the setting is too long"), std::string::npos) << err;
}

// Where the copy names a setting or message file of the real board.
std::string linked(const std::string& value) {
  if (!value.empty() && (value[0] == '/' || value[0] == '\\')) return value;
  return "board/" + value;
}

// What the door makes of a configuration file: its settings, and its
// message file for each of k_sets.
constexpr int k_sets[] = {0, 1, 2, 3, -1};
struct door_configuration {
  int interrupt = 0;
  std::string system, directory, cdrom;
  int directory_on = 0, extended = 0;
  std::vector<std::string> message_files;
};

// The door's own readers on `folder`/<PROGRAM>.CFG, found along PATH as the
// door finds it. The door ends the process when it finds no configuration:
// the file must be there.
door_configuration door_reads_configuration(const std::string& folder,
                                            const std::string& program) {
  door_configuration d;
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  setenv("PATH", folder.c_str(), 1);
  static text_file file;
  configuration config;
  EXPECT_TRUE(read_configuration(program.c_str(), &file, &config, nullptr));
  d.interrupt = config.service_interrupt;
  d.system = config.system_file_path;
  d.directory = config.directory_path;
  d.cdrom = config.cdrom_path;
  d.directory_on = config.directory_enabled;
  d.extended = config.extended_report;
  for (int set : k_sets) {
    char line[256];
    EXPECT_TRUE(
        choose_message_file(&file, config, set, line, sizeof line, nullptr));
    kelpo::clean_value(line, sizeof line, line);
    d.message_files.push_back(line);
  }
  setenv("PATH", saved.c_str(), 1);
  return d;
}

TEST(private_board, the_door_reads_the_copy_as_it_reads_the_board) {
  const std::string head = "102\nSYS.TXT\n.\n./\nYES\nNO\n";
  struct row {
    const char* what;
    size_t folder;  // length of the board folder's name
    std::string config;
    const char* refusal;  // empty: the copy is made
  } rows[] = {
      // A long board path must not make the header comment two pieces.
      {"long board path", 60, head + "MSG.TXT\nES.MSG\n", ""},
      {"comments, CR LF, split setting", 40,
       "; board\r\n102 ; int\r\n\r\n# x\r\n" + std::string(100, 'S') +
           "\r\n./\r\nyes\r\nNO\r\n   ; c\r\nMSG.TXT\r\nES.MSG # es\r\n",
       ""},
      // "board/" in front reaches the piece's length exactly, or one past.
      {"setting of a whole piece", 10,
       "102\nS\n" + std::string(74, 'd') + "\n./\nYES\nNO\nM\n", ""},
      {"setting one past a piece", 10,
       "102\nS\n" + std::string(75, 'd') + "\n./\nYES\nNO\nM\n",
       ":3: the setting is too long"},
      {"message file of a whole piece", 10,
       head + "M.TXT\n" + std::string(249, 'M') + "\n", ""},
      {"message file one past a piece", 10,
       head + "M.TXT\n\n" + std::string(250, 'M') + "\n",
       ":9: the message file name is too long"},
      {"default message file one past a piece", 10,
       head + std::string(250, 'M') + "\n", ":7: the message file name"},
      {"absolute message file of a whole piece", 10,
       head + "M.TXT\n/" + std::string(254, 'A') + "\n", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_dir dir;
    std::string board = dir.file(std::string(r.folder, 'b'));
    std::string cfg_path =
        dir.write(std::string(r.folder, 'b') + "/KBBOARD.CFG", r.config);
    // The door ends the process when the path is too long to find the file.
    ASSERT_LT(cfg_path.size(), k_path_capacity);
    board_config config;
    std::string text, err;
    ASSERT_TRUE(read_board_config(cfg_path, &config, &err)) << err;
    if (*r.refusal) {
      EXPECT_FALSE(private_configuration(config, &text, &err));
      EXPECT_NE(err.find(cfg_path + r.refusal), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(private_configuration(config, &text, &err)) << err;
    ASSERT_TRUE(
        kelpo::testing::file_exists(dir.write("copy/KBCOPY.CFG", text)));
    door_configuration real = door_reads_configuration(board, "KBBOARD");
    door_configuration copy =
        door_reads_configuration(dir.file("copy"), "KBCOPY");
    EXPECT_EQ(copy.interrupt, real.interrupt);
    EXPECT_EQ(copy.system, k_private_system_file);
    EXPECT_EQ(copy.directory, linked(real.directory));
    EXPECT_EQ(copy.cdrom, linked(real.cdrom));
    EXPECT_EQ(copy.directory_on, real.directory_on);
    EXPECT_EQ(copy.extended, real.extended);
    ASSERT_EQ(copy.message_files.size(), real.message_files.size());
    for (size_t k = 0; k < real.message_files.size(); ++k) {
      EXPECT_EQ(copy.message_files[k], linked(real.message_files[k]))
          << "set " << k_sets[k];
    }
  }
}

// What the door makes of a system file.
struct door_system_texts {
  std::string O, c, caller_dir, V;
};

// The door's own reader on the system file at `path`, which must be there:
// the door ends the process when it cannot open the file.
door_system_texts door_reads_system_file(const std::string& path) {
  system_texts s;
  EXPECT_TRUE(read_system_file(path.c_str(), &s, nullptr)) << path;
  return {s.text_O, s.text_c, s.caller_file_dir, s.text_V};
}

TEST(system_file, the_copy_changes_the_caller_folder_line_only) {
  temp_dir dir;
  const std::string rest = "6\n7\n8\n9\n10\nSysop\n";
  // The copy's own line and every newline it adds end in CR LF.
  const std::string x = "/tmp/x/\r\n", nl = "\r\n";
  struct row {
    std::string file, expected;
  } rows[] = {
      {"# head\nid\n2\n3\nBoard\nC:\\BBS\\\n6\n# mid\n7\n",
       "# head\nid\n2\n3\nBoard\n" + x + "6\n# mid\n7\n"},
      {"id\r\n2\r\n3\r\nBoard\r\n.\\\r\n" + rest,
       "id\r\n2\r\n3\r\nBoard\r\n" + x + rest},
      {"id\n\n\n", "id\n\n\n" + nl + x},
      {"id", "id" + nl + nl + nl + nl + x},
      {"", nl + nl + nl + nl + x},
      // A zero byte cuts what the door sees of a line, not the line.
      {"id\n2\n3\nBo\0ard\n5\n6\n"s, "id\n2\n3\nBo\0ard\n"s + x + "6\n"},
      // A piece of 254 characters holding a zero byte and no newline: the
      // rest of its line is a counted line of its own.
      {"Q1\0"s + std::string(251, 'y') + "id\n2\n3\nBoard\n./\n" + rest,
       "Q1\0"s + std::string(251, 'y') + "id\n2\n3\n" + x + "./\n" + rest},
      // A last line that fills a whole piece is ended already: a newline
      // after it would be a line of its own.
      {std::string(254, 'A'), std::string(254, 'A') + nl + nl + nl + x},
      {"1\n2\n3\n" + std::string(254, 'c'),
       "1\n2\n3\n" + std::string(254, 'c') + x},
      {"1\n2\n3\n" + std::string(253, 'c'),
       "1\n2\n3\n" + std::string(253, 'c') + nl + x},
      {"1\n2\n3\n# " + std::string(252, 'c'),
       "1\n2\n3\n# " + std::string(252, 'c') + nl + x},
      // A lone CR ending a line stays a CR of that line, in an open piece
      // or a whole one.
      {"id\n2\n3\nBoard\r", "id\n2\n3\nBoard\r" + nl + x},
      {"id\n2\n3\n" + std::string(252, 'c') + "\r",
       "id\n2\n3\n" + std::string(252, 'c') + "\r" + nl + x},
      {"id\n2\n\r", "id\n2\n\r" + nl + nl + x},
      {"id\n2\n3\n" + std::string(253, 'c') + "\r",
       "id\n2\n3\n" + std::string(253, 'c') + "\r" + x},
      {std::string(253, 'A') + "\r",
       std::string(253, 'A') + "\r" + nl + nl + nl + x},
      {"id\n2\n3\n" + std::string(253, 'c') + "\r\rBoard\n" + rest,
       "id\n2\n3\n" + std::string(253, 'c') + "\r" + x + rest},
      // The door reads no further than a 1A byte.
      {"id\n2\n3\nBoard\x1a\n.\n" + rest, "id\n2\n3\nBoard" + nl + x},
      {"id\n2\n3\nBoard\n.\n6\x1a" + rest, "id\n2\n3\nBoard\n" + x + "6"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(printable(r.file));
    system_file sys;
    std::string board = dir.write("SYS.TXT", r.file);
    ASSERT_TRUE(read_system_file(board, &sys));
    std::string out = with_caller_dir(sys, "/tmp/x/");
    EXPECT_EQ(printable(out), printable(r.expected));
    std::string copy = dir.write("OUT.TXT", out);
    ASSERT_TRUE(read_system_file(copy, &sys));
    ASSERT_TRUE(kelpo::testing::file_exists(copy));
    EXPECT_EQ(system_caller_dir(sys), "/tmp/x/");
    door_system_texts real = door_reads_system_file(board);
    door_system_texts copied = door_reads_system_file(copy);
    EXPECT_EQ(printable(copied.O), printable(real.O));
    EXPECT_EQ(printable(copied.c), printable(real.c));
    EXPECT_EQ(printable(copied.V), printable(real.V));
    EXPECT_EQ(copied.caller_dir, "/tmp/x/");
  }
}

message_numbering numbered(const std::string& text) {
  temp_dir dir;
  std::vector<text_piece> pieces;
  EXPECT_TRUE(
      read_text_pieces(dir.write("M.TXT", text), k_message_piece, &pieces));
  return number_messages(pieces);
}

TEST(message_numbers, blocks_and_labels_run_over_the_same_lines) {
  message_numbering m = numbered("; c\nA\nB\nC\n;\nD\n");
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[0], (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(m.labels[1].text, "B\n");
  EXPECT_EQ(m.labels[3].text, "D\n");
  // Two separators delimit nothing extra; a blank line stays in its block;
  // a line starting with a blank is no separator.
  m = numbered("A\n#\n;\n\n B\n #x\n");
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[1], (std::vector<int>{2, 3, 4}));
  // A line of 255 characters and its newline are two lines of one block.
  m = numbered(std::string(255, 'x') + "\n#\n");
  ASSERT_EQ(m.blocks.size(), 1u);
  EXPECT_EQ(m.labels.size(), 2u);
  EXPECT_EQ(m.labels[1].text, "\n");
  EXPECT_EQ(m.labels[1].line, 1);
}

TEST(message_numbers, check_names_missing_numbers_and_doubtful_lines) {
  std::string labels;
  for (int i = 1; i <= 31; ++i)
    labels += std::string("L").append(std::to_string(i)) + "\n";
  std::string blocks;
  for (int b = 2; b <= 19; ++b) blocks += "#\nB" + std::to_string(b) + "\n";
  std::vector<std::string> problems, notes;

  // Labels 33 to 38 in block 1, 35 and 37 blank as in the English sample:
  // only the prompt is doubtful, it ends its line.
  check_message_file(
      "M.TXT",
      numbered(labels + "Similar:\nCQ\nITU\n\nBeam\n\nBy prefix:\n" + blocks),
      &problems, &notes);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("M.TXT:44: the prompt (block 4) ends its line"),
            std::string::npos)
      << notes[0];
  // Without them (an older file: its lines 33 to 38 are block 2's), one
  // note says the door shows nothing in their place.
  notes.clear();
  check_message_file("M.TXT", numbered(labels + "Similar:\n" + blocks),
                     &problems, &notes);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("M.TXT:38: the prompt (block 4) ends its line"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(notes[1].find("M.TXT: labels 33, 34, 35, 36, 37, 38 (the zone "
                          "line and the country of a call not in the "
                          "callbook) not in block 1"),
            std::string::npos)
      << notes[1];

  // Label 32 may be left out or blank; a line of a block the door prints
  // is named, as for any label.
  struct label_32_case {
    std::string after_31;
    const char* note;
  };
  const std::vector<label_32_case> label_32_cases = {
      {"", "label 32 (before similar call signs, after block 11) is a line "
           "of block 2"},
      {"#\n\n", "M.TXT:33: label 32 (before similar call signs, after block "
                 "11) is blank"},
      {"   ; none\n", "M.TXT:32: label 32 (before similar call signs, after "
                     "block 11) is blank"},
  };
  for (const label_32_case& c : label_32_cases) {
    SCOPED_TRACE(c.after_31);
    problems.clear();
    notes.clear();
    check_message_file("M.TXT", numbered(labels + c.after_31 + blocks),
                       &problems, &notes);
    EXPECT_TRUE(problems.empty()) << problems[0];
    ASSERT_EQ(notes.size(), 3u);  // and the zone labels', and the prompt's
    EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
  }
  problems.clear();
  notes.clear();
  check_message_file("M.TXT", numbered(labels), &problems, &notes);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_NE(notes[notes.size() - 2].find(
                "label 32 (before similar call signs, after block 11) is "
                "missing: the file has 31 labels; the door shows nothing in "
                "its place"),
            std::string::npos)
      << notes[notes.size() - 2];

  problems.clear();
  notes.clear();
  std::string odd = labels;
  odd.replace(odd.find("L14\n"), 4, "Box ; PO\n");
  odd.replace(odd.find("L15\n"), 4, "Cost $5\n");
  check_message_file("M.TXT",
                     numbered(odd + "Similar:\n#\nB2\n#\nB3\n#\nB4$\n"),
                     &problems, &notes);
  // Blocks 5 to 18 are missing; block 3 and its label count stay. Block 19
  // may be left out: kelpo-board then says nothing in its place.
  EXPECT_EQ(problems.size(), 9u);
  EXPECT_NE(
      problems[0].find("block 5 (help text, after the banner) is missing"),
      std::string::npos)
      << problems[0];
  ASSERT_EQ(notes.size(), 4u);  // the last: no zone labels
  EXPECT_NE(notes[0].find("block 19 (kelpo-board's reason for ending a visit "
                          "at its 50 lines) is missing: the file has 4 "
                          "blocks; nothing is shown in its place"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(
      notes[1].find("M.TXT:14: label 14 (after the PO box) is cut at its ';'"),
      std::string::npos)
      << notes[1];
  EXPECT_NE(notes[2].find("M.TXT:15: '$5' prints nothing"), std::string::npos)
      << notes[2];

  // Labels that slip into the blocks the door prints are named.
  problems.clear();
  notes.clear();
  check_message_file("M.TXT", numbered("L1\n#\n" + labels + blocks), &problems,
                     &notes);
  EXPECT_NE(notes[0].find("label 2 (February) is a line of block 2"),
            std::string::npos)
      << notes[0];
}

}  // namespace
}  // namespace kelpo::tools
