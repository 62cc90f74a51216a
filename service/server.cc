#include "service/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "callbook/reader.h"
#include "callbook/suggestions.h"
#include "service/listener.h"
#include "service/process_rights.h"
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

// A callbook that failed is said to be available again once a query
// succeeds on another file, or when no query has failed for this long: a
// partly damaged file, where some queries fail and others do not, is then
// one line in the log rather than two a query.
constexpr int64_t k_settle_ms = 10000;

// How long building the index of suggestions may take; 5 million licenses
// take a few seconds.
constexpr int k_index_time_limit_ms = 120000;

// What all threads share: the count of open connections, the state of the
// callbook as the log last told it, and the index of suggestions.
struct shared_state {
  std::atomic<int> connections{0};

  std::mutex health_mutex;
  // Read without the lock by a worker that has only good news.
  std::atomic<bool> logged_available{false};
  uint64_t failed_queries = 0;  // since it was last logged available
  int64_t last_failure_ms = 0;
  bool failed_file_known = false;  // the file of the last failure
  callbook::reader::file_id failed_file;

  std::mutex index_mutex;
  std::shared_ptr<const callbook::suggestion_index> index;
  std::atomic<uint64_t> index_version{0};
};

class worker;

// What the acceptor knows about a connection it handed to a worker: whose
// it is, and when it was last active. The worker marks it closed; the
// acceptor asks for it to be closed by setting `evict`.
struct peer_slot {
  uid_t uid = 0;
  worker* owner = nullptr;
  std::atomic<int64_t> last_active{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> evict{false};
};

struct handed_connection {
  int fd = -1;
  std::shared_ptr<peer_slot> peer;
};

struct connection {
  int fd = -1;
  session state;
  uint32_t events = 0;     // as registered with epoll
  bool peer_done = false;  // the caller will send nothing more
  int64_t last_active = 0;
  std::shared_ptr<peer_slot> peer;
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
  // From the acceptor: the worker serves the connection from now on (it has
  // been greeted).
  void hand_over(handed_connection h);
  // From the acceptor: close the connections whose peer_slot says evict.
  void evict_marked() {
    evict_pending_.store(true);
    wake();
  }
  void stop_and_join();
  int load() const { return load_.load(std::memory_order_relaxed); }
  // The worker's callbook state after init(), for the start line.
  const callbook::reader& reader() const { return *reader_; }
  bool failed() const { return failed_.load(); }

 private:
  void wake();
  void loop();
  void take_handed_over();
  void add_connection(handed_connection h);
  void touch(connection& c) {
    c.last_active = now_;
    c.peer->last_active.store(now_, std::memory_order_relaxed);
  }
  // The answer to a request for suggestions, into record_.
  size_t suggest(std::string_view key);
  // Counts the outcome of the query just answered, for report_health().
  void note_query();
  // Tells the log about a change of the callbook's state seen in the last
  // batch of requests, once for all workers.
  void report_health();
  void serve(size_t slot, uint32_t revents);
  // Answers the complete requests in `in` while answers fit; false on a
  // malformed request. *consumed: whether any request was taken.
  bool process(connection& c, bool* consumed);
  // Sends what is queued; false when the connection is broken.
  bool flush(connection& c);
  void update_events(size_t slot);
  void close_connection(size_t slot);
  void sweep_idle();

  const service_options& o_;
  shared_state* shared_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> load_{0};
  std::atomic<bool> evict_pending_{false};
  std::mutex handed_mutex_;
  std::vector<handed_connection> handed_;  // guarded by handed_mutex_
  std::vector<handed_connection> taking_;  // the loop's copy
  std::unique_ptr<callbook::reader> reader_;
  std::vector<std::unique_ptr<connection>> slots_;
  std::vector<size_t> free_slots_;
  int64_t now_ = 0;
  int64_t last_sweep_ = 0;
  std::array<char, callbook::k_record_capacity> record_{};
  // This worker's copy of the index, and the version it is.
  std::shared_ptr<const callbook::suggestion_index> index_;
  uint64_t index_version_ = 0;
  // The current batch's queries: failed, succeeded, and the first failure.
  uint64_t batch_failed_ = 0;
  bool batch_succeeded_ = false;
  std::string batch_error_;
  bool batch_file_known_ = false;
  callbook::reader::file_id batch_file_;
};

worker::~worker() {
  stop_and_join();
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i]->fd >= 0) close_connection(i);
  }
  for (const handed_connection& h : handed_) ::close(h.fd);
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
  // A query in progress at the stop is cut short rather than waited for.
  reader_->set_stop_flag(&stopping_);
  reader_->refresh();
  now_ = last_sweep_ = monotonic_ms();
  return true;
}

void worker::wake() {
  const uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;  // a full counter still wakes the loop
}

void worker::hand_over(handed_connection h) {
  load_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    handed_.push_back(std::move(h));
  }
  wake();
}

void worker::stop_and_join() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  wake();
  thread_.join();
}

void worker::note_query() {
  // A query cut short by the stop says nothing about the callbook.
  if (stopping_.load(std::memory_order_relaxed)) return;
  if (reader_->available()) {
    batch_succeeded_ = true;
    return;
  }
  if (batch_failed_++ == 0) {
    batch_error_ = reader_->error();
    batch_file_known_ = reader_->current_file(&batch_file_);
  }
}

void worker::report_health() {
  const bool failed = batch_failed_ > 0;
  const bool succeeded = batch_succeeded_;
  batch_succeeded_ = false;
  // The usual case costs no lock: all went well and the log agrees.
  if (!failed &&
      (!succeeded ||
       shared_->logged_available.load(std::memory_order_relaxed))) {
    return;
  }
  std::lock_guard<std::mutex> lock(shared_->health_mutex);
  shared_state& h = *shared_;
  if (failed) {
    if (h.logged_available.load()) {
      log_line("error: callbook not available: " + batch_error_);
      h.logged_available.store(false);
      h.failed_queries = 0;
    }
    h.failed_queries += batch_failed_;
    h.last_failure_ms = now_;
    h.failed_file_known = batch_file_known_;
    h.failed_file = batch_file_;
    batch_failed_ = 0;
    return;
  }
  if (h.logged_available.load()) return;
  callbook::reader::file_id file;
  const bool known = reader_->current_file(&file);
  const bool other_file = known != h.failed_file_known ||
                          (known && !(file == h.failed_file));
  if (!other_file && now_ - h.last_failure_ms < k_settle_ms) return;
  log_line("callbook " + o_.callbook + " is available" +
           (h.failed_queries > 0
                ? " again; " + std::to_string(h.failed_queries) +
                      (h.failed_queries == 1 ? " query" : " queries") +
                      " failed while it was not"
                : std::string()));
  h.logged_available.store(true);
  h.failed_queries = 0;
}

size_t worker::suggest(std::string_view key) {
  // Without its callbook the service knows no call signs to suggest.
  if (!reader_->refresh() || !reader_->available()) {
    record_[0] = '\0';
    return 1;
  }
  const uint64_t version =
      shared_->index_version.load(std::memory_order_acquire);
  if (version != index_version_) {
    std::lock_guard<std::mutex> lock(shared_->index_mutex);
    index_ = shared_->index;
    index_version_ = version;
  }
  if (index_ == nullptr) {
    record_[0] = '\0';
    return 1;
  }
  return index_->suggestion_text(key, record_);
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
  for (handed_connection& h : taking_) add_connection(std::move(h));
  taking_.clear();
  if (evict_pending_.exchange(false)) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const connection& c = *slots_[i];
      if (c.fd >= 0 && c.peer->evict.load()) close_connection(i);
    }
  }
}

void worker::add_connection(handed_connection h) {
  size_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = slots_.size();
    slots_.push_back(std::make_unique<connection>());
  }
  connection& c = *slots_[slot];
  c.fd = h.fd;
  c.peer = std::move(h.peer);
  c.state = session{};
  c.peer_done = false;
  touch(c);
  c.in_len = 0;
  c.out_pos = 0;
  c.out_len = 0;  // the acceptor has sent the greeting
  epoll_event ev{};
  ev.events = c.events = EPOLLIN;
  ev.data.u64 = slot + k_first_slot_tag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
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
      touch(c);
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
    if (f.registers.ax == wire::k_op_query ||
        f.registers.ax == wire::k_op_suggest) {
      size_t n;
      if (f.registers.ax == wire::k_op_query) {
        n = reader_->answer(f.key, c.state.drive, record_);
        note_query();
      } else {
        n = suggest(f.key);
      }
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
      touch(c);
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
  c.peer->closed.store(true);
  c.peer.reset();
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
    report_health();
    if (o_.idle_timeout > 0 && now_ - last_sweep_ >= 1000) {
      sweep_idle();
      last_sweep_ = now_;
    }
  }
}

// Builds the index of suggestions in a thread of its own, at the start and
// whenever another callbook file appears (it looks once a second), and
// hands it to the workers; until then they suggest from the one before.
class indexer {
 public:
  indexer(const service_options& options, shared_state* shared)
      : shared_(shared), reader_(options.callbook) {
    reader_.set_stop_flag(&stopping_);
  }
  ~indexer() { stop_and_join(); }
  indexer(const indexer&) = delete;
  indexer& operator=(const indexer&) = delete;

  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  void stop_and_join() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true);
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void loop();

  shared_state* shared_;
  callbook::reader reader_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  uint64_t indexed_generation_ = 0;  // of reader_: the file indexed last
};

void indexer::loop() {
  while (!stopping_.load()) {
    if (reader_.refresh() && reader_.generation() != indexed_generation_) {
      // Tried once a file: a file that cannot be indexed is not read again
      // and again.
      indexed_generation_ = reader_.generation();
      const int64_t started = monotonic_ms();
      auto index = std::make_shared<callbook::suggestion_index>();
      std::string err;
      if (callbook::suggestion_index::build(reader_, k_index_time_limit_ms,
                                            &stopping_, index.get(), &err)) {
        char figures[96];
        std::snprintf(figures, sizeof figures,
                      "%zu call signs in %.1f s, %.0f MB",
                      index->size(), (monotonic_ms() - started) / 1000.0,
                      index->memory_bytes() / 1e6);
        {
          std::lock_guard<std::mutex> lock(shared_->index_mutex);
          shared_->index = std::move(index);
        }
        shared_->index_version.fetch_add(1, std::memory_order_release);
        log_line("suggestions ready: " + std::string(figures));
      } else if (!stopping_.load()) {
        log_line("error: no suggestions: " + err);
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(1),
                   [this] { return stopping_.load(); });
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
  // When `uid` holds its share of the connections, has its longest silent
  // one closed and returns true: the new connection takes its place.
  bool make_room_for(uid_t uid);
  void shut_down();

  service_options o_;
  shared_state shared_;
  listener listener_;
  std::unique_ptr<indexer> indexer_;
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
  if (indexer_ != nullptr) indexer_->stop_and_join();
  indexer_.reset();
  for (auto& w : workers_) w->stop_and_join();
  by_user_.clear();
  workers_.clear();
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
  indexer_ = std::make_unique<indexer>(o_, &shared_);
  indexer_->start();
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
