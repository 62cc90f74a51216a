// End to end: the kelpo-callbook program as an operator runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "callbook/uls_test_data.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::bin_path;
using kelpo::testing::file_exists;
using kelpo::testing::read_file;
using kelpo::testing::run_program;
using kelpo::testing::run_result;
using kelpo::testing::temp_dir;

// Runs the built program with these arguments and returns its status, stdout and stderr. The
// vector is taken by value because the program's path is put in front.
run_result callbook(std::vector<std::string> args) {
  args.insert(args.begin(), bin_path("kelpo-callbook"));
  return run_program(args);
}

// Writes the three license files of the sample into a folder under `dir` and returns the folder's
// path, ready to be the SOURCE of import-uls. extra_en goes after the sample's own EN lines, so
// their line numbers stay the same. No `counts` file is written.
std::string write_sample(const temp_dir& dir, const std::string& name,
                         const std::string& extra_en = "") {
  dir.write(name + "/HD.dat", testdata::k_sample_hd);
  dir.write(name + "/EN.dat", std::string(testdata::k_sample_en) + extra_en);
  dir.write(name + "/AM.dat", testdata::k_sample_am);
  return dir.file(name);
}

TEST(kelpo_callbook, imports_the_sample_and_shows_a_record) {
  temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  run_result r =
      callbook({"import-uls", write_sample(dir, "uls"), "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Not a terminal: one summary line and no progress bar.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  // One newline in all also means that no line of the sample was reported as a problem.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("imported 13 licenses"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("14 rows (2 type X)"), std::string::npos) << r.err;

  // Asked in lower case on purpose: the call is stored as QG2DUP and has to be found all the same.
  r = callbook({"show", "qg2dup", "--callbook", cb});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole answer is compared. The numbers belong to the fields and not to the lines, so they
  // jump where the record has nothing to show, as at 183, the type.
  EXPECT_EQ(r.out,
            "181 call            QG2DUP\n"
            "182 class           E\n"
            "184 first_name      Rosalind\n"
            "186 last_name       Thornbury\n"
            "188 street          14 Wren St\n"
            "191 city            Oxley Bend\n"
            "192 state           NY\n"
            "193 zip             12999\n"
            "194 granted         20210511\n"
            "195 effective       20210511\n"
            "196 expires         20310511\n"
            "198 previous_call   QJ2MNO\n"
            "199 previous_class  E\n"
            "201 frn             0099000012\n"
            "202 status          Active\n"
            "203 service_code    HV\n");

  // A call sign given up for a new one: the row has type X and the new call in the name field, and
  // no address or status.
  r = callbook({"show", "QD8KLM", "--callbook", cb});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "181 call            QD8KLM\n"
            "183 type            X\n"
            "186 last_name       NOW Q8ZZ\n");

  // Status 1 with the answer on stdout: a call that is not there is a result, not an error.
  r = callbook({"show", "Q9NONE", "--callbook", cb});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "NO MATCH\n");

  r = callbook({"stats", "--callbook", cb});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each entry is searched for separately, so the order of the sections is left open. With one
  // source in the callbook the headings read "by type:"; with several they name the source, as the
  // test with the Canadian list checks.
  for (const char* want :
       {"data_date                20250707", "schema_version           2",
        "rows                     14",
        "by type:\n  (none)                   9\n"
        "  X                        2\n",
        "by status:\n  Active                   10\n",
        "Cancelled                1", "Expired                  1",
        "uls.source               US amateur",
        "by source:\n  uls                      14\n"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

TEST(kelpo_callbook, reports_malformed_lines_with_file_and_line) {
  temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  std::string junk;
  // Seven, two more than the program shows, so that the line about the rest has to appear.
  for (int i = 0; i < 7; ++i) junk += "junk line\r\n";
  const std::string source = write_sample(dir, "uls", junk);
  run_result r = callbook({"import-uls", source, "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(source + "/EN.dat:14: skipped: does not begin with"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(source + "/EN.dat:18: skipped:"), std::string::npos);
  EXPECT_EQ(r.err.find(source + "/EN.dat:19:"), std::string::npos);
  EXPECT_NE(r.err.find("7 malformed lines skipped (the first 5 shown)"),
            std::string::npos)
      << r.err;
  // The count in the summary covers all seven lines, not just the five shown.
  EXPECT_NE(r.err.find("; 7 lines skipped"), std::string::npos) << r.err;
}

TEST(kelpo_callbook, a_failed_import_leaves_the_callbook_as_it_was) {
  temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  ASSERT_EQ(callbook({"import-uls", write_sample(dir, "good"), "--output", cb})
                .status,
            0);
  const std::string before = read_file(cb);
  // One HD line that cannot be read is the whole file, which makes it "mostly unreadable". EN and
  // AM are empty as well, but the expected message is the one about HD.
  dir.write("bad/HD.dat", "HD|1|x\r\n");
  dir.write("bad/EN.dat", "");
  dir.write("bad/AM.dat", "");
  // Covers a full build, a source that does not exist, an update and a tab-separated list. The
  // update gives only --callbook, so cb is base and output at once and has to be the file named as
  // left alone.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } failures[] = {
      {{"import-uls", dir.file("bad"), "--output", cb},
       "HD.dat: most lines cannot be read"},
      {{"import-uls", dir.file("missing"), "--output", cb}, "missing"},
      {{"import-uls", "--update", dir.file("bad"), "--callbook", cb},
       "HD.dat: most lines cannot be read"},
      {{"import-tsv", dir.write("bad.tsv", "call\tnickname\n"), "--output", cb},
       "unknown column \"nickname\""},
  };
  for (const auto& f : failures) {
    run_result r = callbook(f.args);
    EXPECT_EQ(r.status, 1) << f.args[1];
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(cb + " left as it was"), std::string::npos) << r.err;
    // Compares the bytes, since a callbook written again with the same rows would still have been
    // touched.
    EXPECT_EQ(read_file(cb), before);
    // The half-built callbook stands beside the old one under this name until it is complete.
    EXPECT_FALSE(file_exists(cb + ".new"));
  }
}

TEST(kelpo_callbook, update_and_tsv_import) {
  temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  ASSERT_EQ(
      callbook({"import-uls", write_sample(dir, "weekly"), "--output", cb})
          .status,
      0);
  // A daily in which Q1ABC is cancelled.
  std::string hd =
      "HD|9100001|0099100001||Q1ABC|C|HA|06/15/2020|06/15/2030|"
      "02/01/2025||||||||||||||||||||||||||||||||||06/15/2020|"
      "02/01/2025|||||||||||||||\r\n";
  dir.write("daily/HD.dat", hd);
  // Takes the sample up to and including its first newline, so the daily's EN file holds a single
  // record, like its HD and AM files.
  dir.write("daily/EN.dat",
            std::string(testdata::k_sample_en)
                .substr(0, std::string(testdata::k_sample_en).find('\n') + 1));
  dir.write("daily/AM.dat", "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n");
  const std::string updated = dir.file("updated.db");
  // Base and output differ here, so the test can look at the callbook before and after the change
  // side by side.
  run_result r = callbook({"import-uls", "--update", dir.file("daily"),
                           "--callbook", cb, "--output", updated});
  ASSERT_EQ(r.status, 0) << r.err;
  // "1 licenses" and "1 rows put" are the program's real wording; an update's line has no
  // singular.
  EXPECT_NE(r.err.find("applied 1 licenses to " + updated + ": 1 rows put"),
            std::string::npos)
      << r.err;
  r = callbook({"show", "Q1ABC", "--callbook", updated});
  EXPECT_NE(r.out.find("202 status          Cancelled\n"), std::string::npos)
      << r.out;
  r = callbook({"show", "Q1ABC", "--callbook", cb});  // the base is unchanged
  EXPECT_NE(r.out.find("202 status          Active\n"), std::string::npos);

  // The \xC3\xB1 is ñ in UTF-8. The import stores it as the single byte A4 of code page 437; show
  // turns it back into UTF-8, and --raw prints the A4.
  const std::string tsv = dir.write(
      "list.tsv", "call\tlast_name\tcity\nQ7TSV\tMu\xC3\xB1oz\tSevilla\n");
  r = callbook({"import-tsv", tsv, "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("imported 1 row into " + cb), std::string::npos)
      << r.err;
  r = callbook({"show", "Q7TSV", "--callbook", cb});
  // The list has three columns and the answer three lines: columns missing from the header stay
  // empty and are not shown.
  EXPECT_EQ(r.out,
            "181 call            Q7TSV\n"
            "186 last_name       Mu\xC3\xB1oz\n"
            "191 city            Sevilla\n");
  r = callbook({"show", "Q7TSV", "--callbook", cb, "--raw"});
  EXPECT_NE(r.out.find("Mu\xA4oz"), std::string::npos);
  // The TSV import replaced the rows of its own source only.
  r = callbook({"show", "QG2DUP", "--callbook", cb});
  // QG2DUP came from the license files, so finding it in the callbook that the tab-separated list
  // was imported into proves that its row was carried over.
  EXPECT_NE(r.out.find("186 last_name       Thornbury\n"), std::string::npos)
      << r.out;
}

// The sample board's Canadian list beside the US license data: each import
// keeps the other's rows.
TEST(kelpo_callbook, canadian_and_us_calls_in_one_callbook) {
  temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  // The example list in the source tree, so this test also fails when that file no longer fits the
  // importer. The counts of 9 calls and 1 club below are those of this file.
  const std::string list =
      testing::source_path("examples/board/ised/amateur_delim.txt");
  ASSERT_EQ(
      callbook({"import-uls", write_sample(dir, "weekly"), "--output", cb})
          .status,
      0);
  run_result r = callbook({"import-ised", list, "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("imported 9 Canadian calls (1 club) into " + cb),
            std::string::npos)
      << r.err;
  // The 14 are the rows that the sample's license files make, so none of them was lost.
  EXPECT_NE(r.err.find("; kept 14 rows of other sources"), std::string::npos)
      << r.err;
  // Kept as a constant because the same answer is expected again after the daily update. The
  // accents have gone from UTF-8 to code page 437 and back, and there is no line for status or
  // dates because the list has none.
  const char* const k_vx3abc =
      "181 call            VX3ABC\n"
      "182 class           AD\n"
      "184 first_name      H\xC3\xA9l\xC3\xA8ne\n"
      "186 last_name       Tremblay-C\xC3\xB4t\xC3\xA9\n"
      "188 street          14 rue des \xC3\x89rables\n"
      "191 city            Trois-Rivi\xC3\xA8res\n"
      "192 state           QC\n"
      "193 zip             G9A 0Z9\n";
  r = callbook({"show", "VX3ABC", "--callbook", cb});
  EXPECT_EQ(r.out, k_vx3abc);
  r = callbook({"show", "Q1ABC", "--callbook", cb});
  EXPECT_NE(r.out.find("202 status          Active\n"), std::string::npos);

  // A daily US update and a full US import keep the Canadian rows.
  dir.write("daily/HD.dat",
            "HD|9100001|0099100001||Q1ABC|C|HA|06/15/2020|06/15/2030|"
            "02/01/2025||||||||||||||||||||||||||||||||||06/15/2020|"
            "02/01/2025|||||||||||||||\r\n");
  dir.write("daily/EN.dat",
            std::string(testdata::k_sample_en)
                .substr(0, std::string(testdata::k_sample_en).find('\n') + 1));
  dir.write("daily/AM.dat", "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n");
  // Without --output the update is written over cb itself, the callbook that now holds both
  // sources.
  r = callbook({"import-uls", "--update", dir.file("daily"), "--callbook", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  r = callbook({"show", "VX3ABC", "--callbook", cb});
  EXPECT_EQ(r.out, k_vx3abc);
  r = callbook({"show", "Q1ABC", "--callbook", cb});
  EXPECT_NE(r.out.find("202 status          Cancelled\n"), std::string::npos);
  // The weekly sample replaces all US rows, the cancelled Q1ABC among them, while the 9 Canadian
  // rows have to come through.
  r = callbook({"import-uls", write_sample(dir, "weekly"), "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; kept 9 rows of other sources"), std::string::npos)
      << r.err;
  r = callbook({"show", "VX2CLB", "--callbook", cb});
  EXPECT_NE(r.out.find("183 type            C\n"), std::string::npos) << r.out;

  // Counted per source, each with its own meta entries.
  r = callbook({"stats", "--callbook", cb});
  // With two sources the headings carry the source's name, and type, class and status are counted
  // for each source by itself. Each text spans heading and first rows, so it also fixes which
  // source a count belongs to.
  for (const char* want :
       {"by source:\n"
        "  uls                      14\n"
        "  ised                     9\n",
        "by class (ised):\n  A                        2\n"
        "  AD                       2\n",
        "by type (ised):\n"
        "  (none)                   8\n"
        "  C                        1\n",
        "by status (uls):\n  Active                   10\n",
        "  ised.source              Canadian amateur list: ",
        "  uls.source               US amateur license data: "}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }

  // A list cut short is refused unless allowed.
  const std::string cut = dir.write("cut.txt", read_file(list).substr(0, 400));
  r = callbook({"import-ised", cut, "--output", cb});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ised rows, under 90 % of the 9 it replaces"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(cb + " left as it was"), std::string::npos) << r.err;
  // VX5XYZ is in the list but not in the part that was kept. It is still found after the refusal
  // and gone after --allow-shrink, which shows that an accepted list replaces the earlier Canadian
  // rows instead of being merged with them.
  r = callbook({"show", "VX5XYZ", "--callbook", cb});
  EXPECT_EQ(r.status, 0);
  r = callbook({"import-ised", cut, "--output", cb, "--allow-shrink"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = callbook({"show", "VX5XYZ", "--callbook", cb});
  EXPECT_EQ(r.status, 1);
  // The US rows stay, however small the new Canadian list is.
  r = callbook({"show", "Q1ABC", "--callbook", cb});
  EXPECT_EQ(r.status, 0);
}

// A callbook that cannot be used is named in the sysop's words, by show and
// stats alike, never in SQLite's. A file the user may not read needs a user
// other than root, so the programs run as nobody.
TEST(kelpo_callbook, a_callbook_that_cannot_be_used_is_named_in_plain_words) {
  // Words put before the command line. It stays empty for an ordinary user; root reads files
  // whatever their mode says, so there setpriv has to drop to user and group 65534 first.
  std::vector<std::string> as_nobody;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                 "--clear-groups"};
  }
  temp_dir dir;
  // The other user has to be able to enter the folder, or each case would fail for that reason
  // instead of its own.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string good = dir.file("callbook.db");
  ASSERT_EQ(callbook({"import-uls", write_sample(dir, "uls"), "--output", good})
                .status,
            0);
  const std::string secret = dir.file("secret.db");
  // The bytes of a good callbook, so that the mode set next is all that is wrong with this file.
  dir.write("secret.db", read_file(good));
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  dir.write("junk.db", "just some text, and no SQLite file at all\n");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The program has
  // to see what kind of file it is first, or this test would hang.
  ASSERT_EQ(mkfifo(dir.file("fifo.db").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("folder.db"));
  // The folder is the one case in which the two commands use different words.
  const struct {
    const char* file;
    const char* show;  // what show says; stats says the same unless given
    const char* stats;
  } rows[] = {
      {"secret.db", "cannot be read: permission denied", nullptr},
      {"junk.db", "not a callbook: it is not an SQLite file", nullptr},
      {"missing.db", "does not exist", nullptr},
      {"fifo.db", "not a regular file", nullptr},
      {"folder.db", "not a regular file", "is a folder, not a file"},
  };
  for (const auto& w : rows) {
    for (const char* command : {"show", "stats"}) {
      std::vector<std::string> argv = as_nobody;
      argv.push_back(bin_path("kelpo-callbook"));
      argv.push_back(command);
      // show needs a call and stats takes no operand. The comparison goes through std::string
      // because comparing two char pointers would compare addresses.
      if (command == std::string("show")) argv.push_back("QG2DUP");
      // The bare name is given and the program is run from the folder, so the message can be
      // compared whole without the temporary path.
      argv.insert(argv.end(), {"--callbook", w.file});
      run_result r = run_program(argv, {dir.path(), {}, ""});
      // By the shell's convention 126 and 127 mean that a program could not be run or found, for
      // instance because the other user cannot reach the build folder. That says nothing about the
      // callbook, so the test is skipped.
      if (r.status == 126 || r.status == 127) GTEST_SKIP() << r.err;
      const char* want =
          command == std::string("stats") && w.stats ? w.stats : w.show;
      // show fails with 2, as 1 means the call is not in the callbook.
      EXPECT_EQ(r.status, command == std::string("show") ? 2 : 1)
          << command << " " << w.file;
      // Compared in full: any further words, such as SQLite's own, would fail the test.
      EXPECT_EQ(r.err,
                "kelpo-callbook: " + std::string(w.file) + ": " + want + "\n")
          << command;
      EXPECT_EQ(r.out, "") << command << " " << w.file;
    }
  }
}

TEST(kelpo_callbook, help_and_usage) {
  for (const char* command :
       {"import-uls", "import-ised", "import-tsv", "show", "stats"}) {
    run_result r = callbook({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    // rfind with position 0 looks at the beginning only, so each command has to print its own help
    // and not the general one.
    EXPECT_EQ(r.out.rfind(std::string("usage: kelpo-callbook ") + command, 0),
              0u)
        << r.out;
  }
  run_result r = callbook({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("import-uls"), std::string::npos);

  temp_dir dir;
  // Mistakes on the command line, found before a file is opened. Where a SOURCE is needed,
  // dir.path() is a folder that exists, so the option is what is wrong.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{}, "usage: kelpo-callbook COMMAND"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"import-uls", dir.path()}, "needs --output"},
      {{"import-uls", "--output"}, "--output needs a value"},
      {{"import-uls", dir.path(), "--output", "x", "--fast"},
       "unknown option --fast"},
      {{"show", "--callbook", "x"}, "show takes one CALL"},
      {{"import-ised", "list.txt"}, "import-ised needs --output"},
      {{"import-ised", "--output", "x"}, "import-ised takes one FILE"},
      {{"import-tsv", "x", "--output", "y", "--allow-shrink"},
       "unknown option --allow-shrink"},
      {{"stats"}, "stats needs --callbook"},
  };
  for (const auto& b : bad) {
    r = callbook(b.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
  // The same missing file gives 2 from show and 1 from stats, because 1 from show is kept for a
  // call that was not found.
  r = callbook({"show", "Q1ABC", "--callbook", dir.file("none.db")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("none.db"), std::string::npos) << r.err;
  r = callbook({"stats", "--callbook", dir.file("none.db")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("none.db"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelpo::callbook
