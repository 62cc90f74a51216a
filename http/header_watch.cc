#include "http/header_watch.h"

#include <sys/socket.h>

#include <chrono>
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
  if (thread_.joinable()) thread_.join();
}

void header_watch::start() { thread_ = std::thread([this] { run(); }); }

void header_watch::opened(const void* key, int fd, std::string client) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry& e = open_[key];
  e.fd = fd;
  e.deadline_ms = common::monotonic_ms() + limit_ms_;
  e.shut = false;
  e.client = std::move(client);
}

void header_watch::headers_done(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(key);
  if (it != open_.end()) it->second.deadline_ms = 0;
}

void header_watch::answered(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(key);
  if (it != open_.end()) {
    it->second.deadline_ms = common::monotonic_ms() + limit_ms_;
  }
}

void header_watch::closed(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(key);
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
    for (auto& [key, e] : open_) {
      if (e.shut || e.deadline_ms == 0 || e.deadline_ms > now_ms) continue;
      // Under the lock, before closed() has been told: the socket is still
      // this connection's. The library sees the end and closes it.
      ::shutdown(e.fd, SHUT_RDWR);
      e.shut = true;
      ++shut;
      last_client_ = e.client;
    }
    unlogged_ += shut;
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
  if (!line.empty() && log_) log_(line);
  return shut;
}

void header_watch::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    lock.unlock();
    sweep(common::monotonic_ms());
    lock.lock();
  }
}

}  // namespace kelpo::http
