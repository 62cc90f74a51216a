// kelpo-board end to end: the real door in a copy of the sample board, with
// a service played by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/site_files.h"

#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::tools {
namespace {

using namespace std::string_literals;

using kelpo::testing::bin_path;
using kelpo::testing::fake_service;
using kelpo::testing::field_record;
using kelpo::testing::run_program;
using kelpo::testing::run_result;
using kelpo::testing::source_path;
using kelpo::testing::temp_dir;

const char* k_prompt =
    "Call sign (H for help, M or F for the menu, B to log off)? ";

struct board_copy {
  temp_dir dir;
  temp_dir tmp;  // TMPDIR of kelpo-board, to see its private folders go
  board_copy() {
    std::filesystem::copy(source_path("examples/board"), dir.path(),
                          std::filesystem::copy_options::recursive);
  }
  run_result board(const std::vector<std::string>& args,
                   const std::string& input = "") {
    std::vector<std::string> argv = {bin_path("kelpo-board")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(
        argv, {"", {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path()}, input});
  }
  std::string script(const std::string& lines) {
    return dir.write("script.txt", lines);
  }
};

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos;
       at = s.find(part, at + 1))
    ++n;
  return n;
}

std::string club() {
  return field_record(
      {{181, "Q2XYZ"}, {183, "C"}, {186, "Hilltop Valley Amateur Radio Club"}});
}

TEST(kelpo_board, plays_a_scripted_conversation_as_a_transcript) {
  board_copy b;
  fake_service service(b.dir.path());
  service.answers = {club(), "NO MATCH\0"s};
  service.start();
  run_result r =
      b.board({b.dir.path(), "--script", b.script("q2xyz\nqz9zzz\nb\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The caller's lines follow the prompts, in the door's own CR LF.
  EXPECT_NE(r.out.find(std::string(k_prompt) +
                       "q2xyz\r\n\r\nQ2XYZ      Club station \r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(k_prompt) + "qz9zzz\r\n\r\nNo match: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(k_prompt) + "b\r\n\r\n73, Alden - "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[kelpo-board] the door ended with status 2"),
            std::string::npos);
  // Drive, size and query per lookup, and after the miss the request for
  // similar call signs (the sample messages have label 32).
  ASSERT_EQ(service.requests().size(), 7u);
  EXPECT_EQ(service.requests()[2].key, "Q2XYZ\0"s);
  EXPECT_EQ(service.requests()[6].ax, 4);
}

TEST(kelpo_board, reads_standard_input_and_writes_lf_when_asked) {
  board_copy b;
  run_result r = b.board({b.dir.path(), "--lf", "--record", "1"}, "h\r\nm\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find(std::string(k_prompt) + "h\nKELPO.EXE Version 2.6"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Signed on as Q8ZZ, Imogen.\n"), std::string::npos);
  EXPECT_NE(r.out.find("the door ended with status 0"), std::string::npos);
}

TEST(kelpo_board, stops_at_the_end_of_input_and_at_turn_fifty) {
  board_copy b;
  run_result r = b.board({b.dir.path(), "--script", b.script("zz\nzz\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[kelpo-board] end of the caller's input after turn 2"),
            std::string::npos)
      << r.out;

  std::string many;
  for (int i = 0; i < 60; ++i) many += "z\n";
  r = b.board({b.dir.path(), "--script", b.script(many), "--no-echo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, k_prompt), 51u);  // turns 0 to 50; turn 51 ends it
  EXPECT_NE(r.out.find("the door ended with status 2: the turn number passed "
                       "50"),
            std::string::npos);
}

// After the 50 lines of a visit the door ends at once, without a word; the
// caller is told why by block 19, then bid farewell, in their own language.
// A message file without block 19 ends as the door does.
TEST(kelpo_board, tells_the_caller_why_the_visit_ends_after_fifty_lines) {
  const struct {
    const char* name;
    const char* message_set;
    bool cut;  // the message file ends before block 19
    std::string after_last_prompt;
  } cases[] = {
      {"English", "0", false,
       "\r\nThat is one line more than the 50 a visit allows, so it was not "
       "looked up.\r\nCall again soon!\r\n\r\n73, Rosalind - thanks for "
       "using the call sign lookup of Brambleton Falls Radio BBS.\r\n"},
      {"Spanish", "1", false,
       "\r\nEsa es una l\xa1nea m\xa0s de las 50 que permite una visita: no "
       "se ha buscado.\r\n\xadVuelva pronto!\r\n"},
      {"without block 19", "0", true, ""},
  };
  for (const auto& c : cases) {
    board_copy b;
    if (c.cut) {
      std::string msg = kelpo::testing::read_file(b.dir.file("KELPO.MSG"));
      b.dir.write("KELPO.MSG", msg.substr(0, msg.find("; block 19")));
    }
    std::string many;
    for (int i = 0; i < 52; ++i) many += "z\r\n";
    std::string drop = b.tmp.write(
        "door32.sys",
        "0\r\n-1\r\n38400\r\nA BBS\r\n12\r\nRosalind Thornbury\r\n"
        "ROZ\r\n50\r\n60\r\n1\r\n4\r\n");
    run_result r = b.board(
        {b.dir.path(), "--dropfile", drop, "--message-set", c.message_set},
        many);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    size_t last = r.out.rfind("? ");
    ASSERT_NE(last, std::string::npos) << c.name;
    std::string after = r.out.substr(last + 2);
    if (c.message_set[0] == '1') {
      // The Spanish farewell follows.
      EXPECT_EQ(after.find(c.after_last_prompt), 0u) << c.name << ": " << after;
      EXPECT_NE(after.find("73, Rosalind"), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, c.after_last_prompt) << c.name;
    }
  }
}

// The door's side of the contract, seen by a stand-in door: its path as
// argv[0], then node, turn, "0", record and the caller's words; the board
// folder as the current directory and first in PATH.
TEST(kelpo_board, runs_the_door_as_a_board_does) {
  board_copy b;
  std::string door = b.tmp.write(
      "door.sh",
      "#!/bin/sh\n"
      "printf '[%s|%s|%s|%s|%s|%s] %s %s\\r\\n' \"$0\" \"$1\" \"$2\" "
      "\"$3\" \"$4\" \"$*\" \"$(pwd)\" \"${PATH%%:*}\"\n"
      "[ \"$2\" = 2 ] && exit 2\nexit 1\n");
  chmod(door.c_str(), 0755);
  std::string dir = std::filesystem::canonical(b.dir.path()).string();
  run_result r = b.board({b.dir.path(), "--door", door, "--record", "3",
                          "--node", "7", "--no-echo", "--lf"},
                         "q1aw  x\n\nb\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string at = " " + dir + " " + dir + "\n";
  EXPECT_EQ(
      r.out,
      "[" + door + "|7|0|0|3|7 0 0 3]" + at + "[" + door +
          "|7|1|0|3|7 1 0 3 q1aw x]" + at + "[" + door + "|7|2|0|3|7 2 0 3]" +
          at +
          "\n[kelpo-board] the door ended with status 2: the caller said "
          "bye (B): a board that acts on the status disconnects\n");
}

TEST(kelpo_board, fails_when_the_door_cannot_run) {
  board_copy b;
  run_result r =
      b.board({b.dir.path(), "--door", b.dir.file("no-door")}, "b\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot run the door"), std::string::npos) << r.err;
  r = b.board({b.dir.file("no-board")});
  EXPECT_EQ(r.status, 1);
  r = b.board({b.dir.path(), "--record", "x"});
  EXPECT_EQ(r.status, 2);
  // A number too large for its option is a bad argument, not a crash.
  for (const char* option : {"--idle", "--message-set"}) {
    r = b.board({b.dir.path(), option, "99999999999999999999"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find("bad argument"), std::string::npos) << r.err;
  }
}

// The door32.sys of a caller on node 4, in TMPDIR's node4 folder.
std::string node4(board_copy& b) {
  b.tmp.write("node4/door32.sys",
              "0\r\n-1\r\n38400\r\nA BBS\r\n12\r\nRosalind "
              "Thornbury\r\nROZ\r\n50\r\n60\r\n1\r\n4\r\n");
  return b.tmp.file("node4");
}

// Standard error is the board's log: one line naming the cause when the
// caller first meets an unreachable service, whether it was gone from the
// start or went away during the conversation, and nothing else.
TEST(kelpo_board, an_unreachable_service_is_named_once_on_standard_error) {
  const char* line = "kelpo-board: the lookup service cannot be reached at ";
  const struct {
    const char* name;
    bool running;
    bool dies;  // the socket goes before the second lookup
    size_t unavailable;
  } cases[] = {
      {"running", true, false, 0},
      {"never there", false, false, 2},
      {"gone during the conversation", true, true, 1},
  };
  for (const auto& c : cases) {
    board_copy b;
    fake_service service(b.dir.path());
    service.answers = {club(), club()};
    if (c.running) service.start();
    std::vector<std::string> args = {b.dir.path(), "--dropfile", node4(b)};
    if (c.dies) {
      // A door that takes the service's socket away in turn 2, then runs.
      std::string door =
          b.tmp.write("door/kelpo", "#!/bin/sh\n[ \"$2\" = 2 ] && rm -f '" +
                                        b.dir.file("int66.sock") + "'\nexec '" +
                                        bin_path("kelpo") + "' \"$@\"\n");
      chmod(door.c_str(), 0755);
      args.insert(args.end(), {"--door", door});
    }
    run_result r = b.board(args, "q9zzz\nq9zzz\nb\n");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(count(r.out, "The callbook is not available at the moment"),
              c.unavailable)
        << c.name << ": " << r.out;
    if (c.unavailable == 0) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_EQ(count(r.err, "\n"), 1u) << c.name << ": " << r.err;
      EXPECT_EQ(r.err.find(line), 0u) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(b.dir.path() + "/int66.sock: no socket"),
                std::string::npos)
          << c.name << ": " << r.err;
    }
  }
}

// A caller who goes back to the menu, says bye or hangs up leaves nothing
// in the board's log; a door stopped on a file it cannot open is logged and
// fails.
TEST(kelpo_board, dropfile_mode_logs_only_what_is_wrong) {
  const struct {
    const char* name;
    const char* input;
    const char* removed;
    int status;
    const char* err;
  } cases[] = {
      {"menu", "h\nm\n", nullptr, 0, ""},
      {"bye", "B\n", nullptr, 0, ""},
      {"hangs up", "h\n", nullptr, 0, ""},
      {"no message file", "h\n", "KELPO.MSG", 1,
       "[kelpo-board] the door ended with status 0: the door stopped on a "
       "board file it could not open and told the caller so; kelpo-board "
       "--check FOLDER names the file and the cause\n"},
  };
  for (const auto& c : cases) {
    board_copy b;
    if (c.removed) unlink(b.dir.file(c.removed).c_str());
    run_result r = b.board({b.dir.path(), "--dropfile", node4(b)}, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(kelpo_board, dropfile_mode_serves_the_caller_of_the_drop_file) {
  board_copy b;
  fake_service service(b.dir.path());
  service.answers = {club()};
  service.start();
  run_result r =
      b.board({b.dir.path(), "--dropfile", node4(b)}, "h\nq2xyz\nb\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("Hello Rosalind (ROZ), welcome to the call sign lookup of "
                 "Brambleton Falls Radio BBS."),
      std::string::npos)
      << r.out;
  // The caller record holds the handle as $U, the real name's first word
  // as $I.
  EXPECT_NE(r.out.find("Signed on as ROZ, Rosalind.\r\n"), std::string::npos);
  // The service is reached from the private board, and the local directory
  // of the real one.
  EXPECT_NE(r.out.find("Q2XYZ      Club station"), std::string::npos);
  EXPECT_NE(r.out.find("Local note: Club meets Tuesdays"), std::string::npos);
  // The caller sees neither their own line twice nor kelpo-board's remarks.
  EXPECT_EQ(r.out.find("[kelpo-board]"), std::string::npos);
  EXPECT_EQ(r.out.find("q2xyz"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // The private folder is gone; only the drop file's folder is left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(b.tmp.path())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"node4"});
}

TEST(kelpo_board, dropfile_mode_takes_first_name_and_message_set) {
  board_copy b;
  std::string doorsys;
  const char* lines[] = {"COM0:",
                         "0",
                         "8",
                         "1",
                         "0",
                         "Y",
                         "N",
                         "Y",
                         "Y",
                         "Dalia Okonkwo-Reyes",
                         "Fairhaven Ridge, GA"};
  for (const char* l : lines) doorsys += std::string(l) + "\r\n";
  std::string drop = b.tmp.write("DOOR.SYS", doorsys);
  run_result r = b.board(
      {b.dir.path(), "--dropfile", drop, "--message-set", "1"}, "h\nf\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // No handle: $U is the real name, $I its first word; the Spanish set
  // answers.
  EXPECT_NE(r.out.find("Conectado como Dalia Okonkwo-Reyes, Dalia.\r\n"),
            std::string::npos)
      << r.out;
}

// The check opens the board's files as the door does: a FIFO in place of
// one is named at once, never waited on.
TEST(kelpo_board, check_names_a_fifo_in_place_of_a_board_file) {
  board_copy b;
  for (const char* name : {"INF.SYS", "WP.SYS", "WP_SYS.NDX", "countrys"}) {
    std::filesystem::remove(b.dir.file(name));
    ASSERT_EQ(mkfifo(b.dir.file(name).c_str(), 0644), 0) << name;
  }
  run_result r = b.board({"--check", b.dir.path()});
  EXPECT_EQ(count(r.out, "is a FIFO, not a regular file"), 4u) << r.out;
  EXPECT_NE(r.out.find("NOT READY"), std::string::npos) << r.out;
}

// An index out of order: the check names the keys the door's own search
// misses, not only the entries out of place.
TEST(kelpo_board, check_names_the_keys_the_door_cannot_find) {
  board_copy b;
  std::string index, data;
  const char* keys[] = {"Q5EEE", "Q1AAA", "Q2BBB", "Q3CCC", "Q4DDD"};
  for (int n = 0; n < 5; ++n) {
    std::string entry(keys[n]);
    entry.resize(6, '\0');
    for (int i = 0; i < 4; ++i) entry += static_cast<char>(n >> (8 * i));
    index += entry;
    std::string record(194, '\0');
    record.replace(32, 4, "text");
    data += record;
  }
  b.dir.write("WP_SYS.NDX", index);
  b.dir.write("WP.SYS", data);
  run_result r = b.board({"--check", b.dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("entry 1 (Q1AAA): out of order"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("./WP_SYS.NDX: the door's search finds no record for "
                       "1 of its 5 keys (the first Q5EEE)"),
            std::string::npos)
      << r.out;
}

TEST(kelpo_board, check_passes_a_sound_board) {
  board_copy b;
  fake_service service(b.dir.path());
  // Two answers a check: the probe's and the door's.
  std::string accents = field_record(
      {{181, "VX3ABC"}, {184, "H\x82l\x8Ane"}, {186, "Tremblay-C\x93t\x82"}});
  service.answers = {club(), club(), accents, accents};
  service.start();
  run_result r = b.board({"--check", b.dir.path(), "--call", "Q2XYZ"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ready: 0 problems"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Q2XYZ: a record for Q2XYZ with 3 fields, type C"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  | Q2XYZ      Club station "), std::string::npos)
      << r.out;
  // The board's files by the paths the sysop reaches them by, not by the
  // door's own "./countrys" in the board folder.
  for (const char* name : {"countrys", "zones"}) {
    EXPECT_NE(r.out.find("\n  " + b.dir.file(name) + ": "), std::string::npos)
        << name << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("./countrys"), std::string::npos) << r.out;
  // The door's CP437 reaches this terminal in UTF-8.
  r = b.board({"--check", b.dir.path(), "--call", "VX3ABC"});
  EXPECT_NE(r.out.find("  | H\xC3\xA9l\xC3\xA8ne Tremblay-C\xC3\xB4t\xC3\xA9"),
            std::string::npos)
      << r.out;
}

// The zone line, and with it heading and distance, only when the board has
// a zones file; a board without one is still ready, the file named in a note.
TEST(kelpo_board, check_tells_whether_the_door_shows_a_zone_line) {
  const struct {
    bool zones;
    const char* shown;
    const char* not_shown;
  } rows[] = {
      {true, "the board's locator FN31PR: the zone line gives heading and "
             "distance",
       "as there are no zones"},
      {false, "the board's locator FN31PR: the door shows no zone line, as "
              "there are no zones",
       "gives heading and distance"},
  };
  for (const auto& w : rows) {
    SCOPED_TRACE(w.zones ? "with zones" : "without zones");
    board_copy b;
    if (!w.zones) std::filesystem::remove(b.dir.file("zones"));
    run_result r = b.board({"--check", b.dir.path()});
    EXPECT_NE(r.out.find(w.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(w.not_shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("note: " + b.dir.file("zones") +
                         ": none; the door shows no zone line") !=
                  std::string::npos,
              !w.zones)
        << r.out;
  }
}

// A drop file that is not there is named with what kelpo-board looked for.
TEST(kelpo_board, dropfile_mode_names_a_missing_drop_file) {
  board_copy b;
  std::filesystem::create_directory(b.tmp.file("node3"));
  const struct {
    std::string drop;
    std::string err;
  } rows[] = {
      {b.tmp.file("node3"),
       "kelpo-board: the folder " + b.tmp.file("node3") +
           " holds no drop file (kelpo-board looks there for DOOR32.SYS, "
           "then DOOR.SYS, in capitals or not)\n"},
      {b.tmp.file("node3/door32.sys"), "kelpo-board: the drop file " +
                                           b.tmp.file("node3/door32.sys") +
                                           " does not exist\n"},
  };
  for (const auto& w : rows) {
    run_result r = b.board({b.dir.path(), "--dropfile", w.drop}, "b\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, w.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(kelpo_board, check_names_each_problem_with_its_file_and_line) {
  board_copy b;
  std::filesystem::remove(b.dir.file("countrys"));
  b.dir.write("KELPO.CFG",
              "102\nSYSTEM.TXT\n.\n.\nYES\nNO\nKELPO.MSG\nMISSING.MSG\n");
  std::string msg = kelpo::testing::read_file(b.dir.file("KELPO.MSG"));
  b.dir.write("KELPO.MSG", msg.substr(0, msg.find("; block 18")));
  b.dir.write("INF.SYS", std::string(400, '\0'));
  run_result r = b.board({"--check", b.dir.path()});
  EXPECT_EQ(r.status, 1);
  for (const std::string& problem : std::vector<std::string>{
           std::string("KELPO.CFG:4 (setting 4): '.' must end with a "
                       "separator"),
           "KELPO.CFG:8 (setting 8, message set 1): 'MISSING.MSG' does not "
           "exist",
           "KELPO.MSG: block 18 (reply for a withheld listing (type L)) is "
           "missing",
           "KELPO.CFG:4 (setting 4): '.countrys' (" + b.dir.file(".countrys") +
               ") does not exist",
           "./INF.SYS: 400 bytes is not a whole number of 360-byte records",
           "int66.sock: no socket",
       }) {
    EXPECT_NE(r.out.find(problem), std::string::npos) << problem << "\n"
                                                      << r.out;
  }
  EXPECT_NE(r.out.find("NOT READY: 6 problems"), std::string::npos) << r.out;
}

// The stumbles of a new sysop, each named with its cause.
TEST(kelpo_board, check_names_the_cause_of_each_stumble) {
  auto record_with_set_byte = [](char byte) {
    std::string r = kelpo::testing::caller_record("Ann", 0, "");
    r[kelpo::k_caller_message_set_offset] = byte;
    return r;
  };
  std::string long_name = kelpo::testing::caller_record("", 0, "");
  long_name.replace(0, 100, std::string(100, 'N'));
  struct row {
    const char* what;
    std::function<void(board_copy&)> damage;
    std::vector<std::string> args;
    const char* problem;
  } rows[] = {
      {"a comment among the labels",
       [](board_copy& b) {
         std::string msg = kelpo::testing::read_file(b.dir.file("KELPO.MSG"));
         size_t may = msg.find("\nMay\n");
         ASSERT_NE(may, std::string::npos);
         b.dir.write("KELPO.MSG", msg.insert(may + 5, "; the summer months\n"));
       },
       {},
       "KELPO.MSG: a separator line splits the labels at line 47: labels 6 "
       "to 31 become block 2"},
      {"a record past the end",
       [](board_copy&) {},
       {"--record", "9"},
       "record 9 is past the end of ./INF.SYS, which holds records 0 to 3"},
      {"a digit for the message set",
       [&](board_copy& b) {
         b.dir.write("INF.SYS", record_with_set_byte('1'));
       },
       {},
       "./INF.SYS: record 0: byte 93 holds '1', a character, not a message "
       "set: the door reads it as set 49"},
      {"a name over the message set",
       [&](board_copy& b) { b.dir.write("INF.SYS", long_name); },
       {},
       "./INF.SYS: record 0: the name runs over byte 93, so its character "
       "'N' is read as message set 78"},
      {"a callbook that is no SQLite file",
       [](board_copy& b) { b.dir.write("callbook.db", "just some text\n"); },
       {"--callbook", "callbook.db"},
       "callbook.db: not a callbook: it is not an SQLite file"},
      {"a callbook that is some other SQLite file",
       [](board_copy& b) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(b.dir.file("callbook.db").c_str(), &db),
                   SQLITE_OK);
         sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       {"--callbook", "callbook.db"},
       "callbook.db: not a callbook: it has no table of the callbook's"},
      {"no callbook at all",
       [](board_copy&) {},
       {"--callbook", "nothing.db"},
       "nothing.db: does not exist"},
      {"a FIFO for the message file",
       [](board_copy& b) {
         unlink(b.dir.file("KELPO.MSG").c_str());
         ASSERT_EQ(mkfifo(b.dir.file("KELPO.MSG").c_str(), 0644), 0);
       },
       {},
       "'KELPO.MSG' is a FIFO, not a regular file"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.what);
    board_copy b;
    w.damage(b);
    std::vector<std::string> args = {"--check", b.dir.path()};
    for (const std::string& a : w.args)
      args.push_back(a == "callbook.db" || a == "nothing.db" ? b.dir.file(a) : a);
    run_result r = b.board(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(w.problem), std::string::npos) << r.out;
  }
}

// What a user who may not read a file or enter a folder is told. Root reads
// everything, so the check runs as nobody.
TEST(kelpo_board, check_names_permission_denied_and_folders_it_cannot_enter) {
  std::vector<std::string> as_nobody;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                 "--clear-groups"};
  }
  temp_dir outer;
  std::string board = outer.file("board");
  std::filesystem::copy(source_path("examples/board"), board,
                        std::filesystem::copy_options::recursive);
  auto check = [&](const std::vector<std::string>& more) {
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), {bin_path("kelpo-board"), "--check", board});
    argv.insert(argv.end(), more.begin(), more.end());
    return run_program(argv, {"", {"PATH=/usr/bin:/bin"}, ""});
  };
  // The temporary folder is the user's own, mode 0700.
  ASSERT_EQ(chmod(outer.path().c_str(), 0700), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(outer.path().c_str(), 0), 0);
  }
  run_result r = check({});
  chmod(outer.path().c_str(), 0755);
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the folder " + outer.path() +
                       " cannot be entered (permission denied)"),
            std::string::npos)
      << r.err;

  for (const char* name : {"KELPO.MSG", "countrys"})
    ASSERT_EQ(chmod((board + "/" + name).c_str(), 0), 0);
  std::string callbook = outer.write("callbook.db", "");
  ASSERT_EQ(chmod(callbook.c_str(), 0), 0);
  r = check({"--callbook", callbook});
  EXPECT_EQ(r.status, 1);
  for (const std::string& problem :
       {std::string("KELPO.CFG:36 (setting 7, message set 0): 'KELPO.MSG' "
                    "cannot be read: permission denied"),
        "KELPO.CFG:27 (setting 4): './countrys' (" + board +
            "/countrys) cannot be read: permission denied",
        callbook + ": cannot be read: permission denied"}) {
    EXPECT_NE(r.out.find(problem), std::string::npos) << problem << "\n"
                                                      << r.out;
  }
}

}  // namespace
}  // namespace kelpo::tools
