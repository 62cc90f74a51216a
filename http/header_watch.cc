/*
 * Keeps a list of open connections, each with a deadline, and shuts down the sockets that pass
 * theirs. The serving threads add and remove entries under the mutex but move a deadline through
 * its atomic alone, so answering a request never waits for a sweep. A background thread sweeps
 * about once a second.
 */
#include "http/header_watch.h"

#include <sys/socket.h>

#include <chrono>
#include <iterator>
#include <utility>

#include "common/log_line.h"

namespace kelpo::http {

header_watch::header_watch(int seconds,
                           std::function<void(const std::string&)> log)
    : limit_ms_(int64_t{seconds} * 1000), log_(std::move(log)) {}

header_watch::~header_watch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex released, since run() must take it again to see stopping_; not joinable
  // if start() was never called.
  if (thread_.joinable()) thread_.join();
}

void header_watch::start() { thread_ = std::thread([this] { run(); }); }

header_watch::entry* header_watch::opened(int fd, std::string client) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry& e = open_.emplace_back();
  // List nodes never move, so the pointer handed out and this iterator hold until closed() erases
  // the entry.
  e.self = std::prev(open_.end());
  e.fd = fd;
  e.client = std::move(client);
  e.deadline_ms.store(common::monotonic_ms() + limit_ms_,
                      std::memory_order_relaxed);
  return &e;
}

void header_watch::answered(entry* e) {
  e->deadline_ms.store(common::monotonic_ms() + limit_ms_,
                       std::memory_order_relaxed);
}

void header_watch::closed(entry* e) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(e->self);
}

size_t header_watch::watched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

int header_watch::sweep(int64_t now_ms) {
  std::string line;
  int shut = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (entry& e : open_) {
      const int64_t deadline = e.deadline_ms.load(std::memory_order_relaxed);
      if (e.shut || deadline == 0 || deadline > now_ms) continue;
      // Under the lock, before closed() has been told: the socket is still
      // this connection's. The library sees the end and closes it.
      ::shutdown(e.fd, SHUT_RDWR);
      // Stays set, so a later answered() cannot get the same socket counted twice.
      e.shut = true;
      ++shut;
      last_client_ = e.client;
    }
    unlogged_ += shut;
    // Reached even when this sweep shut nothing, so held-back counts still come out: after a line
    // at 0 s, closures at 10 s and 20 s are logged as 2 at 60 s.
    if (unlogged_ > 0 && (!logged_ || now_ms - logged_ms_ >= 60 * 1000)) {
      line = "closed " + std::to_string(unlogged_) +
             (unlogged_ == 1 ? " connection" : " connections") +
             " whose request did not come whole within " +
             std::to_string(limit_ms_ / 1000) + " s (the last from " +
             last_client_ + ")";
      unlogged_ = 0;
      logged_ms_ = now_ms;
      logged_ = true;
    }
  }
  // Called outside the lock, so a slow log does not hold up opened() or closed().
  if (!line.empty() && log_) log_(line);
  return shut;
}

void header_watch::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    // sweep() locks the same non-recursive mutex.
    lock.unlock();
    sweep(common::monotonic_ms());
    lock.lock();
  }
}

}  // namespace kelpo::http
