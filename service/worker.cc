#include "service/worker.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/log_line.h"
#include "service/admission.h"

namespace kelpo::service {

namespace {

using common::log_line;
using common::monotonic_ms;

std::string why(int e) { return common::system_error(e); }

constexpr uint64_t k_tag_wake = 0;      // a worker's eventfd
constexpr uint64_t k_tag_listener = 1;  // the service's socket
constexpr uint64_t k_first_slot_tag = 2;
constexpr int k_events_per_wait = 256;
// Callers accepted in one wake-up before the others' requests are served.
constexpr int k_accepts_per_wake = 16;
constexpr size_t k_no_slot = static_cast<size_t>(-1);

// A callbook that failed is said to be available again once a query
// succeeds on another file, or when no query has failed for this long: a
// partly damaged file, where some queries fail and others do not, is then
// one line in the log rather than two a query.
constexpr int64_t k_settle_ms = 10000;

}  // namespace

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
  if (shared_->doors != nullptr) {
    // Every worker waits on the socket; a new caller wakes one of those
    // that wait, not all of them.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = k_tag_listener;
    const int fd = shared_->doors->listen_fd();
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      // A kernel without exclusive waits wakes them all; the others then
      // find nothing to accept.
      ev.events = EPOLLIN;
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        *err = "cannot make a worker: epoll: " + why(errno);
        return false;
      }
    }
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
  follow_indexes();
  // Near calls of another file than the one answering (the callbook has
  // been replaced, and its index is not built yet or cannot be) are none.
  if (index_ == nullptr || !index_->is_of(*reader_)) {
    record_[0] = '\0';
    return 1;
  }
  return index_->suggestion_text(key, record_);
}

void worker::follow_indexes() {
  const uint64_t version = shared_->near->version();
  if (version != index_version_) {
    index_ = shared_->near->current();
    patterns_ = shared_->near->patterns();
    index_version_ = version;
  }
}

size_t worker::search_pattern(std::string_view key) {
  follow_indexes();
  return callbook::pattern_answer(patterns_.get(), *reader_, key,
                                  callbook::k_pattern_time_limit_ms, record_);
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
  for (handed_connection& h : taking_) {
    const size_t slot = add_connection(std::move(h));
    if (slot != k_no_slot) serve(slot, EPOLLIN);
  }
  taking_.clear();
  if (evict_pending_.exchange(false)) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const connection& c = *slots_[i];
      if (c.fd >= 0 && c.peer->evict.load()) close_connection(i);
    }
  }
}

void worker::accept_callers() {
  for (int i = 0; i < k_accepts_per_wake; ++i) {
    worker* owner = this;
    handed_connection h = shared_->doors->admit(this, &owner);
    if (h.fd < 0) return;
    if (owner != this) {
      owner->hand_over(std::move(h));
      continue;
    }
    const size_t slot = add_connection(std::move(h));
    if (slot != k_no_slot) serve(slot, EPOLLIN);
  }
}

size_t worker::add_connection(handed_connection h) {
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
  c.out_len = 0;  // admission has sent the greeting
  epoll_event ev{};
  ev.events = c.events = EPOLLIN;
  ev.data.u64 = slot + k_first_slot_tag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
    log_line("error: epoll: " + why(errno));
    close_connection(slot);
    return k_no_slot;
  }
  return slot;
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
        f.registers.ax == wire::k_op_suggest ||
        f.registers.ax == wire::k_op_pattern) {
      size_t n;
      if (f.registers.ax == wire::k_op_query) {
        n = reader_->answer(f.key, c.state.drive, record_);
        note_query();
      } else if (f.registers.ax == wire::k_op_suggest) {
        n = suggest(f.key);
      } else {
        n = search_pattern(f.key);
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
      } else if (tag == k_tag_listener) {
        accept_callers();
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

}  // namespace kelpo::service
