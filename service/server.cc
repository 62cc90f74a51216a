#include "service/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "callbook/reader.h"
#include "common/log_line.h"
#include "service/listener.h"
#include "service/near_calls.h"
#include "service/process_rights.h"
#include "service/worker.h"

namespace kelpo::service {

namespace {

constexpr uint64_t k_tag_listener = 0;  // in the acceptor's epoll set
constexpr uint64_t k_tag_signal = 1;

constexpr int k_accepts_per_wake = 128;
// Descriptors beyond the connections: listener, epoll sets, eventfds,
// signals, each worker's callbook and journal, standard streams, the spare.
constexpr int k_other_descriptors = 64;

using common::log_line;
using common::monotonic_ms;

std::string why(int e) { return common::system_error(e); }

std::string vector_text(int vector) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", vector & 0xff);
  return std::string(hex) + " hex";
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
  // When `uid` holds its share of the connections, has its longest silent
  // one closed and returns true: the new connection takes its place.
  bool make_room_for(uid_t uid);
  void shut_down();

  service_options o_;
  shared_state shared_;
  listener listener_;
  std::unique_ptr<near_call_index> near_;
  // The connections handed out, by the user at the other end; closed ones
  // are dropped when a user's list reaches its share.
  std::unordered_map<uid_t, std::vector<std::shared_ptr<peer_slot>>> by_user_;
  int per_user_ = 1;
  std::vector<uid_t> users_logged_;  // at their share, said once
  int epoll_fd_ = -1;
  int signal_fd_ = -1;
  int spare_fd_ = -1;
  std::vector<std::unique_ptr<worker>> workers_;
  bool limit_logged_ = false;
  bool descriptors_logged_ = false;
  int stop_signal_ = 0;
};

void server::shut_down() {
  if (near_ != nullptr) near_->stop_and_join();
  for (auto& w : workers_) w->stop_and_join();
  by_user_.clear();
  workers_.clear();
  near_.reset();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
  epoll_fd_ = signal_fd_ = spare_fd_ = -1;
  std::string err;
  if (!listener_.close_and_remove(&err)) log_line("error: " + err);
}

void server::fit_descriptor_limit() {
  std::string warning;
  o_.max_connections = service::fit_descriptor_limit(
      o_.max_connections,
      k_other_descriptors + 4 * static_cast<long>(o_.threads), &warning);
  if (!warning.empty()) log_line("warning: " + warning);
}

bool server::drop_privileges(std::string* err) {
  user_ids ids;
  bool change = false;
  if (!find_user(o_.user, "the service", &ids, &change, err)) return false;
  if (!change) return true;  // already that user
  if (!listener_.chown_socket(ids.uid, ids.gid, err)) return false;
  // Before any thread exists, so that every thread runs as the user.
  return become_user(o_.user, ids, err);
}

bool server::start() {
  // Stop signals and hang-ups arrive through a descriptor of the acceptor's
  // loop; every thread started later inherits the mask.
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
  near_ = std::make_unique<near_call_index>(
      o_.callbook, [](const std::string& line) { log_line(line); });
  shared_.near = near_.get();
  for (int i = 0; i < o_.threads; ++i) {
    workers_.push_back(std::make_unique<worker>(o_, &shared_));
    if (!workers_.back()->init(&err)) {
      log_line("cannot start: " + err);
      return false;
    }
  }
  const callbook::reader& r = workers_.front()->reader();
  shared_.logged_available = r.available();
  // A share of at least --max-connections is no limit of its own.
  per_user_ = o_.max_per_user > 0 ? o_.max_per_user
                                  : default_per_user(o_.max_connections);
  std::string line =
      "resident on " + path + " (vector " + vector_text(o_.vector) + ", pid " +
      std::to_string(::getpid()) + ", " + std::to_string(o_.threads) +
      (o_.threads == 1 ? " thread" : " threads") + "), callbook " + o_.callbook;
  if (!r.available()) {
    line += " not available (" + r.error() +
            "); telling callers the callbook is not available until it is "
            "there";
  }
  log_line(line);
  for (auto& w : workers_) w->start();
  near_->start();
  return true;
}

bool server::make_room_for(uid_t uid) {
  std::vector<std::shared_ptr<peer_slot>>& mine = by_user_[uid];
  if (static_cast<int>(mine.size()) < per_user_) return false;
  std::erase_if(mine, [](const std::shared_ptr<peer_slot>& p) {
    return p->closed.load(std::memory_order_relaxed);
  });
  int open = 0;
  peer_slot* oldest = nullptr;
  for (const auto& p : mine) {
    if (p->evict.load(std::memory_order_relaxed)) continue;
    ++open;
    if (oldest == nullptr || p->last_active.load(std::memory_order_relaxed) <
                                 oldest->last_active.load(
                                     std::memory_order_relaxed)) {
      oldest = p.get();
    }
  }
  if (open < per_user_) {
    std::erase(users_logged_, uid);
    return false;
  }
  oldest->evict.store(true);
  oldest->owner->evict_marked();
  if (std::find(users_logged_.begin(), users_logged_.end(), uid) ==
      users_logged_.end()) {
    users_logged_.push_back(uid);
    log_line("user " + std::to_string(uid) + " holds " +
             std::to_string(per_user_) +
             " connections, its share; closing its longest silent one for "
             "each new one");
  }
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
    // The user at the other end: a user at its share loses its longest
    // silent connection to the new one, so that one user can neither lock
    // out the others nor itself.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    const uid_t uid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred,
                                   &cred_len) == 0
                          ? cred.uid
                          : static_cast<uid_t>(-1);
    const bool replacing = make_room_for(uid);
    if (!replacing && shared_.connections.load(std::memory_order_relaxed) >=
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
    auto peer = std::make_shared<peer_slot>();
    peer->uid = uid;
    peer->owner = least;
    peer->last_active.store(monotonic_ms(), std::memory_order_relaxed);
    by_user_[uid].push_back(peer);
    least->hand_over(handed_connection{fd, std::move(peer)});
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
          // A daemon takes a hang-up as "read your settings again", never
          // as "stop": the callbook is taken up anew whenever an import
          // replaces it, and the command line holds the rest.
          if (info.ssi_signo == SIGHUP) {
            log_line(
                "SIGHUP: going on (the callbook is read anew whenever it is "
                "replaced; SIGTERM stops the service)");
            continue;
          }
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
