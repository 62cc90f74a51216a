// Who may reach the service, what the caller's words can do, and what a
// callbook's texts can send to the caller's terminal: the socket's mode is
// the access control, --user leaves root behind in every thread, a caller's
// bytes reach SQLite only as a bound parameter and never a path or a
// command, and no terminal control byte of a callbook reaches the caller.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "callbook/suggestions.h"
#include "reliability/q1abc_board.h"
#include "reliability/support.h"
#include "testing/board_fixture.h"

namespace kelpo::reliability {
namespace {

using testing::bin_path;
using testing::board;
using testing::read_file;
using testing::run_program;
using testing::run_result;

const char k_setpriv[] = "/usr/bin/setpriv";

// A user the socket refuses gets what a door without a service gets.
const std::string& k_refused = k_directory_only;

// A board that other users can read, with a callbook and a directory note.
class secured_board : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(make_q1abc_board(b_, callbook(), &err)) << err;
    // The temporary folder is private to its maker; the board is not.
    ASSERT_EQ(::chmod(b_.dir.path().c_str(), 0755), 0);
  }

  std::string callbook() const { return b_.dir.file("callbook.db"); }
  std::string socket() const { return b_.dir.file("int66.sock"); }

  std::unique_ptr<child_process> start_service(
      const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--callbook", callbook(), "--dir",
                                     b_.dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<child_process>(bin_path("kelpo-service"), args,
                                             b_.dir.file("service.log"));
    EXPECT_TRUE(s->ready(socket())) << s->log();
    return s;
  }

  // A lookup turn of the real door, run as uid and gid with the
  // supplementary groups `groups` (none when empty).
  run_result door_as(uid_t uid, gid_t gid, const std::string& groups) const {
    testing::run_options o;
    o.cwd = b_.dir.path();
    o.env = {"PATH=" + b_.path_env};
    return run_program(
        {k_setpriv, "--reuid=" + std::to_string(uid),
         "--regid=" + std::to_string(gid),
         groups.empty() ? "--clear-groups" : "--groups=" + groups,
         bin_path("kelpo"), "1", "1", "2", "0", "Q1ABC"},
        o);
  }

  static bool can_switch_users() {
    return ::geteuid() == 0 && ::access(k_setpriv, X_OK) == 0;
  }

  board b_;
};

TEST_F(secured_board, the_socket_mode_decides_who_is_served) {
  if (!can_switch_users()) GTEST_SKIP() << "needs root and setpriv";
  // The service runs as root, so its socket belongs to root's group 0; the
  // caller is uid 65534 throughout and differs only in its groups.
  const struct {
    const char* mode;
    gid_t gid;
    const char* groups;
    bool served;
  } cases[] = {
      {"0660", 65534, "", false},  // outside the group: refused
      {"0660", 0, "", true},       // the socket's group as its own
      {"0660", 65534, "0", true},  // or as a supplementary group
      {"0600", 0, "", false},      // the group may not either
      {"0666", 65534, "", true},   // everybody may
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + ", gid " +
                 std::to_string(c.gid) + ", groups '" + c.groups + "'");
    auto service = start_service({"--socket-mode", c.mode});
    const run_result r = door_as(65534, c.gid, c.groups);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.served ? k_report : k_refused);
    EXPECT_EQ(service->stop(SIGTERM), 0);
  }
}

TEST_F(secured_board, user_option_leaves_root_behind_in_every_thread) {
  const passwd* pw = ::getpwnam("nobody");
  if (!can_switch_users() || pw == nullptr) {
    GTEST_SKIP() << "needs root, setpriv and the user nobody";
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // Started as root without --user, the service says so.
  {
    auto service = start_service();
    EXPECT_NE(service->log().find("warning: running as root; use --user"),
              std::string::npos)
        << service->log();
    EXPECT_EQ(service->stop(SIGTERM), 0);
  }
  ::unlink(b_.dir.file("service.log").c_str());
  // The service must be able to remove its socket as that user.
  ASSERT_EQ(::chmod(b_.dir.path().c_str(), 0777), 0);
  auto service = start_service({"--user", "nobody", "--threads", "3"});
  EXPECT_EQ(service->log().find("warning"), std::string::npos)
      << service->log();

  // Every thread: real, effective, saved and file uid and gid those of
  // nobody, and no supplementary group of root's.
  const std::string tasks = "/proc/" + std::to_string(service->pid()) + "/task";
  const std::vector<std::string> threads = folder_entries(tasks);
  EXPECT_GE(threads.size(), 4u);  // the acceptor and three workers
  const std::string u = std::to_string(uid), g = std::to_string(gid);
  for (const std::string& t : threads) {
    const std::string status = read_file(tasks + "/" + t + "/status");
    EXPECT_NE(status.find("\nUid:\t" + u + "\t" + u + "\t" + u + "\t" + u),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\nGid:\t" + g + "\t" + g + "\t" + g + "\t" + g),
              std::string::npos)
        << status;
    const size_t at = status.find("\nGroups:");
    ASSERT_NE(at, std::string::npos);
    const std::string groups =
        status.substr(at + 8, status.find('\n', at + 1) - at - 8);
    EXPECT_EQ((" " + groups + " ").find(" 0 "), std::string::npos) << groups;
  }
  struct stat st;
  ASSERT_EQ(::stat(socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Now the socket's group is nobody's: root's group no longer helps.
  EXPECT_EQ(door_as(65533, 0, "").out, k_refused);
  EXPECT_EQ(door_as(65533, gid, "").out, k_report);
  EXPECT_EQ(b_.run({"1", "1", "2", "0", "Q1ABC"}).out, k_report);  // root
  EXPECT_EQ(service->stop(SIGTERM), 0);
  EXPECT_FALSE(testing::file_exists(socket()));
}

// Keys that would change an SQL statement, a path or a command if they
// were ever pasted into one.
const char* const k_hostile_keys[] = {
    "' OR '1'='1",
    "Q1ABC' --",
    "Q1ABC'; DROP TABLE callsign; --",
    "\" OR \"\"=\"",
    "Q1AB%",
    "Q1AB_",
    "%",
    "*",
    "Q1ABC' UNION SELECT * FROM meta --",
    "ATTACH DATABASE 'pwned.db' AS p",
    "file:pwned.db?mode=rwc",
    ":memory:",
    "../../../../etc/passwd",
    "/etc/passwd",
    "$(touch pwned)",
    "`touch pwned`",
    "; touch pwned",
    "| touch pwned",
    "&& touch pwned",
    "%s%s%s%n",
    "\\x00\\n",
};

TEST_F(secured_board, callers_words_are_only_ever_a_bound_parameter) {
  auto service = start_service();
  const std::string before = read_file(callbook());
  const std::vector<std::string> files = folder_entries(b_.dir.path());
  std::vector<std::string> keys(std::begin(k_hostile_keys),
                                std::end(k_hostile_keys));
  keys.push_back(std::string(255, '\''));
  keys.push_back(std::string("Q1ABC\0' OR 1=1", 14));  // the key ends at 00
  {
    wire_client c(socket());
    ASSERT_TRUE(c.open_like_the_door());
    for (const std::string& k : keys) {
      const bool whole = k.find('\0') == std::string::npos;
      EXPECT_EQ(c.query(k), whole ? no_match_answer()
                                  : field_answer({{181, "Q1ABC"},
                                                  {182, "E"},
                                                  {184, "ALDEN"},
                                                  {186, "WHITCOMBE"}}))
          << k;
    }
    // Still one row, the same row.
    EXPECT_EQ(c.query("q1abc").substr(0, 6), "\xb5Q1ABC");
  }
  // The same words typed by a caller, through the door: NO MATCH each time
  // (a single character is a command, not a lookup), and the row's call as
  // a suggestion (after label 32, here block 2's line) where the words are
  // one edit from it.
  for (const char* k : k_hostile_keys) {
    const run_result r = b_.run({"1", "1", "2", "0", k});
    std::string key = k;
    for (char& ch : key) ch = static_cast<char>(std::toupper(ch));
    const std::string suggested =
        callbook::within_one_edit(key, "Q1ABC") ? "<B2> Q1ABC\n" : "";
    EXPECT_EQ(r.out, crlf(k[1] == '\0' ? "<B4>\n"
                                       : "<B11>\n" + suggested + "<B4>\n"))
        << k;
    EXPECT_EQ(r.status, 1) << k;
  }
  EXPECT_EQ(read_file(callbook()), before);
  std::vector<std::string> now = folder_entries(b_.dir.path());
  EXPECT_EQ(now, files);
  EXPECT_FALSE(testing::file_exists("pwned"));
  EXPECT_FALSE(testing::file_exists("pwned.db"));
  EXPECT_EQ(service->stop(SIGTERM), 0);
}

// Whether `s` holds a byte that drives a terminal: 00-1F or 7F. With
// `line_ends`, CR LF pairs (the door's line ends) are allowed.
bool has_control_bytes(const std::string& s, bool line_ends) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (line_ends && b == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Every text of every row of a callbook, as stored.
std::vector<std::string> stored_texts(const std::string& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM callsign", -1, &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const auto* t = sqlite3_column_text(st, i);
          if (t != nullptr) {
            out.emplace_back(reinterpret_cast<const char*>(t),
                             static_cast<size_t>(sqlite3_column_bytes(st, i)));
          }
        }
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(secured_board, no_terminal_control_byte_reaches_the_caller) {
  // A callbook written behind the importers' back: the service drops the
  // bytes itself.
  const std::string evil_name =
      "AL\x1b[2J\x1b]0;owned\x07"
      "DEN\r\n\t\x7f\x01\x9b";
  std::string err;
  ASSERT_TRUE(make_callbook(callbook(),
                            {{{"call", "Q1ABC"},
                              {"class", "E"},
                              {"first_name", evil_name},
                              {"last_name", "WHITCOMBE\x1b[0m"}}},
                            &err))
      << err;
  auto service = start_service();
  {
    wire_client c(socket());
    ASSERT_TRUE(c.open_like_the_door());
    EXPECT_EQ(c.query("Q1ABC"),
              field_answer({{181, "Q1ABC"},
                            {182, "E"},
                            {184, "AL?[2J?]0;owned?DEN?????\x9b"},
                            {186, "WHITCOMBE?[0m"}}));
  }
  const run_result r = b_.run({"1", "1", "2", "0", "Q1ABC"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("AL?[2J?]0;owned?DEN"), std::string::npos) << r.out;
  EXPECT_FALSE(has_control_bytes(r.out, true)) << r.out;
  EXPECT_EQ(service->stop(SIGTERM), 0);

  // The importers store no control byte in the first place.
  testing::temp_dir in;
  in.write("list.tsv",
           "call\tfirst_name\tlast_name\tcity\n"
           "Q1ESC\tAL\x1b[2JDEN\tWHIT\x07"
           "COMBE\tTOWN\x7f\r\n"
           "Q2ESC\t\xc2\x9b"
           "2J\t\x01\x02\x03\tX\x1b\n");
  std::string uls_en =
      read_file(testing::source_path("examples/board/uls/EN.dat"));
  const std::string name = "|Alden|";
  ASSERT_NE(uls_en.find(name), std::string::npos);
  uls_en.replace(uls_en.find(name), name.size(),
                 "|Al\x1b[2J\x07"
                 "den|");
  const std::string city = "|Brambleton Falls|";
  ASSERT_NE(uls_en.find(city), std::string::npos);
  uls_en.replace(uls_en.find(city), city.size(),
                 "|Bramble\x7f\x1b"
                 "ton|");
  in.write("uls/EN.dat", uls_en);
  for (const char* f : {"HD.dat", "AM.dat"}) {
    in.write(std::string("uls/") + f,
             read_file(
                 testing::source_path(std::string("examples/board/uls/") + f)));
  }
  std::string ised = read_file(
      testing::source_path("examples/board/ised/amateur_delim.txt"));
  const std::string person = ";Ian;MacAulay;";
  ASSERT_NE(ised.find(person), std::string::npos);
  ised.replace(ised.find(person), person.size(),
               ";I\x1b[2Jan\x07;Mac\xc2\x9b" "2JAulay\x7f;");
  in.write("amateur_delim.txt", ised);
  const std::string kc = bin_path("kelpo-callbook");
  if (::access(kc.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no kelpo-callbook built";
  const struct {
    const char* name;
    std::vector<std::string> argv;
  } imports[] = {
      {"import-tsv",
       {kc, "import-tsv", in.file("list.tsv"), "--output", in.file("tsv.db")}},
      {"import-uls",
       {kc, "import-uls", in.file("uls"), "--output", in.file("uls.db")}},
      {"import-ised",
       {kc, "import-ised", in.file("amateur_delim.txt"), "--output",
        in.file("ised.db")}},
  };
  for (const auto& imp : imports) {
    SCOPED_TRACE(imp.name);
    const run_result ir = run_program(imp.argv);
    ASSERT_EQ(ir.status, 0) << ir.err;
    const std::vector<std::string> texts = stored_texts(imp.argv.back());
    EXPECT_GT(texts.size(), 4u);
    for (const std::string& t : texts) {
      EXPECT_FALSE(has_control_bytes(t, false)) << "stored: " << t;
    }
  }
}

}  // namespace
}  // namespace kelpo::reliability
