// The deadline by which a request's line and headers must have come whole:
// kelpo-http's connections waiting for a request, each with its socket and
// deadline. A client that sends a byte now and then is never silent long
// enough for the idle timeout, so the watch shuts down a connection past
// its deadline, and the HTTP library closes it. The watch owns its thread
// and the connections' entries; the sockets stay the library's.
#ifndef KELPO_HTTP_HEADER_WATCH_H_
#define KELPO_HTTP_HEADER_WATCH_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace kelpo::http {

class header_watch {
 public:
  // One connection. Its deadline is set without a lock by the thread that
  // serves the connection; the rest is the watch's.
  struct entry {
    int fd = -1;
    std::atomic<int64_t> deadline_ms{0};  // 0: none
    bool shut = false;
    std::string client;
    std::list<entry>::iterator self;
  };

  // `seconds` from a connection's opening, or from its last answer, for the
  // next request's headers. `log` is told, at most once a minute, how many
  // connections were closed and the last one's client.
  header_watch(int seconds, std::function<void(const std::string&)> log);
  ~header_watch();  // stops the thread
  header_watch(const header_watch&) = delete;
  header_watch& operator=(const header_watch&) = delete;

  // Sweeps once a second until destroyed.
  void start();

  // A connection on socket `fd` from `client` (an address as text): its
  // deadline starts now. The entry lasts until closed().
  entry* opened(int fd, std::string client);
  // Its request has come whole: no deadline while it is answered.
  void headers_done(entry* e) { e->deadline_ms.store(0, std::memory_order_relaxed); }
  // Its answer has gone: the next request's deadline starts now.
  void answered(entry* e);
  // The library is closing it; the socket is still open (so it is not yet
  // another connection's).
  void closed(entry* e);

  // Shuts down, once each, the sockets past their deadline at `now_ms`
  // (the clock of common::monotonic_ms); returns how many.
  int sweep(int64_t now_ms);

  size_t watched() const;

 private:
  void run();

  const int64_t limit_ms_;
  const std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;  // guards open_ and the figures below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<entry> open_;
  int unlogged_ = 0;  // closed since the last log line
  std::string last_client_;
  int64_t logged_ms_ = 0;  // when the last line was logged
  bool logged_ = false;    // whether one has been
  std::thread thread_;
};

}  // namespace kelpo::http

#endif  // KELPO_HTTP_HEADER_WATCH_H_
