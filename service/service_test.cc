// Runs the built kelpo-service against callbooks in a temporary folder and
// talks to it over its socket as the door does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callbook/record.h"
#include "callbook/schema.h"
#include "service/protocol.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

using testing::bin_path;
using testing::read_file;
using testing::run_program;
using testing::temp_dir;

// ---- callbooks -----------------------------------------------------------

using entry = std::vector<std::pair<std::string, std::string>>;

// Writes a callbook to a new file and renames it to `path`, as an import
// does.
void make_callbook(const std::string& path, const std::vector<entry>& rows) {
  const std::string tmp = path + ".new";
  std::remove(tmp.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, callbook::k_create_sql, nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const entry& e : rows) {
    std::string names, marks;
    for (const auto& [name, text] : e) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
    }
    const std::string sql =
        "INSERT INTO callsign (" + names + ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    for (size_t i = 0; i < e.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), e[i].second.c_str(), -1,
                        SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
}

const entry k_w1aw = {{"call", "W1AW"},        {"class", "E"},
                      {"first_name", "HIRAM"}, {"last_name", "MAXIM"},
                      {"city", "NEWINGTON"},   {"state", "CT"},
                      {"grid", "FN31"}};
const std::string k_w1aw_record(
    "\xb5W1AW\xb6"
    "E\xb8HIRAM\xbaMAXIM\xbfNEWINGTON\xc0"
    "CT\xcd"
    "FN31\xce");

entry named(const std::string& call, const std::string& last_name) {
  return {{"call", call}, {"last_name", last_name}};
}
std::string named_record(const std::string& call,
                         const std::string& last_name) {
  return "\xb5" + call + "\xba" + last_name + "\xce";
}

// Answers as they arrive, end mark included.
const std::string k_no_match("NO MATCH\0", 9);
std::string cdrom(char letter) {
  return std::string("Could not find the callbook CD-ROM in drive ") + letter +
         ":" + '\0';
}
std::string with_end(const std::string& s) { return s + '\0'; }

// ---- the wire ------------------------------------------------------------

std::string request(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                    uint16_t dx = 0) {
  unsigned char b[wire::k_request_size];
  wire::encode_request(wire::request{ax, bx, cx, dx}, b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}
std::string query_bytes(const std::string& key,
                        uint16_t op = wire::k_op_query) {
  return request(op, 0, 0, static_cast<uint16_t>(key.size() + 1)) + key +
         '\0';
}

// Safety net only: a test that goes wrong fails instead of hanging.
constexpr int k_patience_s = 30;

class client {
 public:
  explicit client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    timeval tv{k_patience_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~client() {
    if (fd_ >= 0) ::close(fd_);
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w =
          ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      ASSERT_GT(w, 0) << std::strerror(errno);
      done += static_cast<size_t>(w);
    }
  }
  // Up to n bytes; fewer at the end of the stream.
  std::string read(size_t n) {
    std::string s;
    while (s.size() < n) {
      char buf[4096];
      const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - s.size()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      s.append(buf, static_cast<size_t>(r));
    }
    return s;
  }
  std::string greeting() { return read(wire::k_greeting_size); }
  std::string answer() {
    const std::string h = read(wire::k_answer_header_size);
    if (h.size() != wire::k_answer_header_size) return "<no answer>";
    return read(wire::decode_answer_length(h.data()));
  }
  std::string query(const std::string& key) {
    send(query_bytes(key));
    return answer();
  }
  std::string suggestions(const std::string& key) {
    send(query_bytes(key, wire::k_op_suggest));
    return answer();
  }
  std::string pattern(const std::string& key) {
    send(query_bytes(key, wire::k_op_pattern));
    return answer();
  }
  // The service has closed the connection, sending nothing more.
  bool closed_by_service() {
    char c;
    ssize_t r;
    do {
      r = ::read(fd_, &c, 1);
    } while (r < 0 && errno == EINTR);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_ = -1;
};

// A greeted connection that has chosen drive D: and the 200-byte reply.
std::unique_ptr<client> door(const std::string& path) {
  auto c = std::make_unique<client>(path);
  EXPECT_TRUE(c->connected());
  EXPECT_EQ(c->greeting(), "CALLTSR");
  c->send(request(wire::k_op_select_drive, 3) +
          request(wire::k_op_set_reply_size, 0, 0, 200));
  return c;
}

// ---- the service process ---------------------------------------------------

class service_process {
 public:
  service_process(const std::vector<std::string>& args, const std::string& log)
      : log_(log) {
    std::vector<std::string> argv = {bin_path("kelpo-service")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~service_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  service_process(const service_process&) = delete;
  service_process& operator=(const service_process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal number. Once the process is reaped
  // its pid is forgotten: the number may belong to another process by then.
  int wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_) note_end(st);
    pid_ = -1;
    return status_;
  }
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, sig);
    return wait();
  }
  bool exited() {
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) note_end(st);
    return pid_ <= 0;
  }
  // Waits until the service greets on `socket`.
  bool ready(const std::string& socket) {
    for (int i = 0; i < k_patience_s * 100; ++i) {
      if (exited()) return false;
      client c(socket);
      if (c.connected() && c.greeting() == "CALLTSR") return true;
      ::usleep(10000);
    }
    return false;
  }
  std::string log() const { return read_file(log_); }
  // Waits until the log holds `text` `times` times.
  bool logged(const std::string& text, int times = 1) {
    for (int i = 0; i < k_patience_s * 100; ++i) {
      const std::string l = log();
      int n = 0;
      for (size_t at = l.find(text); at != std::string::npos;
           at = l.find(text, at + 1)) {
        ++n;
      }
      if (n >= times) return true;
      ::usleep(10000);
    }
    return false;
  }

 private:
  void note_end(int st) {
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

class service_test : public ::testing::Test {
 protected:
  std::string callbook() const { return dir_.file("callbook.db"); }
  std::string board() const { return dir_.path(); }
  std::string socket() const { return dir_.file("int66.sock"); }
  std::string log() const { return dir_.file("service.log"); }

  std::unique_ptr<service_process> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--callbook", callbook(), "--dir",
                                     board()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<service_process>(args, log());
    EXPECT_TRUE(p->ready(socket())) << read_file(log());
    return p;
  }

  temp_dir dir_;
};

// ---- answers ---------------------------------------------------------------

TEST_F(service_test, greets_and_answers) {
  make_callbook(callbook(), {k_w1aw});
  auto service = start();
  auto c = door(socket());
  EXPECT_EQ(c->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_EQ(c->query("w1aw"), with_end(k_w1aw_record));
  EXPECT_EQ(c->query("W1AX"), k_no_match);
  EXPECT_EQ(c->query(""), k_no_match);
  c->send(request(wire::k_op_query));  // DX 0: no key at all
  EXPECT_EQ(c->answer(), k_no_match);

  // The record is the one build_record makes of the row.
  callbook::row_texts texts;
  for (const auto& [name, text] : k_w1aw) {
    for (int i = 0; i < callbook::k_column_count; ++i) {
      if (name == callbook::k_columns[i].name) texts[i] = text;
    }
  }
  std::array<char, callbook::k_record_capacity> built;
  const size_t n = callbook::build_record(texts, built);
  EXPECT_EQ(std::string(built.data(), n), k_w1aw_record);

  // Requests sent together are answered in order; settings take effect
  // where they stand.
  c->send(query_bytes("NOPE") + request(wire::k_op_set_reply_size, 0, 0, 5) +
          query_bytes("NOPE") + request(wire::k_op_set_reply_size, 0, 0, 0) +
          query_bytes("W1AW") + request(wire::k_op_set_reply_size, 0, 0, 1) +
          query_bytes("W1AW") +
          request(wire::k_op_set_reply_size, 0, 0, 60000) +
          query_bytes("W1AW"));
  EXPECT_EQ(c->answer(), k_no_match);
  EXPECT_EQ(c->answer(), std::string("NO M\0", 5));
  EXPECT_EQ(c->answer(), "");
  EXPECT_EQ(c->answer(), std::string(1, '\0'));
  EXPECT_EQ(c->answer(), with_end(k_w1aw_record));

  // A request cut into single bytes is still one request.
  for (char b : query_bytes("W1AW")) c->send(std::string(1, b));
  EXPECT_EQ(c->answer(), with_end(k_w1aw_record));

  // The longest key there may be.
  EXPECT_EQ(c->query(std::string(255, 'K')), k_no_match);
}

TEST_F(service_test, portable_and_foreign_calls) {
  make_callbook(callbook(), {k_w1aw, named("VE3ABC", "CANADA")});
  auto service = start();
  auto c = door(socket());
  EXPECT_EQ(c->query("W1AW/P"), with_end(k_w1aw_record));
  EXPECT_EQ(c->query("ve3/w1aw"), with_end(k_w1aw_record));
  EXPECT_EQ(c->query("W1AW/VE3ABC"),
            with_end(named_record("VE3ABC", "CANADA")));
  EXPECT_EQ(c->query("W1AX/P"), k_no_match);
}

TEST_F(service_test, follows_the_callbook_file) {
  auto service = start();
  EXPECT_NE(service->log().find("not available"), std::string::npos)
      << service->log();
  auto c = door(socket());
  EXPECT_EQ(c->query("W1AW"), cdrom('D'));
  EXPECT_EQ(c->query(""), cdrom('D'));
  c->send(request(wire::k_op_select_drive, 0xffbf));  // an empty cdrom_path
  EXPECT_EQ(c->query("W1AW"), cdrom('?'));
  c->send(request(wire::k_op_select_drive, 25));
  EXPECT_EQ(c->query("W1AW"), cdrom('Z'));
  {
    client fresh(socket());  // no drive selected
    EXPECT_EQ(fresh.greeting(), "CALLTSR");
    EXPECT_EQ(fresh.query("W1AW"), cdrom('?'));
  }
  c->send(request(wire::k_op_select_drive, 3));

  // The file appears.
  make_callbook(callbook(), {named("W1AW", "FIRST")});
  EXPECT_EQ(c->query("W1AW"), with_end(named_record("W1AW", "FIRST")));
  // An import renames a new file over it while connections stay open.
  client other(socket());
  EXPECT_EQ(other.greeting(), "CALLTSR");
  make_callbook(callbook(), {named("W1AW", "SECOND")});
  EXPECT_EQ(c->query("W1AW"), with_end(named_record("W1AW", "SECOND")));
  EXPECT_EQ(other.query("W1AW"), with_end(named_record("W1AW", "SECOND")));
  // It goes away, and comes back.
  ASSERT_EQ(::unlink(callbook().c_str()), 0);
  EXPECT_EQ(c->query("W1AW"), cdrom('D'));
  make_callbook(callbook(), {named("W1AW", "THIRD")});
  EXPECT_EQ(c->query("W1AW"), with_end(named_record("W1AW", "THIRD")));
  // Something that is not a callbook takes its place.
  testing::write_file(callbook() + ".new", "not a database, just text\n");
  ASSERT_EQ(std::rename((callbook() + ".new").c_str(), callbook().c_str()), 0);
  EXPECT_EQ(c->query("W1AW"), cdrom('D'));
  EXPECT_EQ(service->stop(), 0);
  const std::string log = service->log();
  EXPECT_NE(log.find("not a callbook"), std::string::npos) << log;
}

TEST_F(service_test, suggests_call_signs_within_one_edit) {
  auto service = start();
  auto c = door(socket());
  const std::string none(1, '\0');
  // No callbook: nothing to suggest.
  EXPECT_EQ(c->suggestions("Q1ABD"), none);

  make_callbook(callbook(), {{{"call", "Q1ABC"}, {"status", "Expired"}},
                             {{"call", "Q1ABE"}, {"status", "Active"}},
                             named("W1AW", "HQ")});
  ASSERT_TRUE(service->logged("suggestions ready")) << service->log();
  EXPECT_EQ(c->query("Q1ABD"), k_no_match);
  EXPECT_EQ(c->suggestions("Q1ABD"), with_end("Q1ABE Q1ABC"));
  EXPECT_EQ(c->suggestions("q1abd/p"), with_end("Q1ABE Q1ABC"));
  EXPECT_EQ(c->suggestions("W1WA"), with_end("W1AW"));
  EXPECT_EQ(c->suggestions("ZZZZ"), none);
  EXPECT_EQ(c->suggestions(""), none);
  EXPECT_EQ(c->suggestions(std::string(255, 'K')), none);
  // Cut to the reply size like any answer.
  c->send(request(wire::k_op_set_reply_size, 0, 0, 6));
  EXPECT_EQ(c->suggestions("Q1ABD"), with_end("Q1ABE"));
  c->send(request(wire::k_op_set_reply_size, 0, 0, 200));

  // A new callbook gets an index of its own.
  make_callbook(callbook(), {named("Q1ABF", "NEW")});
  ASSERT_TRUE(service->logged("suggestions ready", 2)) << service->log();
  EXPECT_EQ(c->suggestions("Q1ABD"), with_end("Q1ABF"));
  // A new callbook whose index cannot be built (a call sign too long to
  // load stops the scan): its lookups answer, and the near calls of the
  // file before are never offered for it.
  make_callbook(callbook(), {named("Q1ABG", "NEWER"),
                             named(std::string(20000, 'Q'), "LONG")});
  ASSERT_TRUE(service->logged("warning: no suggestions")) << service->log();
  EXPECT_EQ(c->query("Q1ABG").substr(0, 6), "\xb5Q1ABG");
  EXPECT_EQ(c->suggestions("Q1ABD"), none);
  // Gone: nothing, whatever the index still holds.
  ASSERT_EQ(::unlink(callbook().c_str()), 0);
  EXPECT_EQ(c->query("Q1ABF"), cdrom('D'));
  EXPECT_EQ(c->suggestions("Q1ABD"), none);
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(service_test, answers_patterns) {
  auto service = start();
  auto c = door(socket());
  const std::string none(1, '\0');
  // No callbook: nothing to search.
  EXPECT_EQ(c->pattern("Q1AB*"), none);

  make_callbook(callbook(), {{{"call", "Q1ABC"}, {"status", "Expired"}},
                             {{"call", "Q1ABE"}, {"status", "Active"}},
                             {{"call", "Q1AB"}, {"status", "Active"}},
                             {{"call", "Q2ABC"}, {"status", "Active"}},
                             named("W1AW", "HQ")});
  // A fixed start is answered from the callbook itself before the index
  // of call signs is there, and after.
  EXPECT_EQ(c->query("Q1ABD"), k_no_match);
  EXPECT_EQ(c->pattern("q1ab*"), with_end("3 Q1AB Q1ABE Q1ABC"));
  ASSERT_TRUE(service->logged("patterns ready")) << service->log();
  EXPECT_EQ(c->pattern("Q1AB*"), with_end("3 Q1AB Q1ABE Q1ABC"));
  EXPECT_EQ(c->pattern("*ABC"), with_end("2 Q2ABC Q1ABC"));
  EXPECT_EQ(c->pattern("Q?ABC"), with_end("2 Q2ABC Q1ABC"));
  EXPECT_EQ(c->pattern("*1A*"), with_end("4 Q1AB Q1ABE W1AW Q1ABC"));
  EXPECT_EQ(c->pattern("*XYZ"), with_end("0"));
  // Too broad or empty: nothing is searched. Longer than any call sign:
  // none matches.
  EXPECT_EQ(c->pattern("*"), none);
  EXPECT_EQ(c->pattern("Q*"), none);
  EXPECT_EQ(c->pattern(""), none);
  EXPECT_EQ(c->pattern(std::string(250, '?') + "Q1"), with_end("0"));
  EXPECT_EQ(c->pattern("Q1AB" + std::string(240, '*')),
            with_end("3 Q1AB Q1ABE Q1ABC"));
  // The connection goes on with queries as before.
  EXPECT_EQ(c->query("W1AW"), with_end(named_record("W1AW", "HQ")));

  // Gone: nothing, whatever the index still holds.
  ASSERT_EQ(::unlink(callbook().c_str()), 0);
  EXPECT_EQ(c->pattern("*ABC"), none);
  EXPECT_EQ(c->pattern("Q1AB*"), none);
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(service_test, a_partly_damaged_callbook_is_logged_once) {
  std::vector<entry> rows;
  for (int i = 0; i < 4000; ++i) {
    rows.push_back(
        named(std::string("K").append(std::to_string(10000 + i)), "SOME NAME"));
  }
  make_callbook(callbook(), rows);
  auto service = start();
  // One page in the middle of the file turns to garbage: the calls filed
  // there cannot be read, all others can.
  std::string bytes = read_file(callbook());
  ASSERT_GT(bytes.size(), 16u * 4096);
  const size_t page = bytes.size() / 4096 / 2 * 4096;
  for (size_t i = page; i < page + 4096; ++i) bytes[i] = static_cast<char>(i * 7);
  testing::write_file(callbook(), bytes);

  auto c = door(socket());
  int failed = 0, found = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4000; ++i) {
      const std::string call =
          std::string("K").append(std::to_string(10000 + i));
      const std::string a = c->query(call);
      if (a == cdrom('D')) {
        ++failed;
      } else if (a == with_end(named_record(call, "SOME NAME"))) {
        ++found;
      }
    }
  }
  ASSERT_GT(failed, 0);
  ASSERT_GT(found, failed);
  // Then a good file takes its place.
  make_callbook(callbook(), rows);
  EXPECT_EQ(c->query("K10000"), with_end(named_record("K10000", "SOME NAME")));
  ASSERT_TRUE(service->logged("is available")) << service->log();
  EXPECT_EQ(service->stop(), 0);
  const std::string log = service->log();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos;
         at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("not available"), 1) << log;
  EXPECT_EQ(count("is available"), 1) << log;
  EXPECT_NE(log.find("is available again; " + std::to_string(failed) +
                     " queries failed while it was not"),
            std::string::npos)
      << log;
}

// A row too large to search without loading it whole (a damaged file, made
// by other means than an import) is answered as damaged and costs no
// memory, however often it is asked for.
TEST_F(service_test, a_row_too_large_to_search_costs_no_memory) {
  std::vector<entry> rows;
  for (int i = 0; i < 200; ++i) {
    rows.push_back(named(std::string("K").append(std::to_string(10000 + i)), "X"));
  }
  rows.push_back(named("Q1BIG", std::string(size_t{32} << 20, 'x')));
  make_callbook(callbook(), rows);
  auto service = start();
  auto c = door(socket());
  auto peak_kib = [&] {
    std::ifstream status("/proc/" + std::to_string(service->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1L;
  };
  EXPECT_EQ(c->query("K10000"), with_end(named_record("K10000", "X")));
  const long before = peak_kib();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c->query("Q1BIG"), cdrom('D'));
  EXPECT_LT(peak_kib() - before, 16 * 1024) << "KiB more at the peak";
  EXPECT_EQ(service->stop(), 0);
  EXPECT_NE(service->log().find("damaged: a row too large to read"),
            std::string::npos)
      << service->log();
}

// ---- misbehaving callers ---------------------------------------------------

TEST_F(service_test, malformed_requests_close_only_their_connection) {
  make_callbook(callbook(), {k_w1aw});
  auto service = start();
  auto keeper = door(socket());
  EXPECT_EQ(keeper->query("W1AW"), with_end(k_w1aw_record));

  struct bad_case {
    const char* name;
    std::string bytes;
    bool then_shut = false;  // the caller stops sending after the bytes
  };
  const std::vector<bad_case> cases = {
      {"AX 0", request(0)},
      {"AX 6", request(6, 1, 2, 3)},
      {"suggestions with a key of 256 bytes",
       request(4, 0, 0, 256) + std::string(256, 'K')},
      {"a pattern of 256 bytes", request(5, 0, 0, 256) + std::string(256, '*')},
      {"AX FFFF", request(0xffff, 0xffff, 0xffff, 0xffff)},
      {"a key of 256 bytes", request(3, 0, 0, 256) + std::string(256, 'K')},
      {"DX 257", request(3, 0, 0, 257)},
      {"DX FFFF", request(3, 0, 0, 0xffff)},
      {"a request cut short", request(1, 3).substr(0, 5), true},
      {"a key cut short", request(3, 0, 0, 10) + "W1A", true},
  };
  for (const bad_case& b : cases) {
    SCOPED_TRACE(b.name);
    client c(socket());
    ASSERT_EQ(c.greeting(), "CALLTSR");
    c.send(b.bytes);
    if (b.then_shut) c.shut_write();
    EXPECT_TRUE(c.closed_by_service());
    EXPECT_EQ(keeper->query("W1AW"), with_end(k_w1aw_record));
  }

  // What came before a malformed request is answered.
  client c(socket());
  ASSERT_EQ(c.greeting(), "CALLTSR");
  c.send(query_bytes("W1AW") + request(9) + query_bytes("W1AW"));
  EXPECT_EQ(c.answer().size(), k_w1aw_record.size() + 1);
  EXPECT_TRUE(c.closed_by_service());
  // A caller that sends its queries and closes its side still gets them.
  client d(socket());
  ASSERT_EQ(d.greeting(), "CALLTSR");
  d.send(query_bytes("W1AW") + query_bytes("NOPE"));
  d.shut_write();
  EXPECT_EQ(d.answer().size(), k_w1aw_record.size() + 1);
  EXPECT_EQ(d.answer(), k_no_match);
  EXPECT_TRUE(d.closed_by_service());
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(service_test, many_concurrent_callers) {
  std::vector<entry> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back(named(std::string("K").append(std::to_string(i)), "N"));
  make_callbook(callbook(), rows);
  auto service = start();

  // Many connections open at once, served in turn.
  std::vector<std::unique_ptr<client>> open;
  for (int i = 0; i < 300; ++i) {
    open.push_back(std::make_unique<client>(socket()));
    ASSERT_TRUE(open.back()->connected()) << i;
  }
  for (auto& c : open) ASSERT_EQ(c->greeting(), "CALLTSR");
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < open.size(); ++i) {
      open[i]->send(
          query_bytes(std::string("K").append(std::to_string(i + round))));
    }
    for (size_t i = 0; i < open.size(); ++i) {
      const int k = static_cast<int>(i) + round;
      ASSERT_EQ(open[i]->answer(),
                k < 500 ? with_end(named_record(
                              std::string("K").append(std::to_string(k)), "N"))
                        : k_no_match);
    }
  }
  open.clear();

  // 64 callers at the same moment, each in its own thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      client c(socket());
      if (c.greeting() != "CALLTSR") {
        ++wrong;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        const int k = (t * 37 + i) % 600;
        const std::string want =
            k < 500 ? with_end(named_record(
                          std::string("K").append(std::to_string(k)), "N"))
                    : k_no_match;
        if (c.query(std::string("K").append(std::to_string(k))) != want)
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(service_test, silent_and_slow_callers_hold_up_nobody) {
  make_callbook(callbook(), {k_w1aw});
  // One thread serves everybody: nobody may wait on the others.
  auto service = start({"--threads", "1"});

  client silent(socket());  // never reads, never sends
  client half_request(socket());
  half_request.send(request(1, 3).substr(0, 5));
  client half_key(socket());
  half_key.send(request(3, 0, 0, 10) + "W1");

  // A caller that sends queries as fast as it can and reads nothing: the
  // service stops taking its requests once its answers pile up, and the
  // caller's own socket fills.
  client flood(socket());
  ASSERT_EQ(flood.greeting(), "CALLTSR");
  ::fcntl(flood.fd(), F_SETFL, ::fcntl(flood.fd(), F_GETFL) | O_NONBLOCK);
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += query_bytes("W1AW");
  size_t sent = 0;
  while (true) {
    const ssize_t w = ::send(flood.fd(), burst.data() + sent % burst.size(),
                             burst.size() - sent % burst.size(), MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    // Stalled for good once the socket stays full for a while.
    pollfd p{flood.fd(), POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) break;
  }
  const size_t queries = sent / query_bytes("W1AW").size();
  ASSERT_GT(queries, 1000u);

  // Everybody else is answered meanwhile.
  for (int i = 0; i < 3; ++i) {
    auto c = door(socket());
    for (int j = 0; j < 50; ++j)
      ASSERT_EQ(c->query("W1AW"), with_end(k_w1aw_record));
  }

  // The flood is answered in full once its caller reads.
  ::fcntl(flood.fd(), F_SETFL, ::fcntl(flood.fd(), F_GETFL) & ~O_NONBLOCK);
  for (size_t i = 0; i < queries; ++i) {
    ASSERT_EQ(flood.answer(), with_end(k_w1aw_record))
        << i << " of " << queries;
  }
  EXPECT_EQ(service->stop(), 0);
}

TEST_F(service_test, idle_connections_are_closed) {
  make_callbook(callbook(), {k_w1aw});
  auto service = start({"--idle-timeout", "1"});
  client silent(socket());
  ASSERT_EQ(silent.greeting(), "CALLTSR");
  auto busy = door(socket());
  // The busy caller keeps its connection across several timeouts.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(busy->query("W1AW"), with_end(k_w1aw_record)) << i;
    ::usleep(250000);
  }
  EXPECT_TRUE(silent.closed_by_service());
  EXPECT_EQ(busy->query("W1AW"), with_end(k_w1aw_record));
}

TEST_F(service_test, connection_limit) {
  make_callbook(callbook(), {k_w1aw});
  // A share above the limit: one user may take every place here.
  auto service = start({"--max-connections", "3", "--max-per-user", "4"});
  std::vector<std::unique_ptr<client>> open;
  // The readiness probe's connection holds a place until the service has
  // seen it close, so a caller may be turned away at first.
  for (int i = 0; i < 3; ++i) {
    bool greeted = false;
    for (int tries = 0; tries < k_patience_s * 10 && !greeted; ++tries) {
      open.push_back(std::make_unique<client>(socket()));
      greeted = open.back()->greeting() == "CALLTSR";
      if (!greeted) {
        open.pop_back();
        ::usleep(100000);
      }
    }
    ASSERT_TRUE(greeted) << "caller " << i;
  }
  {
    client over(socket());
    EXPECT_TRUE(over.closed_by_service());
  }
  for (auto& c : open) EXPECT_EQ(c->query("W1AW"), with_end(k_w1aw_record));
  open.pop_back();
  // The freed place is taken up as soon as the service sees the close.
  bool greeted = false;
  for (int i = 0; i < k_patience_s * 10 && !greeted; ++i) {
    client again(socket());
    greeted = again.greeting() == "CALLTSR";
    if (!greeted) ::usleep(100000);
  }
  EXPECT_TRUE(greeted);
  EXPECT_NE(service->log().find("turning callers away"), std::string::npos);
}

TEST_F(service_test, one_user_holds_only_its_share) {
  make_callbook(callbook(), {k_w1aw});
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Eight places: six for any one user, two kept for the others.
  auto service = start({"--max-connections", "8", "--socket-mode", "0666",
                        "--idle-timeout", "0"});
  std::vector<std::unique_ptr<client>> mine;
  for (int i = 0; i < 6; ++i) {
    mine.push_back(std::make_unique<client>(socket()));
    ASSERT_EQ(mine.back()->greeting(), "CALLTSR") << i;
  }
  // All but the first have been heard from since.
  ::usleep(50000);
  for (size_t i = 1; i < mine.size(); ++i) {
    ASSERT_EQ(mine[i]->query("W1AW"), with_end(k_w1aw_record)) << i;
  }
  // At its share, a new connection of the user costs it the longest
  // silent one: a door still gets in past a user holding idle connections.
  auto fresh = door(socket());
  EXPECT_EQ(fresh->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_TRUE(mine[0]->closed_by_service());
  for (size_t i = 1; i < mine.size(); ++i) {
    EXPECT_EQ(mine[i]->query("W1AW"), with_end(k_w1aw_record)) << i;
  }
  EXPECT_TRUE(service->logged("its share")) << service->log();

  // Another user still has the two places kept for the others.
  const passwd* pw = ::getpwnam("nobody");
  if (::geteuid() != 0 || pw == nullptr) {
    GTEST_SKIP() << "the other user needs root and the user nobody";
  }
  const uid_t nobody = pw->pw_uid;
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    char got[3] = {'-', '-', '-'};
    if (::setgid(65534) == 0 && ::setuid(nobody) == 0) {
      client a(socket()), b(socket());
      got[0] = a.greeting() == "CALLTSR" ? 'y' : 'n';
      got[1] = b.greeting() == "CALLTSR" ? 'y' : 'n';
      got[2] = a.query("W1AW") == with_end(k_w1aw_record) ? 'y' : 'n';
      ssize_t ignored = ::write(result[1], got, sizeof got);
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(result[1]);
  char got[4] = {};
  EXPECT_EQ(::read(result[0], got, 3), 3);
  ::close(result[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  EXPECT_STREQ(got, "yyy");
  EXPECT_EQ(service->stop(), 0);
}

// ---- start and stop
// ----------------------------------------------------------

TEST_F(service_test, refuses_when_already_resident) {
  make_callbook(callbook(), {k_w1aw});
  auto service = start();
  const auto second = run_program(
      {bin_path("kelpo-service"), "--callbook", callbook(), "--dir", board()});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("already resident"), std::string::npos)
      << second.err;
  auto c = door(socket());
  EXPECT_EQ(c->query("W1AW"), with_end(k_w1aw_record));

  // Another vector is another socket in the same folder.
  service_process other(
      {"--callbook", callbook(), "--dir", board(), "--vector", "0x67"},
      dir_.file("other.log"));
  ASSERT_TRUE(other.ready(dir_.file("int67.sock")))
      << read_file(dir_.file("other.log"));
  EXPECT_EQ(other.stop(), 0);
  EXPECT_FALSE(testing::file_exists(dir_.file("int67.sock")));
  EXPECT_TRUE(testing::file_exists(socket()));
}

TEST_F(service_test, replaces_a_stale_socket) {
  {
    // A socket file whose service is gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    ASSERT_TRUE(testing::file_exists(socket()));
  }
  make_callbook(callbook(), {k_w1aw});
  auto service = start();
  EXPECT_EQ(door(socket())->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_NE(service->log().find("stale"), std::string::npos) << service->log();
}

TEST_F(service_test, refuses_to_replace_what_is_not_a_socket) {
  testing::write_file(socket(), "precious");
  const auto r = run_program(
      {bin_path("kelpo-service"), "--callbook", callbook(), "--dir", board()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a socket"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(socket()), "precious");
}

TEST_F(service_test, refuses_a_socket_path_too_long) {
  const std::string deep = dir_.file(std::string(120, 'd'));
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  const auto r = run_program(
      {bin_path("kelpo-service"), "--callbook", callbook(), "--dir", deep});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(deep + "/int66.sock"), std::string::npos) << r.err;
}

TEST_F(service_test, stops_on_signals_and_removes_its_socket) {
  make_callbook(callbook(), {k_w1aw});
  for (const auto& [sig, name] : std::vector<std::pair<int, std::string>>{
           {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    std::remove(log().c_str());
    auto service = start();
    auto c = door(socket());  // a connection still open at the stop
    EXPECT_EQ(c->query("W1AW"), with_end(k_w1aw_record));
    EXPECT_EQ(service->stop(sig), 0);
    EXPECT_FALSE(testing::file_exists(socket()));
    EXPECT_TRUE(c->closed_by_service());
    const std::string log = service->log();
    EXPECT_NE(log.find("resident on " + socket()), std::string::npos) << log;
    EXPECT_NE(log.find("stopped by " + name), std::string::npos) << log;
  }
}

// A hang-up (the terminal it was started from closed, or a reload) is no
// stop: the service notes it and goes on answering.
TEST_F(service_test, goes_on_after_a_hang_up) {
  make_callbook(callbook(), {k_w1aw});
  auto service = start();
  auto c = door(socket());
  ASSERT_EQ(::kill(service->pid(), SIGHUP), 0);
  // The note is logged once the signal is taken.
  for (int i = 0; i < 500 && service->log().find("SIGHUP") == std::string::npos;
       ++i) {
    ::usleep(10000);
  }
  EXPECT_NE(service->log().find("SIGHUP: going on"), std::string::npos)
      << service->log();
  EXPECT_EQ(c->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_EQ(door(socket())->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_EQ(service->stop(SIGTERM), 0);
  EXPECT_FALSE(testing::file_exists(socket()));
}

TEST_F(service_test, socket_permissions) {
  make_callbook(callbook(), {k_w1aw});
  struct stat st;
  {
    auto service = start();
    ASSERT_EQ(::stat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
  {
    auto service = start({"--socket-mode", "0600"});
    ASSERT_EQ(::stat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(service_test, runs_as_another_user) {
  const passwd* pw = ::getpwnam("nobody");
  if (::geteuid() != 0 || pw == nullptr) {
    GTEST_SKIP() << "needs root and the user nobody";
  }
  const uid_t nobody = pw->pw_uid;
  // The temporary folder is private to root; nobody needs a way in.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string board_dir = dir_.file("board");
  ASSERT_EQ(::mkdir(board_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(board_dir.c_str(), 0777), 0);
  make_callbook(callbook(), {k_w1aw});
  ASSERT_EQ(::chmod(callbook().c_str(), 0644), 0);
  const std::string sock = board_dir + "/int66.sock";

  {
    service_process root_service({"--callbook", callbook(), "--dir", board_dir},
                                 log());
    ASSERT_TRUE(root_service.ready(sock));
    EXPECT_NE(root_service.log().find("warning: running as root"),
              std::string::npos);
    EXPECT_EQ(root_service.stop(), 0);
  }

  service_process service(
      {"--callbook", callbook(), "--dir", board_dir, "--user", "nobody"},
      log());
  ASSERT_TRUE(service.ready(sock)) << service.log();
  const std::string status =
      read_file("/proc/" + std::to_string(service.pid()) + "/status");
  const std::string id = std::to_string(nobody);
  EXPECT_NE(status.find("Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id),
            std::string::npos)
      << status;
  struct stat st;
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(door(sock)->query("W1AW"), with_end(k_w1aw_record));
  EXPECT_EQ(service.stop(), 0);
  EXPECT_FALSE(testing::file_exists(sock));

  const auto r =
      run_program({bin_path("kelpo-service"), "--callbook", callbook(), "--dir",
                   board_dir, "--user", "no-such-user-kelpo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no user"), std::string::npos) << r.err;
  EXPECT_FALSE(testing::file_exists(sock));
}

TEST(service_command_line, help_and_usage_errors) {
  const auto help = run_program({bin_path("kelpo-service"), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kelpo-service --callbook FILE --dir DIR", 0),
            0u)
      << help.out;
  // Every option, in the sysop's words: nothing of the wire.
  for (const char* option :
       {"--callbook", "--dir", "--vector", "--socket-mode", "--user",
        "--idle-timeout", "--max-connections", "--max-per-user", "--threads"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option + " "),
              std::string::npos)
        << option;
  }
  for (const char* wire_word : {"AX", "little-endian", "CALLTSR", "end mark"}) {
    EXPECT_EQ(help.out.find(wire_word), std::string::npos) << wire_word;
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {},
           {"--dir", "/tmp"},
           {"--callbook", "x", "--dir", "/tmp", "--bogus"},
           {"--callbook", "x", "--dir", "/tmp", "--vector", "300"}}) {
    std::vector<std::string> argv = {bin_path("kelpo-service")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run_program(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("kelpo-service: ", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace kelpo
