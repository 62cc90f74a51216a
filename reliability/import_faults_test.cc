// Imports that do not finish: killed while they build, killed while they
// write the new file, stopped by SIGTERM, and cut off by a file-size limit
// (RLIMIT_FSIZE, standing in for a full disk); and imports of license files
// that are plainly incomplete, which are refused. The callbook in use
// answers exactly as before, the only file an import may leave is the one
// the next import replaces, and the next import replaces the callbook as it
// should.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "callbook/uls_test_data.h"
#include "reliability/support.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::reliability {
namespace {

using testing::bin_path;
using testing::read_file;
using testing::run_program;

// Big enough that an import takes a while: about 15 MB of input, 24 MB of
// callbook.
const std::string& big_input() {
  static const std::string text = [] {
    std::string s = "call\tfirst_name\tlast_name\tcity\tstate\tzip\n";
    char line[128];
    for (int i = 0; i < 300000; ++i) {
      std::snprintf(line, sizeof line,
                    "Q%dXX\tFIRST%d\tLAST%d\tCITY%d\tVT\t%05d\n", i, i, i,
                    i % 977, i % 100000);
      s += line;
    }
    return s;
  }();
  return text;
}

off_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

enum class fault {
  kill_while_building,  // SIGKILL while the rows go in
  kill_while_writing,   // SIGKILL while the new file reaches the disk
  terminate,            // SIGTERM while the rows go in
  size_limit,           // RLIMIT_FSIZE: the import ignores SIGXFSZ itself
  size_limit_ignored,   // RLIMIT_FSIZE with SIGXFSZ ignored: EFBIG, as on a
                        // full disk
};

struct fault_case {
  const char* name;
  fault how;
  int status;  // of the import
  // The ".new" file stays behind: nothing can remove it when the process is
  // killed, which also shows that it was killed before it finished.
  bool leaves_new;
};

class import_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("big.tsv", big_input());
    dir_.write("old.tsv",
               "call\tfirst_name\tlast_name\nQ1OLD\tOLIVE\tOLDHAM\n");
    dir_.write("next.tsv",
               "call\tfirst_name\tlast_name\nQ2NEW\tNINA\tNEWMAN\n");
    const auto r = import("old.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    service_ = std::make_unique<child_process>(
        bin_path("kelpo-service"),
        std::vector<std::string>{"--callbook", callbook(), "--dir",
                                 dir_.path()},
        dir_.file("service.log"));
    ASSERT_TRUE(service_->ready(dir_.file("int66.sock"))) << service_->log();
    old_bytes_ = read_file(callbook());
    old_answer_ = query("Q1OLD");
    ASSERT_EQ(old_answer_,
              field_answer({{181, "Q1OLD"}, {184, "OLIVE"}, {186, "OLDHAM"}}));
  }

  std::string callbook() const { return dir_.file("callbook.db"); }
  std::string new_file() const { return dir_.file("callbook.db.new"); }

  testing::run_result import(const std::string& input) const {
    return run_program({bin_path("kelpo-callbook"), "import-tsv",
                        dir_.file(input), "--output", callbook()});
  }

  std::string query(const std::string& key) const {
    wire_client c(dir_.file("int66.sock"));
    if (!c.connected() || !c.open_like_the_door()) return "<no service>";
    return c.query(key);
  }

  // Starts the big import and ends it by `how`; returns its status.
  int interrupted_import(fault how, std::string* log) {
    const std::string program = bin_path("kelpo-callbook");
    std::vector<std::string> args = {"import-tsv", dir_.file("big.tsv"),
                                     "--output", callbook()};
    std::string shell;
    if (how == fault::size_limit || how == fault::size_limit_ignored) {
      // 2000 KiB: far below the 24 MB the import would write.
      shell = std::string(how == fault::size_limit_ignored ? "trap '' XFSZ; "
                                                           : "") +
              "ulimit -f 2000; exec \"$0\" \"$@\"";
      args.insert(args.begin(), {"-c", shell, program});
    }
    child_process p(shell.empty() ? program : "/bin/bash", args,
                    dir_.file("import.log"));
    int status = -1;
    switch (how) {
      case fault::size_limit:
      case fault::size_limit_ignored:
        status = p.wait();
        break;
      case fault::kill_while_writing:
        // The rows are gathered in memory; the file grows only as it is
        // written out at the end.
        while (p.running() && file_size(new_file()) < (1 << 20)) ::usleep(200);
        status = p.running() ? p.stop(SIGKILL) : p.wait();
        break;
      case fault::kill_while_building:
      case fault::terminate: {
        // Half-way through the rows: the importer has taken 8 MB more
        // memory than it started with.
        while (p.running() && file_size(new_file()) < 0) ::usleep(200);
        const long start = resident_kib(p.pid());
        while (p.running() && resident_kib(p.pid()) < start + 8 * 1024) {
          ::usleep(200);
        }
        EXPECT_LT(file_size(new_file()), 1 << 20) << "already writing";
        status = p.running()
                     ? p.stop(how == fault::terminate ? SIGTERM : SIGKILL)
                     : p.wait();
        break;
      }
    }
    *log = p.log();
    return status;
  }

  testing::temp_dir dir_;
  std::unique_ptr<child_process> service_;
  std::string old_bytes_;
  std::string old_answer_;
};

TEST_F(import_faults, the_callbook_in_use_survives_every_fault) {
  const fault_case cases[] = {
      {"SIGKILL while building", fault::kill_while_building, 128 + SIGKILL,
       true},
      {"SIGKILL while writing", fault::kill_while_writing, 128 + SIGKILL, true},
      {"SIGTERM while building", fault::terminate, 128 + SIGTERM, false},
      {"file size limit", fault::size_limit, 1, false},
      {"file size limit, SIGXFSZ ignored", fault::size_limit_ignored, 1, false},
  };
  const std::vector<std::string> inputs = {"big.tsv",    "import.log",
                                           "int66.sock", "next.tsv",
                                           "old.tsv",    "service.log"};
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    const int status = interrupted_import(c.how, &log);
    EXPECT_EQ(status, c.status) << log;

    // The callbook in use: the same bytes, the same answers.
    EXPECT_TRUE(read_file(callbook()) == old_bytes_);
    EXPECT_EQ(query("Q1OLD"), old_answer_);
    EXPECT_EQ(query("Q5XX"), no_match_answer());

    // Nothing else but the file the next import starts afresh.
    std::vector<std::string> left = folder_entries(dir_.path());
    std::vector<std::string> want = inputs;
    want.push_back("callbook.db");
    want.push_back("callbook.db.lock");
    if (c.leaves_new) want.push_back("callbook.db.new");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    std::cout << c.name << ": status " << status << ", left beside the "
              << "callbook: " << (c.leaves_new ? "callbook.db.new" : "nothing")
              << "\n";
    if (c.how == fault::size_limit || c.how == fault::size_limit_ignored) {
      EXPECT_NE(log.find("callbook.db.new"), std::string::npos) << log;
      EXPECT_NE(log.find("left as it was"), std::string::npos) << log;
    }

    // The next import replaces what was left and then the callbook.
    const auto next = import("next.tsv");
    EXPECT_EQ(next.status, 0) << next.err;
    want = inputs;
    want.push_back("callbook.db");
    want.push_back("callbook.db.lock");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(folder_entries(dir_.path()), want);
    EXPECT_EQ(query("Q2NEW"),
              field_answer({{181, "Q2NEW"}, {184, "NINA"}, {186, "NEWMAN"}}));
    EXPECT_EQ(query("Q1OLD"), no_match_answer());

    // Back to the old callbook for the next case.
    ASSERT_EQ(import("old.tsv").status, 0);
    old_bytes_ = read_file(callbook());
    ASSERT_EQ(query("Q1OLD"), old_answer_);
    ::unlink(dir_.file("import.log").c_str());
    testing::write_file(dir_.file("import.log"), "");
  }
  EXPECT_EQ(service_->stop(SIGTERM), 0);
}

// License files that are plainly incomplete or not license files at all, as
// a sysop's weekly job may meet them: each import is refused with the check
// that failed, and the callbook in use keeps every byte and every answer.
TEST_F(import_faults, incomplete_license_files_leave_the_callbook_in_use) {
  const std::string sample = dir_.file("sample");
  dir_.write("sample/HD.dat", callbook::testdata::k_sample_hd);
  dir_.write("sample/EN.dat", callbook::testdata::k_sample_en);
  dir_.write("sample/AM.dat", callbook::testdata::k_sample_am);
  auto import_uls = [&](const std::string& set) {
    return run_program({bin_path("kelpo-callbook"), "import-uls",
                        dir_.file(set), "--output", callbook()});
  };
  const auto first = import_uls("sample");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string bytes = read_file(callbook());
  const std::string answer = query("Q1ABC");
  ASSERT_NE(answer, no_match_answer());

  // A copy of the sample with one file changed.
  auto changed = [&](const std::string& name, const std::string& file,
                     const std::string& text) {
    for (const char* f : {"HD.dat", "EN.dat", "AM.dat"}) {
      testing::write_file(dir_.file(name + "/" + f),
                          read_file(sample + "/" + f));
    }
    if (!file.empty()) testing::write_file(dir_.file(name + "/" + file), text);
    return name;
  };
  std::string noise;
  for (uint32_t i = 0, x = 88172645u; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise.push_back(i % 101 == 100 ? '\n' : static_cast<char>(x));
  }
  const std::string hd = callbook::testdata::k_sample_hd;
  const std::string first_line = hd.substr(0, hd.find('\n') + 1);
  const struct {
    std::string set;
    const char* message;
  } cases[] = {
      {changed("empty_en", "EN.dat", ""), "EN.dat: empty"},
      {changed("noise_en", "EN.dat", noise),
       "EN.dat: most lines cannot be read"},
      {changed("blank_hd", "HD.dat", std::string(3 << 20, '\n')),
       "HD.dat: empty"},
      {changed("cut_hd", "HD.dat", first_line), "under 90 %"},
      {changed("counted", "counts",
               "File Creation Date: Sun Sep 28 18:02:11 EDT 2025\r\n"
               "   14 /home/pubacc/scripts/licweekzipdata/HD.dat\r\n"),
       "HD.dat: 13 lines, but `counts` gives 14"},
      {changed("a_amat", "", ""), "application files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const auto r = import_uls(c.set);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(callbook()) == bytes);
    EXPECT_EQ(query("Q1ABC"), answer);
    EXPECT_EQ(file_size(new_file()), -1);
  }
  // A FIFO in place of a file is refused at once, not waited on.
  changed("fifo", "", "");
  ASSERT_EQ(::unlink(dir_.file("fifo/AM.dat").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.file("fifo/AM.dat").c_str(), 0600), 0);
  const auto r = import_uls("fifo");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("AM.dat: not a regular file"), std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(callbook()) == bytes);
  EXPECT_EQ(query("Q1ABC"), answer);
  EXPECT_EQ(service_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelpo::reliability
