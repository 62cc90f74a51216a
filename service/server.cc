#include "service/server.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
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
#include "service/admission.h"
#include "service/listener.h"
#include "service/near_calls.h"
#include "service/process_rights.h"
#include "service/worker.h"

namespace kelpo::service {

namespace {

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

// The main thread: owns the socket and the workers, which accept the
// callers themselves, and takes the signals that stop them.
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
  void shut_down();

  service_options o_;
  shared_state shared_;
  listener listener_;
  std::unique_ptr<near_call_index> near_;
  std::unique_ptr<admission> doors_;
  int signal_fd_ = -1;
  std::vector<std::unique_ptr<worker>> workers_;
  int stop_signal_ = 0;
};

void server::shut_down() {
  if (near_ != nullptr) near_->stop_and_join();
  for (auto& w : workers_) w->stop_and_join();
  workers_.clear();
  doors_.reset();
  shared_.doors = nullptr;
  near_.reset();
  if (signal_fd_ >= 0) ::close(signal_fd_);
  signal_fd_ = -1;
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
  // Stop signals and hang-ups arrive through a descriptor of the main
  // thread's loop; every thread started later inherits the mask.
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

  // A share of at least --max-connections is no limit of its own.
  const int per_user = o_.max_per_user > 0
                           ? o_.max_per_user
                           : default_per_user(o_.max_connections);
  doors_ = std::make_unique<admission>(listener_.fd(), o_.max_connections,
                                       per_user, &shared_.connections);
  shared_.doors = doors_.get();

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
  std::vector<worker*> all;
  for (auto& w : workers_) all.push_back(w.get());
  doors_->set_workers(std::move(all));
  const callbook::reader& r = workers_.front()->reader();
  shared_.logged_available = r.available();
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

bool server::loop() {
  while (stop_signal_ == 0) {
    pollfd p{signal_fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line("error: poll: " + why(errno));
      return false;
    }
    signalfd_siginfo info;
    while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
      // A daemon takes a hang-up as "read your settings again", never as
      // "stop": the callbook is taken up anew whenever an import replaces
      // it, and the command line holds the rest.
      if (info.ssi_signo == SIGHUP) {
        log_line(
            "SIGHUP: going on (the callbook is read anew whenever it is "
            "replaced; SIGTERM stops the service)");
        continue;
      }
      stop_signal_ = static_cast<int>(info.ssi_signo);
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
