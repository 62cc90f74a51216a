// The refresh against a web server on 127.0.0.1 that serves fixture
// archives and plays each fault: a download cut short, a file that is not
// there, a server that stalls, an HTML page where a zip should be, a zip
// without its files, a full disk. Every fault fails the run with a clear
// message and leaves the callbook byte for byte as it was.
#include "callbook/refresh.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callbook/uls_test_data.h"
#include "callbook/zip_testing.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using testing::bin_path;
using testing::read_file;
using testing::run_program;
using testing::run_result;
using testing::temp_dir;

// A web server on 127.0.0.1 with one answer per path.
class fixture_server {
 public:
  // none sends the whole body, cut_short half of it, and stall its first 16 bytes on a connection
  // then held open. All three send the same headers.
  enum class fault { none, cut_short, stall };
  // handle() has two reason phrases: 200 goes out as "OK", and a status other than 200 as "Not
  // Found". An empty etag or last_modified leaves its header out.
  struct answer {
    int status = 200;
    std::string body;
    std::string etag;
    std::string content_type = "application/zip";
    std::string last_modified;
    fault how = fault::none;
  };
  // One entry of the log that take_requests() hands out. A request is logged whether or not its
  // path has an answer.
  struct request {
    std::string path;
    bool conditional = false;  // If-None-Match or If-Modified-Since sent
  };

  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back for url(). The thread starts last, when listener_ and port_ are set. The socket is
  // already listening by then, so an early client waits in the backlog.
  fixture_server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the listener is closed, so serve() never polls a closed
  // descriptor. Both serve() and a stalled answer look at stop_ about every 50 ms, which keeps the
  // join short.
  ~fixture_server() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Replaces an earlier answer for the same path. It counts from the next request on, since
  // handle() works on its own copy of the answer.
  void set(const std::string& path, answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(a);
  }
  // From here on the path gets the 404 page that handle() makes up for unknown paths.
  void remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.erase(path);
  }
  // Empties the log as it returns it, so a test sees the requests made since the last call and not
  // those of its setup.
  std::vector<request> take_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  // One thread answers one connection at a time, so the log keeps the order in which requests
  // came. A stalled answer holds up the others until its client hangs up.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  // Serves one request per connection: the replies say "Connection: close", and serve() closes the
  // socket on return. A request body is not looked for.
  void handle(int fd) {
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the headers, which may arrive in several pieces, and
    // stops at 64 KiB if that line never comes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      // A client that sends nothing for 5 seconds is dropped, and its request does not enter the
      // log.
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // The path lies between the first two spaces. In "GET /daily/l_am_sun.zip HTTP/1.1" they are
    // at 3 and 23, so 19 characters are taken from position 4.
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    request r;
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string if_none_match;
    // "If-None-Match: " is 15 characters long; the value runs from there to the end of the line
    // and keeps its quotes.
    if (size_t at = head.find("If-None-Match: "); at != std::string::npos) {
      if_none_match = head.substr(at + 15, head.find("\r\n", at) - at - 15);
    }
    // If-Modified-Since is noted for the log but never leads to a 304; that depends on the ETag
    // alone.
    r.conditional = !if_none_match.empty() ||
                    head.find("If-Modified-Since: ") != std::string::npos;
    answer a;
    {
      // The lock covers the log entry and the copy of the answer, not the sending. Otherwise a
      // stalled answer would block a test that calls set() or take_requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
      auto it = answers_.find(r.path);
      if (it == answers_.end()) {
        a.status = 404;
        a.body = "<html><body>Not Found</body></html>";
        a.content_type = "text/html";
      } else {
        a = it->second;
      }
    }
    // This comes before the fault switch, so a client that already holds the tag gets a 304 and
    // the fault is not played. A fault needs a tag the callbook has not stored, or none.
    if (!a.etag.empty() && if_none_match == a.etag) {
      send_all(fd, "HTTP/1.1 304 Not Modified\r\nETag: " + a.etag +
                       "\r\nConnection: close\r\n\r\n");
      return;
    }
    // Content-Length gives the full body size even when less is sent. That is how the client can
    // tell a cut download from a finished one.
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) +
                        (a.status == 200 ? " OK" : " Not Found") +
                        "\r\nContent-Length: " + std::to_string(a.body.size()) +
                        "\r\nContent-Type: " + a.content_type +
                        "\r\nConnection: close\r\n";
    if (!a.etag.empty()) reply += "ETag: " + a.etag + "\r\n";
    if (!a.last_modified.empty())
      reply += "Last-Modified: " + a.last_modified + "\r\n";
    reply += "\r\n";
    switch (a.how) {
      case fault::none:
        send_all(fd, reply + a.body);
        break;
      // For a body of 1000 bytes, 500 go out and then serve() closes the connection.
      case fault::cut_short:
        send_all(fd, reply + a.body.substr(0, a.body.size() / 2));
        break;
      case fault::stall:
        // The start, then nothing until the client gives up.
        send_all(fd, reply + a.body.substr(0, 16));
        // Leaves when the client closes, which shows as a readable socket with recv returning 0,
        // or when the server is being destroyed.
        while (!stop_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        break;
    }
  }

  // send may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
  // turns a client that has hung up into an error return; without it SIGPIPE would end the test
  // program.
  static void send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done,
                               MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Set by the test's thread and read by the server's, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards answers_ and requests_, which both threads use. listener_ and port_ need no lock: they
  // are fixed before the thread starts.
  std::mutex mutex_;
  std::map<std::string, answer> answers_;
  std::vector<request> requests_;
};

// Builds an answer without Last-Modified, so files served this way are recognised as unchanged by
// their ETag. An empty etag means the file is sent in full each time.
fixture_server::answer served(std::string body, std::string etag = "",
                              fixture_server::fault how =
                                  fixture_server::fault::none,
                              int status = 200,
                              std::string type = "application/zip") {
  fixture_server::answer a;
  a.status = status;
  a.body = std::move(body);
  a.etag = std::move(etag);
  a.content_type = std::move(type);
  a.how = how;
  return a;
}

// "File Creation Date: 01/03/2027" for 20270103.
std::string counts_of(uint32_t day) {
  char text[64];
  // Month and day are cut out by division: 20270103 / 100 % 100 is 1, 20270103 % 100 is 3, and
  // 20270103 / 10000 is 2027.
  std::snprintf(text, sizeof text, "File Creation Date: %02u/%02u/%04u\n",
                day / 100 % 100, day % 100, day / 10000);
  return text;
}

std::string complete_set(uint32_t day) {
  // The records are the same for every day; only the date in counts differs. Two complete sets are
  // thus told apart by that date and by their ETags.
  return testdata::make_zip({{"HD.dat", testdata::k_sample_hd},
                             {"EN.dat", testdata::k_sample_en},
                             {"AM.dat", testdata::k_sample_am},
                             {"counts", counts_of(day)}});
}

// A daily set of `day`: Q1ABC moves to a street named after the day.
std::string daily_set(uint32_t day) {
  const std::string en(testdata::k_sample_en);
  // Keeps the first record with its line ending, hence the + 2 for "\r\n".
  std::string line = en.substr(0, en.find("\r\n") + 2);
  // The old street is 14 characters long and must be in the sample's first EN record. The day in
  // the new street lets a test see which daily was applied last.
  line.replace(line.find("17 Larkspur Ln"), 14, "Day " + std::to_string(day));
  const std::string hd(testdata::k_sample_hd);
  const std::string am(testdata::k_sample_am);
  return testdata::make_zip({{"HD.dat", hd.substr(0, hd.find("\r\n") + 2)},
                             {"EN.dat", line},
                             {"AM.dat", am.substr(0, am.find("\r\n") + 2)},
                             {"counts", counts_of(day)}});
}

std::string canada_list() {
  // A header line and one licensee, VA9ZZZ, whose street the tests read back to see that Canada's
  // rows are in the callbook.
  return testdata::make_zip(
      {{"amateur_delim.txt",
        "callsign;first_name;surname;address_line;city;prov_cd;postal_code;"
        "qual_a;qual_b;qual_c;qual_d;qual_e;club_name;club_name_2;"
        "club_address;club_city;club_prov_cd;club_postal_code\r\n"
        "VA9ZZZ;Rene;Cote;1 Rue Principale;Quebec;QC;G1A 1A1;A;;;D;;;;;;;\r\n"}});
}

// The street of `call` in the callbook, or "<none>".
std::string street_of(const std::string& callbook, const std::string& call) {
  sqlite3* db = nullptr;
  std::string street = "<none>";
  // Opened read-only, so that looking at a missing callbook does not create one.
  if (sqlite3_open_v2(callbook.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT street FROM callsign WHERE call = ?1", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, call.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      street = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
  }
  // SQLite can hand out a handle even when opening fails, so it is closed on both paths.
  sqlite3_close(db);
  return street;
}

std::string meta_of(const std::string& callbook, const std::string& key) {
  sqlite3* db = nullptr;
  // As in street_of, a missing file and a missing key look the same.
  std::string value = "<none>";
  if (sqlite3_open_v2(callbook.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

// Sunday 3 January 2027 is the complete set's day.
constexpr uint32_t k_sunday = 20270103;

// Each test has its own directory and server and runs the real kelpo-callbook program as a child
// process. Results are read from its exit status, its error output, the callbook file and the
// server's log.
class refresh : public ::testing::Test {
 protected:
  // Serves the week from Sunday 3 January 2027 as it stands on Tuesday the 5th. Thursday, Friday
  // and Saturday have no file and would get a 404.
  void SetUp() override {
    server_.set("/complete/l_amat.zip",
                served(complete_set(k_sunday), "\"c1\""));
    server_.set("/daily/l_am_sun.zip", served(daily_set(20270103), "\"sun1\""));
    server_.set("/daily/l_am_mon.zip", served(daily_set(20270104), "\"mon1\""));
    server_.set("/daily/l_am_tue.zip", served(daily_set(20270105), "\"tue1\""));
    // Last week's Wednesday: Wednesday's set of this week is not posted.
    server_.set("/daily/l_am_wed.zip", served(daily_set(20261230), "\"wed0\""));
    server_.set("/canada/amateur_delim.zip", served(canada_list(), "\"ca1\""));
    write_settings("");
  }

  // `more` goes at the end, where a key given again overrides the line above it; the unreachable
  // server's test relies on this. The one-second stall limit keeps the stall test short.
  void write_settings(const std::string& more) {
    dir_.write("refresh.conf",
               "# fixture server\n"
               "callbook = " + callbook() + "\n"
               "us_complete = " + server_.url("/complete/l_amat.zip") + "\n"
               "us_daily = " + server_.url("/daily/l_am_{day}.zip") + "\n"
               "canada = " + server_.url("/canada/amateur_delim.zip") + "\n"
               "stall_timeout = 1\n" + more);
  }

  std::string callbook() const { return dir_.file("var/callbook.db"); }

  run_result run(uint32_t today, const std::string& shell_prefix = "") {
    // The date is passed in, so which sets are due does not depend on the clock.
    std::vector<std::string> args = {bin_path("kelpo-callbook"), "refresh",
                                     "--config", dir_.file("refresh.conf"),
                                     "--today", std::to_string(today)};
    if (!shell_prefix.empty()) {
      // bash takes the first argument after its script as $0, here the program's path, and the
      // rest as "$@". exec keeps the limits set by the prefix and makes the exit status the
      // program's own.
      args.insert(args.begin(),
                  {"/bin/bash", "-c", shell_prefix + "; exec \"$0\" \"$@\""});
    }
    return run_program(args);
  }

  // The callbook after a first run on Tuesday: the complete set, Sunday's
  // and Monday's dailies, Canada's list.
  void first_run() {
    // Puts the var directory in place for the callbook before the program runs.
    dir_.write("var/.keep", "");
    const run_result r = run(20270105);
    ASSERT_EQ(r.status, 0) << r.err;
    server_.take_requests();
  }

  temp_dir dir_;
  fixture_server server_;
};

TEST(refresh_days, arithmetic_and_the_days_due) {
  EXPECT_STREQ(day_name(day_number(20270103)), "sun");
  EXPECT_STREQ(day_name(day_number(20270104)), "mon");
  EXPECT_STREQ(day_name(day_number(19700101)), "thu");
  // The epoch, a leap day, both sides of a year's end, and the day after February in 2100, which
  // is not a leap year.
  for (uint32_t d : {19700101u, 20240229u, 20261231u, 20270101u, 21000301u})
    EXPECT_EQ(day_date(day_number(d)), d);
  EXPECT_EQ(day_number(20270301) - day_number(20270228), 1);

  refresh_state s;
  EXPECT_TRUE(daily_days_due(s, 20270105).empty());  // no complete set yet
  s.us_complete_date = 20270103;
  // With a complete set of the 3rd and today the 5th, the days run from the set's own day to
  // yesterday: the 3rd and 4th.
  EXPECT_EQ(daily_days_due(s, 20270105),
            (std::vector<uint32_t>{20270103, 20270104}));
  s.us_daily_last = 20270104;
  EXPECT_TRUE(daily_days_due(s, 20270105).empty());
  // The last daily was the 4th, so the list starts at the 5th and no longer depends on the
  // complete set's date.
  EXPECT_EQ(daily_days_due(s, 20270107),
            (std::vector<uint32_t>{20270105, 20270106}));
  // Monday the 4th is replaced by Monday the 11th, whose set is posted on the 12th. The file is
  // therefore still there on the 11th, seven days on, and gone on the 12th.
  EXPECT_TRUE(daily_still_published(20270104, 20270111));
  EXPECT_FALSE(daily_still_published(20270104, 20270112));
}

TEST(refresh_settings_file, reads_and_refuses) {
  // The rows also fix smaller rules: blank lines count in the line number, "\r\n" endings are
  // taken, and the spaces around '=' may be left out.
  struct row {
    const char* text;
    const char* error;  // empty: reads
  } rows[] = {
      {"# comment\n\ncallbook = /x/cb.db\ncanada =\n", ""},
      {"stall_timeout = 5\r\nconnect_timeout=7\n", ""},
      {"callbook\n", "refresh.conf:1: not a line of the form key = value"},
      {"colour = red\n", "refresh.conf:1: unknown setting 'colour'"},
      {"\nus_complete = ftp://x/l_amat.zip\n",
       "refresh.conf:2: us_complete must be an http:// or https:// address"},
      {"canada = file:///etc/passwd\n",
       "refresh.conf:1: canada must be an http:// or https:// address"},
      {"us_daily = https://x/l_am_mon.zip\n",
       "refresh.conf:1: us_daily needs {day} where the day's name goes "
       "(l_am_{day}.zip)"},
      {"stall_timeout = 0\n", "refresh.conf:1: stall_timeout must be 1 to 3600 seconds"},
      {"stall_timeout = 9x\n", "refresh.conf:1: stall_timeout must be 1 to 3600 seconds"},
      {"callbook =\n", "refresh.conf:1: callbook needs a file name"},
  };
  for (const row& r : rows) {
    refresh_settings s;
    std::string err;
    const bool ok = parse_refresh_settings(r.text, "refresh.conf", &s, &err);
    EXPECT_EQ(ok, r.error[0] == '\0') << r.text;
    // The whole message must match, and err must stay empty when the text is accepted.
    EXPECT_EQ(err, r.error) << r.text;
  }
  // Keys in the text replace the defaults and the others keep theirs. An empty address is
  // accepted, since it means the file is not fetched.
  refresh_settings s;
  std::string err;
  ASSERT_TRUE(parse_refresh_settings("callbook = /x/cb.db\ncanada =\n",
                                     "refresh.conf", &s, &err));
  EXPECT_EQ(s.callbook, "/x/cb.db");
  EXPECT_EQ(s.canada, "");
  EXPECT_NE(s.us_complete.find("l_amat.zip"), std::string::npos);
}

TEST_F(refresh, first_run_builds_the_callbook_and_applies_the_dailies_in_order) {
  dir_.write("var/.keep", "");
  const run_result r = run(20270105);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> paths;
  // Comparing the full list also shows that Tuesday's set is not asked for on Tuesday itself.
  for (const auto& q : server_.take_requests()) paths.push_back(q.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/complete/l_amat.zip", "/daily/l_am_sun.zip",
                       "/daily/l_am_mon.zip", "/canada/amateur_delim.zip"}));
  // Monday's daily came last.
  EXPECT_EQ(street_of(callbook(), "Q1ABC"), "Day 20270104");
  EXPECT_EQ(street_of(callbook(), "VA9ZZZ"), "1 Rue Principale");
  EXPECT_EQ(meta_of(callbook(), "refresh.us_complete.date"), "20270103");
  EXPECT_EQ(meta_of(callbook(), "refresh.us_daily.last"), "20270104");
  EXPECT_NE(r.err.find("applied the daily set of Sun 2027-01-03"),
            std::string::npos) << r.err;
  // Nothing is left beside the callbook but the callbook.
  EXPECT_FALSE(testing::file_exists(callbook() + ".refresh"));
  EXPECT_FALSE(testing::file_exists(dir_.file("var/refresh-downloads")));
}

TEST_F(refresh, an_unchanged_file_is_not_downloaded_again) {
  first_run();
  const std::string before = read_file(callbook());
  const run_result r = run(20270105);
  EXPECT_EQ(r.status, 0) << r.err;
  // Only Canada's list is asked for (the US set is new, no daily is due),
  // and conditionally: the server answers 304.
  const auto asked = server_.take_requests();
  // An ASSERT, because the lines below index asked[0].
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/canada/amateur_delim.zip");
  EXPECT_TRUE(asked[0].conditional);
  EXPECT_NE(r.err.find("up to date"), std::string::npos) << r.err;
  // Compared with == inside EXPECT_TRUE, so a failure does not print two whole databases.
  EXPECT_TRUE(read_file(callbook()) == before) << "the callbook changed";
}

TEST_F(refresh, the_next_day_applies_the_next_daily_and_waits_for_one_not_posted) {
  first_run();
  // Thursday: Tuesday's set is there, Wednesday's server file is last
  // week's.
  const run_result r = run(20270107);
  // The 5th and 6th are due. The 5th is applied; the Wednesday file is dated 30 December, so the
  // run ends there with status 0 and the last daily stays at the 5th.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(street_of(callbook(), "Q1ABC"), "Day 20270105");
  EXPECT_EQ(meta_of(callbook(), "refresh.us_daily.last"), "20270105");
  EXPECT_NE(r.err.find("the daily set of Wed 2027-01-06 is not posted yet"),
            std::string::npos) << r.err;
  // Once posted, the next run takes it.
  server_.set("/daily/l_am_wed.zip", served(daily_set(20270106), "\"wed1\""));
  // Only the 6th is due now. The new tag "wed1" matters: under the old one, a conditional request
  // could be answered with a 304.
  const run_result again = run(20270107);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(street_of(callbook(), "Q1ABC"), "Day 20270106");
}

TEST_F(refresh, a_newer_complete_set_is_taken_after_a_week) {
  first_run();
  server_.set("/complete/l_amat.zip", served(complete_set(20270110), "\"c2\""));
  server_.set("/daily/l_am_sun.zip", served(daily_set(20270110), "\"sun2\""));
  // The last daily was the 4th, but the new complete set is dated the 10th, so the days due start
  // again from the 10th and Sunday's file alone is needed. Its street shows that it went on top of
  // the complete set.
  const run_result r = run(20270111);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(meta_of(callbook(), "refresh.us_complete.date"), "20270110");
  EXPECT_EQ(street_of(callbook(), "Q1ABC"), "Day 20270110");
  // Canada's rows stay through the new US set.
  EXPECT_EQ(street_of(callbook(), "VA9ZZZ"), "1 Rue Principale");
}

// Each fault on the way to Tuesday's daily (or Canada's list): status 1, a
// message that names it, the callbook as it was, nothing left behind.
TEST_F(refresh, every_fault_leaves_the_callbook_as_it_was) {
  first_run();
  const std::string before = read_file(callbook());
  using fault = fixture_server::fault;
  // Incompressible bytes, so that the archive is larger than the file size
  // limit that stands in for a full disk.
  std::string noise;
  // A fixed seed gives the same bytes in every run. The top byte of x is used because the low bits
  // of such a generator repeat after a short cycle. The 200,000 bytes are well over the 64 KiB
  // that "ulimit -f 64" allows in bash.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 24);
  }
  const std::string daily = daily_set(20270105);
  // A byte of the compressed data flipped: the archive's check fails.
  std::string damaged = daily;
  damaged[damaged.size() / 3] ^= 0x55;
  // Each row plants one bad answer at `path`; `message` is a part of the error output that must
  // appear.
  struct row {
    const char* name;
    std::string path;
    fixture_server::answer answer;
    const char* message;
    std::string shell;  // run under this shell line
  } rows[] = {
      {"not there", "/daily/l_am_tue.zip",
       served("", "", fault::none, 404, "text/html"),
       "the server answered 404 (not found: the file is not there)", ""},
      {"cut short", "/daily/l_am_tue.zip",
       served(daily, "\"t2\"", fault::cut_short),
       "the download was cut short", ""},
      {"stalls", "/daily/l_am_tue.zip", served(daily, "\"t2\"", fault::stall),
       "the server sent nothing for 1 seconds", ""},
      {"HTML", "/daily/l_am_tue.zip",
       served("\n<!DOCTYPE html><html>Maintenance</html>", "", fault::none,
              200, "text/html"),
       "the server sent an HTML page where a zip archive should be", ""},
      {"not a zip", "/canada/amateur_delim.zip",
       served("callsign;first_name\n", "\"x\"", fault::none, 200,
              "text/plain"),
       "where a zip archive should be", ""},
      {"zip without the list", "/canada/amateur_delim.zip",
       served(testdata::make_zip({{"readme.txt", "hello"}}), "\"y\""),
       "the archive holds no amateur_delim.txt", ""},
      {"damaged zip", "/daily/l_am_tue.zip",
       served(damaged, "\"z\""),
       "l_am_tue.zip", ""},
      {"full disk", "/daily/l_am_tue.zip",
       served(testdata::make_zip({{"HD.dat", ""}, {"LA.dat", noise}}),
              "\"f\""),
       "cannot be written", "ulimit -f 64"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Puts the callbook back, so that one failing row does not spoil the next.
    testing::write_file(callbook(), before);
    // The good answers go in first and the row's fault over them; the other way round would wipe
    // the fault out. "ca2" differs from the tag of the first run, so Canada's list is really
    // downloaded.
    server_.set("/daily/l_am_tue.zip", served(daily, "\"tue1\""));
    server_.set("/canada/amateur_delim.zip", served(canada_list(), "\"ca2\""));
    server_.set(r.path, r.answer);
    // On the 6th, Tuesday's daily is the one due. It comes before Canada's list, so the rows that
    // fail on Canada also show that a daily already imported into the copy is dropped with it.
    const run_result got = run(20270106, r.shell);
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("left as it was"), std::string::npos) << got.err;
    EXPECT_TRUE(read_file(callbook()) == before) << "the callbook changed";
    EXPECT_FALSE(testing::file_exists(callbook() + ".refresh"));
    EXPECT_FALSE(testing::file_exists(dir_.file("var/refresh-downloads")));
  }
  // A server that cannot be reached.
  server_.set("/daily/l_am_tue.zip", served(daily, "\"tue1\""));
  // The repeated canada key replaces the working address. Nothing is expected to listen on port 1,
  // so the connection is refused.
  write_settings("canada = http://127.0.0.1:1/amateur_delim.zip\n");
  const run_result refused = run(20270106);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("http://127.0.0.1:1/amateur_delim.zip: "),
            std::string::npos) << refused.err;
  EXPECT_TRUE(read_file(callbook()) == before) << "the callbook changed";
}

// The first day due is the 5th, whose file is replaced on the 13th. By the 19th it is gone, and
// the complete set on the server is still that of the 3rd, so the gap cannot be closed.
TEST_F(refresh, a_daily_no_longer_published_needs_a_newer_complete_set) {
  first_run();
  const std::string before = read_file(callbook());
  // Two weeks on, with the same complete set on the server.
  const run_result r = run(20270119);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the daily set of Tue 2027-01-05 is no longer "
                       "published, and no newer complete set is there"),
            std::string::npos) << r.err;
  EXPECT_TRUE(read_file(callbook()) == before) << "the callbook changed";
}

TEST_F(refresh, no_complete_set_for_a_new_callbook_is_a_fault) {
  // With no callbook to fall back on, the 404 for the complete set fails the run.
  server_.remove("/complete/l_amat.zip");
  dir_.write("var/.keep", "");
  const run_result r = run(20270105);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("answered 404"), std::string::npos) << r.err;
  // A failed first run must not leave a partly built callbook under the final name.
  EXPECT_FALSE(testing::file_exists(callbook()));
}

}  // namespace
}  // namespace kelpo::callbook
