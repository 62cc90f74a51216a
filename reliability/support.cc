#include "reliability/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "callbook/reader.h"
#include "callbook/record.h"
#include "callbook/schema.h"
#include "service/protocol.h"

namespace kelpo::reliability {

namespace {

bool exec_sql(sqlite3* db, const char* sql, std::string* err) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  *err = std::string(sql).substr(0, 40) + ": " + sqlite3_errmsg(db);
  return false;
}

bool insert_rows(sqlite3* db, const std::vector<row>& rows, std::string* err) {
  if (!exec_sql(db, "BEGIN", err)) return false;
  for (const row& r : rows) {
    std::string names, marks;
    for (const auto& [name, text] : r) {
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
      marks += marks.empty() ? "?" : ", ?";
    }
    const std::string sql =
        "INSERT INTO callsign (" + names + ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      *err = sql + ": " + sqlite3_errmsg(db);
      return false;
    }
    for (size_t i = 0; i < r.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), r[i].second.data(),
                        static_cast<int>(r[i].second.size()), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      *err = "insert: " + std::string(sqlite3_errmsg(db));
      return false;
    }
  }
  return exec_sql(db, "COMMIT", err);
}

}  // namespace

bool make_callbook(const std::string& path, const std::vector<row>& rows,
                   std::string* err) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) {
    *err = tmp + ": cannot create";
    sqlite3_close(db);
    return false;
  }
  const bool ok =
      exec_sql(db, callbook::k_create_sql, err) && insert_rows(db, rows, err);
  sqlite3_close(db);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *err = path + ": cannot rename: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string field_answer(const std::vector<std::pair<int, std::string>>& f) {
  std::string s;
  for (const auto& [marker, text] : f) {
    s += static_cast<char>(marker);
    s += text;
  }
  s += static_cast<char>(wire::k_record_close);
  s += '\0';
  return s;
}

std::string no_match_answer() {
  return std::string(wire::k_no_match_text) + '\0';
}

std::string cdrom_answer(char drive_letter) {
  return std::string(wire::k_no_callbook_text) + drive_letter + ':' + '\0';
}

// ---- the service process -------------------------------------------------

child_process::child_process(const std::string& program,
                             const std::vector<std::string>& args,
                             const std::string& log)
    : log_(log) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& s : argv) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A process group of its own: when another group of the session is
    // orphaned, a stopped member gets SIGHUP and SIGCONT, which would end a
    // service a test has stopped on purpose. And it goes with its parent,
    // so that a test killed for hanging leaves no service behind.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int out =
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
}

child_process::~child_process() {
  if (pid_ > 0) stop(SIGKILL);
}

void child_process::reap(int options) {
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, options)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return;
  pid_ = -1;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void child_process::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int child_process::stop(int sig) {
  if (pid_ > 0) {
    // A stopped process takes SIGTERM only once it runs again, so it is
    // woken first. Never after: a SIGCONT that arrives while the process
    // is ending cancels any stop under way then, and the leak check of a
    // sanitizer build stops the ending process to look at it; cancelled,
    // that stop never comes and the check waits for ever.
    if (sig != SIGKILL) ::kill(pid_, SIGCONT);
    ::kill(pid_, sig);
    reap(0);
  }
  return status_;
}

int child_process::wait() {
  if (pid_ > 0) reap(0);
  return status_;
}

bool child_process::running() {
  if (pid_ > 0) reap(WNOHANG);
  return pid_ > 0;
}

bool child_process::ready(const std::string& socket, int patience_ms) {
  for (int waited = 0; waited < patience_ms; waited += 10) {
    if (!running()) return false;
    wire_client c(socket, 2);
    if (c.connected() && c.read(wire::k_greeting_size) == wire::k_greeting) {
      return true;
    }
    ::usleep(10000);
  }
  return false;
}

std::string child_process::log() const {
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the wire ------------------------------------------------------------

wire_client::wire_client(const std::string& socket, int patience_s) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (socket.size() >= sizeof a.sun_path) return;
  std::memcpy(a.sun_path, socket.data(), socket.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  timeval tv{patience_s, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

wire_client::~wire_client() {
  if (fd_ >= 0) ::close(fd_);
}

bool wire_client::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w =
        ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string wire_client::read(size_t n) {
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

bool wire_client::open_like_the_door(int drive) {
  if (read(wire::k_greeting_size) != wire::k_greeting) return false;
  return send(request_bytes(wire::k_op_select_drive,
                            static_cast<uint16_t>(drive), 0, 0) +
              request_bytes(wire::k_op_set_reply_size, 0, 0,
                            static_cast<uint16_t>(wire::k_reply_size)));
}

std::string wire_client::query(const std::string& key) {
  if (!send(query_bytes(key))) return "<broken>";
  const std::string h = read(wire::k_answer_header_size);
  if (h.size() != wire::k_answer_header_size) return "<broken>";
  const size_t n = wire::decode_answer_length(h.data());
  const std::string body = read(n);
  return body.size() == n ? body : "<broken>";
}

std::string request_bytes(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  unsigned char b[wire::k_request_size];
  wire::encode_request(wire::request{ax, bx, cx, dx}, b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string query_bytes(const std::string& key) {
  return request_bytes(wire::k_op_query, 0, 0,
                       static_cast<uint16_t>(key.size() + 1)) +
         key + '\0';
}

// ---- processes and folders -----------------------------------------------

int open_descriptors(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

namespace {

// Whether every thread of `pid` is in the stopped state.
bool all_threads_stopped(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool stopped = true;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(dir + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line) && line.rfind("State:", 0) != 0) {
    }
    if (line.find("T (stopped)") == std::string::npos) stopped = false;
  }
  ::closedir(d);
  return stopped;
}

}  // namespace

void wait_until_stopped(pid_t pid, int patience_ms) {
  for (int waited = 0; !all_threads_stopped(pid) && waited < patience_ms;
       ++waited) {
    ::usleep(1000);
  }
}

int settled_descriptors(pid_t pid, int patience_ms) {
  int n = open_descriptors(pid);
  for (int same = 0, waited = 0; same < 10 && waited < patience_ms;
       waited += 10) {
    ::usleep(10 * 1000);
    const int now = open_descriptors(pid);
    same = now == n ? same + 1 : 0;
    n = now;
  }
  return n;
}

namespace {

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace

long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }
long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM"); }

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace kelpo::reliability
