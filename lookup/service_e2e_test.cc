// The door against the real kelpo-service on a small callbook that the test
// builds: the whole lookup, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "callbook/schema.h"
#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::testing {
namespace {

// Rows of (column, value) pairs.
using row = std::vector<std::pair<std::string, std::string>>;

void build_callbook(const std::string& path, const std::vector<row>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, callbook::k_create_sql, nullptr, nullptr, nullptr), SQLITE_OK);
  for (const row& r : rows) {
    std::string cols, marks;
    for (const auto& [c, v] : r) {
      cols += (cols.empty() ? "" : ",") + c;
      marks += marks.empty() ? "?" : ",?";
    }
    std::string sql = "INSERT INTO callsign (" + cols + ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    for (size_t i = 0; i < r.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), r[i].second.c_str(), -1, SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// kelpo-service running for the test's board.
class service_process {
 public:
  service_process(const std::string& callbook, const std::string& dir) {
    pid_ = fork();
    if (pid_ == 0) {
      std::string bin = bin_path("kelpo-service");
      execl(bin.c_str(), bin.c_str(), "--callbook", callbook.c_str(), "--dir",
            dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once its socket exists.
    for (int i = 0; i < 500 && !file_exists(dir + "/int66.sock"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~service_process() {
    if (pid_ <= 0) return;  // kill(-1) would signal every process
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_;
};

TEST(service_e2e, lookups_against_the_real_service) {
  board b;
  b.configure("YES", "YES");
  b.directory({{"Q1ABC", 0}, {"Q8ZZ", 1}}, {"Trustee of the club", "Vanity holder"});
  std::string callbook = b.dir.file("callbook.db");
  build_callbook(callbook,
                 {{{"call", "Q1ABC"}, {"class", "E"}, {"first_name", "ALDEN"},
                   {"middle", "R"}, {"last_name", "WHITCOMBE"}, {"street", "17 Larkspur Ln"},
                   {"city", "Brambleton Falls"}, {"state", "VT"}, {"zip", "05999"},
                   {"granted", "20200615"}, {"expires", "20300615"}, {"status", "Active"}},
                  {{"call", "Q2XYZ"}, {"type", "C"}, {"last_name", "HILLTOP ARC"},
                   {"attention", "Attn Alden"}, {"trustee", "Q1ABC"}},
                  {{"call", "QD8KLM"}, {"type", "X"}, {"last_name", "NOW Q8ZZ"}},
                  {{"call", "Q8ZZ"}, {"class", "E"}, {"first_name", "IMOGEN"},
                   {"last_name", "TRAVERS"}, {"previous_call", "QD8KLM"}},
                  {{"call", "QDEAD"}, {"type", "D"}}});
  service_process service(callbook, b.dir.path());

  EXPECT_EQ(b.run({"1", "1", "2", "0", "q1abc"}).out,
            crlf("\nQ1ABC   E\nALDEN R. WHITCOMBE \n17 Larkspur Ln\n"
                 "Brambleton Falls, VT  05999\nTestland\n\n"
                 "Granted Jun 15 2020\nExpires Jun 15 2030\nStatus Active\n"
                 "Dir Trustee of the club\n<B4>\n"));
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q2XYZ"}).out,
            crlf("\nQ2XYZ      Club \nHILLTOP ARC \nAttn AldenAttn \n\nTestland\n\n"
                 "Trustee Q1ABC\n<B4>\n"));
  // The replaced call: block 12, then the new holder; the directory is
  // searched for the new call.
  EXPECT_EQ(b.run({"1", "1", "2", "0", "qd8klm"}).out,
            crlf("<B12>\n\nQ8ZZ   E\nIMOGEN TRAVERS \n\nTestland\n\n"
                 "<B7>\nPrev QD8KLM\nDir Vanity holder\n<B4>\n"));
  EXPECT_EQ(b.run({"1", "1", "2", "0", "QDEAD"}).out, crlf("<B17>\n<B4>\n"));
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q9NONE"}).out, crlf("<B11>\n<B4>\n"));
  // One character off: the call signs one edit away, under label 32 (the
  // test messages' block 2 line), once the service has indexed them.
  std::string near;
  for (int i = 0; i < 3000 && near.find("Q1ABC") == std::string::npos; ++i) {
    near = b.run({"1", "1", "2", "0", "q1abd"}).out;
    if (near.find("Q1ABC") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(near, crlf("<B11>\n<B2> Q1ABC\n<B4>\n"));
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q8ZZ/X"}).out.find("<B11>"),
            std::string::npos);
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q8Z/P"}).out,
            crlf("<B11>\n<B2> Q8ZZ\n<B4>\n"));
  // A portable call is found by its home call.
  EXPECT_EQ(b.run({"1", "0", "2", "0", "Q8ZZ/P"}).status, 0);
  EXPECT_NE(b.run({"1", "1", "2", "0", "Q8ZZ/P"}).out.find("IMOGEN TRAVERS"),
            std::string::npos);
}

// Patterns with the sample board's English message file, which words them
// in labels 39 to 42.
TEST(service_e2e, patterns_against_the_real_service) {
  board b;
  b.write("MSG.TXT", read_file(source_path("examples/board/KELPO.MSG")));
  std::string callbook = b.dir.file("callbook.db");
  build_callbook(callbook, {{{"call", "Q1ABC"}, {"status", "Active"}},
                            {{"call", "Q1ABD"}, {"status", "Expired"}},
                            {{"call", "Q2ABC"}, {"status", "Active"}},
                            {{"call", "QD8KLM"}, {"type", "X"}}});
  service_process service(callbook, b.dir.path());
  // A fixed start is searched at once; the other shapes once the service
  // has indexed the call signs.
  run_result r = b.run({"1", "1", "2", "0", "q1ab*"});
  EXPECT_NE(r.out.find(crlf("\nCall signs that match: 2\nQ1ABC  Q1ABD\n")),
            std::string::npos)
      << r.out;
  for (int i = 0; i < 3000; ++i) {
    r = b.run({"1", "1", "2", "0", "*ABC"});
    if (r.out.find("match") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(r.out.find(crlf("\nCall signs that match: 2\nQ1ABC  Q2ABC\n")),
            std::string::npos)
      << r.out;
  r = b.run({"1", "1", "2", "0", "Q?ABC"});
  EXPECT_NE(r.out.find(crlf("\nCall signs that match: 2\nQ1ABC  Q2ABC\n")),
            std::string::npos)
      << r.out;
  r = b.run({"1", "1", "2", "0", "*"});
  EXPECT_NE(r.out.find("A pattern needs at least two letters or digits"),
            std::string::npos)
      << r.out;
  r = b.run({"1", "1", "2", "0", "*XYZ"});
  EXPECT_NE(r.out.find("No call sign in the callbook matches that pattern."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(service_e2e, missing_callbook_and_stopped_service) {
  board b;
  b.configure("YES", "NO");
  b.directory({{"Q1ABC", 0}}, {"Local note"});
  {
    service_process service(b.dir.file("absent.db"), b.dir.path());
    EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1ABC"}).out, crlf("<B10>\n<B4>\n"));
  }
  // Service stopped: the directory text only.
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1ABC"}).out, crlf("Dir Local note\n<B4>\n"));
}

}  // namespace
}  // namespace kelpo::testing
