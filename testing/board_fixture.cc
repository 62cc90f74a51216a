#include "testing/board_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "service/protocol.h"

namespace kelpo::testing {

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string caller_record(const std::string& name, int message_set,
                          const std::string& text_I) {
  std::string r(360, '\0');
  r.replace(0, std::min<size_t>(name.size(), 93), name.substr(0, 93));
  r[93] = static_cast<char>(message_set);
  r.replace(139, std::min<size_t>(text_I.size(), 221), text_I.substr(0, 221));
  return r;
}

std::string caller_record_380(const std::string& call, int language,
                              const std::string& first_name) {
  std::string r(380, '\0');
  r.replace(0, std::min<size_t>(call.size(), 7), call.substr(0, 7));
  r[109] = static_cast<char>(language);
  r.replace(159, std::min<size_t>(first_name.size(), 18),
            first_name.substr(0, 18));
  return r;
}

std::string white_pages_record(const std::string& call,
                               const std::string& first_name,
                               const std::string& home, size_t size) {
  std::string r(size, '\0');
  r.replace(0, std::min<size_t>(call.size(), 7), call.substr(0, 7));
  r.replace(7, std::min<size_t>(first_name.size(), 13),
            first_name.substr(0, 13));
  // Stored as the mailbox stores it: the call, a zero byte, the route.
  std::string stored = home.substr(0, 40);
  size_t dot = stored.find('.');
  if (dot != std::string::npos) stored[dot] = '\0';
  r.replace(size == 194 ? 32 : 40, stored.size(), stored);
  return r;
}

std::string keyed_system_file(const std::string& data) {
  return "#\n# Set-up file\n#\n\nversion = FBB7.0.11\n\n"
         "# Callsign of BBS with hierarchical information\n"
         "callsign = q0bbs.#BRF.QQ.NA\nssid = 1\n"
         "city = Toulouse\nname = Jean-Paul\nsysop = Q0SYS\n"
         "data = " +
         data + "\n";
}

std::string numbered_message_file() {
  const char* labels[] = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
      "Nov", "Dec", "Attn", "Box", "Granted", "Effective", "Expires", "L18",
      "Prev", "PrevClass", "Trustee", "FRN", "Status", "Service", "Email",
      "Grid", "Dir", "L28", "Club", "Military", "RACES"};
  std::string s = "; test messages\n";
  for (const char* l : labels) s += std::string(l) + "\n";
  for (int b = 2; b <= 18; ++b) s += "#\n<B" + std::to_string(b) + ">\n";
  return s;
}

std::string field_record(const std::vector<std::pair<int, std::string>>& fields) {
  std::string r;
  for (const auto& [marker, text] : fields) {
    r += static_cast<char>(marker);
    r += text;
  }
  r += '\xce';
  r += '\0';
  return r;
}

board::board() {
  configure("NO", "NO");
  write("SYS.TXT",
        "# system file\nq1aw-3 board\nline2\nline3\n  Anytown BBS  ; note\n./\n"
        "6\n7\n8\n9\n10\nSam Sysop\n");
  write("INF.SYS", caller_record("ALICE", 0, "Boston") +
                       caller_record("BOB", 1, "Denver"));
  write("MSG.TXT", numbered_message_file());
  write("MSG2.TXT", "#\nSet1-B1\n#\nSet1-B2\n#\nSet1-B3\n#\nSet1-B4\n");
  write("countrys",
        "Q     QZZ   Testland\n"
        "A     ZZZ   Elsewhere\n");
}

void board::configure(const std::string& directory_on,
                      const std::string& extended_on,
                      const std::vector<std::string>& message_files) const {
  std::string cfg = "; kelpo test board\n102\nSYS.TXT\n.\n./\n" + directory_on +
                    "\n" + extended_on + "\n";
  for (const std::string& m : message_files) cfg += m + "\n";
  write("KELPO.CFG", cfg);
}

void board::directory(const std::vector<std::pair<std::string, int>>& index,
                      const std::vector<std::string>& texts) const {
  std::string ndx;
  for (const auto& [call, n] : index) {
    std::string key = call.substr(0, 6);
    key.resize(6, '\0');
    ndx += key;
    for (int i = 0; i < 4; ++i) ndx += static_cast<char>((static_cast<unsigned>(n) >> (8 * i)) & 0xff);
  }
  std::string data;
  for (const std::string& t : texts) {
    std::string rec(194, '\0');
    rec.replace(32, std::min<size_t>(t.size(), 162), t.substr(0, 162));
    data += rec;
  }
  write("WP_SYS.NDX", ndx);
  write("WP.SYS", data);
}

run_result board::run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  run_options o;
  o.cwd = cwd.empty() ? dir.path() : cwd;
  o.env = {"PATH=" + path_env};
  return run_program(argv, o);
}

fake_service::fake_service(const std::string& dir, int vector) {
  char name[16];
  wire::socket_name(name, sizeof name, vector);
  path_ = dir + "/" + name;
}

void fake_service::start() {
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  unlink(path_.c_str());
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    ADD_FAILURE() << "fake service cannot listen on " << path_;
  }
  if (pipe(wake_) != 0) ADD_FAILURE() << "pipe";
  thread_ = std::thread([this] { serve(); });
}

fake_service::~fake_service() {
  if (thread_.joinable()) {
    char c = 0;
    if (write(wake_[1], &c, 1) != 1) {
    }
    thread_.join();
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
  unlink(path_.c_str());
}

std::vector<fake_service::request> fake_service::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void fake_service::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    handle(fd);
    close(fd);
  }
}

namespace {

bool read_exact(int fd, int wake, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return false;
    if (fds[1].revents) return false;
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

}  // namespace

void fake_service::handle(int fd) {
  if (behaviour == mode::silent) {
    char c;
    read_exact(fd, wake_[0], &c, 1);  // wait for the door to give up
    return;
  }
  send_all(fd, greeting);
  if (behaviour == mode::close_after_greeting) return;
  for (;;) {
    unsigned char frame[wire::k_request_size];
    if (!read_exact(fd, wake_[0], frame, sizeof frame)) return;
    const wire::request regs = wire::decode_request(frame);
    request r{regs.ax, regs.bx, regs.cx, regs.dx, ""};
    if (r.ax == wire::k_op_query || r.ax == wire::k_op_suggest ||
        r.ax == wire::k_op_pattern) {
      std::string key(static_cast<size_t>(r.dx), '\0');
      if (r.dx > 0 && !read_exact(fd, wake_[0], key.data(), key.size())) return;
      r.key = key;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
    }
    if (r.ax == wire::k_op_suggest) {
      send_all(fd, wire::framed_answer(suggestions));
      continue;
    }
    if (r.ax == wire::k_op_pattern) {
      send_all(fd, wire::framed_answer(patterns));
      continue;
    }
    if (r.ax != wire::k_op_query) continue;
    if (behaviour == mode::stall_on_query &&
        next_answer_ >= answered_before_stall) {
      char c;
      read_exact(fd, wake_[0], &c, 1);
      return;
    }
    size_t i = next_answer_++;
    if (!raw_answers.empty()) {
      if (i < raw_answers.size()) send_all(fd, raw_answers[i]);
      if (i + 1 >= raw_answers.size()) return;  // then the line breaks
      continue;
    }
    const std::string a =
        i < answers.size() ? answers[i]
                           : std::string(wire::k_no_match_text,
                                         sizeof wire::k_no_match_text);
    send_all(fd, wire::framed_answer(a));
  }
}

}  // namespace kelpo::testing
