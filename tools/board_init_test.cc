// kelpo-board init, countries and add-caller as a sysop runs them: a new
// board that checks clean and serves a caller at once, files that are never
// written over or left half made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/site_files.h"
#include "host/release.h"
#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/caller_file.h"

namespace kelpo::tools {
namespace {

using kelpo::testing::bin_path;
using kelpo::testing::fake_service;
using kelpo::testing::field_record;
using kelpo::testing::file_exists;
using kelpo::testing::read_file;
using kelpo::testing::run_program;
using kelpo::testing::run_result;
using kelpo::testing::temp_dir;

// A country file of three entities, one of them inside another's prefixes.
const char k_small_cty[] =
    "Spain:                    14:  37:  EU:   40.32:     3.43:    -1.0:  EA:\n"
    "    AM,AN,AO,EA,EB,EC,ED,EE,EF,EG,EH;\n"
    "Canary Islands:           33:  36:  AF:   28.32:    15.85:     0.0:  EA8:\n"
    "    AM8,AN8,AO8,EA8,EB8,EC8,ED8,EE8,EF8,EG8,EH8,=VER20240115;\n"
    "Sample Land:              01:  01:  NA:    0.00:     0.00:     0.0:  Q:\n"
    "    Q;\n";

struct sysop {
  temp_dir home;
  temp_dir tmp;
  std::string board = home.file("srv/bbs/kelpo");  // its folders made by init
  run_result run(const std::vector<std::string>& args,
                 const std::string& input = "") const {
    std::vector<std::string> argv = {bin_path("kelpo-board")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(
        argv, {"", {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path()}, input});
  }
  std::string cty() const { return home.write("cty.dat", k_small_cty); }
};

std::string report_of(const std::string& call) {
  return field_record({{181, call},
                       {183, "E"},
                       {184, "Ann"},
                       {186, "Smith"},
                       {187, "1 Main St"},
                       {188, "Springfield"},
                       {189, "VT"},
                       {190, "05999"}});
}

// The board made from either source checks clean, and a caller of the
// board's drop file is served at once.
TEST(board_init, makes_a_board_that_checks_clean_and_serves_a_caller) {
  for (bool from_cty : {true, false}) {
    SCOPED_TRACE(from_cty ? "from cty.dat" : "from the ITU table");
    sysop s;
    std::vector<std::string> args = {"init",    s.board,  "--name",
                                     "Test BBS", "--sysop", "Ann",
                                     "--call",  "W1XYZ"};
    if (from_cty) {
      args.insert(args.end(), {"--cty", s.cty(), "--locator", "fn31PR"});
    } else {
      args.push_back("--itu");
    }
    run_result made = s.run(args);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const std::string& says : std::vector<std::string>{
             "KELPO.CFG", "SYSTEM.TXT", "INF.SYS", "KELPO.MSG", "countrys",
             "kelpo-callbook import-uls", "kelpo-callbook import-ised",
             "chown -R kelpo:kelpo", "--check " + s.board + " --call Q1ABC",
             "--user kelpo", "--dropfile %f", "--dropfile %P", "{dropFilePath}",
             "RUNDOOR", "cd " /* the fbb wrapper */}) {
      EXPECT_NE(made.out.find(says), std::string::npos) << says << made.out;
    }
    EXPECT_NE(made.out.find(from_cty ? "version 20240115" : "ITU table"),
              std::string::npos)
        << made.out;
    if (from_cty) {
      EXPECT_NE(made.out.find("heading and distance from FN31PR"),
                std::string::npos)
          << made.out;
      std::string system = read_file(s.board + "/SYSTEM.TXT");
      EXPECT_EQ(system.substr(system.size() - 7), "FN31PR\n") << system;
    }
    // The local directory is off until the sysop builds it.
    EXPECT_NE(read_file(s.board + "/KELPO.CFG").find("\nNO\n"),
              std::string::npos);
    EXPECT_NE(read_file(s.board + "/KELPO.MSG")
                  .find("Similar call signs in the callbook:"),
              std::string::npos);

    // The fbb wrapper runs the door in the board from any folder.
    size_t wrapper = made.out.find("#!/bin/sh\n");
    ASSERT_NE(wrapper, std::string::npos) << made.out;
    size_t end = made.out.find('\n', made.out.find('\n', wrapper) + 1);
    std::string pg = s.tmp.write("pg/kelpo", made.out.substr(wrapper, end + 1 - wrapper));
    ASSERT_EQ(chmod(pg.c_str(), 0755), 0);
    run_result opening = run_program({pg, "1", "0", "0", "0"},
                                     {s.home.path(), {"PATH=/usr/bin:/bin"}, ""});
    EXPECT_NE(
        opening.out.find(
            "Hello Ann (W1XYZ), welcome to the call sign lookup of Test BBS"),
        std::string::npos)
        << opening.out << opening.err;

    fake_service service(s.board);
    service.answers = {report_of("Q1ABC"), report_of("Q1ABC"),
                       report_of("EA8ABC")};
    service.start();
    run_result check = s.run({"--check", s.board, "--call", "Q1ABC"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("ready: 0 problems"), std::string::npos)
        << check.out;

    s.tmp.write("node2/door32.sys",
                "0\r\n-1\r\n38400\r\nA BBS\r\n12\r\nRosalind "
                "Thornbury\r\nROZ\r\n50\r\n60\r\n1\r\n2\r\n");
    run_result call = s.run({s.board, "--dropfile", s.tmp.file("node2")},
                            "ea8abc\nb\n");
    EXPECT_EQ(call.status, 0) << call.err;
    EXPECT_NE(call.out.find("Hello Rosalind (ROZ), welcome to the call sign "
                            "lookup of Test BBS."),
              std::string::npos)
        << call.out;
    EXPECT_NE(call.out.find("EA8ABC"), std::string::npos) << call.out;
    if (from_cty) {
      EXPECT_NE(call.out.find("Canary Islands"), std::string::npos)
          << call.out;
    }
  }
}

// Names typed in UTF-8 are stored in code page 437, and --check shows them
// back as they were typed.
TEST(board_init, check_shows_accented_names_as_typed) {
  sysop s;
  run_result made = s.run({"init", s.board, "--itu", "--name",
                           "Caf\xC3\xA9 Radio", "--sysop", "Ren\xC3\xA9" "e"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(read_file(s.board + "/SYSTEM.TXT").find("Caf\x82 Radio"),
            std::string::npos);
  run_result check = s.run({"--check", s.board});
  EXPECT_NE(check.out.find("$c 'Caf\xC3\xA9 Radio', $V 'Ren\xC3\xA9" "e'"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("$I 'Ren\xC3\xA9" "e'"), std::string::npos)
      << check.out;
}

TEST(board_init, writes_over_nothing_and_leaves_nothing_half_made) {
  sysop s;
  std::filesystem::create_directories(s.board);
  std::string mine = "my own settings\n";
  kelpo::testing::write_file(s.board + "/kelpo.cfg", mine);
  run_result r = s.run({"init", s.board, "--itu"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already holds kelpo.cfg"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(s.board + "/kelpo.cfg"), mine);
  EXPECT_FALSE(file_exists(s.board + "/KELPO.MSG"));

  // A cty.dat that cannot be read stops init before any file stays.
  std::string bad = s.home.write("bad.dat", "Spain: 14: 37: EU:\n");
  std::string fresh = s.home.file("fresh");
  r = s.run({"init", fresh, "--cty", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.dat:1: want an entity line"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(fresh));

  struct row {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"--name", "Ham; Eggs"}, "the board's name 'Ham; Eggs' must be"},
      {{"--sysop", ""}, "the sysop's name '' must be"},
      {{"--call", "W1 XYZ"}, "the board's call 'W1 XYZ' must be"},
      {{"--name", "Radio \xE2\x82\xAC BBS"},
       "the board's name 'Radio \xE2\x82\xAC BBS' holds '\xE2\x82\xAC', which "
       "the board's character set (CP437) cannot hold"},
      {{"--sysop", "Zo\xEB"},
       "the sysop's name 'Zo\\xeb' holds the byte EB hex, which is not "
       "UTF-8; write it in UTF-8"},
  };
  for (const row& w : rows) {
    std::vector<std::string> args = {"init", s.home.file("other"), "--itu"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    r = s.run(args);
    EXPECT_EQ(r.status, 1) << w.error;
    EXPECT_NE(r.err.find(w.error), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(s.home.file("other/KELPO.CFG")));
  }
}

// The names are typed in UTF-8; the board's files and what callers see are
// CP437, as the door writes them.
TEST(board_init, writes_the_names_in_the_boards_character_set) {
  sysop s;
  run_result r = s.run({"init", s.board, "--itu", "--name",
                        "H\xC3\xBCgelland \xC3\x9Cn\xC3\xAF BBS", "--sysop",
                        "Zo\xC3\xAB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("H\xC3\xBCgelland \xC3\x9Cn\xC3\xAF BBS"),
            std::string::npos)
      << r.out;
  std::string system = read_file(s.board + "/SYSTEM.TXT");
  EXPECT_NE(system.find("\nH\x81gelland \x9An\x8B BBS\n"), std::string::npos)
      << system;
  EXPECT_NE(system.find("\nZo\x89\n"), std::string::npos) << system;
  run_result opening = run_program({bin_path("kelpo"), "1", "0", "0", "0"},
                                   {s.board, {"PATH=/usr/bin:/bin"}, ""});
  EXPECT_NE(opening.out.find("Hello Zo\x89 ("), std::string::npos)
      << opening.out;
}

TEST(board_countries, replaces_the_file_whole_and_names_its_source) {
  sysop s;
  ASSERT_EQ(s.run({"init", s.board, "--itu"}).status, 0);
  std::string itu_table = read_file(s.board + "/countrys");
  // Three entities in place of the ITU table's hundreds of ranges read as a
  // cty.dat cut short: refused, and the table stays, unless told.
  run_result r = s.run({"countries", s.board, "--cty", s.cty()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelpo-board countries: the new table would hold 14 "
                       "country ranges, under 90 % of the 537 of "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; its source looks cut short (--allow-shrink writes "
                       "it anyway); countrys is left as it was\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(s.board + "/countrys"), itu_table);
  r = s.run({"countries", s.board, "--cty", s.cty(), "--allow-shrink"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("version 20240115"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/zones: 14 ranges of CQ and ITU zones"),
            std::string::npos)
      << r.out;
  // The zones beside it; cty.dat's longitudes are west positive.
  EXPECT_NE(read_file(s.board + "/zones").find("\nEA    EH    14 37 EU 40.3 -3.4\n"),
            std::string::npos)
      << read_file(s.board + "/zones");
  std::string made = read_file(s.board + "/countrys");
  // Narrower first; EA8 and EB8 stay apart, as EA9 is Spain's.
  EXPECT_EQ(made.rfind("AM8   AM8   Canary Islands\n", 0), 0u) << made;
  EXPECT_NE(made.find("\nEA    EH    Spain\n"), std::string::npos) << made;

  // A damaged cty.dat: its line is named and the table stays.
  std::string bad = s.home.write(
      "cty.dat", std::string(k_small_cty) + "Nowhere: 1: 2: EU: 0: 0: 0: X:\n"
                                            "    X,Y Z;\n");
  r = s.run({"countries", s.board, "--cty", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cty.dat:8: 'Y Z' is not a prefix"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(s.board + "/countrys"), made);

  // Back to the ITU table and the board's refinements, edited.
  std::string refinements = read_file(s.board + "/countrys-refinements.tsv");
  kelpo::testing::write_file(s.board + "/countrys-refinements.tsv",
                             "QZ\tQZ\tMy test calls\n" + refinements);
  r = s.run({"countries", s.board, "--itu"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The ITU table knows no zones: the old ones go.
  EXPECT_FALSE(file_exists(s.board + "/zones"));
  EXPECT_NE(r.out.find("Removed the zones file"), std::string::npos) << r.out;
  made = read_file(s.board + "/countrys");
  EXPECT_EQ(made.rfind("QZ    QZ    My test calls\n", 0), 0u) << made;
  EXPECT_EQ(made.substr(made.find('\n') + 1), itu_table);
  // Nothing is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.board)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 7u);
}

TEST(board_callers, add_caller_appends_records_the_door_reads) {
  sysop s;
  ASSERT_EQ(s.run({"init", s.board, "--itu", "--sysop", "Ann"}).status, 0);
  run_result r = s.run({"add-caller", s.board, "Rosalind", "--message-set",
                        "1", "--text", "Fairhaven"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("record 1 is Rosalind (message set 1)"),
            std::string::npos)
      << r.out;
  std::string list = s.home.write(
      "callers.tsv", "# name, set, town\nW1AW\t0\tNewington\n\nQ1ABC\t0\t\n");
  r = s.run({"add-caller", s.board, "--list", list});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("record 3 is Q1ABC"), std::string::npos) << r.out;
  std::string inf = read_file(s.board + "/INF.SYS");
  ASSERT_EQ(inf.size(), 4 * kelpo::k_caller_record_size);
  caller_record c = decode_caller_record(
      std::string_view(inf).substr(kelpo::k_caller_record_size,
                                   kelpo::k_caller_record_size));
  EXPECT_EQ(c.name, "Rosalind");
  EXPECT_EQ(c.message_set, 1);
  EXPECT_EQ(c.text_I, "Fairhaven");

  struct row {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"add-caller", s.board, "--list",
        s.home.write("bad.tsv", "W1AW\tone\tX\n")},
       "bad.tsv:1: want name<TAB>message set<TAB>text"},
      {{"add-caller", s.board, "Bob", "--text", "Much too long a town"},
       "longer than its 12 characters"},
      {{"add-caller", s.home.path(), "Bob"}, "holds no KELPO.CFG"},
  };
  for (const row& w : rows) {
    r = s.run(w.args);
    EXPECT_EQ(r.status, 1) << w.error;
    EXPECT_NE(r.err.find(w.error), std::string::npos) << r.err;
  }
  // A caller file that is not whole records is left as it is.
  kelpo::testing::write_file(s.board + "/INF.SYS", inf + "xyz");
  r = s.run({"add-caller", s.board, "Bob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("1443 bytes is not a whole number of 360-byte records"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(s.board + "/INF.SYS"), inf + "xyz");
}

// Options given wrong get a message that says how, with status 2.
TEST(board_countries, options_given_wrong_are_named) {
  sysop s;
  const struct {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"countries", s.board, "--cty", "x", "--itu"},
       "kelpo-board countries: --cty FILE makes countrys from that cty.dat, "
       "--itu from the ITU table; give one of them, not both\n"},
      {{"init", s.board, "--itu", "--cty", "x"},
       "kelpo-board init: --cty FILE makes countrys from that cty.dat, "
       "--itu from the ITU table; give one of them, not both\n"},
      {{"countries", s.board, "--cty"},
       "kelpo-board countries: --cty needs a file name after it\n"},
      {{"init", s.board, "--name"},
       "kelpo-board init: --name needs a name after it\n"},
  };
  for (const auto& w : rows) {
    run_result r = s.run(w.args);
    EXPECT_EQ(r.status, 2) << w.error;
    EXPECT_EQ(r.err, w.error);
  }
  // A locator that is none is refused before anything is written.
  run_result bad = s.run({"init", s.board, "--itu", "--locator", "FN3"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("kelpo-board init: the locator 'FN3' is no "
                          "Maidenhead locator",
                          0),
            0u)
      << bad.err;
  EXPECT_FALSE(file_exists(s.board + "/KELPO.CFG"));
  // The short usage shows init's choice of source too.
  run_result r = s.run({"init"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("[--cty FILE | --itu]\n       kelpo-board countries"),
            std::string::npos)
      << r.err;
}

TEST(sysop_programs, help_speaks_to_the_sysop_and_exits_zero) {
  for (const char* program : {"kelpo-board", "kelpo-directory"}) {
    run_result r = run_program({bin_path(program), "--help"});
    EXPECT_EQ(r.status, 0) << program << r.err;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << program << r.out;
    for (const char* jargon : {"CD-ROM", "interrupt", "register", "AX"}) {
      EXPECT_EQ(r.out.find(jargon), std::string::npos) << program << jargon;
    }
  }
}

TEST(sysop_programs, every_program_answers_version_alone) {
  const std::string release = k_release;
  std::vector<std::string> programs = {"kelpo", "kelpo-board",
                                       "kelpo-directory", "kelpo-callbook",
                                       "kelpo-service"};
  // kelpo-http is built only where libmicrohttpd is.
  if (file_exists(bin_path("kelpo-http"))) programs.push_back("kelpo-http");
  for (const std::string& program : programs) {
    run_result r = run_program({bin_path(program), "--version"});
    EXPECT_EQ(r.status, 0) << program << r.err;
    EXPECT_EQ(r.out, program + " (KELPO) " + release + "\n");
    EXPECT_EQ(r.err, "") << program;
  }
  // The door's banner carries the same number.
  run_result door = run_program({bin_path("kelpo")});
  EXPECT_NE(door.out.find("Version " + release + " "), std::string::npos)
      << door.out;
}

}  // namespace
}  // namespace kelpo::tools
