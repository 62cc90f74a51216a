// End-to-end tests of the door: the real binary in a temporary board, exact
// output bytes and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace kelpo::testing {
namespace {

const std::string k_banner = "KELPO.EXE Version 2.6  Callsign lookup door\n";

struct turn_case {
  std::vector<std::string> args;
  std::string out;  // with LF; compared as CR LF
  int status;
};

template <size_t N>
void expect_turns(const board& b, const turn_case (&cases)[N]) {
  for (const turn_case& c : cases) {
    run_result r = b.run(c.args);
    std::string label;
    for (const std::string& a : c.args) label += "'" + a + "' ";
    EXPECT_EQ(r.out, crlf(c.out)) << "args: " << label;
    EXPECT_EQ(r.status, c.status) << "args: " << label;
  }
}

TEST(door, dispatch_table) {
  board b;
  const turn_case cases[] = {
      {{}, "\n" + k_banner + "\nIncorrect usage, please see doc file.\n\n", 0},
      {{"1", "0", "2", "0"}, "<B2>\n<B4>\n", 1},
      {{"1", "abc", "2", "0"}, "<B2>\n<B4>\n", 1},
      {{"1", "5", "2", "0"}, "<B4>\n", 1},
      {{"1", "-3", "2", "0"}, "<B4>\n", 1},
      {{"1", "50", "2", "0"}, "<B4>\n", 1},
      {{"1", "51", "2", "0"}, "", 2},
      {{"1", "51", "2", "0", "h"}, "", 2},
      {{"1", "65586", "2", "0"}, "<B4>\n", 1},  // 2^16 + 50
      {{"1", "65587", "2", "0"}, "", 2},        // 2^16 + 51
      {{"1", "32768", "2", "0"}, "<B4>\n", 1},  // reads as negative
      {{"1", "99999999999999999999", "2", "0"}, "<B4>\n", 1},
      // Single-letter commands, on any turn but 0.
      {{"1", "1", "2", "0", "h"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"1", "1", "2", "0", "H"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"1", "1", "2", "0", "?"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"1", "1", "2", "0", "m"}, "<B6>\n", 0},
      {{"1", "1", "2", "0", "F"}, "<B6>\n", 0},
      {{"1", "1", "2", "0", "f"}, "<B6>\n", 0},
      {{"1", "1", "2", "0", "b"}, "<B6>\n", 2},
      {{"1", "-7", "2", "0", "B"}, "<B6>\n", 2},
      {{"1", "1", "2", "0", "x"}, "<B4>\n", 1},
      {{"1", "1", "2", "0", "\xe9"}, "<B4>\n", 1},
      // A longer text is a lookup; the service is absent and the directory
      // off, so the reply says the callbook is not available.
      {{"1", "1", "2", "0", "q1aw"}, "<B10>\n<B4>\n", 1},
      {{"1", "1", "2", "0", "q1aw", "x"}, "<B10>\n<B4>\n", 1},
      // An empty word is no word.
      {{"1", "1", "2", "0", ""}, "<B4>\n", 1},
      // Turn 0 with words: block 3, the reply, status 0; a lone '?' is
      // looked up there.
      {{"1", "0", "2", "0", "?"}, "<B3>\n<B10>\n", 0},
      {{"1", "0", "2", "0", "Q1AW", "X"}, "<B3>\n<B10>\n", 0},
      // Arguments left out read as empty texts: turn 0, record 0.
      {{"1"}, "<B2>\n<B4>\n", 1},
      {{"1", "7"}, "<B4>\n", 1},
      {{"1", "51"}, "", 2},
      {{"1", "0", "2"}, "<B2>\n<B4>\n", 1},
      // --version is a caller's word or the board's argument like any
      // other; only a lone one is the sysop's question.
      {{"1", "1", "2", "0", "--version"}, "<B10>\n<B4>\n", 1},
      {{"--version", "1", "2", "0"}, "<B4>\n", 1},
      {{"--version", "7"}, "<B4>\n", 1},
  };
  expect_turns(b, cases);
}

TEST(door, words_lose_the_line_end_the_board_left) {
  // The packet mailbox leaves the CR that ended the caller's line on the
  // last word; a word that is nothing else is no word.
  board b;
  const turn_case cases[] = {
      {{"Q5USR-0", "1", "0", "0", "?\r"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"Q5USR-0", "1", "0", "0", "h\r\n"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"Q5USR-0", "1", "0", "0", "H\n\r"}, k_banner + "<B5>\n<B4>\n", 1},
      {{"Q5USR-0", "1", "0", "0", "m\r"}, "<B6>\n", 0},
      {{"Q5USR-0", "1", "0", "0", "F\r"}, "<B6>\n", 0},
      {{"Q5USR-0", "1", "0", "0", "b\r"}, "<B6>\n", 2},
      {{"Q5USR-0", "1", "0", "0", "B\r\n"}, "<B6>\n", 2},
      {{"Q5USR-0", "1", "0", "0", "\r"}, "<B4>\n", 1},
      {{"Q5USR-0", "1", "0", "0", "b", "\r"}, "<B6>\n", 2},
      {{"Q5USR-0", "0", "0", "0", "\r\n"}, "<B2>\n<B4>\n", 1},
      {{"Q5USR-0", "0", "0", "0", "\r", "?"}, "<B3>\n<B10>\n", 0},
      {{"Q5USR-0", "51\r", "0", "0"}, "", 2},
      // Only the end of a word: a CR inside it stays.
      {{"Q5USR-0", "1", "0", "0", "\rb"}, "<B10>\n<B4>\n", 1},
  };
  expect_turns(b, cases);
}

TEST(door, system_file_of_keyed_lines) {
  board b;
  b.write("MSG.TXT", "#\nL1\n#\nO=$O c=[$c] V=[$V] U=$U I=$I $$5 $$$$\n");
  const struct {
    const char* name;
    std::string system_file;
    std::string out;
  } cases[] = {
      {"the mailbox's file", keyed_system_file("."),
       "O=Q0BBS c=[Toulouse] V=[Jean-Paul] U=ALICE I=Boston $$5 $$$$\n"},
      {"data folder with its slash, keys in capitals",
       "CALLSIGN=Q9X\n  City =  Far Town  \nNAME\t=\tAnn\nData = ./\n",
       "O=Q9X c=[Far Town] V=[Ann] U=ALICE I=Boston $$5 $$$$\n"},
      {"the last line of a key counts, other lines are skipped",
       "# c\n  # indented comment\ncity = One\ncity = Two\nnot a setting\n"
       "= no key\ndata = .\nname = Ann\nname =\n",
       "O= c=[Two] V=[] U=ALICE I=Boston $$5 $$$$\n"},
      {"keys told apart by their first four letters",
       "call = q7ab\nCitys = Here\nnamex=Bo\ndatabase = .\n",
       "O=Q7AB c=[Here] V=[Bo] U=ALICE I=Boston $$5 $$$$\n"},
      {"short keys are other keys", "cit = No\nnam = No\ndata = .\ncity = Yes\n",
       "O= c=[Yes] V=[] U=ALICE I=Boston $$5 $$$$\n"},
      // A lone CR ends no line, as on the mailbox; at a value's end it goes
      // with the blanks.
      {"CR LF lines, a lone CR, a '#' inside a value",
       "callsign = Q0BBS.#BRF\r\ncity = Here # not a comment\r\r\nname = Bo\n"
       "data = .\r\n",
       "O=Q0BBS c=[Here # not a comment] V=[Bo] U=ALICE I=Boston $$5 $$$$\n"},
      // Positional: the first counted line is not of the form "key = value",
      // even when a later one is; every '$' stays single.
      {"positional", "q1aw-3 board\nx = y\nline3\n  Anytown BBS  ; note\n./\n",
       "O=Q1AW c=[  Anytown BBS  ] V=[] U=ALICE I=Boston $5 $$\n"},
      // A DOS board's first line may read like a setting: only its leading
      // letters and digits count. Without the mailbox's keys it stays a
      // positional file.
      {"positional, its first line of the form",
       "bfrbbs = board id\nx = y\nline3\nAnytown BBS\n./\n",
       "O=BFRBBS c=[Anytown BBS] V=[] U=ALICE I=Boston $5 $$\n"},
  };
  for (const auto& c : cases) {
    b.write("SYS.TXT", c.system_file);
    run_result r = b.run({"1", "0", "2", "0"});
    EXPECT_EQ(r.out, crlf(c.out)) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
  // The data folder names the caller file's folder; without one it is the
  // mailbox's own. The caller file is named as the mailbox names it, in
  // lower case (the INF.SYS of the cases above opened all the same).
  b.write("SYS.TXT", keyed_system_file("./sub"));
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out,
            crlf("Unable to open file ./sub/inf.sys for reading.\nPlease tell SYSOP\n"));
  if (!file_exists("/var/ax25/fbb/INF.SYS") && !file_exists("/var/ax25/fbb/inf.sys")) {
    b.write("SYS.TXT", "callsign = Q0BBS\nssid = 1\n");
    EXPECT_EQ(b.run({"1", "0", "2", "0"}).out,
              crlf("Unable to open file /var/ax25/fbb/inf.sys for reading.\n"
                   "Please tell SYSOP\n"));
  }
}

TEST(door, caller_file_layout_follows_the_call_sign) {
  board b;
  b.configure("NO", "NO", {"MSG.TXT", "MSG2.TXT"});
  b.write("MSG.TXT", "#\nL\n#\n[$U][$I]\n");
  b.write("MSG2.TXT", "#\nL\n#\nSet1 [$U][$I]\n");
  const std::string wide = caller_record_380("Q1ZED", 0, "Zed") +
                           caller_record_380("Q5USR", 1, "Una");
  const std::string wide_word = caller_record_380("Q1ZED", 0, "Zed") +
                                caller_record_380("ROBIN", 1, "Una");
  const std::string narrow =
      caller_record("Q1ZED", 0, "Zed") + caller_record("Q5USR", 1, "Una");
  // 19 records of 360 bytes or 18 of 380: the size tells nothing.
  std::string wide_both = wide, narrow_both = narrow;
  for (int i = 2; i < 18; ++i)
    wide_both += caller_record_380(
        std::string("Q").append(std::to_string(i)) + "AB", 0, "");
  for (int i = 2; i < 19; ++i)
    narrow_both +=
        caller_record(std::string("Q").append(std::to_string(i)) + "AB", 0, "");
  ASSERT_EQ(wide_both.size(), narrow_both.size());
  const struct {
    const char* name;
    const std::string& file;
    const char* call;
    const char* record;
    std::string out;
  } cases[] = {
      {"380, the caller's record", wide, "Q5USR-0", "1", "Set1 [Q5USR][Una]\n"},
      {"380, call in lower case without SSID", wide, "q5usr", "1",
       "Set1 [Q5USR][Una]\n"},
      {"380, record 0 told by the size", wide, "Q1ZED-3", "0",
       "[Q1ZED][Zed]\n"},
      {"380, record 0 told by the records", wide_both, "Q1ZED-3", "0",
       "[Q1ZED][Zed]\n"},
      {"380 read as 360 when the call is not there", wide, "Q9XYZ-0", "1",
       "[][]\n"},
      {"380 read as 360 for a word that is no call sign", wide_word, "ROBIN",
       "1", "[][]\n"},
      {"360, the caller's record", narrow, "Q5USR-0", "1",
       "Set1 [Q5USR][Una]\n"},
      {"360, record 0 told by the records", narrow_both, "Q1ZED", "0",
       "[Q1ZED][Zed]\n"},
      {"360, a node number", narrow, "1", "1", "Set1 [Q5USR][Una]\n"},
      {"360, no call at all", narrow, "", "1", "Set1 [Q5USR][Una]\n"},
      {"360, a call of another record", narrow, "Q1ZED-0", "1",
       "Set1 [Q5USR][Una]\n"},
  };
  for (const auto& c : cases) {
    b.write("INF.SYS", c.file);
    run_result r = b.run({c.call, "0", "2", c.record});
    EXPECT_EQ(r.out, crlf(c.out)) << c.name;
  }
}

TEST(door, usage_reads_no_file) {
  board b;
  b.write("KELPO.CFG", "");  // would fail if it were read
  unlink(b.dir.file("KELPO.CFG").c_str());
  run_result r = b.run({});
  EXPECT_EQ(r.out, crlf("\n" + k_banner + "\nIncorrect usage, please see doc file.\n\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(door, escapes_take_texts_of_the_board_and_caller) {
  board b;
  b.write("MSG.TXT",
          "#\nL1\n#\n"
          "U=$U I=$I O=$O c=[$c] V=$V\n"
          "$$5 [$x] [$C] a$Wb [$$$$]\n"
          "joined $\n"
          "here$");
  run_result r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("U=ALICE I=Boston O=Q1AW c=[  Anytown BBS  ] V=Sam Sysop\n"
                        "$5 [] [] a\nb [$$]\n"
                        "joined here"));
  EXPECT_EQ(r.status, 1);
}

TEST(door, message_sets_pick_the_configuration_line) {
  board b;
  b.configure("NO", "NO", {"MSG.TXT ; set 0", "MSG2.TXT ; set 1"});
  std::string callers = caller_record("ZERO", 0, "") + caller_record("ONE", 1, "") +
                        caller_record("TWO", 2, "") + caller_record("NEG", -1, "");
  b.write("INF.SYS", callers);
  const struct {
    const char* record;
    const char* out;
  } cases[] = {
      {"0", "<B2>\n<B4>\n"},
      {"1", "Set1-B2\nSet1-B4\n"},
      {"2", "<B2>\n<B4>\n"},   // beyond the last line: line 7
      {"3", "<B2>\n<B4>\n"},   // negative: line 7
      {"9", "<B2>\n<B4>\n"},   // no such record: the set stays 0
      {"-1", "<B2>\n<B4>\n"},  // a negative record number is a missing record
  };
  for (const auto& c : cases) {
    run_result r = b.run({"1", "0", "2", c.record});
    EXPECT_EQ(r.out, crlf(c.out)) << "record " << c.record;
    EXPECT_EQ(r.status, 1);
  }
}

// A drop file's handle and real name reach INF.SYS as the caller typed
// them; printed, their control bytes are '?' as a callbook text's are.
TEST(door, caller_texts_carry_no_control_byte_to_the_terminal) {
  board b;
  b.write("MSG.TXT", "#\nL1\n#\nHello $I ($U)\n");
  b.write("INF.SYS", caller_record("Q7\x1b[2J\x1b]0;pwn\x07X", 0,
                                   "\x1b[31mRed\x7f\x82t\t"));
  run_result r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("Hello ?[31mRed?\x82t? (Q7?[2J?]0;pwn?X)\n"));
  EXPECT_EQ(r.status, 1);
}

TEST(door, caller_texts_are_bounded_by_record_and_field) {
  board b;
  b.write("MSG.TXT", "#\nL1\n#\n[$U][$I]\n");
  // No zero byte anywhere in the record.
  std::string full(360, 'Z');
  b.write("INF.SYS", full);
  run_result r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("[" + std::string(251, 'Z') + "][" + std::string(12, 'Z') + "]\n"));
  // A record beyond the file: empty texts.
  r = b.run({"1", "0", "2", "1"});
  EXPECT_EQ(r.out, crlf("[][]\n"));
  // A part record at the end of the file is a missing record.
  b.write("INF.SYS", full + "partial");
  r = b.run({"1", "0", "2", "1"});
  EXPECT_EQ(r.out, crlf("[][]\n"));
}

TEST(door, fatal_file_messages) {
  const struct {
    const char* name;
    const char* file;        // removed before the run
    const char* replace;     // or rewritten with this
    const char* replacement;
    std::string out;
  } cases[] = {
      {"configuration missing", "KELPO.CFG", nullptr, nullptr,
       "Configuration file kelpo.CFG cannot be found.\n\n"},
      {"system file", "SYS.TXT", nullptr, nullptr,
       "Unable to open file SYS.TXT for reading.\nPlease tell SYSOP.\n"},
      {"caller file", "INF.SYS", nullptr, nullptr,
       "Unable to open file ./INF.SYS for reading.\nPlease tell SYSOP\n"},
      {"message file", "MSG.TXT", nullptr, nullptr, "Cannot open MSG.TXT"},
      {"no seventh line", nullptr, "KELPO.CFG", "102\nSYS.TXT\n.\n./\nNO\nNO\n",
       "Cannot open "},
      {"system file is a folder", nullptr, "KELPO.CFG",
       "102\n.\n.\n./\nNO\nNO\nMSG.TXT\n",
       "Unable to open file . for reading.\nPlease tell SYSOP.\n"},
  };
  for (const auto& c : cases) {
    for (const char* turn : {"0", "51"}) {
      board b;
      if (c.file) unlink(b.dir.file(c.file).c_str());
      if (c.replace) b.write(c.replace, c.replacement);
      run_result r = b.run({"1", turn, "2", "0"});
      EXPECT_EQ(r.out, crlf(c.out)) << c.name << ", turn " << turn;
      EXPECT_EQ(r.status, 0) << c.name;
    }
  }
}

TEST(door, configuration_that_cannot_be_opened) {
  board b;
  chmod(b.dir.path().c_str(), 0755);
  chmod(b.dir.file("KELPO.CFG").c_str(), 0);
  b.program = bin_path("kelpo");
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    // Root reads any file; run the door as nobody so the open fails.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
            "--clear-groups", b.program};
  } else {
    argv = {b.program};
  }
  argv.insert(argv.end(), {"1", "0", "2", "0"});
  run_options o;
  o.cwd = b.dir.path();
  o.env = {"PATH=/nonexistent"};
  run_result r = run_program(argv, o);
  if (r.status == 126 || r.status == 127) {
    GTEST_SKIP() << "the door cannot be run as another user here: " << r.err;
  }
  std::string msg = "Configuration file " + b.dir.path() + "/kelpo.CFG cannot be opened.\n\n";
  // The name as built from the program's name; the file matched it ignoring
  // case.
  EXPECT_EQ(r.out, crlf(msg + msg));
  EXPECT_EQ(r.status, 0);
}

TEST(door, configuration_search_order) {
  board b;
  // Not in the current folder: found on the second PATH entry.
  std::string cfg = testing::read_file(b.dir.file("KELPO.CFG"));
  unlink(b.dir.file("KELPO.CFG").c_str());
  b.write("p1/other.txt", "");
  b.write("p2/KELPO.CFG", cfg);
  b.path_env = "/nonexistent::" + b.dir.file("p1") + ":" + b.dir.file("p2") + "/";
  run_result r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("<B2>\n<B4>\n"));
  // A folder of that name does not count.
  b.write("p1/kelpo.cfg/x", "");
  r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("<B2>\n<B4>\n"));
  // The one in the current folder wins.
  b.write("KELPO.CFG", "102\nSYS.TXT\n.\n./\nNO\nNO\nMSG2.TXT\n");
  r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("Set1-B2\nSet1-B4\n"));
  // Without PATH the search ends in the current folder.
  unlink(b.dir.file("KELPO.CFG").c_str());
  run_options o;
  o.cwd = b.dir.path();
  r = run_program({b.program, "1", "0", "2", "0"}, o);
  EXPECT_EQ(r.out, crlf("Configuration file kelpo.CFG cannot be found.\n\n"));
}

TEST(door, configuration_lines_and_comments) {
  board b;
  // Comments, blank lines, inline comments; message set 0 and 1 pick the
  // two message lines, 2 falls back to the first.
  b.write("KELPO.CFG",
          "; KELPO configuration\n\n102 ; interrupt\n\n  SYS.TXT # system\n"
          ".\n./\n   \nyes\nno\n# messages\nMSG.TXT\n  MSG2.TXT ; set 1\n");
  b.write("INF.SYS", caller_record("A", 0, "") + caller_record("B", 1, "") +
                         caller_record("C", 2, ""));
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("<B2>\n<B4>\n"));
  EXPECT_EQ(b.run({"1", "0", "2", "1"}).out, crlf("Set1-B2\nSet1-B4\n"));
  EXPECT_EQ(b.run({"1", "0", "2", "2"}).out, crlf("<B2>\n<B4>\n"));
  // A value line of 100 characters counts as two lines while the settings
  // are read, so the directory setting is taken from the next line, and as
  // one line when the message file is chosen.
  b.write("KELPO.CFG", "102\nSYS.TXT\n.\n./" + std::string(98, 'x') +
                           "\nYES\nNO\nMSG.TXT\nMSG2.TXT\n");
  // Line 5 is now the second piece of the long line (off), line 6 'YES'
  // (extended on), and line 7 'NO': set 0 still opens MSG.TXT.
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("<B2>\n<B4>\n"));
}

TEST(door, text_mode_files) {
  board b;
  // CR LF everywhere, a lone CR kept, and a Ctrl-Z ending the file.
  b.write("KELPO.CFG", "102\r\nSYS.TXT\r\n.\r\n./\r\nNO\r\nNO\r\nMSG.TXT\r\n\x1agarbage\n");
  b.write("SYS.TXT", "q1aw\r\n2\r\n3\r\nBoard\r\n./\r\n");
  b.write("MSG.TXT", "#\r\nL1\r\n#\r\nA\rB $c.\r\nC\r\n\x1a#\r\nnot read\r\n");
  run_result r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("A\rB Board.\nC\n"));
  EXPECT_EQ(r.status, 1);
}

TEST(door, message_blocks_and_labels_share_lines) {
  board b;
  b.write("MSG.TXT",
          "; comment\nA\nB\nC\n;\n#\nD\n\nE\n#\n" + std::string(255, 'x') +
              "\nafter\n");
  // Block 2 is D, an empty line and E; block 3 is the 255-character line,
  // the newline that arrives as a piece of its own, and 'after'.
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("D\n\nE\n"));
  // A piece of 255 characters ends a line early: the rest of the line that
  // follows it starts with '#' and so is a separator that ends block 4.
  b.write("MSG.TXT", "#\nA\n#\nB2\n#\nB3\n#\n" + std::string(255, 'x') +
                         "#hidden\nafter\n");
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("B2\n" + std::string(255, 'x')));
}

TEST(door, blocks_beyond_the_first_many_lines) {
  board b;
  // Block 1 of 70 lines, then blocks 2 to 40: far entries are still found.
  std::string msg = "#\n";
  for (int i = 1; i <= 70; ++i) msg += "label " + std::to_string(i) + "\n";
  for (int i = 2; i <= 40; ++i) msg += "#\nblock " + std::to_string(i) + "\n";
  b.write("MSG.TXT", msg);
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("block 2\nblock 4\n"));
  // Many short blocks: block 4 lies beyond the first ones indexed too.
  msg = "";
  for (int i = 1; i <= 100; ++i) msg += "#\nB" + std::to_string(i) + " $U\n";
  b.write("MSG.TXT", msg);
  EXPECT_EQ(b.run({"1", "1", "2", "0", "h"}).out,
            crlf("KELPO.EXE Version 2.6  Callsign lookup door\nB5 ALICE\nB4 ALICE\n"));
}

TEST(door, paths_ignore_case_and_take_backslashes) {
  board b;
  b.write("KELPO.CFG", "102\n.\\Sys.Txt\n.\n./\nNO\nNO\nsub\\msg.txt\n");
  b.write("SUB/MSG.TXT", "#\nL\n#\nfound\n");
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("found\n"));
  // Of two names that equal it ignoring case, the lowest in byte order.
  b.write("sub/Msg.txt", "#\nL\n#\nlower\n");
  EXPECT_EQ(b.run({"1", "0", "2", "0"}).out, crlf("lower\n"));
}

TEST(door, bad_input_gets_a_defined_answer) {
  board b;
  // Over-long words and lines, random files: a board status, never a crash.
  std::string long_word(100000, 'q');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"1", "1", "2", "0", long_word},
           {"1", "0", "2", "0", long_word},
           {"1", "1", "2", "0", long_word, long_word, long_word},
           {"1", "1", "2", "99999999999999999999999"},
           {"1", "1", "2", "-2147483648"},
           {"1", "1", "2", "4294967295"},
           {"1", "1", "2", "2147483647"},
       }) {
    run_result r = b.run(args);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  }
  std::mt19937 rng(7);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    board r_board;
    const char* files[] = {"KELPO.CFG", "SYS.TXT", "MSG.TXT", "INF.SYS"};
    r_board.write(files[round % 4], random_bytes(1 + rng() % 3000));
    for (const char* turn : {"0", "1"}) {
      run_result r = r_board.run({"1", turn, "2", "0", "h"});
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2)
          << files[round % 4] << " round " << round << " status " << r.status;
    }
  }
}

TEST(door, long_system_file_values_are_cut_at_their_fields) {
  board b;
  std::string long_text(300, 'w');
  b.write("SYS.TXT", long_text + "\n2\n3\n" + long_text + "\n./\n");
  b.write("MSG.TXT", "#\nL\n#\n[$O][$c]\n");
  run_result r = b.run({"1", "0", "2", "0"});
  // Lines of 300 characters arrive as two pieces and count twice, so the
  // first piece of the fourth line is counted as line 5, the caller folder.
  EXPECT_EQ(r.out, crlf("Unable to open file " + std::string(254, 'w') +
                        "INF.SYS for reading.\nPlease tell SYSOP\n"));
  b.write("SYS.TXT", std::string(200, 'w') + "\n2\n3\n" + std::string(200, 'c') +
                         "\n./\n");
  r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("[" + std::string(80, 'W') + "][" + std::string(80, 'c') + "]\n"));
  // A caller folder too long for the file's path cannot name the file.
  b.write("SYS.TXT", "x\n2\n3\n4\n" + std::string(254, 'd') + "\n");
  r = b.run({"1", "0", "2", "0"});
  EXPECT_EQ(r.out, crlf("Unable to open file " + std::string(254, 'd') +
                        "INF.SYS for reading.\nPlease tell SYSOP\n"));
}

// A pipe or a device where a board file should be: the door neither waits
// on it nor reads it for good, and ends with that file's message and status
// as if the file were missing.
TEST(door, board_files_that_are_not_regular_files) {
  const struct {
    const char* file;
    bool service;  // a record comes back, so the country file is read
    std::string out;
  } cases[] = {
      {"KELPO.CFG", false, "Configuration file kelpo.CFG cannot be found.\n\n"},
      {"SYS.TXT", false,
       "Unable to open file SYS.TXT for reading.\nPlease tell SYSOP.\n"},
      {"INF.SYS", false,
       "Unable to open file ./INF.SYS for reading.\nPlease tell SYSOP\n"},
      {"MSG.TXT", false, "Cannot open MSG.TXT"},
      {"countrys", true, "Error opening file ./countrys\n"},
      {"WP_SYS.NDX", false, "Cannot open ./WP_SYS.NDX\n"},
      {"WP.SYS", false, "Cannot open ./WP.SYS\n"},
  };
  for (const auto& c : cases) {
    for (const char* kind : {"pipe", "/dev/zero", "/dev/null", "/dev/tty"}) {
      board b;
      b.configure("YES", "NO");
      b.directory({{"Q1AW", 0}}, {"note"});
      std::string path = b.dir.file(c.file);
      unlink(path.c_str());
      if (std::string(kind) == "pipe") {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      } else {
        ASSERT_EQ(symlink(kind, path.c_str()), 0);
      }
      fake_service s(b.dir.path());
      s.answers = {field_record({{181, "Q1AW"}, {186, "SMITH"}})};
      if (c.service) s.start();
      run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
      EXPECT_EQ(r.out, crlf(c.out)) << c.file << " as " << kind;
      EXPECT_EQ(r.status, 0) << c.file << " as " << kind;
    }
  }
}

}  // namespace
}  // namespace kelpo::testing
