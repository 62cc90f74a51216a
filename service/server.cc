#include "service/server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callbook/reader.h"
#include "service/listener.h"
#include "service/session.h"

namespace kelpo::service {

namespace {

// Room to read many pipelined requests at once; any request fits.
constexpr size_t k_in_capacity = 4096;
// Answers queue here while a caller is slow to read them; when no room for
// one more answer is left, the connection's requests wait in the kernel.
constexpr size_t k_out_capacity = 8192;
static_assert(k_in_capacity >= k_longest_request);
static_assert(k_out_capacity >= k_longest_answer + wire::k_greeting_size);

constexpr uint64_t k_tag_wake = 0;  // a worker's eventfd
constexpr uint64_t k_first_slot_tag = 1;
constexpr uint64_t k_tag_listener = 0;  // in the acceptor's epoll set
constexpr uint64_t k_tag_signal = 1;

constexpr int k_events_per_wait = 256;
constexpr int k_accepts_per_wake = 128;
// Descriptors beyond the connections: listener, epoll sets, eventfds,
// signals, each worker's callbook and journal, standard streams, the spare.
constexpr int k_other_descriptors = 64;

void log_line(const std::string& text) {
  const std::string line = "kelpo-service: " + text + "\n";
  // One write per line keeps lines whole when threads or processes share
  // the log; a failed write has nowhere to be reported.
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

std::string why(int e) { return std::strerror(e); }

int64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string vector_text(int vector) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", vector & 0xff);
  return std::string(hex) + " hex";
}

// What all threads share: the count of open connections, and what the log
// last said about the callbook, so that a change is logged once, not once
// per worker.
struct shared_state {
  std::atomic<int> connections{0};
  std::mutex log_mutex;
  bool logged_available = false;
};

struct connection {
  int fd = -1;
  session state;
  uint32_t events = 0;     // as registered with epoll
  bool peer_done = false;  // the caller will send nothing more
  int64_t last_active = 0;
  size_t in_len = 0;
  size_t out_pos = 0, out_len = 0;
  unsigned char in[k_in_capacity];
  unsigned char out[k_out_capacity];

  size_t out_room() const { return k_out_capacity - (out_len - out_pos); }
};

// One thread serving its share of the connections with its own epoll set
// and its own connection to the callbook. Connections arrive from the
// acceptor through hand_over().
class worker {
 public:
  worker(const service_options& options, shared_state* shared)
      : o_(options), shared_(shared) {}
  ~worker();
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  bool init(std::string* err);
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // From the acceptor: the worker greets and serves `fd` from now on.
  void hand_over(int fd);
  void stop_and_join();
  int load() const { return load_.load(std::memory_order_relaxed); }
  // The worker's callbook state after init(), for the start line.
  const callbook::reader& reader() const { return *reader_; }
  bool failed() const { return failed_.load(); }

 private:
  void wake();
  void loop();
  void take_handed_over();
  void add_connection(int fd);
  void serve(size_t slot, uint32_t revents);
  // Answers the complete requests in `in` while answers fit; false on a
  // malformed request. *consumed: whether any request was taken.
  bool process(connection& c, bool* consumed);
  // Sends what is queued; false when the connection is broken.
  bool flush(connection& c);
  void update_events(size_t slot);
  void close_connection(size_t slot);
  void sweep_idle();
  void note_callbook_state();

  const service_options& o_;
  shared_state* shared_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> load_{0};
  std::mutex handed_mutex_;
  std::vector<int> handed_;  // guarded by handed_mutex_
  std::vector<int> taking_;  // the loop's copy, kept for its capacity
  std::unique_ptr<callbook::reader> reader_;
  std::vector<std::unique_ptr<connection>> slots_;
  std::vector<size_t> free_slots_;
  int64_t now_ = 0;
  int64_t last_sweep_ = 0;
  bool was_available_ = false;
  std::array<char, callbook::k_record_capacity> record_{};
};

worker::~worker() {
  stop_and_join();
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i]->fd >= 0) close_connection(i);
  }
  for (int fd : handed_) ::close(fd);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool worker::init(std::string* err) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    *err = "cannot make a worker: " + why(errno);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = k_tag_wake;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
    *err = "cannot make a worker: epoll: " + why(errno);
    return false;
  }
  reader_ = std::make_unique<callbook::reader>(o_.callbook);
  reader_->refresh();
  was_available_ = reader_->available();
  now_ = last_sweep_ = monotonic_ms();
  return true;
}

void worker::wake() {
  const uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;  // a full counter still wakes the loop
}

void worker::hand_over(int fd) {
  load_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    handed_.push_back(fd);
  }
  wake();
}

void worker::stop_and_join() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  wake();
  thread_.join();
}

void worker::note_callbook_state() {
  const bool available = reader_->available();
  if (available == was_available_) return;
  was_available_ = available;
  std::lock_guard<std::mutex> lock(shared_->log_mutex);
  if (available == shared_->logged_available) return;
  shared_->logged_available = available;
  if (available) {
    log_line("callbook " + o_.callbook + " is available");
  } else {
    log_line("error: callbook not available: " + reader_->error());
  }
}

void worker::take_handed_over() {
  uint64_t count;
  ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
  (void)ignored;
  taking_.clear();
  {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    taking_.swap(handed_);
  }
  for (int fd : taking_) add_connection(fd);
}

void worker::add_connection(int fd) {
  size_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = slots_.size();
    slots_.push_back(std::make_unique<connection>());
  }
  connection& c = *slots_[slot];
  c.fd = fd;
  c.state = session{};
  c.peer_done = false;
  c.last_active = now_;
  c.in_len = 0;
  c.out_pos = 0;
  c.out_len = 0;  // the acceptor has sent the greeting
  epoll_event ev{};
  ev.events = c.events = EPOLLIN;
  ev.data.u64 = slot + k_first_slot_tag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    log_line("error: epoll: " + why(errno));
    close_connection(slot);
    return;
  }
  if (!flush(c)) {
    close_connection(slot);
    return;
  }
  update_events(slot);
}

bool worker::flush(connection& c) {
  while (c.out_pos < c.out_len) {
    const ssize_t w =
        ::send(c.fd, c.out + c.out_pos, c.out_len - c.out_pos, MSG_NOSIGNAL);
    if (w > 0) {
      c.out_pos += static_cast<size_t>(w);
      c.last_active = now_;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return true;
    return false;
  }
  c.out_pos = c.out_len = 0;
  return true;
}

bool worker::process(connection& c, bool* consumed) {
  size_t off = 0;
  bool ok = true;
  while (true) {
    if (k_out_capacity - c.out_len < k_longest_answer) {
      if (c.out_room() < k_longest_answer) break;
      std::memmove(c.out, c.out + c.out_pos, c.out_len - c.out_pos);
      c.out_len -= c.out_pos;
      c.out_pos = 0;
    }
    frame f;
    const frame_status st = read_frame(
        std::span<const unsigned char>(c.in + off, c.in_len - off), &f);
    if (st == frame_status::incomplete) break;
    if (st == frame_status::malformed) {
      ok = false;
      break;
    }
    if (f.registers.ax == wire::k_op_query) {
      const size_t n = reader_->answer(f.key, c.state.drive, record_);
      c.out_len += frame_answer(std::string_view(record_.data(), n), c.state,
                                std::span<unsigned char, k_longest_answer>(
                                    c.out + c.out_len, k_longest_answer));
    } else {
      apply_setting(f.registers, &c.state);
    }
    off += f.size;
  }
  *consumed = off > 0;
  if (off > 0) {
    std::memmove(c.in, c.in + off, c.in_len - off);
    c.in_len -= off;
  }
  return ok;
}

void worker::serve(size_t slot, uint32_t revents) {
  connection& c = *slots_[slot];
  if (c.fd < 0) return;  // closed earlier in this batch
  if ((revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (c.events & EPOLLIN)) {
    const ssize_t r = ::read(c.fd, c.in + c.in_len, k_in_capacity - c.in_len);
    if (r > 0) {
      c.in_len += static_cast<size_t>(r);
      c.last_active = now_;
    } else if (r == 0) {
      c.peer_done = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      close_connection(slot);
      return;
    }
  }
  // Answer, send, and answer again what had to wait for room.
  while (true) {
    bool consumed = false;
    const bool ok = process(c, &consumed);
    if (!flush(c) || !ok) {
      // A malformed request ends the connection; what was answered before
      // it has been sent as far as the socket would take it.
      close_connection(slot);
      return;
    }
    if (!consumed || c.out_pos < c.out_len) break;
  }
  // The caller has finished: once its answers are out, the connection is
  // done. A request it left cut short is dropped with it.
  if (c.peer_done && c.out_pos == c.out_len) {
    close_connection(slot);
    return;
  }
  update_events(slot);
}

void worker::update_events(size_t slot) {
  connection& c = *slots_[slot];
  uint32_t want = 0;
  if (!c.peer_done && c.in_len < k_in_capacity &&
      c.out_room() >= k_longest_answer) {
    want |= EPOLLIN;
  }
  if (c.out_pos < c.out_len) want |= EPOLLOUT;
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = slot + k_first_slot_tag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev) != 0) {
    log_line("error: epoll: " + why(errno));
    close_connection(slot);
    return;
  }
  c.events = want;
}

void worker::close_connection(size_t slot) {
  connection& c = *slots_[slot];
  ::close(c.fd);  // also takes it out of the epoll set
  c.fd = -1;
  c.events = 0;
  c.in_len = c.out_pos = c.out_len = 0;
  free_slots_.push_back(slot);
  load_.fetch_sub(1, std::memory_order_relaxed);
  shared_->connections.fetch_sub(1, std::memory_order_relaxed);
}

void worker::sweep_idle() {
  const int64_t limit = static_cast<int64_t>(o_.idle_timeout) * 1000;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const connection& c = *slots_[i];
    if (c.fd >= 0 && now_ - c.last_active >= limit) close_connection(i);
  }
}

void worker::loop() {
  epoll_event events[k_events_per_wait];
  while (!stopping_.load()) {
    const int timeout = o_.idle_timeout > 0 && load() > 0 ? 1000 : -1;
    const int n = ::epoll_wait(epoll_fd_, events, k_events_per_wait, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line("error: epoll: " + why(errno));
      failed_.store(true);
      ::kill(::getpid(), SIGTERM);  // the acceptor stops everything
      return;
    }
    now_ = monotonic_ms();
    // The requests of one wake-up share a read of the callbook.
    reader_->hold();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == k_tag_wake) {
        take_handed_over();
      } else {
        serve(static_cast<size_t>(tag - k_first_slot_tag), events[i].events);
      }
    }
    reader_->release();
    note_callbook_state();
    if (o_.idle_timeout > 0 && now_ - last_sweep_ >= 1000) {
      sweep_idle();
      last_sweep_ = now_;
    }
  }
}

// The main thread: owns the socket, takes the signals, accepts callers and
// hands each to the least busy worker.
class server {
 public:
  explicit server(const service_options& options) : o_(options) {}
  ~server() { shut_down(); }
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  int run();

 private:
  bool start();
  bool drop_privileges(std::string* err);
  void fit_descriptor_limit();
  bool loop();
  void accept_all();
  void shut_down();

  service_options o_;
  shared_state shared_;
  listener listener_;
  int epoll_fd_ = -1;
  int signal_fd_ = -1;
  int spare_fd_ = -1;
  std::vector<std::unique_ptr<worker>> workers_;
  bool limit_logged_ = false;
  bool descriptors_logged_ = false;
  int stop_signal_ = 0;
};

void server::shut_down() {
  for (auto& w : workers_) w->stop_and_join();
  workers_.clear();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
  epoll_fd_ = signal_fd_ = spare_fd_ = -1;
  std::string err;
  if (!listener_.close_and_remove(&err)) log_line("error: " + err);
}

void server::fit_descriptor_limit() {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = static_cast<rlim_t>(o_.max_connections) +
                      k_other_descriptors + 4 * static_cast<rlim_t>(o_.threads);
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur =
      rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    const rlim_t others = want - static_cast<rlim_t>(o_.max_connections);
    const int fit =
        rl.rlim_cur > others ? static_cast<int>(rl.rlim_cur - others) : 1;
    log_line("warning: the descriptor limit " + std::to_string(rl.rlim_cur) +
             " allows " + std::to_string(fit) + " connections, not " +
             std::to_string(o_.max_connections));
    o_.max_connections = fit;
  }
}

bool server::drop_privileges(std::string* err) {
  errno = 0;
  const passwd* pw = ::getpwnam(o_.user.c_str());
  if (pw == nullptr) {
    *err = "no user '" + o_.user + "'" + (errno != 0 ? ": " + why(errno) : "");
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  if (::geteuid() != 0) {
    if (::geteuid() == uid) return true;  // already that user
    *err = "--user " + o_.user + " needs the service to be started as root";
    return false;
  }
  if (!listener_.chown_socket(uid, gid, err)) return false;
  // Before any thread exists, so that every thread runs as the user.
  if (::initgroups(o_.user.c_str(), gid) != 0 || ::setgid(gid) != 0 ||
      ::setuid(uid) != 0) {
    *err = "cannot become user '" + o_.user + "': " + why(errno);
    return false;
  }
  if (uid != 0 && ::setuid(0) == 0) {
    *err = "still able to regain root after becoming '" + o_.user + "'";
    return false;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit inspects the process's threads through ptrace,
  // which a process that changed its user refuses unless it stays dumpable;
  // without this a sanitizer build spins at exit instead of ending.
  ::prctl(PR_SET_DUMPABLE, 1);
#endif
  return true;
}

bool server::start() {
  // Stop signals arrive through a descriptor of the acceptor's loop; every
  // thread started later inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0 ||
      (signal_fd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
    log_line("error: cannot take signals: " + why(errno));
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  fit_descriptor_limit();

  const std::string path = socket_path(o_);
  bool stale = false;
  std::string err;
  if (!listener_.open(path, o_.socket_mode, &stale, &err)) {
    log_line("cannot start: " + err);
    return false;
  }
  if (stale) log_line("replaced the stale socket " + path);

  if (!o_.user.empty()) {
    if (!drop_privileges(&err)) {
      log_line("cannot start: " + err);
      return false;
    }
  } else if (::geteuid() == 0) {
    log_line("warning: running as root; use --user to run as a plain user");
  }

  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = k_tag_listener;
  bool ok = epoll_fd_ >= 0 &&
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listener_.fd(), &ev) == 0;
  ev.data.u64 = k_tag_signal;
  ok = ok && ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, signal_fd_, &ev) == 0;
  if (!ok) {
    log_line("cannot start: epoll: " + why(errno));
    return false;
  }
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  // The callbook is opened after the drop, so that it is read with the
  // rights it will be reopened with after an import.
  for (int i = 0; i < o_.threads; ++i) {
    workers_.push_back(std::make_unique<worker>(o_, &shared_));
    if (!workers_.back()->init(&err)) {
      log_line("cannot start: " + err);
      return false;
    }
  }
  const callbook::reader& r = workers_.front()->reader();
  shared_.logged_available = r.available();
  std::string line =
      "resident on " + path + " (vector " + vector_text(o_.vector) + ", pid " +
      std::to_string(::getpid()) + ", " + std::to_string(o_.threads) +
      (o_.threads == 1 ? " thread" : " threads") + "), callbook " + o_.callbook;
  if (!r.available()) {
    line += " not available (" + r.error() +
            "); answering that the CD-ROM is missing until it is there";
  }
  log_line(line);
  for (auto& w : workers_) w->start();
  return true;
}

void server::accept_all() {
  for (int i = 0; i < k_accepts_per_wake; ++i) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e == EAGAIN) return;
      if ((e == EMFILE || e == ENFILE) && spare_fd_ >= 0) {
        // Out of descriptors: take the caller off the backlog, or the
        // listener would stay ready and the loop would spin.
        ::close(spare_fd_);
        const int turned_away =
            ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (turned_away >= 0) ::close(turned_away);
        spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      if (!descriptors_logged_) {
        log_line("error: cannot accept a connection: " + why(e));
        descriptors_logged_ = true;
      }
      return;
    }
    descriptors_logged_ = false;
    if (shared_.connections.load(std::memory_order_relaxed) >=
        o_.max_connections) {
      ::close(fd);
      if (!limit_logged_) {
        log_line("error: " + std::to_string(o_.max_connections) +
                 " connections open; turning callers away");
        limit_logged_ = true;
      }
      continue;
    }
    limit_logged_ = false;
    // Greet at once: a door reads the greeting before anything else, and
    // greeting here spares it the wait for a worker to wake. Seven bytes
    // always fit a new connection's buffer.
    if (::send(fd, wire::k_greeting, wire::k_greeting_size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(wire::k_greeting_size)) {
      ::close(fd);
      continue;
    }
    shared_.connections.fetch_add(1, std::memory_order_relaxed);
    worker* least = workers_.front().get();
    for (auto& w : workers_) {
      if (w->load() < least->load()) least = w.get();
    }
    least->hand_over(fd);
  }
}

bool server::loop() {
  epoll_event events[2];
  while (stop_signal_ == 0) {
    const int n = ::epoll_wait(epoll_fd_, events, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line("error: epoll: " + why(errno));
      return false;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == k_tag_signal) {
        signalfd_siginfo info;
        while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
          stop_signal_ = static_cast<int>(info.ssi_signo);
        }
      } else {
        accept_all();
      }
    }
  }
  for (auto& w : workers_) {
    if (w->failed()) return false;
  }
  return true;
}

int server::run() {
  if (!start()) {
    shut_down();
    return 1;
  }
  const bool ok = loop();
  shut_down();
  if (!ok) {
    log_line("stopped after an error");
    return 1;
  }
  const char* name = sigabbrev_np(stop_signal_);
  log_line("stopped by " + (name != nullptr ? "SIG" + std::string(name)
                                            : std::string("a signal")));
  return 0;
}

}  // namespace

int run_service(const service_options& options) {
  service_options o = options;
  if (o.threads <= 0) {
    const unsigned cpus = std::thread::hardware_concurrency();
    o.threads = static_cast<int>(std::clamp(cpus / 2, 1u, 4u));
  }
  server s(o);
  return s.run();
}

}  // namespace kelpo::service
